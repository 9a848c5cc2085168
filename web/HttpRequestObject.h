#pragma once

// A reusable HTTP request object over libcurl: set time-outs, proxy and credentials, open a
// request, add headers, send it synchronously, then read the status, headers and body of the
// final response. Every member reports success; a failing member changes nothing else.
// Certificates and host names of HTTPS servers are always verified. Redirects keep the rules
// of the connection layer (web/Connection.h): never from https to http, and from http to https
// only when the proxy for https is the one the request took; such a redirect is not followed
// and the exchange fails. A response cut off inside its header block is a failed exchange.
//
// Settings (time-outs, proxy, credentials) belong to the object and persist across requests;
// the redirect option and request headers belong to the request that Open starts.
// An object is used by one thread at a time.

#include "web/Bytes.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace base {
class CurlTransfer;
} // namespace base

namespace web {

class HttpRequestObject {
public:
    // Proxy settings of SetProxy.
    static constexpr int kProxySettingDefault = 0; // no proxy (the environment is never consulted)
    static constexpr int kProxySettingDirect = 1;  // no proxy
    static constexpr int kProxySettingProxy = 2;   // the named proxy

    // Flags of SetCredentials.
    static constexpr int kCredentialsForServer = 0;
    static constexpr int kCredentialsForProxy = 1;

    // Indices of Option.
    static constexpr int kOptionSslErrorIgnoreFlags = 4; // only 0 (ignore nothing) is accepted
    static constexpr int kOptionEnableRedirects = 6;     // non-zero follows redirects (the default)

    // A new object; null when the transfer machinery cannot be set up.
    static std::shared_ptr<HttpRequestObject> Create();

    ~HttpRequestObject();
    HttpRequestObject(const HttpRequestObject&) = delete;
    HttpRequestObject& operator=(const HttpRequestObject&) = delete;

    // Milliseconds; 0 or -1 means no limit, below -1 is refused. Resolve and connect together
    // bound the time to reach the server (with neither set, libcurl's own 300 s apply); send and
    // receive bound the time without any byte going out or coming in. Defaults: 0, 60000,
    // 30000, 30000.
    bool SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs);

    // Setting 2 uses the proxies of `proxy`, a proxy list as base::ParseProxyList reads it:
    // entries separated by ";" or blanks, each "host:port" (or "scheme://host:port") for http
    // and https addresses, or "http=..." / "https=..." for one scheme (which wins over an entry
    // for both); a scheme without an entry goes direct. A malformed entry, or one for another
    // scheme, refuses the whole list. Settings 0 and 1 go direct. A redirect to the other scheme
    // keeps the proxy of the first request.
    bool SetProxy(int setting, const std::string& proxy = {});

    // Credentials for the server (flags 0: basic or digest, sent when the server asks) or for
    // the proxy (flags 1: basic, sent with every request to the proxy). An empty user clears them.
    bool SetCredentials(const std::string& user, const std::string& password, int flags);

    // Starts a new request: drops the previous request's headers, redirect option and response.
    // `url` must be http:// or https://; bytes that cannot stand in a request line (blanks,
    // control bytes, non-ASCII) are percent-encoded, existing "%XX" escapes stay.
    // Only synchronous requests are supported (async must be false).
    bool Open(const std::string& method, const std::string& url, bool async = false);

    // Sets an option of the opened request (see the indices above); false for any other index
    // or a refused value.
    bool Option(int index, long value);

    // Adds a header to the opened request, replacing one of the same name (any letter case);
    // an empty value removes it. Refuses an empty or malformed name and line breaks anywhere.
    bool SetRequestHeader(const std::string& name, const std::string& value);

    // Sends the opened request with the body and waits for the whole response. False on any
    // transport failure (resolution, connection, certificate, time-out); the response reads
    // then give empty values. One Send per Open.
    bool Send(const std::string& body = {});
    bool Send(const Bytes& body);

    // The final response (after redirects): its body; its header lines without the status line,
    // joined by "\r\n"; its status code. Empty values / 0 when no response was received.
    const Bytes& ResponseBody() const { return m_responseBody; }
    std::string GetAllResponseHeaders() const;
    int Status() const { return m_status; }

    // Moves the body out of the object, leaving it empty.
    Bytes TakeResponseBody();

private:
    struct Exchange;

    HttpRequestObject();
    bool SendBytes(const unsigned char* data, std::size_t size);
    bool Perform(long long bodySize);
    void ClearResponse();

    std::unique_ptr<base::CurlTransfer> m_transfer; // one easy handle, reused by every Send

    int m_resolveMs = 0;
    int m_connectMs = 60000;
    int m_sendMs = 30000;
    int m_receiveMs = 30000;
    std::string m_httpProxy;  // empty: direct
    std::string m_httpsProxy; // empty: direct
    std::string m_serverUser;
    std::string m_serverPassword;
    std::string m_proxyUser;
    std::string m_proxyPassword;

    enum class State { Idle, Opened, Sent };
    State m_state = State::Idle;
    std::string m_method;
    std::string m_url;
    bool m_followRedirects = true;
    std::vector<std::string> m_requestHeaders; // "Name: value"

    Bytes m_responseBody;
    std::vector<std::string> m_responseHeaders;
    int m_status = 0;
};

} // namespace web
