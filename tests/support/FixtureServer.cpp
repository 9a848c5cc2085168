#include "support/FixtureServer.h"

#include "base/Ascii.h"
#include "base/Number.h"
#include "base/Percent.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace fixture {

namespace {

// Upper bound on bytes buffered while looking for the blank line that ends the head; a connection
// whose head has not ended once this much has been read gets no answer.
constexpr std::size_t kMaxHead = 1 << 20;

std::string Trimmed(std::string_view text) {
    return std::string(base::Trim(text));
}

// A decimal number given as a query value or header; `fallback` when absent or not a number.
std::size_t NumberOr(const std::optional<std::string>& text, std::size_t fallback) {
    // Yields `fallback` when the text is absent or ParseInteger yields no value, so a malformed
    // query value quietly takes the route's default.
    return text ? base::ParseInteger<std::size_t>(*text).value_or(fallback) : fallback;
}

// Reason phrase for the status line built by Response. Unlisted codes get the generic "Status", so
// 418 yields "HTTP/1.1 418 Status".
const char* ReasonOf(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// A block of pattern bytes that large bodies are written from, so no body is built whole.
const std::string& PatternBlock() {
    // Built once on first use and then only read by every connection thread; a function-local
    // static is initialised exactly once even when several threads reach it together.
    static const std::string kBlock = [] {
        std::string b(26 * 2520, '\0'); // 65520 bytes, a whole number of alphabets
        for (std::size_t i = 0; i < b.size(); ++i) {
            b[i] = FixtureServer::PatternByte(i);
        }
        return b;
    }();
    return kBlock;
}

bool SendPattern(Reply& reply, std::size_t count) {
    const std::string& block = PatternBlock();
    while (count > 0) {
        // Each piece restarts at block offset 0, and the block length is a multiple of 26, so body
        // byte i still equals PatternByte(i). For count 70000 the first piece is 65520 bytes and
        // the second is 4480 bytes starting again at 'a', which is PatternByte(65520) since 65520
        // % 26 == 0.
        std::size_t n = std::min(count, block.size());
        if (!reply.Send(std::string_view(block).substr(0, n))) {
            // Stops at the first failed Send and leaves the rest unsent.
            return false;
        }
        count -= n;
    }
    return true;
}

// Deleters that let unique_ptr free the OpenSSL objects on every exit path, including the throws
// in MakeCertificate.
struct EvpKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};

} // namespace

// ---- TLS -----------------------------------------------------------------------------------

struct FixtureServer::TlsContext {
    // One context shared by every connection's SSL object. It is freed only when the server's
    // unique_ptr member is destroyed, which happens after the destructor body has waited for all
    // connections.
    SSL_CTX* ctx = nullptr;
    ~TlsContext() { SSL_CTX_free(ctx); }
};

namespace {

// A self-signed certificate for the address 127.0.0.1 only (not "localhost"), valid from now for a day.
std::pair<std::unique_ptr<EVP_PKEY, EvpKeyFree>, std::unique_ptr<X509, X509Free>> MakeCertificate() {
    std::unique_ptr<EVP_PKEY, EvpKeyFree> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, X509Free> cert(X509_new());
    if (!key || !cert) {
        throw std::runtime_error("fixture: key generation failed");
    }
    // Version value 2 means X.509 v3, which the extensions added below require.
    X509_set_version(cert.get(), 2);
    // A per-process counter is added to the current time so that certificates made within one
    // process get distinct serials.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++ + static_cast<long>(std::time(nullptr)));
    // Validity starts a minute in the past, so a verifier whose clock runs slightly behind still
    // accepts the certificate; it ends a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer equals subject, so the certificate signs itself.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    // Issuer and subject are both this certificate, so extension values that refer to the issuer
    // resolve against itself.
    X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
    // The IP subjectAltName entry is what host checks match against for 127.0.0.1. CA:TRUE lets
    // the certificate stand as its own trust anchor.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        if (ext == nullptr) {
            throw std::runtime_error("fixture: certificate extension failed");
        }
        X509_add_ext(cert.get(), ext, -1);
        // X509_add_ext stores its own copy of the extension, so the local one is freed right away.
        X509_EXTENSION_free(ext);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        throw std::runtime_error("fixture: signing failed");
    }
    return {std::move(key), std::move(cert)};
}

} // namespace

// ---- Reply ---------------------------------------------------------------------------------

struct Reply::Stream {
    // Not owned by the stream: Serve creates, closes and tracks both the descriptor and the SSL
    // object.
    int fd = -1;
    SSL* ssl = nullptr;
    // Set by Reply::Reset and read by Serve after the handler returns, to choose an abortive close
    // and skip the TLS close_notify.
    bool reset = false;

    // Loops until every byte is written, because send may take fewer bytes than asked. It returns
    // false on the first error or zero-byte write, leaving the rest unsent.
    bool Write(std::string_view bytes) {
        while (!bytes.empty()) {
            long n;
            if (ssl != nullptr) {
                // SSL_write takes an int length, so each call is capped at 1 MiB.
                n = SSL_write(ssl, bytes.data(),
                              static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
            } else {
                // MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE on this path. Only
                // EINTR is retried; any other failure ends the write.
                n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
            }
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    long Read(char* buffer, std::size_t size) {
        if (ssl != nullptr) {
            // A zero or negative result, plain or TLS, makes Serve stop reading.
            return SSL_read(ssl, buffer, static_cast<int>(size));
        }
        for (;;) {
            long n = ::recv(fd, buffer, size, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return n;
        }
    }
};

// The stopping flag is checked under the mutex, but the write happens outside it so a slow peer
// does not block other connections. The destructor's shutdown() of every open socket ends a write
// already in progress.
bool Reply::Send(std::string_view bytes) {
    {
        std::lock_guard lock(m_server.m_mutex);
        if (m_server.m_stopping) {
            return false;
        }
    }
    return m_stream.Write(bytes);
}

bool Reply::SendResponse(int status, const HeaderList& headers, std::string_view body) {
    return Send(FixtureServer::Response(status, headers, body));
}

// Waits on the server's condition variable rather than sleeping, so the destructor's notify_all
// cuts the stall short.
void Reply::Stall(int ms) {
    m_server.WaitStopping(ms);
}

// Only marks the stream; Serve applies the reset after the handler returns.
void Reply::Reset() {
    m_stream.reset = true;
}

// ---- ReceivedRequest -----------------------------------------------------------------------

std::string ReceivedRequest::Path() const {
    // CONNECT's target is an authority, not a path. Only a route with an empty prefix matches the
    // resulting empty path; otherwise Dispatch answers 403.
    if (method == "CONNECT") {
        return {};
    }
    std::string_view t = target;
    if (std::size_t scheme = t.find("://"); scheme != std::string_view::npos && t.front() != '/') {
        std::size_t slash = t.find('/', scheme + 3);
        t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    // Cuts at the first '?' or '#', so "/a?b#c" gives "/a".
    return std::string(t.substr(0, t.find_first_of("?#")));
}

// Splits the query on '&' and each pair at its first '='. Names are compared undecoded and values
// are percent-decoded: for "?a=1&b=2&a=3%20x", name "a" gives {"1", "3 x"}. A pair without '='
// adds an empty value.
std::vector<std::string> ReceivedRequest::QueryAll(std::string_view name) const {
    std::vector<std::string> values;
    std::size_t q = target.find('?');
    if (q == std::string::npos) {
        return values;
    }
    std::string_view query = std::string_view(target).substr(q + 1);
    // The fragment is dropped before splitting.
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            values.push_back(eq == std::string_view::npos ? std::string()
                                                          : base::PercentDecode(pair.substr(eq + 1)));
        }
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return values;
}

// First of all matches, so "?to=a&to=b" gives "a".
std::optional<std::string> ReceivedRequest::Query(std::string_view name) const {
    std::vector<std::string> values = QueryAll(name);
    if (values.empty()) {
        return std::nullopt;
    }
    return values.front();
}

// Scans in arrival order, so when a header repeats the first occurrence wins.
std::optional<std::string> ReceivedRequest::Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (base::EqualsIgnoreCase(n, name)) {
            return v;
        }
    }
    return std::nullopt;
}

// ---- FixtureServer -------------------------------------------------------------------------

FixtureServer::FixtureServer(Mode mode) : m_mode(mode) {
    // A peer that hangs up mid-response must not end the process (TLS writes use write()).
    std::signal(SIGPIPE, SIG_IGN);
    if (m_mode == Mode::Tls) {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char pattern[] = "/tmp/vr-fixture-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("fixture: mkdtemp failed");
        }
        m_tempDir = pattern;
        // The key and certificate live only in this scope. The context keeps its own references
        // after SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey.
        auto [key, cert] = MakeCertificate();
        m_certificateFile = m_tempDir + "/cert.pem";
        FILE* file = std::fopen(m_certificateFile.c_str(), "w");
        if (file == nullptr || PEM_write_X509(file, cert.get()) == 0) {
            if (file != nullptr) {
                std::fclose(file);
            }
            throw std::runtime_error("fixture: writing the certificate failed");
        }
        std::fclose(file);
        m_tls = std::make_unique<TlsContext>();
        m_tls->ctx = SSL_CTX_new(TLS_server_method());
        if (m_tls->ctx == nullptr || SSL_CTX_use_certificate(m_tls->ctx, cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(m_tls->ctx, key.get()) != 1) {
            throw std::runtime_error("fixture: TLS context failed");
        }
    }

    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose an ephemeral port; getsockname then reads back which one it
    // chose.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 128) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_listenFd >= 0) {
            ::close(m_listenFd);
        }
        throw std::runtime_error("fixture: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    // Started last, once m_port and m_listenFd hold their final values.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

FixtureServer::~FixtureServer() {
    {
        // Setting the flag and shutting down open sockets under the mutex means AcceptLoop cannot
        // register a new descriptor without seeing the flag.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (int fd : m_openFds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // Wakes handlers sleeping in Stall so that they finish promptly.
    m_changed.notify_all();
    ::shutdown(m_listenFd, SHUT_RDWR);
    // Shutting down the listener makes the blocked accept4 return, and the loop then sees
    // m_stopping. The join comes before close so the descriptor number is not reused while accept4
    // may still hold it.
    m_acceptThread.join();
    ::close(m_listenFd);
    {
        std::unique_lock lock(m_mutex);
        // Detached Serve threads still use this object. Each decrements the count and notifies as
        // its last step, so destruction waits for all of them.
        m_changed.wait(lock, [this] { return m_activeConnections == 0; });
    }
    if (!m_tempDir.empty()) {
        std::error_code ignored;
        // Errors are ignored so that the destructor does not throw.
        std::filesystem::remove_all(m_tempDir, ignored);
    }
}

std::string FixtureServer::Url(std::string_view path) const {
    // The host is the literal address, which matches the certificate's IP entry in TLS mode.
    return std::string(m_mode == Mode::Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) +
           std::string(path);
}

void FixtureServer::Handle(std::string prefix, Handler handler) {
    std::lock_guard lock(m_mutex);
    m_routes.emplace_back(std::move(prefix), std::move(handler));
    // Longest prefix first. stable_sort keeps earlier registrations ahead among equal lengths, and
    // Dispatch takes the first match. So "/a/b" beats "/a" for "/a/b/c", and a second Handle("/a")
    // never takes over from the first.
    std::stable_sort(m_routes.begin(), m_routes.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::vector<ReceivedRequest> FixtureServer::Requests() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, so a test can inspect it while connections keep
    // arriving.
    return m_requests;
}

std::size_t FixtureServer::RequestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

ReceivedRequest FixtureServer::LastRequest() const {
    std::lock_guard lock(m_mutex);
    return m_requests.empty() ? ReceivedRequest{} : m_requests.back();
}

std::string FixtureServer::Response(int status, const HeaderList& headers, std::string_view body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        out += name + ": " + value + "\r\n";
    }
    // Content-Length and "Connection: close" are always appended after the caller's headers. For
    // example, Response(200, {}, "hi") yields "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection:
    // close\r\n\r\nhi".
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

bool FixtureServer::WaitStopping(int ms) {
    std::unique_lock lock(m_mutex);
    // True when stopping was set before the timeout. The predicate ignores spurious wakeups and
    // notifications about connections ending.
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

void FixtureServer::AcceptLoop() {
    for (;;) {
        // Accepts without the mutex held, then takes the mutex to check stopping. A connection
        // accepted after the destructor set the flag is closed at once, and the loop ends.
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        std::unique_lock lock(m_mutex);
        if (m_stopping) {
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        if (fd < 0) {
            // While the server is not stopping, a failed accept is simply retried.
            continue;
        }
        // Both updates happen before the thread starts. The destructor therefore either sees this
        // descriptor to shut down or waits for its decrement.
        ++m_activeConnections;
        m_openFds.push_back(fd);
        lock.unlock();
        // Detached; the destructor's wait on m_activeConnections takes the place of a join.
        std::thread([this, fd] { Serve(fd); }).detach();
    }
}

void FixtureServer::Serve(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Reply::Stream stream{fd, nullptr};
    bool ready = true;
    if (m_tls) {
        stream.ssl = SSL_new(m_tls->ctx);
        // A failed TLS handshake skips reading and dispatch but still reaches the cleanup below.
        ready = stream.ssl != nullptr && SSL_set_fd(stream.ssl, fd) == 1 && SSL_accept(stream.ssl) == 1;
    }

    std::string data;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    // Reads until the blank line appears, the peer closes, or kMaxHead is reached. Any bytes after
    // the blank line are the start of the body.
    while (ready && headEnd == std::string::npos && data.size() < kMaxHead) {
        long n = stream.Read(buffer, sizeof buffer);
        if (n <= 0) {
            ready = false;
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        headEnd = data.find("\r\n\r\n");
    }

    if (ready && headEnd != std::string::npos) {
        ReceivedRequest request;
        request.head = data.substr(0, headEnd + 4);
        std::string_view head = request.head;
        std::size_t lineEnd = head.find("\r\n");
        std::string_view line = head.substr(0, lineEnd);
        std::size_t sp1 = line.find(' ');
        // rfind keeps a target that contains spaces whole: "GET /a b HTTP/1.1" gives the target
        // "/a b". A line with fewer than two spaces leaves method, target and version empty.
        std::size_t sp2 = line.rfind(' ');
        if (sp1 != std::string_view::npos && sp2 > sp1) {
            request.method = line.substr(0, sp1);
            request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            request.version = line.substr(sp2 + 1);
        }
        // Each header line is split at its first colon and both sides are trimmed. A line without
        // a colon is kept as a name with an empty value.
        for (std::size_t pos = lineEnd + 2; pos < headEnd;) {
            std::size_t end = head.find("\r\n", pos);
            std::string_view h = head.substr(pos, end - pos);
            std::size_t colon = h.find(':');
            request.headers.emplace_back(Trimmed(h.substr(0, colon)), colon == std::string_view::npos
                                                                          ? std::string()
                                                                          : Trimmed(h.substr(colon + 1)));
            pos = end + 2;
        }
        Reply reply(*this, stream);
        if (auto expect = request.Header("Expect");
            expect && base::EqualsIgnoreCase(*expect, "100-continue")) {
            reply.Send("HTTP/1.1 100 Continue\r\n\r\n");
        }
        // Only Content-Length frames the body; when it is absent or unparsable, the body length is
        // zero.
        std::size_t length = NumberOr(request.Header("Content-Length"), 0);
        request.body = data.substr(headEnd + 4);
        while (request.body.size() < length) {
            // Reads ask for no more than the bytes still missing, so nothing beyond the announced
            // length is consumed.
            long n = stream.Read(buffer, std::min(sizeof buffer, length - request.body.size()));
            if (n <= 0) {
                // A peer that closes early leaves a short body, which is still recorded and
                // dispatched.
                break;
            }
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(m_mutex);
            // Recorded before dispatch, so a test sees the request even when the handler stalls or
            // the client has given up.
            m_requests.push_back(request);
        }
        Dispatch(request, reply);
    }

    if (stream.ssl != nullptr) {
        // close_notify is skipped when resetting, so the peer sees only the RST.
        if (!stream.reset) {
            SSL_shutdown(stream.ssl);
        }
        SSL_free(stream.ssl);
    }
    // The close and the removal from m_openFds happen together under the mutex. The destructor
    // therefore never shuts down a descriptor number after it has been closed and possibly reused.
    std::lock_guard lock(m_mutex);
    if (stream.reset) {
        // A zero linger time makes close() abort the connection: the peer gets an RST.
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else {
        ::shutdown(fd, SHUT_RDWR);
    }
    ::close(fd);
    m_openFds.erase(std::find(m_openFds.begin(), m_openFds.end(), fd));
    --m_activeConnections;
    // Wakes the destructor, which is waiting for the count to reach zero.
    m_changed.notify_all();
}

void FixtureServer::Dispatch(const ReceivedRequest& request, Reply& reply) {
    const std::string path = request.Path();
    Handler custom;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [prefix, handler] : m_routes) {
            if (path.starts_with(prefix)) {
                // The handler is copied so that it runs without the mutex held, leaving Handle and
                // other connections free meanwhile.
                custom = handler;
                break;
            }
        }
    }
    if (custom) {
        custom(request, reply);
        return;
    }

    // The head exactly as received plus the body as read.
    const std::string echo = request.head + request.body;
    const HeaderList text = {{"Content-Type", "text/plain"}};
    if (request.method == "CONNECT") {
        reply.SendResponse(403, text, "no tunnels");
    } else if (path.starts_with("/echo")) {
        reply.SendResponse(200, text, echo);
    } else if (path == "/respond") {
        HeaderList none;
        // Takes the status from the query but always uses the reason "Fixture", and each h value
        // becomes a raw header line. For example, ?status=404&h=X-A%3A%201 begins the response
        // with "HTTP/1.1 404 Fixture\r\nX-A: 1\r\n".
        std::string out =
            "HTTP/1.1 " + std::to_string(NumberOr(request.Query("status"), 200)) + " Fixture\r\n";
        for (const std::string& line : request.QueryAll("h")) {
            out += line + "\r\n";
        }
        std::string body = request.Query("body").value_or("");
        out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        reply.Send(out);
    } else if (path == "/redirect") {
        reply.SendResponse(302, {{"Location", request.Query("to").value_or("/")}, text[0]}, "redirect body");
    } else if (path == "/loop") {
        reply.SendResponse(302, {{"Location", "/loop"}, text[0]}, "loop body");
    } else if (path == "/stall") {
        reply.Stall(static_cast<int>(NumberOr(request.Query("ms"), 100)));
        reply.SendResponse(200, text, echo);
    } else if (path == "/stall-body") {
        // The head announces 10 bytes: "first-" (6 bytes) now and "last" (4 bytes) after the
        // stall.
        if (reply.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nfirst-")) {
            reply.Stall(static_cast<int>(NumberOr(request.Query("ms"), 100)));
            reply.Send("last");
        }
    } else if (path == "/cut") {
        std::size_t send = NumberOr(request.Query("send"), 0);
        // Length defaults to send + 1, so the connection closes one byte short unless length is
        // given. For example, send=5 announces 6 bytes and closes after sending 5.
        std::size_t length = NumberOr(request.Query("length"), send + 1);
        if (reply.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
                       "\r\nConnection: close\r\n\r\n")) {
            SendPattern(reply, send);
        }
    } else if (path == "/big-headers") {
        std::size_t size = NumberOr(request.Query("size"), 5000);
        HeaderList headers = {{"Set-Cookie", "big=1"}};
        std::size_t total = 0;
        // Each fill header adds its name plus 104 bytes (": ", 100 value bytes, CRLF) to a tally
        // that leaves out the Set-Cookie line. The loop stops once the tally exceeds size. For the
        // default 5000, headers 0 to 9 add 112 bytes each (1120 in total), and later ones add 113
        // each. The tally first passes 5000 at 5075, after 45 fill headers.
        for (int i = 0; total <= size; ++i) {
            headers.emplace_back("X-Fill-" + std::to_string(i), std::string(100, 'f'));
            total += headers.back().first.size() + 104;
        }
        reply.SendResponse(200, headers, "big headers body");
    } else if (path == "/bytes") {
        std::size_t n = NumberOr(request.Query("n"), 0);
        if (reply.Send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(n) + "\r\nConnection: close\r\n\r\n")) {
            SendPattern(reply, n);
        }
    } else {
        reply.SendResponse(404, text, "no route for " + path);
    }
}

} // namespace fixture
