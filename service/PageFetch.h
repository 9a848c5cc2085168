#pragma once
// Fetching one page for resolution: a GET over http or https with libcurl, bounded in time,
// redirects and size, that stops reading as soon as the response turns out to be media.

#include <chrono>
#include <cstddef>
#include <string>

namespace vrs {

struct FetchLimits {
    std::chrono::milliseconds timeout{15000}; // the whole fetch, redirects included
    long maxRedirects = 5;
    std::size_t maxBytes = 8 * 1024 * 1024; // of the decoded body
    bool refuseInternal = false;            // refuse every connection to an internal address
    std::string caFile;                     // extra CA bundle to trust ("" = the system's)
};

enum class FetchStatus {
    Page,      // a 2xx response whose body was read whole
    Media,     // a 2xx response that is media itself; its body was not read
    HttpError, // the final response was not 2xx
    Refused,   // a connection to an internal address was refused
    TooLarge,  // the body exceeds maxBytes
    TimedOut,
    TooManyRedirects,
    CertificateError, // TLS handshake or certificate verification failed
    NotFound,         // the host name does not resolve
    ConnectFailed,    // no connection could be made
    Failed,           // anything else
};

struct FetchResult {
    FetchStatus status = FetchStatus::Failed;
    long httpStatus = 0;
    std::string finalAddress; // after redirects
    std::string contentType;  // of the final response, as sent
    std::string body;         // the page (only for FetchStatus::Page)
};

// True for a response that is media by its content type (video/*, audio/*, HLS, DASH) or,
// unless it says it is HTML, by the media file name of its address.
bool IsMediaResponse(std::string_view contentType, std::string_view address);

// True for a media file name extension ("mp4", "m3u8", ...), compared lower-case.
bool IsMediaExtension(std::string_view extension);

// Calls curl_global_init once; every libcurl user of the service goes through it first.
void EnsureCurlInitialised();

// Fetches `address` (http or https only). Uses a libcurl handle kept per thread, so that
// connections to the same site are reused by later fetches on the same thread.
FetchResult FetchPage(const std::string& address, const FetchLimits& limits);

} // namespace vrs
