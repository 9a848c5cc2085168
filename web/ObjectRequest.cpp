/*
 * Carries out one HTTP exchange through an HttpRequestObject, either a new one or one the caller
 * passes in. Exchange applies the time-outs, proxy and proxy credentials, opens the request, adds
 * default headers to the caller's header block, sets the cookies and each header line, and sends
 * the body. It then reads the body, headers and status, and merges the response's cookies into the
 * caller's cookie text. Both public forms end in Exchange. Any exception gives an empty result.
 */
#include "web/ObjectRequest.h"

#include "base/Http.h"
#include "web/HttpRequestObject.h"
#include "web/TextUtil.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace web {

namespace {

// Appends "\r\n" + line, or sets the line when the block is empty.
void AppendHeaderLine(std::string& block, const std::string& line) {
    if (!block.empty()) {
        block += "\r\n";
    }
    block += line;
}

// The default headers the block lacks, tested in order; each test sees what earlier ones added.
// The searches are case-sensitive and look anywhere in the block.
void AddDefaultHeaders(std::string& block, const std::string& url) {
    // Example: the block "Referer: x" gets Accept, Accept-Language, User-Agent and Content-Type
    // appended, in that order. A lower-case "accept:" line does not count, so a default Accept is
    // still added.
    const std::pair<const char*, std::string> defaults[] = {
        {"Accept:", "Accept: */*"},
        {"Referer:", "Referer: " + url},
        {"Accept-Language:", "Accept-Language: zh-cn"},
        {"User-Agent:", std::string("User-Agent: ") + base::kDefaultUserAgent},
        {"Content-Type:", "Content-Type: application/x-www-form-urlencoded"},
    };
    for (const auto& [marker, line] : defaults) {
        if (block.find(marker) == std::string::npos) {
            AppendHeaderLine(block, line);
        }
    }
}

// The exchange of both forms; the bodies are passed apart, so that the positional form does not
// copy them.
Bytes Exchange(const std::string& url, const ObjectRequestOptions& options, const std::string& body,
               const Bytes& bodyBytes) {
    try {
        // Decides whether the body is moved out of the object or copied from it.
        const bool ownObject = options.requestObject == nullptr;
        const std::shared_ptr<HttpRequestObject> object =
            ownObject ? HttpRequestObject::Create() : options.requestObject;
        if (object == nullptr) {
            return {};
        }

        // Every member below may fail; the exchange carries on regardless and a failed Send
        // leaves the reads empty.
        if (const int seconds = options.timeoutSeconds; seconds != -1) {
            // Multiplying in long long avoids int overflow: 0 or -5 gives 15000 ms, 5 gives 5000
            // ms, and 3000000 s gives 3e9 ms, clamped to INT_MAX.
            const long long ms = seconds < 1 ? 15000LL : seconds * 1000LL;
            const int value = static_cast<int>(std::min<long long>(ms, INT_MAX));
            // The same limit applies to all four phases.
            object->SetTimeouts(value, value, value, value);
        }
        if (!options.proxy.empty()) {
            object->SetProxy(HttpRequestObject::kProxySettingProxy, options.proxy);
            if (!options.proxyUser.empty()) {
                object->SetCredentials(
                    options.proxyUser, options.proxyPassword,
                    options.credentialsTarget.value_or(HttpRequestObject::kCredentialsForProxy));
            }
        }
        // Must come before Option and SetRequestHeader, which act on the opened request; Open also
        // drops the previous request's headers.
        object->Open(MethodName(options.method), url, false);
        if (options.noRedirect) {
            object->Option(HttpRequestObject::kOptionEnableRedirects, 0);
        }

        std::string ownHeaders;
        // A block the caller passes is edited in place, so the caller sees the appended defaults
        // afterwards.
        std::string& headerBlock = options.headers != nullptr ? *options.headers : ownHeaders;
        AddDefaultHeaders(headerBlock, url);

        std::string ownCookies;
        std::string& cookieText = options.cookies != nullptr ? *options.cookies : ownCookies;
        if (!cookieText.empty()) {
            // Set before the block's lines, so a "Cookie:" line in the block replaces it.
            object->SetRequestHeader("Cookie", cookieText);
        }
        for (const std::string& line : SplitText(headerBlock, "\r\n")) {
            if (!line.empty()) {
                object->SetRequestHeader(HeaderName(line), HeaderValue(line));
            }
        }

        // A non-empty bodyBytes wins over body.
        const bool sent = bodyBytes.empty() ? object->Send(body) : object->Send(bodyBytes);

        Bytes result;
        std::string received;
        int code = 0;
        if (sent) {
            // A shared object keeps its response for the caller; our own gives the body up.
            if (ownObject) {
                // Moving out avoids a copy; a shared object keeps its body for the caller.
                result = object->TakeResponseBody();
            } else {
                result = object->ResponseBody();
            }
            received = object->GetAllResponseHeaders();
            code = object->Status();
        }

        // Runs even after a failed Send: the header text is then empty, and the outputs get empty
        // values with status 0.
        std::string setCookies = ExtractResponseCookies(received);
        MergeCookies(cookieText, setCookies);
        if (options.responseHeaders != nullptr) {
            *options.responseHeaders = std::move(received);
        }
        if (options.status != nullptr) {
            *options.status = code;
        }
        if (options.newCookies != nullptr) {
            *options.newCookies = std::move(setCookies);
        }
        return result;
    } catch (...) {
        return {};
    }
}

} // namespace

Bytes ObjectRequest(const std::string& url, const ObjectRequestOptions& options) {
    // The options' own body fields are passed by reference, so they are not copied again.
    return Exchange(url, options, options.body, options.bodyBytes);
}

Bytes ObjectRequest(const std::string& url, int method, const std::string& body, std::string* cookies,
                    std::string* newCookies, std::string* headers, std::string* responseHeaders, int* status,
                    bool noRedirect, const Bytes& bodyBytes, const std::string& proxy, int timeoutSeconds,
                    const std::string& proxyUser, const std::string& proxyPassword,
                    std::optional<int> credentialsTarget,
                    const std::shared_ptr<HttpRequestObject>& requestObject) {
    // Copying the strings and the shared pointer into options may throw; this form then returns an
    // empty result too.
    try {
        ObjectRequestOptions options;
        options.method = MethodOf(method);
        options.cookies = cookies;
        options.newCookies = newCookies;
        options.headers = headers;
        options.responseHeaders = responseHeaders;
        options.status = status;
        options.noRedirect = noRedirect;
        options.proxy = proxy;
        options.timeoutSeconds = timeoutSeconds;
        options.proxyUser = proxyUser;
        options.proxyPassword = proxyPassword;
        options.credentialsTarget = credentialsTarget;
        options.requestObject = requestObject;
        return Exchange(url, options, body, bodyBytes);
    } catch (...) {
        return {};
    }
}

} // namespace web
