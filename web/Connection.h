#pragma once

// A small session / connection / request layer over libcurl.
//
// A session holds the user agent and the proxy choice, a connection the host and port, a
// request the verb, object path and flags. Opening returns null on failure. Sending is
// synchronous: it returns once the final response (after any redirects) has begun, or the
// exchange has failed. The body is then pulled with Read() as it arrives; the raw header
// block of the final response is available from QueryRawHeaders(). Close the handles in
// the order request, connection, session (resetting the pointers); each handle keeps copies
// of what it needs, so none refers to another.
//
// Defaults of the layer: connecting gives up after 60 s; a transfer is abandoned when its rate,
// as libcurl measures it over the last few seconds, stays below 1 byte/s for 60 s in a row (a
// server that has gone silent, or one that sends a byte only now and then); at most 10
// redirects are followed, only to http and https, never from https to http, and from http to
// https only when the request allows it and the proxy for https is the same as for http (the
// proxy cannot change within one exchange).
// Certificates and host names are always verified against the system store, plus any
// files given to AddTrustedCertificateFile().
//
// When a request is opened without kRequestNoCookies, it reads and writes one process-wide
// in-memory cookie jar shared by every such request (thread-safe).

#include "web/CurlSupport.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace web {

class NetConnection;
class NetRequest;

// Flags of OpenRequest, combined with "|".
inline constexpr unsigned kRequestNoCache = 1u
                                            << 0; // always fetch from the server (the layer keeps no cache)
inline constexpr unsigned kRequestNoCookies =
    1u << 1; // the caller handles cookies: the jar is neither read nor written
inline constexpr unsigned kRequestNoAutoRedirect = 1u << 2; // a 3xx response is the final response
inline constexpr unsigned kRequestSecure = 1u << 3;         // https
inline constexpr unsigned kRequestAllowRedirectToHttps = 1u
                                                         << 4; // a plain request may be redirected to https

class NetSession {
public:
    // proxyList empty: direct. Otherwise a proxy list as base::ParseProxyList reads it: entries
    // separated by blanks or ";", each "host:port" (for every scheme) or "scheme=host:port" (for
    // that scheme only; entries for schemes other than http and https are left out). Null when
    // the list holds no entry or a malformed one.
    static std::unique_ptr<NetSession> Open(std::string_view agent, std::string_view proxyList);

    // Null when the host is empty or the port is outside 1..65535.
    std::unique_ptr<NetConnection> Connect(std::string_view host, int port) const;

    const std::string& Agent() const { return m_agent; }
    // The proxy address ("http://host:port") that a request of this scheme goes through; empty: direct.
    std::string ProxyFor(bool secure) const;

private:
    NetSession() = default;
    std::string m_agent;
    std::string m_httpProxy;  // empty: direct
    std::string m_httpsProxy; // empty: direct
};

class NetConnection {
public:
    // Null when the verb is empty or holds characters a request line cannot carry.
    std::unique_ptr<NetRequest> OpenRequest(std::string_view verb, std::string_view objectPath,
                                            unsigned flags) const;

private:
    friend class NetSession;
    NetConnection() = default;
    std::string m_agent;
    std::string m_httpProxy;
    std::string m_httpsProxy;
    std::string m_host;
    int m_port = 0;
};

class NetRequest {
public:
    ~NetRequest();
    NetRequest(const NetRequest&) = delete;
    NetRequest& operator=(const NetRequest&) = delete;

    // Sends the request with the header lines of `headerBlock` ("\r\n"-separated, sent as given;
    // CR and LF bytes inside a line are dropped, lines without ":" are left out) and `body`
    // (sent for every verb but HEAD and GET; may be empty). Once per request. False when the
    // exchange failed before the final response began (nothing can be read then).
    bool Send(std::string_view headerBlock, const unsigned char* body, std::size_t bodySize);

    // Copies up to `size` body bytes into `buffer`, waiting for them to arrive. 0 at the end
    // of the body, after a failure, or before a successful Send().
    std::size_t Read(void* buffer, std::size_t size);

    // The body length the final response announces; 0 when it announces none. A hint only: the
    // body may end sooner.
    std::size_t AnnouncedLength() const;

    // Writes the raw header block of the final response ("\r\n" line ends, status line first,
    // blank line last) with a terminating NUL into `buffer`. False when it does not fit or no
    // response arrived; the buffer is then left as it was.
    bool QueryRawHeaders(char* buffer, std::size_t size) const;

private:
    friend class NetConnection;
    struct State;
    explicit NetRequest(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace web
