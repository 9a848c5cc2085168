#include "service/Resolver.h"

#include "base/Ascii.h"
#include "page/Charset.h"
#include "page/MediaSniff.h"
#include "page/Uri.h"
#include "service/MediaHeader.h"
#include "service/Messages.h"
#include "service/PageAddress.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <unordered_set>
#include <vector>

namespace vrs {

namespace {

// How long past the deadline a probe may take to report (the fetcher's own grace is shorter).
constexpr auto kProbeBackstop = std::chrono::milliseconds(1000);
// One probe's own time-out: a candidate that stalls gives way to the next (probed meanwhile)
// instead of taking the whole deadline.
constexpr auto kProbeTimeout = std::chrono::milliseconds(4000);
// Hops followed from one page.
constexpr std::size_t kHopsPerPage = 3;
// Of the time left, what yt-dlp may take when it is asked first (the rest is for the service's
// own extraction, should yt-dlp fail).
constexpr double kYtDlpFirstShare = 0.7;
// Reading what a media address says of itself: one more request per candidate, its own
// time-out, and how much of a variant's playlist is read.
constexpr auto kFactsTimeout = std::chrono::milliseconds(3000);
constexpr std::size_t kPlaylistBytes = 64 * 1024;

// The port an address names, or its scheme's.
std::string UriPort(const page::UriReference& parts) {
    std::string_view authority = parts.authority ? std::string_view(*parts.authority) : std::string_view();
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    const auto close = authority.rfind(']');
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close) &&
        colon + 1 < authority.size()) {
        return std::string(authority.substr(colon + 1));
    }
    return parts.scheme && base::ToLowerAscii(*parts.scheme) == "https" ? "443" : "80";
}

std::string WithoutFragment(std::string_view address) {
    return std::string(address.substr(0, address.find('#')));
}

// What a probe (or a page fetch that met media) says of one address.
enum class Verdict { Media, NotMedia, HttpError, Refused, TimedOut, Unreachable };

struct Check {
    Verdict verdict = Verdict::Unreachable;
    std::string what; // what decided: "mp4", "hls", "html", "HTTP 404", ...
};

// Media only when the type or the first bytes say media or a streaming manifest; when neither
// says anything, only an address whose own evidence (declared type, extension) is playable.
Check Judge(const FetchResult& result, page::MediaFormat expected) {
    switch (result.status) {
    case FetchStatus::Media:
    case FetchStatus::Page: {
        const page::SniffResult sniffed = page::SniffMedia(result.contentType, result.firstBytes);
        switch (sniffed.kind) {
        case page::SniffedKind::MediaFile:
        case page::SniffedKind::HlsManifest:
        case page::SniffedKind::DashManifest:
            return {Verdict::Media, std::string(sniffed.container)};
        case page::SniffedKind::NotMedia:
            return {Verdict::NotMedia, std::string(sniffed.container)};
        case page::SniffedKind::Unknown:
            break;
        }
        if (page::IsPlayable(expected) ||
            page::IsPlayable(page::FormatOfExtension(page::PathExtension(result.finalAddress)))) {
            return {Verdict::Media, "declared"};
        }
        return {Verdict::NotMedia, "unknown bytes"};
    }
    case FetchStatus::HttpError:
        return {Verdict::HttpError, HttpStatusText(result.httpStatus)};
    case FetchStatus::Refused:
        return {Verdict::Refused, "refused address"};
    case FetchStatus::TimedOut:
        return {Verdict::TimedOut, "timed out"};
    case FetchStatus::TooLarge:
    case FetchStatus::TooManyRedirects:
    case FetchStatus::CertificateError:
    case FetchStatus::NotFound:
    case FetchStatus::ConnectFailed:
    case FetchStatus::Busy:
    case FetchStatus::Failed:
        break;
    }
    return {Verdict::Unreachable, "unreachable"};
}

// What the user should know of an answer that a "not this page's video" rule marked: the page
// had nothing better that plays.
Reason Caveat(const page::MediaEvidence& e) {
    if (e.advert) {
        return Reason::OnlyAdvert;
    }
    if (e.preview) {
        return Reason::OnlyPreview;
    }
    if (e.decorative) {
        return Reason::OnlyDecorative;
    }
    if (e.relatedArea) {
        return Reason::OnlyRelated;
    }
    if (e.inList) {
        return Reason::FirstOfList;
    }
    if (e.small) {
        return Reason::OnlySmall;
    }
    return Reason::NothingBetter;
}

// What the media says of itself, read from a probe that found media: an HLS playlist's variants
// (and the best one's summed segments, one more request), an MPD's stated values, a file's
// container header through libavformat (one more ranged read where the index or the last
// timestamps lie further on). Every request goes through the fetcher, under the address policy
// and the resolution's deadline.
asio::awaitable<page::MediaFacts> ReadFacts(Fetcher& fetcher, CpuPool& cpu, Clock::time_point deadline,
                                            const FetchResult& probe, std::string referer) {
    const page::SniffResult sniffed = page::SniffMedia(probe.contentType, probe.firstBytes);
    if (sniffed.kind == page::SniffedKind::DashManifest) {
        co_return page::ReadMpdFacts(probe.firstBytes);
    }
    if (sniffed.kind == page::SniffedKind::HlsManifest) {
        page::HlsFacts hls = page::ReadHlsPlaylist(probe.firstBytes);
        if (hls.master && !hls.bestVariant.empty()) {
            const std::string variant = page::ResolveUri(probe.finalAddress, hls.bestVariant);
            FetchRequest request = FetchRequest::Probe(variant, deadline);
            request.referer = referer;
            request.timeout = kFactsTimeout;
            request.probeBytes = kPlaylistBytes;
            const FetchResult playlist = co_await fetcher.Fetch(std::move(request));
            if (playlist.status == FetchStatus::Media || playlist.status == FetchStatus::Page) {
                const page::HlsFacts media = page::ReadHlsPlaylist(playlist.firstBytes);
                if (!media.master) {
                    hls.facts.seconds = media.facts.seconds;
                }
            }
        }
        co_return hls.facts;
    }
    if (sniffed.kind != page::SniffedKind::MediaFile) {
        co_return page::MediaFacts{};
    }
    // The pieces are owned by the job: it may outlive this coroutine past the deadline.
    auto head = std::make_shared<std::string>(probe.firstBytes);
    auto rest = std::make_shared<std::string>();
    std::int64_t restAt = 0;
    const std::int64_t total = probe.totalSize;
    const NextRead next = probe.rangeStart == 0 ? FindIndex(*head, total) : NextRead{};
    if (next.wanted && next.bytes > 0) {
        FetchRequest request = FetchRequest::Probe(probe.finalAddress, deadline);
        request.referer = referer;
        request.timeout = kFactsTimeout;
        request.maxRedirects = 0;
        request.probeFrom = next.offset;
        request.probeTail = next.fromEnd;
        request.probeBytes = static_cast<std::size_t>(next.bytes);
        const FetchResult piece = co_await fetcher.Fetch(std::move(request));
        const std::int64_t expectedAt = next.fromEnd ? total - next.bytes : next.offset;
        if ((piece.status == FetchStatus::Media || piece.status == FetchStatus::Page) &&
            piece.httpStatus == 206 && piece.rangeStart == expectedAt && piece.totalSize == total) {
            *rest = piece.firstBytes;
            restAt = piece.rangeStart;
        }
    }
    std::function<page::MediaFacts()> job = [head, rest, restAt, total, deadline] {
        std::vector<FilePiece> pieces{{0, *head}};
        if (!rest->empty()) {
            pieces.push_back({restAt, *rest});
        }
        return ReadMediaHeader(pieces, total, deadline).facts;
    };
    CpuResult<page::MediaFacts> read = co_await cpu.Run<page::MediaFacts>(std::move(job), deadline);
    co_return read.outcome == CpuOutcome::Done&& read.value ? *read.value : page::MediaFacts{};
}

struct Probed {
    FetchResult result;
    page::MediaFacts facts;
};

// Probes finished by detached coroutines, read by the resolution in rank order.
struct ProbeBoard {
    explicit ProbeBoard(const asio::any_io_executor& executor) : signal(executor) {}
    asio::steady_timer signal; // cancelled whenever a probe finishes
    std::vector<std::optional<Probed>> results;
};

// Probes one candidate and, when asked and it is media, reads what the media says of itself.
// Holds references only to what outlives every resolution (the fetcher, the CPU pool).
asio::awaitable<void> ProbeInto(Fetcher& fetcher, CpuPool& cpu, FetchRequest request,
                                page::MediaFormat expected, bool readFacts, std::shared_ptr<ProbeBoard> board,
                                std::size_t slot) {
    const Clock::time_point deadline = request.deadline;
    std::string referer = request.referer;
    // (g++ 12 mishandles a co_await inside a braced initializer: the result is awaited alone.)
    FetchResult fetched = co_await fetcher.Fetch(std::move(request));
    Probed probed;
    probed.result = std::move(fetched);
    if (readFacts && Judge(probed.result, expected).verdict == Verdict::Media) {
        probed.facts = co_await ReadFacts(fetcher, cpu, deadline, probed.result, std::move(referer));
    }
    board->results[slot] = std::move(probed);
    board->signal.cancel();
}

// Why a page gave no answer, most telling first.
enum class Miss {
    None,             // found
    Nothing,          // no candidate, no hop
    HopNothing,       // the hops led to pages without candidates
    HopUnreachable,   // a hop's page could not be fetched
    HopFailed,        // the candidates of a hop's page failed the check
    CandidatesFailed, // this page's candidates failed the check
    Page,             // the page itself failed (fetch or parse): its reason says how
    TimedOut,         // the deadline passed while checking
};

struct Look {
    bool found = false;
    std::optional<Reason> caveat; // when the answer was marked as not this page's video (score < 0): why
    std::string address;
    std::string via; // for the log
    Miss miss = Miss::Nothing;
    std::optional<Reason> reason; // the failure's, for the user (yt-dlp not asked: none)
    std::string detail;           // what fills the reason's message
    bool pageFetched = false;     // the page (depth 0) was fetched and examined
    bool pageHttpError = false;

    void Fail(Miss why, Reason what, std::string whatDetail = {}) {
        miss = why;
        reason = what;
        detail = std::move(whatDetail);
    }
    std::string Info() const { return reason ? Message(*reason, detail) : std::string(); }
};

// Counts of the probes of one page, for the failure message.
struct ProbeTally {
    std::size_t probed = 0;
    std::size_t refused = 0;
    bool timedOut = false;
    std::string failures; // for the log: "…: HTML, …: HTTP 404"
};

class Walk {
public:
    explicit Walk(ResolutionContext& context) : ctx(context) {}

    asio::awaitable<Look> LookAt(std::string address, std::string referer, int depth);
    asio::awaitable<Look> AskYtDlp(const std::string& pageAddress, Clock::time_point deadline);

    ResolutionContext& ctx;

private:
    // Probes `candidates` in rank order, kProbesAtOnce at a time; the index of the first that is
    // media, or nullopt.
    asio::awaitable<std::optional<std::size_t>>
    // With `weighed`, every candidate is probed and what the media says of itself decides among
    // those that are media (page::ChooseByMedia; the media rule that did, into `weighed`).
    ProbeInOrder(const std::vector<const page::MediaCandidate*>& candidates, const std::string& referer,
                 ProbeTally& tally, std::string* weighed = nullptr);
    // What an examined page leads to: its candidates, then its hops, then the candidates that
    // wait (previews, adverts, ...).
    asio::awaitable<Look> LookThrough(const page::PageFindings& findings, const std::string& pageAddress,
                                      int depth);
    // Follows the page's hops; what was found there, or the most telling of their failures.
    asio::awaitable<Look> FollowHops(const std::vector<page::PageHop>& hops, const std::string& pageAddress,
                                     int depth);
    Look PageFailure(const FetchResult& fetched, int depth) const;
    Look DirectMedia(const FetchResult& fetched, int depth) const;
    Look ParseFailure(ParseStatus status, int depth) const;
    Look CandidatesFailure(const ProbeTally& tally, Look hopMiss, int depth) const;

    std::size_t m_probes = 0;
    std::size_t m_hopPages = 0;
    std::unordered_set<std::string> m_visited;
    std::unordered_set<std::string> m_probed;
};

// The reason a page (depth 0) or a hop's page could not be fetched.
Reason FetchFailureReason(FetchStatus status, int depth) {
    if (depth > 0) {
        switch (status) {
        case FetchStatus::HttpError:
            return Reason::HopHttpError;
        case FetchStatus::Refused:
            return Reason::HopRefused;
        case FetchStatus::TimedOut:
            return Reason::HopTimedOut;
        default:
            return Reason::HopUnreachable;
        }
    }
    switch (status) {
    case FetchStatus::HttpError:
        return Reason::PageHttpError;
    case FetchStatus::Refused:
        return Reason::PageRefused;
    case FetchStatus::TooLarge:
        return Reason::PageTooLarge;
    case FetchStatus::TimedOut:
        return Reason::PageTimedOut;
    case FetchStatus::TooManyRedirects:
        return Reason::PageTooManyRedirects;
    case FetchStatus::CertificateError:
        return Reason::PageCertificateError;
    case FetchStatus::NotFound:
        return Reason::PageHostNotFound;
    case FetchStatus::ConnectFailed:
        return Reason::PageConnectFailed;
    case FetchStatus::Busy:
        return Reason::Busy;
    case FetchStatus::Media:
    case FetchStatus::Page:
    case FetchStatus::Failed:
        break;
    }
    return Reason::PageUnreachable;
}

Look Walk::PageFailure(const FetchResult& fetched, int depth) const {
    Look look;
    const Reason reason = FetchFailureReason(fetched.status, depth);
    const bool hopTimedOut = depth > 0 && fetched.status == FetchStatus::TimedOut;
    const std::string http = HttpStatusText(fetched.httpStatus);
    std::string detail;
    if (fetched.status == FetchStatus::HttpError) {
        detail = http;
    } else if (reason == Reason::PageTooLarge) {
        detail = MegabytesText(ctx.limits.maxBytes);
    }
    look.Fail(hopTimedOut ? Miss::TimedOut : depth == 0 ? Miss::Page : Miss::HopUnreachable, reason, detail);
    look.pageHttpError = fetched.status == FetchStatus::HttpError;
    look.via = "page fetch failed (" +
               std::string(fetched.status == FetchStatus::HttpError ? http : "no response") + ")";
    return look;
}

// A page address that answered with media: the answer, once its type or bytes agree.
Look Walk::DirectMedia(const FetchResult& fetched, int depth) const {
    Look look;
    const Check check = Judge(fetched, page::FormatOfDeclaredType(fetched.contentType));
    if (check.verdict == Verdict::Media) {
        look.found = true;
        look.address = fetched.finalAddress;
        look.via = "the address is media itself (" + check.what + ")";
        return look;
    }
    look.Fail(depth == 0 ? Miss::Page : Miss::HopFailed,
              depth == 0 ? Reason::NotPlayable : Reason::HopNotPlayable);
    look.via = "the address claims media but is not (" + check.what + ")";
    return look;
}

Look Walk::ParseFailure(ParseStatus status, int depth) const {
    Look look;
    switch (status) {
    case ParseStatus::TimedOut:
        look.Fail(Miss::TimedOut, Reason::ParseTimedOut, SecondsText(ctx.limits.timeout));
        look.via = "parse stopped at the deadline";
        break;
    case ParseStatus::Busy:
        look.Fail(depth == 0 ? Miss::Page : Miss::TimedOut, Reason::Busy);
        look.via = "no parse thread free before the deadline";
        break;
    case ParseStatus::Examined:
    case ParseStatus::Failed:
        look.Fail(depth == 0 ? Miss::Page : Miss::HopUnreachable,
                  depth == 0 ? Reason::PageUnparsable : Reason::HopUnparsable);
        look.via = "parse failed";
        break;
    }
    return look;
}

asio::awaitable<std::optional<std::size_t>>
Walk::ProbeInOrder(const std::vector<const page::MediaCandidate*>& candidates, const std::string& referer,
                   ProbeTally& tally, std::string* weighed) {
    const auto executor = co_await asio::this_coro::executor;
    auto board = std::make_shared<ProbeBoard>(executor);
    std::vector<const page::MediaCandidate*> todo;
    std::vector<std::size_t> index; // of each probe in `candidates`
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        if (todo.size() + m_probes >= kMaxProbes) {
            break;
        }
        if (m_probed.insert(candidates[c]->address).second) {
            todo.push_back(candidates[c]);
            index.push_back(c);
        }
    }
    const bool weigh = weighed != nullptr;
    board->results.resize(todo.size());
    std::size_t launched = 0;
    std::vector<page::ProbedMedia> media;
    std::vector<std::size_t> mediaIndex;
    for (std::size_t i = 0; i < todo.size(); ++i) {
        while (launched < todo.size() && launched < i + kProbesAtOnce) {
            FetchRequest request = FetchRequest::Probe(todo[launched]->address, ctx.deadline);
            request.referer = referer;
            request.timeout = kProbeTimeout;
            asio::co_spawn(executor,
                           ProbeInto(ctx.fetcher, ctx.cpu, std::move(request),
                                     todo[launched]->evidence.format, weigh, board, launched),
                           asio::detached);
            ++launched;
            ++m_probes;
        }
        while (!board->results[i]) {
            board->signal.expires_at(ctx.deadline + kProbeBackstop);
            boost::system::error_code ec;
            co_await board->signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (!ec && !board->results[i]) {
                tally.timedOut = true;
                break;
            }
        }
        if (!board->results[i]) {
            break;
        }
        ++tally.probed;
        const Check check = Judge(board->results[i]->result, todo[i]->evidence.format);
        if (check.verdict == Verdict::Media) {
            if (!weigh) {
                co_return index[i];
            }
            media.push_back({todo[i], board->results[i]->facts});
            mediaIndex.push_back(index[i]);
            continue;
        }
        tally.refused += check.verdict == Verdict::Refused ? 1 : 0;
        tally.timedOut = tally.timedOut || check.verdict == Verdict::TimedOut;
        tally.failures += (tally.failures.empty() ? "" : ", ") +
                          std::string(page::FoundInName(todo[i]->evidence.foundIn)) + ": " + check.what;
    }
    if (media.empty()) {
        co_return std::nullopt;
    }
    co_return mediaIndex[page::ChooseByMedia(media, weighed)];
}

asio::awaitable<Look> Walk::LookAt(std::string address, std::string referer, int depth) {
    m_visited.insert(WithoutFragment(address));
    FetchRequest request;
    request.address = address;
    request.deadline = ctx.deadline;
    request.referer = referer;
    FetchResult fetched = co_await ctx.fetcher.Fetch(std::move(request));
    if (fetched.status == FetchStatus::Media) {
        co_return DirectMedia(fetched, depth);
    }
    if (fetched.status != FetchStatus::Page) {
        co_return PageFailure(fetched, depth);
    }
    const std::string pageAddress = fetched.finalAddress;
    m_visited.insert(WithoutFragment(pageAddress));
    const ParseOutcome parsed = co_await ParsePage(ctx, std::move(fetched));
    if (parsed.status != ParseStatus::Examined) {
        co_return ParseFailure(parsed.status, depth);
    }
    co_return co_await LookThrough(parsed.findings, pageAddress, depth);
}

asio::awaitable<Look> Walk::LookThrough(const page::PageFindings& findings, const std::string& pageAddress,
                                        int depth) {
    // Candidates marked as not this page's video wait until the hops have been followed.
    std::vector<const page::MediaCandidate*> main;
    std::vector<const page::MediaCandidate*> waiting;
    for (const page::MediaCandidate& candidate : findings.candidates) {
        (candidate.score < 0 ? waiting : main).push_back(&candidate);
    }
    const auto foundBy = [](const page::MediaCandidate& c) {
        return "own extraction (" + std::string(page::FoundInName(c.evidence.foundIn)) + ": " +
               c.explanation + ")";
    };
    Look look;
    ProbeTally tally;
    std::string weighed;
    if (const auto accepted = co_await ProbeInOrder(main, pageAddress, tally, &weighed)) {
        look.found = true;
        look.address = main[*accepted]->address;
        look.via = foundBy(*main[*accepted]) + (weighed.empty() ? "" : ", then " + weighed);
        co_return look;
    }

    Look hopMiss;
    if (depth < kMaxHopDepth && !tally.timedOut) {
        hopMiss = co_await FollowHops(findings.hops, pageAddress, depth);
        if (hopMiss.found) {
            co_return hopMiss;
        }
    }

    // What the media says decides here too: the renditions of a video whose qualities the page
    // lists like other items, a long video behind a short clip.
    std::string weighedWaiting;
    if (const auto accepted = co_await ProbeInOrder(waiting, pageAddress, tally, &weighedWaiting)) {
        look.found = true;
        look.caveat = Caveat(waiting[*accepted]->evidence);
        look.address = waiting[*accepted]->address;
        look.via = foundBy(*waiting[*accepted]) + ", the page's only playable video" +
                   (weighedWaiting.empty() ? "" : ", then " + weighedWaiting);
        co_return look;
    }
    co_return CandidatesFailure(tally, std::move(hopMiss), depth);
}

asio::awaitable<Look> Walk::FollowHops(const std::vector<page::PageHop>& hops, const std::string& pageAddress,
                                       int depth) {
    Look hopMiss;
    std::size_t followed = 0;
    for (const page::PageHop& hop : hops) {
        if (followed >= kHopsPerPage || m_hopPages >= kMaxHopPages || Clock::now() >= ctx.deadline) {
            break;
        }
        if (m_visited.contains(WithoutFragment(hop.address))) {
            continue;
        }
        ++followed;
        ++m_hopPages;
        Look there = co_await LookAt(hop.address, pageAddress, depth + 1);
        const std::string kind(page::HopKindName(hop.kind));
        if (there.found) {
            there.via = "hop (" + kind + ") then " + there.via;
            co_return there;
        }
        // A hop's own "nothing" is this page's "the hop led to nothing".
        if (there.miss == Miss::Nothing) {
            there.Fail(Miss::HopNothing, Reason::HopNothingFound);
        } else if (there.miss == Miss::CandidatesFailed) {
            there.Fail(Miss::HopFailed, Reason::HopCandidatesFailed);
        }
        there.via = "hop (" + kind + "): " + there.via;
        if (there.miss > hopMiss.miss) {
            hopMiss = std::move(there);
        }
    }
    co_return hopMiss;
}

// Why a page whose candidates (if any) all failed has no answer: out of time, candidates that
// do not play, what its hops met, or nothing at all.
Look Walk::CandidatesFailure(const ProbeTally& tally, Look hopMiss, int depth) const {
    Look look;
    if (tally.timedOut || Clock::now() >= ctx.deadline) {
        look.Fail(Miss::TimedOut, Reason::CheckTimedOut, SecondsText(ctx.limits.timeout));
        look.via = "the deadline passed while checking";
    } else if (tally.probed > 0) {
        if (tally.refused == tally.probed) {
            look.Fail(Miss::CandidatesFailed, Reason::CandidatesRefused);
        } else {
            look.Fail(Miss::CandidatesFailed, Reason::CandidatesFailed, std::to_string(tally.probed));
        }
        look.via = "every candidate failed the check (" + tally.failures + ")";
    } else if (hopMiss.miss != Miss::Nothing) {
        look.Fail(hopMiss.miss, *hopMiss.reason, hopMiss.detail);
        look.via = hopMiss.via;
    } else {
        look.Fail(Miss::Nothing, Reason::NothingFound);
        look.via = "no candidate and no hop";
    }
    look.pageFetched = depth == 0;
    return look;
}

// yt-dlp fetches the page itself, outside the service's socket-level policy: it is only asked
// about a page whose host resolves to addresses the policy allows (never an internal address in
// public mode, never the service itself), and its answer is probed like any candidate.
asio::awaitable<Look> Walk::AskYtDlp(const std::string& pageAddress, Clock::time_point deadline) {
    Look look;
    const page::UriReference parts = page::SplitUri(pageAddress);
    const std::string host = page::UriHost(parts);
    const auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(executor);
    boost::system::error_code ec;
    // With the port yt-dlp will connect to: the service's own endpoint is refused by its port.
    const auto endpoints =
        co_await resolver.async_resolve(host, UriPort(parts), asio::ip::resolver_base::numeric_service,
                                        asio::redirect_error(asio::use_awaitable, ec));
    bool allowed = !ec && !endpoints.empty();
    for (const auto& entry : endpoints) {
        allowed = allowed && ctx.policy.Allows(entry.endpoint().data());
    }
    if (!allowed) {
        look.via =
            ec ? "yt-dlp not asked: the host does not resolve" : "yt-dlp not asked: the host is refused";
        co_return look;
    }
    const YtDlpAnswer answer = co_await ctx.ytDlp->Ask(pageAddress, deadline, ctx.client);
    const std::string took = std::to_string(answer.took.count()) + " ms" + (answer.cached ? ", cached" : "");
    switch (answer.status) {
    case YtDlpStatus::Found:
        break;
    case YtDlpStatus::NoMedia:
        look.Fail(Miss::Nothing, Reason::YtDlpNothingFound);
        look.via = "yt-dlp found nothing (" + answer.error + ", " + took + ")";
        co_return look;
    case YtDlpStatus::TimedOut:
        look.Fail(Miss::Nothing, Reason::YtDlpTimedOut);
        look.via = "yt-dlp killed at the deadline (" + took + ")";
        co_return look;
    case YtDlpStatus::TooLarge:
        look.Fail(Miss::Nothing, Reason::YtDlpTooLarge);
        look.via = "yt-dlp's output too large (" + took + ")";
        co_return look;
    case YtDlpStatus::Busy:
        look.Fail(Miss::Nothing, Reason::YtDlpBusy);
        look.via = "no yt-dlp slot free before the deadline";
        co_return look;
    case YtDlpStatus::Failed:
        look.Fail(Miss::Nothing, Reason::YtDlpFailed);
        look.via = "yt-dlp could not be started (" + answer.error + ")";
        co_return look;
    }
    FetchRequest probe = FetchRequest::Probe(answer.address, ctx.deadline);
    probe.referer = pageAddress;
    const FetchResult probed = co_await ctx.fetcher.Fetch(std::move(probe));
    const Check check = Judge(probed, page::FormatOfExtension(page::PathExtension(answer.address)));
    const std::string rule = "yt-dlp (" + answer.extractor + ", format " + answer.format + ", " + took + ")";
    if (check.verdict == Verdict::Media) {
        look.found = true;
        look.address = answer.address;
        look.via = rule;
        co_return look;
    }
    look.Fail(Miss::Nothing,
              check.verdict == Verdict::Refused ? Reason::YtDlpAddressRefused : Reason::YtDlpNotPlayable);
    look.via = rule + " failed the check (" + check.what + ")";
    co_return look;
}

Resolution Answer(const Look& look) {
    Resolution resolution;
    resolution.found = true;
    resolution.mediaAddress = page::EncodeUnsafeBytes(look.address);
    resolution.info = FoundMessage(look.caveat);
    resolution.via = look.via;
    return resolution;
}

} // namespace

void ServiceLog::Line(std::string_view text) const {
    if (m_file == nullptr) {
        return;
    }
    // Whatever came from outside is escaped here, where every line passes: nothing can end a
    // line early, forge another or reach the terminal as a control sequence.
    std::string line = LogSafe(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
}

page::PageFindings ExamineFetchedPage(std::string_view body, std::string_view contentType,
                                      std::string_view pageAddress, std::stop_token stop) {
    const page::DecodedPage decoded = page::DecodePage(body, contentType);
    if (stop.stop_requested()) {
        page::PageFindings findings;
        findings.stopped = true;
        return findings;
    }
    return page::ExaminePage(decoded.text, pageAddress, decoded.encoding, page::ExamineLimits{}, stop);
}

asio::awaitable<ParseOutcome> ParsePage(ResolutionContext& ctx, FetchResult page) {
    // The job owns what it reads: it may outlive this coroutine when it overruns the deadline.
    auto body = std::make_shared<const std::string>(std::move(page.body));
    auto address = std::make_shared<const std::string>(std::move(page.finalAddress));
    auto type = std::make_shared<const std::string>(std::move(page.contentType));
    auto stop = std::make_shared<std::stop_source>();
    PageParser parser = ctx.parser;
    // The body stays counted against the held bytes until the job, run or dropped, is gone.
    std::function<page::PageFindings()> job = [body, address, type, parser, token = stop->get_token(),
                                               hold = page.bodyHold]() {
        return parser ? parser(*body, *type, *address, token)
                      : ExamineFetchedPage(*body, *type, *address, token);
    };
    CpuResult<page::PageFindings> parsed =
        co_await ctx.cpu.Run<page::PageFindings>(std::move(job), ctx.deadline);
    switch (parsed.outcome) {
    case CpuOutcome::Done:
        if (parsed.value->stopped) {
            co_return ParseOutcome{ParseStatus::TimedOut, {}};
        }
        co_return ParseOutcome{ParseStatus::Examined, std::move(*parsed.value)};
    case CpuOutcome::Busy:
        co_return ParseOutcome{ParseStatus::Busy, {}};
    case CpuOutcome::TimedOut:
        // The parse gives up within about a millisecond and its thread is free again.
        stop->request_stop();
        co_return ParseOutcome{ParseStatus::TimedOut, {}};
    case CpuOutcome::Failed:
        break;
    }
    co_return ParseOutcome{ParseStatus::Failed, {}};
}

namespace {

// The resolution of an address that ReadPageAddress approved (and serialized).
asio::awaitable<Resolution> ResolveAddress(ResolutionContext& ctx, const std::string& address) {
    Walk walk(ctx);
    const bool ytDlp = ctx.ytDlp != nullptr && ctx.ytDlp->Enabled();
    const std::string host = base::ToLowerAscii(page::UriHost(page::SplitUri(address)));
    const bool ytDlpFirst = ytDlp && ctx.ytDlp->AskFirst(host);
    Look asked;
    if (ytDlpFirst) {
        const auto share = std::chrono::duration_cast<Clock::duration>(ctx.Remaining() * kYtDlpFirstShare);
        asked = co_await walk.AskYtDlp(address, Clock::now() + share);
        if (asked.found) {
            co_return Answer(asked);
        }
    }
    Look own = co_await walk.LookAt(address, {}, 0);
    if (own.found) {
        co_return Answer(own);
    }
    // yt-dlp as the last resort: for a page that was read (or that refused the service's own
    // client), not for one that is unreachable, refused or out of time.
    const bool worthAsking = own.pageFetched || own.pageHttpError;
    if (ytDlp && !ytDlpFirst && worthAsking && ctx.Remaining().count() > 0) {
        asked = co_await walk.AskYtDlp(address, ctx.deadline);
        if (asked.found) {
            co_return Answer(asked);
        }
    }
    Resolution failure{false, {}, own.Info(), own.via, {}};
    if (!asked.via.empty()) {
        failure.via += "; " + asked.via;
        if (asked.reason) {
            failure.info = JoinedMessages(failure.info, asked.Info());
        }
    }
    co_return failure;
}

} // namespace

asio::awaitable<Resolution> Resolve(ResolutionContext& ctx, std::string pageText) {
    const PageAddress read = ReadPageAddress(pageText);
    Resolution resolution;
    switch (read.verdict) {
    case AddressVerdict::Empty:
        co_return Resolution{false, {}, Message(Reason::NoAddress), "no address", {}};
    case AddressVerdict::NotWeb:
        co_return Resolution{false, {}, Message(Reason::NotWebAddress), "not a web address", {}};
    case AddressVerdict::Unsafe:
        co_return Resolution{
            false, {}, Message(Reason::UnsafeAddress), "control bytes or a character no address carries", {}};
    case AddressVerdict::Malformed:
        co_return Resolution{false, {}, Message(Reason::MalformedAddress), "an invalid host or port", {}};
    case AddressVerdict::Ok:
        resolution = co_await ResolveAddress(ctx, read.address);
        break;
    }
    resolution.pageAddress = read.address;
    if (read.fromText) {
        resolution.info = WithTextNote(resolution.info);
        resolution.via = "address taken out of a text; " + resolution.via;
    }
    co_return resolution;
}

} // namespace vrs
