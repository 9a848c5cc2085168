#pragma once
// The service's HTTP client: page fetches and probes over http and https, performed by
// libcurl's multi interface on the service's event loop, so a fetch that waits holds no thread.
//
//   Fetcher fetcher(io, limits, policy);
//   FetchRequest request{.address = "https://example.com/watch/1", .deadline = ctx.deadline};
//   FetchResult page = co_await fetcher.Fetch(request);          // the page, read whole
//   FetchResult probe = co_await fetcher.Fetch(FetchRequest::Probe(candidate, ctx.deadline));
//
// Every connection, for the first request, each redirect and every probe, is checked against
// the AddressPolicy with the address it is about to connect to, when its socket is opened:
// a name that resolves differently on a second lookup gains nothing. Certificates and host
// names are verified, only http and https are spoken (redirects included), proxies from the
// environment are ignored, and cookies set along a redirect chain are sent back within that
// fetch only. Fetch() must be awaited on the io_context the fetcher was made with; that
// io_context must be run by one thread.

#include "service/AddressPolicy.h"
#include "service/Async.h"
#include "service/PageFetch.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vrs {

enum class FetchKind {
    // GET the whole body, up to maxBytes; stop at the first bytes when the response is media
    // (FetchStatus::Media, firstBytes holds what had arrived of it).
    Page,
    // GET with "Range: bytes=0-(probeBytes-1)", read no more than probeBytes whatever the
    // server sends: status, type, final address and the first bytes, to tell media from a page.
    Probe,
};

struct FetchRequest {
    std::string address; // absolute http or https address; unsafe bytes are encoded on the wire
    FetchKind kind = FetchKind::Page;
    // The caller's overall deadline (a resolution's): the fetch ends by then, whatever its own
    // time-out says.
    Clock::time_point deadline = Clock::time_point::max();
    // This fetch's own time-out; the fetcher's limits.timeout when unset.
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<long> maxRedirects;    // the fetcher's limits.maxRedirects when unset
    std::optional<std::size_t> maxBytes; // of the decoded page; limits.maxBytes when unset
    std::size_t probeBytes = 16 * 1024;  // Probe: how many first bytes to read
    // Probe: read the file's last probeBytes instead ("Range: bytes=-N"), where a container
    // keeps what it says of itself at the end (an MP4 with its index written last).
    bool probeTail = false;
    std::int64_t probeFrom = 0;        // Probe: the first byte to read (unless probeTail)
    std::size_t firstBytesKept = 1024; // Page: how many first bytes to copy to firstBytes
    std::string referer;               // sent as Referer when not empty (a hop from a page)

    static FetchRequest Probe(std::string address, Clock::time_point deadline) {
        FetchRequest request;
        request.address = std::move(address);
        request.kind = FetchKind::Probe;
        request.deadline = deadline;
        return request;
    }
};

class Fetcher {
public:
    // `limits` gives the defaults of each request and the CA bundle; `policy` is consulted for
    // every connection and must outlive the fetcher.
    Fetcher(asio::io_context& io, FetchLimits limits, const AddressPolicy& policy);
    // Ends every transfer still running; a Fetch() still awaiting is left to be destroyed
    // with its coroutine.
    ~Fetcher();
    Fetcher(const Fetcher&) = delete;
    Fetcher& operator=(const Fetcher&) = delete;

    // Performs one request. Never throws for network or HTTP failures: they are statuses.
    asio::awaitable<FetchResult> Fetch(FetchRequest request);

    // Transfers in progress (for logs and load reports).
    std::size_t InFlight() const;

    const FetchLimits& Limits() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace vrs
