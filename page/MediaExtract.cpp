#include "page/MediaExtract.h"

#include "page/Charset.h"
#include "page/MarkupBound.h"
#include "page/QualityLabels.h"
#include "page/Uri.h"
#include "page/config/ScriptLexer.h"
#include "page/html/GumboTree.h"
#include "page/html/PageWalk.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace page {

namespace {

// "http://h/a#x" and "http://h/a" are the same document.
std::string_view WithoutFragment(std::string_view address) {
    return address.substr(0, address.find('#'));
}

// An address written on the page, made absolute and as a browser would request it; "" if it
// is not an http(s) address.
std::string MakeAddress(std::string_view base, std::string text, std::string_view encoding) {
    // Browsers read a backslash in an http(s) address's path as a slash.
    const auto end = text.find_first_of("?#");
    std::replace(text.begin(),
                 end == std::string::npos ? text.end() : text.begin() + static_cast<std::ptrdiff_t>(end),
                 '\\', '/');
    const std::string resolved = ResolveUri(base, text);
    if (!IsWebAddress(resolved)) {
        return {};
    }
    return BrowserAddress(resolved, encoding);
}

// The page cut to the size bound and, when it nests past the depth bound, flattened (the
// flattened text is kept in `bounded`).
std::string_view BoundedPage(std::string_view utf8Html, const ExamineLimits& limits,
                             std::optional<std::string>& bounded, PageFindings& findings) {
    if (utf8Html.size() > limits.maxBytes) {
        utf8Html = utf8Html.substr(0, limits.maxBytes);
        findings.truncated = true;
    }
    MarkupBounds bounds;
    bounds.maxDepth = limits.maxDepth;
    bounds.maxOpenFormatting = limits.maxOpenFormatting;
    bounds.maxAttributes = limits.maxAttributes;
    bounded = BoundMarkup(utf8Html, bounds);
    if (bounded) {
        findings.flattened = true;
        return *bounded;
    }
    return utf8Html;
}

// Folds `evidence` of an address found again into what is known of it: the better occurrence
// is kept, with every hint either gives.
void MergeEvidence(MediaEvidence& kept, MediaEvidence& evidence) {
    if (ScoreEvidence(evidence) > ScoreEvidence(kept)) {
        std::swap(kept, evidence);
        kept.order = std::min(kept.order, evidence.order);
    }
    if ((kept.hints.height == 0 || kept.heightFromAddress) && evidence.hints.height > 0 &&
        !evidence.heightFromAddress) {
        kept.hints.height = evidence.hints.height;
        kept.hints.label = evidence.hints.label;
        kept.heightFromAddress = false;
    }
    if (kept.hints.bitrate == 0) {
        kept.hints.bitrate = evidence.hints.bitrate;
    }
    if (kept.hints.size == 0) {
        kept.hints.size = evidence.hints.size;
    }
    if (kept.format == MediaFormat::Unknown && evidence.format != MediaFormat::Unknown) {
        kept.format = evidence.format;
        kept.typeDeclared = evidence.typeDeclared;
        kept.hints.declaredType = evidence.hints.declaredType;
    }
}

// The walk's candidates made addresses (the page's own and non-media ones left out), each
// address once with all it was found as, ranked best first.
std::vector<MediaCandidate> RankedCandidates(std::vector<html::RawCandidate>& raws, std::string_view base,
                                             std::string_view pageOwn, std::string_view encoding) {
    std::unordered_map<std::string, std::size_t> index;
    std::vector<MediaCandidate> candidates;
    for (html::RawCandidate& raw : raws) {
        const std::string address = MakeAddress(base, raw.text, encoding);
        if (address.empty() || WithoutFragment(address) == WithoutFragment(pageOwn) ||
            raw.evidence.format == MediaFormat::NotMedia) {
            continue;
        }
        MediaEvidence& evidence = raw.evidence;
        if (evidence.hints.height == 0) {
            if (const int height = HeightFromAddress(address); height > 0) {
                evidence.hints.height = height;
                evidence.heightFromAddress = true;
            }
        }
        const auto bit = 1u << static_cast<unsigned>(evidence.foundIn);
        const auto found = index.find(address);
        if (found == index.end()) {
            index.emplace(address, candidates.size());
            candidates.push_back(MediaCandidate{address, evidence, bit, 0, {}});
            continue;
        }
        MediaCandidate& known = candidates[found->second];
        known.foundIn |= bit;
        MergeEvidence(known.evidence, evidence);
    }
    RankCandidates(candidates);
    return candidates;
}

// The walk's hops made addresses, by kind, then preference, then document order; each page
// once, never the page itself, at most `maxHops`.
std::vector<PageHop> OrderedHops(std::vector<html::RawHop>& raws, std::string_view base,
                                 std::string_view pageOwn, std::string_view encoding, std::size_t maxHops) {
    std::stable_sort(raws.begin(), raws.end(), [](const html::RawHop& a, const html::RawHop& b) {
        if (a.kind != b.kind) {
            return static_cast<int>(a.kind) < static_cast<int>(b.kind);
        }
        if (a.preference != b.preference) {
            return a.preference > b.preference;
        }
        return a.order < b.order;
    });
    std::unordered_set<std::string> seen;
    std::vector<PageHop> hops;
    for (const html::RawHop& hop : raws) {
        const std::string address = MakeAddress(base, hop.text, encoding);
        if (address.empty() || WithoutFragment(address) == WithoutFragment(pageOwn) ||
            !seen.insert(std::string(WithoutFragment(address))).second) {
            continue;
        }
        if (hops.size() >= maxHops) {
            break;
        }
        hops.push_back(PageHop{address, hop.kind});
    }
    return hops;
}

} // namespace

std::string_view HopKindName(HopKind kind) {
    switch (kind) {
    case HopKind::MetaRefresh:
        return "meta refresh";
    case HopKind::OgVideoPage:
        return "og:video page";
    case HopKind::TwitterPlayer:
        return "twitter:player";
    case HopKind::EmbedUrl:
        return "embedUrl";
    case HopKind::PlayerSource:
        return "player source page";
    case HopKind::Iframe:
        return "iframe";
    case HopKind::EmbedElement:
        return "embed/object";
    }
    return "";
}

PageFindings ExaminePage(std::string_view utf8Html, std::string_view pageAddress,
                         std::string_view pageEncoding, const ExamineLimits& limits, std::stop_token stop) {
    PageFindings findings;
    std::optional<std::string> bounded;
    utf8Html = BoundedPage(utf8Html, limits, bounded, findings);
    if (stop.stop_requested()) {
        findings.stopped = true;
        return findings;
    }

    const auto arena = std::make_unique<html::ParseArena>(stop);
    const GumboOutput* output = html::AbandonableParse(*arena, utf8Html);
    if (output == nullptr || stop.stop_requested()) {
        findings.stopped = true;
        return findings;
    }
    std::size_t order = 0;
    // One budget for the lexing of every script and configuration on the page.
    const config::ScanBudget scriptBudget(utf8Html.size());
    html::PageWalk walk(order, stop);
    findings.stopped = !walk.Run(output->document);
    walk.Finish();

    const std::string pageOwn = BrowserAddress(CleanAddressText(pageAddress), pageEncoding);
    std::string base(pageAddress);
    if (walk.haveBase) {
        const std::string resolved = ResolveUri(pageAddress, walk.baseHref);
        if (IsWebAddress(resolved)) {
            base = resolved;
        }
    }
    findings.candidates = RankedCandidates(walk.candidates, base, pageOwn, pageEncoding);
    if (findings.candidates.size() > limits.maxCandidates) {
        findings.candidates.resize(limits.maxCandidates);
    }
    findings.hops = OrderedHops(walk.hops, base, pageOwn, pageEncoding, limits.maxHops);
    return findings;
}

std::optional<std::string> ExtractMediaAddress(std::string_view html, std::string_view pageAddress,
                                               std::string_view contentType) {
    const DecodedPage page = DecodePage(html, contentType);
    const PageFindings findings = ExaminePage(page.text, pageAddress, page.encoding);
    if (findings.candidates.empty()) {
        return std::nullopt;
    }
    return findings.candidates.front().address;
}

} // namespace page
