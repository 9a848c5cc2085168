#pragma once
// One resolution: from a page address to the media address behind it, checked, or the reason
// why not, within one overall deadline.
//
// A resolution runs as a coroutine on the service's event loop with a ResolutionContext: the
// fetcher for every request it makes (page, probes, hops), the CPU pool for parsing, yt-dlp
// when it is used, the deadline that bounds it all, the limits, the address policy and the log.
// Each step awaits without holding a thread, and each is bounded by ctx.deadline: a fetch ends by
// then (its FetchRequest carries the deadline), a parse is told to stop then (ParsePage), a
// yt-dlp child is killed then. Resolve() thus answers by the deadline, whatever the page.
//
// The steps (Resolver.cpp says why each is where it is):
//   1. Fetch the page (up to 10 redirects, 16 MB). A response that is media itself is checked
//      like a candidate (its type or first bytes must say media) and is the answer.
//   2. Decode and examine it on the CPU pool (ExaminePage): ranked candidates and hops.
//   3. Probe the candidates best first (a ranged GET each, a few at once, at most kMaxProbes in
//      all); those whose type or first bytes say media or a streaming manifest are read for what
//      they say of themselves (duration, picture; at most one more request each), and the media
//      rules (page::ChooseByMedia) pick among them, the page's rank deciding where the media
//      says nothing. Candidates marked as "not this page's video" (score < 0) wait.
//   4. Follow the hops (player pages, meta refresh, embedUrl, ...) in order, at most two levels
//      deep, and look there the same way.
//   5. Probe the waiting candidates, weighed the same way: a page whose only video is a preview
//      or a decorative clip answers with it, and says so.
//   6. Ask yt-dlp, when it is there: first, for the big sites it has an extractor for; last,
//      when nothing above gave a checked answer. Its answer is probed like any other.
// Every request of every step passes the address policy when its socket opens.

#include "page/MediaExtract.h"
#include "service/AddressPolicy.h"
#include "service/Async.h"
#include "service/CpuPool.h"
#include "service/Fetcher.h"
#include "service/PageFetch.h"
#include "service/YtDlp.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vrs {

struct Resolution {
    bool found = false;
    std::string mediaAddress; // when found
    std::string info;         // a short message for the user, in Chinese
    std::string via;          // how it was found, or why not, for the log (English)
    std::string pageAddress;  // the page address as checked and used (serialized); "" when refused
};

// The service's log: one line per write, so lines of concurrent requests never interleave.
// Each line is escaped (LogSafe) as it is written. Safe from any thread.
class ServiceLog {
public:
    explicit ServiceLog(std::FILE* file = nullptr) : m_file(file) {}
    void Line(std::string_view text) const;
    bool Enabled() const { return m_file != nullptr; }

private:
    std::FILE* m_file;
};

// Examines a fetched page (the body as served, its Content-Type and final address). Runs on a
// pool thread; must give up soon after `stop` is requested. The default decodes the body
// (DecodePage, with the HTTP charset) and calls ExaminePage.
using PageParser = std::function<page::PageFindings(std::string_view body, std::string_view contentType,
                                                    std::string_view pageAddress, std::stop_token stop)>;

// The default PageParser.
page::PageFindings ExamineFetchedPage(std::string_view body, std::string_view contentType,
                                      std::string_view pageAddress, std::stop_token stop);

struct ResolutionContext {
    Fetcher& fetcher;
    CpuPool& cpu;
    const FetchLimits& limits;
    const AddressPolicy& policy; // the service's own endpoints and, in public mode, internal ranges
    Clock::time_point deadline;  // covers every fetch, parse, check, hop and yt-dlp question
    const ServiceLog& log;
    PageParser parser;      // empty: ExamineFetchedPage
    YtDlp* ytDlp = nullptr; // nullptr, or not Enabled(): yt-dlp is not asked
    std::string client;     // who asks (the key of its address): yt-dlp's queue serves clients in turn

    std::chrono::milliseconds Remaining() const { return vrs::Remaining(deadline); }
};

// Probes of one resolution in all, and at once.
inline constexpr std::size_t kMaxProbes = 6;
inline constexpr std::size_t kProbesAtOnce = 3;
// Hops: levels below the page, and hop pages fetched in all.
inline constexpr int kMaxHopDepth = 2;
inline constexpr std::size_t kMaxHopPages = 4;

enum class ParseStatus {
    Examined, // findings hold what the page names (perhaps nothing)
    TimedOut, // the deadline passed while parsing (the parse is abandoned)
    Busy,     // the deadline passed before a parsing thread was free
    Failed,   // the parser failed (out of memory)
};

struct ParseOutcome {
    ParseStatus status = ParseStatus::Failed;
    page::PageFindings findings;
};

// Examines a fetched page on the CPU pool, bounded by ctx.deadline: at the deadline the caller
// resumes with TimedOut (or Busy) and the parse is told to stop, which it does within about a
// millisecond, giving its thread back.
asio::awaitable<ParseOutcome> ParsePage(ResolutionContext& ctx, FetchResult page);

// Reads the page address out of `pageText` once (ReadPageAddress: an address, or a share text
// that holds one; refused when it holds control bytes or what no URL carries), then fetches the
// page at that serialized address and finds its media address, checked (the steps above); a
// response that is itself media resolves to its own final address after the same check. Every
// step gets the one serialized address. Every failure is a Resolution with a Chinese message
// that says why.
asio::awaitable<Resolution> Resolve(ResolutionContext& ctx, std::string pageText);

} // namespace vrs
