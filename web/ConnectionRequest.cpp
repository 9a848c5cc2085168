#include "web/ConnectionRequest.h"

#include "base/Ascii.h"
#include "base/Http.h"
#include "web/Connection.h"
#include "web/TextUtil.h"
#include "web/UrlParts.h"

#include <algorithm>
#include <cstring>

namespace web {

namespace {

constexpr std::size_t kReadChunk = 1024;
constexpr std::size_t kHeaderBufferSize = 5000;
constexpr std::size_t kReserveLimit = std::size_t{64} << 20;

// The agent: from a "User-Agent:" in the caller's header block, else the default.
std::string AgentFor(const std::string& headerBlock) {
    if (!base::ContainsIgnoreCase(headerBlock, "User-Agent:")) {
        return base::kDefaultUserAgent;
    }
    std::string agent = TrimSpaces(TextBetween(headerBlock, "User-Agent:", "\r\n"));
    return agent.empty() ? HeaderValue(headerBlock) : agent;
}

// The default request headers, each added only when the block does not name it already.
void AddDefaultHeaders(std::string& block, const std::string& url, const std::string* cookies) {
    if (block.empty()) {
        block = "Accept: */*";
    } else if (!ContainsText(block, "Accept:")) {
        block += "\r\nAccept: */*";
    }
    if (!ContainsText(block, "Referer:")) {
        block += "\r\nReferer: " + base::WithoutLineBreaks(url);
    }
    if (!ContainsText(block, "Accept-Language:")) {
        block += "\r\nAccept-Language: zh-cn";
    }
    if (!ContainsText(block, "Content-Type:")) {
        block += "\r\nContent-Type: application/x-www-form-urlencoded";
    }
    if (cookies != nullptr && !cookies->empty()) {
        block += "\r\nCookie: " + base::WithoutLineBreaks(*cookies);
    }
}

// The whole body, read 1024 bytes at a time until a read gives nothing.
Bytes ReadWholeBody(NetRequest& request) {
    Bytes result;
    // Room for the announced body and the last, empty read up front, so a large body is not
    // moved again and again while it grows; capped, since the announcement comes from the server.
    result.reserve(std::min(request.AnnouncedLength(), kReserveLimit) + kReadChunk);
    // Each read lands straight at the end of the result: room for one more piece, then cut back
    // to what arrived.
    for (;;) {
        const std::size_t size = result.size();
        result.resize(size + kReadChunk);
        const std::size_t count = request.Read(result.data() + size, kReadChunk);
        result.resize(size + count);
        if (count == 0) {
            return result;
        }
    }
}

// The exchange of both forms; the body text is passed apart, so that the positional form does
// not copy it.
Bytes Exchange(const std::string& url, const ConnectionRequestOptions& options, const std::string& body) {
    try {
        const std::string& proxy = options.proxy;
        const bool secure = base::StartsWithIgnoreCase(url, "https");

        std::string headerBlock = options.headers != nullptr ? *options.headers : std::string();
        const std::string agent = AgentFor(headerBlock);

        auto session = NetSession::Open(agent, proxy.empty() ? proxy : secure ? proxy : "http=" + proxy);
        if (!session) {
            return {};
        }
        auto connection = session->Connect(GetUrlHost(url), GetUrlPort(url));
        if (!connection) {
            session.reset();
            return {};
        }
        unsigned flags = kRequestNoCache;
        if (options.cookies != nullptr) {
            flags |= kRequestNoCookies;
        }
        if (options.noRedirect) {
            flags |= kRequestNoAutoRedirect;
        }
        flags |= secure ? kRequestSecure : kRequestAllowRedirectToHttps;
        auto request = connection->OpenRequest(MethodName(options.method), GetUrlPath(url), flags);
        if (!request) {
            connection.reset();
            session.reset();
            return {};
        }

        AddDefaultHeaders(headerBlock, url, options.cookies);
        if (options.headers != nullptr) {
            *options.headers = headerBlock;
        }

        Bytes sendBody;
        if (options.method != Method::Get) {
            Bytes* bodyBytes = options.bodyBytes;
            sendBody = bodyBytes != nullptr ? *bodyBytes : Bytes();
            if (sendBody.empty()) {
                sendBody = BytesOf(body);
                if (bodyBytes != nullptr) {
                    *bodyBytes = sendBody;
                }
            }
        }
        request->Send(headerBlock, sendBody.data(), sendBody.size());

        Bytes result = ReadWholeBody(*request);
        std::string rawHeaders(kHeaderBufferSize, '\0');
        request->QueryRawHeaders(rawHeaders.data(), rawHeaders.size());
        rawHeaders.resize(std::strlen(rawHeaders.c_str()));

        request.reset();
        connection.reset();
        session.reset();

        std::string responseCookies = ExtractResponseCookies(rawHeaders);
        if (options.cookies != nullptr) {
            MergeCookies(*options.cookies, responseCookies);
        }
        if (options.responseHeaders != nullptr) {
            *options.responseHeaders = std::move(rawHeaders);
        }
        if (options.newCookies != nullptr) {
            *options.newCookies = std::move(responseCookies);
        }
        return result;
    } catch (...) {
        // Only allocation can throw here; the caller sees the empty body like any other failure.
        return {};
    }
}

} // namespace

Bytes ConnectionRequest(const std::string& url, const ConnectionRequestOptions& options) {
    return Exchange(url, options, options.body);
}

Bytes ConnectionRequest(const std::string& url, int method, const std::string& body, std::string* cookies,
                        std::string* newCookies, std::string* headers, std::string* responseHeaders,
                        bool noRedirect, Bytes* bodyBytes, const std::string& proxy) {
    try {
        ConnectionRequestOptions options;
        options.method = MethodOf(method);
        options.cookies = cookies;
        options.newCookies = newCookies;
        options.headers = headers;
        options.responseHeaders = responseHeaders;
        options.noRedirect = noRedirect;
        options.bodyBytes = bodyBytes;
        options.proxy = proxy;
        return Exchange(url, options, body);
    } catch (...) {
        return {};
    }
}

} // namespace web
