#pragma once
// What a fetch is bounded by and what it yields: the vocabulary shared by the fetcher
// (Fetcher.h, which performs fetches and probes on the event loop) and its callers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vrs {

struct FetchLimits {
    std::chrono::milliseconds timeout{15000}; // one whole resolution: fetches, parsing and checks
    long maxRedirects = 10;
    std::size_t maxBytes = 16 * 1024 * 1024; // of the decoded body
    // Page bodies held at once by all fetches of a fetcher and the parses of what they fetched:
    // what a flood of large pages can make the service hold.
    std::size_t maxHeldBytes = 256 * 1024 * 1024;
    bool refuseInternal = false; // refuse every connection to an internal address
    std::string caFile;          // extra CA bundle to trust ("" = the system's)
};

enum class FetchStatus {
    Page,      // a 2xx response that is not media: a page read whole, or a probe's first bytes
    Media,     // a 2xx response that is media itself; a page fetch did not read its body
    HttpError, // the final response was not 2xx
    Refused,   // a connection to an internal address was refused
    TooLarge,  // the body exceeds maxBytes
    TimedOut,
    TooManyRedirects,
    CertificateError, // TLS handshake or certificate verification failed
    NotFound,         // the host name does not resolve
    ConnectFailed,    // no connection could be made
    Busy,             // the page would not fit in what is left of maxHeldBytes
    Failed,           // anything else
};

struct FetchResult {
    FetchStatus status = FetchStatus::Failed;
    long httpStatus = 0;
    std::string finalAddress; // after redirects
    std::string contentType;  // of the final response, as sent
    std::string charset;      // the charset parameter of contentType, lower-case; "" when none
    std::string body;         // the page (only for a page fetch with FetchStatus::Page)
    std::string firstBytes;   // the first bytes of the final response's body, whatever its status
    // Where firstBytes start in the whole file, and the whole file's size (-1: not said), from
    // Content-Range ("bytes 100-199/5000") or, for a whole answer, Content-Length.
    std::int64_t rangeStart = 0;
    std::int64_t totalSize = -1;
    // Keeps the body counted against FetchLimits::maxHeldBytes while it lives (copies share
    // it): hand it on with the body to whatever holds the body longer, such as a parse.
    std::shared_ptr<const void> bodyHold;
};

// True for a response that is media by its content type (video/*, audio/*, HLS, DASH) or,
// unless it says it is HTML, by the media file name of its address (every extension
// FormatOfExtension knows as playable: mp4, m4v, mov, ts, 3gp, ogv, m3u8, mpd, ...).
bool IsMediaResponse(std::string_view contentType, std::string_view address);

// The charset parameter of a Content-Type value ("text/html; Charset=\"GBK\"" -> "gbk").
std::string ContentTypeCharset(std::string_view contentType);

} // namespace vrs
