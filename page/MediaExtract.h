#pragma once
// Understanding a video page: every media address it holds, with the evidence for each, ranked
// (the rules are in Ranking.cpp), and the pages one step away where the video may be instead.
// Pure: no I/O; bounded in time and memory (see ExamineLimits).

#include "page/PlayerConfig.h"
#include "page/Ranking.h"

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace page {

// Pages one step away that may hold the video, for the caller to fetch and examine in turn.
enum class HopKind {
    MetaRefresh,   // <meta http-equiv="refresh" content="0; url=...">: the page moved there
    OgVideoPage,   // og:video of type text/html (or of no type and no media extension): a player page
    TwitterPlayer, // twitter:player: a player page
    EmbedUrl,      // schema.org embedUrl (JSON-LD or microdata)
    PlayerSource,  // a player source that is a page ({type: "video/youtube", src: ...}, an embed key)
    Iframe,        // <iframe>/<frame> src
    EmbedElement,  // <embed src>/<object data> that is not a media file
};

// "meta refresh", "og:video page", ...
std::string_view HopKindName(HopKind kind);

struct PageHop {
    std::string address; // absolute, as a browser would request it
    HopKind kind = HopKind::Iframe;
};

struct PageFindings {
    std::vector<MediaCandidate> candidates; // best first
    std::vector<PageHop> hops;              // most promising first
    bool truncated = false;                 // the page was longer than ExamineLimits::maxBytes and was cut
    bool flattened = false;                 // markup nested past the depth bound was flattened before parsing
    bool stopped = false; // the stop token asked to give up; what was found so far is returned
};

struct ExamineLimits {
    // Bytes of the page examined; the rest is ignored. Cost is linear: see bench/parse_bench.
    std::size_t maxBytes = 16 * 1024 * 1024;
    std::size_t maxDepth = 256;         // elements open at once (MarkupBound.h)
    std::size_t maxOpenFormatting = 64; // formatting elements left open (MarkupBound.h)
    std::size_t maxAttributes = 64;     // per tag
    std::size_t maxCandidates = 64;     // returned, best first
    std::size_t maxHops = 16;
};

// Examines a page decoded to UTF-8 (see DecodePage in Charset.h) that was served from
// `pageAddress`. `pageEncoding` is the WHATWG name of the page's original encoding: the query of
// an address on the page is percent-encoded in it, as a browser does. Addresses are resolved
// against <base href> and `pageAddress`, made as a browser would request them (BrowserAddress),
// and kept only when they are http(s). The page's own address, a text/html og:video, a
// download="..." file name and non-media files are never candidates. `stop` is checked between
// the stages and during the walk; when it is requested, what was found so far is returned.
PageFindings ExaminePage(std::string_view utf8Html, std::string_view pageAddress,
                         std::string_view pageEncoding = "utf-8", const ExamineLimits& limits = {},
                         std::stop_token stop = {});

// The best-ranked candidate of a page as fetched: the body is decoded first (Charset.h) from the
// charset of `contentType`, a byte order mark or a <meta> declaration.
std::optional<std::string> ExtractMediaAddress(std::string_view html, std::string_view pageAddress,
                                               std::string_view contentType = {});

} // namespace page
