#pragma once

// A loopback HTTP/1.1 server for tests and benchmarks. It binds 127.0.0.1 on an ephemeral
// port, answers every connection on its own thread, records every request exactly as it
// arrived, and stops by itself when destroyed. Each response closes its connection.
//
// Built-in routes (matched on the path; an absolute-form request line, as a forward proxy
// receives it, is routed by its path as well):
//   /echo...                 200, text/plain: the request line, header lines and blank line
//                            exactly as received, followed by the request body.
//   /respond?status=N&h=L&body=T
//                            status N (default 200), one header line L per "h" (repeatable),
//                            body T; all values percent-decoded. Cookies, 404 pages and the like.
//   /redirect?to=X           302 with "Location: X" (X percent-decoded) and a short body.
//   /loop                    302 to /loop, forever.
//   /stall?ms=N              waits N ms before answering, then echoes like /echo.
//   /stall-body?ms=N         sends the headers and "first-", waits N ms, then sends "last".
//   /cut?send=N&length=M     announces Content-Length M, sends N pattern bytes and closes.
//   /big-headers?size=N      a header block of more than N bytes carrying "Set-Cookie: big=1",
//                            body "big headers body".
//   /bytes?n=N               N pattern bytes (see PatternByte), application/octet-stream.
//   CONNECT (any target)     403 with body "no tunnels": shows a tunnel was asked for.
//   anything else            404 with body "no route for <path>".
// Routes added with Handle() are tried first, longest prefix first.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fixture {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A host name that never resolves and never causes a DNS query: the resolver refuses a label
// longer than 63 bytes by itself, so "unknown host" tests stay on this machine.
inline const std::string kUnresolvableHost = std::string(64, 'n') + ".invalid";

// One request as the server received it.
struct ReceivedRequest {
    std::string method;
    std::string target;  // as on the request line
    std::string version; // "HTTP/1.1"
    HeaderList headers;  // in arrival order; names as sent, values trimmed
    std::string head;    // request line, header lines and the blank line, byte for byte
    std::string body;

    // The target's path: absolute-form reduced to its path; without query. Empty for CONNECT.
    std::string Path() const;
    // The first query value of `name`, percent-decoded; nullopt when absent.
    std::optional<std::string> Query(std::string_view name) const;
    // Every query value of `name`, percent-decoded, in order.
    std::vector<std::string> QueryAll(std::string_view name) const;
    // The value of the first header named `name` (letter case ignored); nullopt when absent.
    std::optional<std::string> Header(std::string_view name) const;
};

class FixtureServer;

// The connection a handler answers on.
class Reply {
public:
    // Sends raw bytes; false once the peer has gone or the server stops.
    bool Send(std::string_view bytes);
    // Sends a complete response with Content-Length and "Connection: close".
    bool SendResponse(int status, const HeaderList& headers, std::string_view body);
    // Waits `ms` milliseconds, or less when the server stops.
    void Stall(int ms);
    // Ends the connection with a reset (RST) instead of an orderly close once the handler
    // returns: the peer sees "connection reset by peer", not the end of the data.
    void Reset();

private:
    friend class FixtureServer;
    struct Stream;
    Reply(FixtureServer& server, Stream& stream) : m_server(server), m_stream(stream) {}
    FixtureServer& m_server;
    Stream& m_stream;
};

using Handler = std::function<void(const ReceivedRequest&, Reply&)>;

class FixtureServer {
public:
    enum class Mode { Plain, Tls };

    // Plain HTTP, or TLS with a self-signed certificate made now that names the address
    // 127.0.0.1 only (so "localhost" fails the host-name check).
    explicit FixtureServer(Mode mode = Mode::Plain);
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" (or https) followed by `path`.
    std::string Url(std::string_view path = "/") const;
    // PEM file of the self-signed certificate (TLS mode; empty otherwise). Removed with the server.
    const std::string& CertificateFile() const { return m_certificateFile; }

    // Adds a route for every path starting with `prefix`, tried before the built-ins.
    void Handle(std::string prefix, Handler handler);

    std::vector<ReceivedRequest> Requests() const;
    std::size_t RequestCount() const;
    // The last request received; a default one when none has come yet.
    ReceivedRequest LastRequest() const;

    // Byte `index` of the /bytes and /cut bodies.
    static char PatternByte(std::size_t index) { return static_cast<char>('a' + index % 26); }
    // The bytes of a response with Content-Length and "Connection: close".
    static std::string Response(int status, const HeaderList& headers, std::string_view body);

private:
    friend class Reply;
    struct TlsContext;

    void AcceptLoop();
    void Serve(int fd);
    void Dispatch(const ReceivedRequest& request, Reply& reply);
    bool WaitStopping(int ms);

    Mode m_mode;
    int m_listenFd = -1;
    int m_port = 0;
    std::string m_tempDir;
    std::string m_certificateFile;
    std::unique_ptr<TlsContext> m_tls;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    int m_activeConnections = 0;
    std::vector<int> m_openFds;
    std::vector<ReceivedRequest> m_requests;
    std::vector<std::pair<std::string, Handler>> m_routes;
    std::thread m_acceptThread;
};

} // namespace fixture

// The name the application's and the service's tests still use; they move to fixture:: when their
// directories are swept.
namespace web {
namespace fixture = ::fixture;
} // namespace web
