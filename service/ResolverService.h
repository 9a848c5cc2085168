#pragma once
// The HTTP face of the service: GET / names the service, GET /go.php?url=<page address>
// answers {"status", "info", "data"} as JSON.
//
// One event-loop thread (Boost.Beast on Asio) serves every connection and performs every
// fetch (Fetcher.h); pages are parsed on a CPU pool of one thread per core (CpuPool.h). Every
// connection is bounded: a deadline for the whole request head, limits on the head and body
// sizes checked before anything is buffered, request bodies never decoded, a cap on
// connections per client address and in all, pipelined requests read one at a time and
// answered in order, idle keep-alive connections closed. Every resolution is bounded by one
// deadline (FetchLimits::timeout).

#include "service/PageFetch.h"
#include "service/Resolver.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrs {

struct ConnectionLimits {
    std::size_t maxConnections = 4096; // open connections in all
    // Open connections from one client address (IPv6: one /64). Behind a reverse proxy every
    // connection comes from the proxy: set it to maxConnections and let the proxy limit clients.
    std::size_t maxPerClient = 256;
    std::chrono::milliseconds headTimeout{10000};     // a new connection's whole first request head
    std::chrono::milliseconds keepAliveTimeout{5000}; // from one answer to the end of the next head
    std::chrono::milliseconds writeTimeout{10000};    // writing one answer
    std::uint32_t maxHeadBytes = 16 * 1024;           // request line and header fields together
    std::uint64_t maxBodyBytes = 1024;                // the API takes none; a tiny one is ignored
};

struct ServiceOptions {
    // limits.timeout bounds each resolution; limits.refuseInternal is the "public mode".
    FetchLimits limits;
    ConnectionLimits connections;
    std::size_t parseThreads = 0; // 0: one per core
    std::FILE* log = stderr;      // request lines and outcomes; nullptr for none
    PageParser parser;            // empty: ExamineFetchedPage
    YtDlpOptions ytDlp;           // program "": yt-dlp is not asked
    // Addresses of reverse proxies in front of the service (nginx of deploy/). A connection from
    // one of them carries many clients: it is not held to the per-client connection cap; instead
    // each request names its client in X-Real-IP (else the last X-Forwarded-For entry) and one
    // client has at most connections.maxPerClient resolutions running at once, beyond which it is
    // answered as busy. From any other peer these headers are ignored.
    std::vector<std::string> trustedProxies;
};

class ResolverService {
public:
    explicit ResolverService(ServiceOptions options);
    // Ends every connection and resolution still open; waits for parses still running.
    ~ResolverService();
    ResolverService(const ResolverService&) = delete;
    ResolverService& operator=(const ResolverService&) = delete;

    // Binds host:port (port 0 picks a free one) and listens. Returns the bound port, or -1.
    int Bind(const std::string& host, int port);
    // Serves on the calling thread until Stop(); false when it could not serve.
    bool Run();
    // Ends Run(); may be called from any thread, also before Run() starts.
    void Stop();

    const ServiceOptions& Options() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The JSON reply for one resolution.
std::string ReplyJson(bool found, const std::string& info, const std::string& data);

// A request target made safe for a log line: control bytes, blanks and non-ASCII bytes
// percent-encoded, cut to a bounded length.
std::string LoggableTarget(const std::string& target);

// The first value of query parameter `name` in a request target, decoded as a form value
// ("%XX" and "+" for a blank); nullopt when absent.
std::optional<std::string> QueryValue(std::string_view target, std::string_view name);

} // namespace vrs
