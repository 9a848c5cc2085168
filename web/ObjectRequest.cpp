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

} // namespace

Bytes ObjectRequest(const std::string& url, int method, const std::string& body, std::string* cookies,
                    std::string* newCookies, std::string* headers, std::string* responseHeaders, int* status,
                    bool noRedirect, const Bytes& bodyBytes, const std::string& proxy, int timeoutSeconds,
                    const std::string& proxyUser, const std::string& proxyPassword,
                    std::optional<int> credentialsTarget,
                    const std::shared_ptr<HttpRequestObject>& requestObject) {
    try {
        static constexpr const char* kMethodNames[] = {"GET", "POST", "HEAD"};
        if (method < 0 || method > 2) {
            method = 0;
        }

        const bool ownObject = requestObject == nullptr;
        const std::shared_ptr<HttpRequestObject> object =
            ownObject ? HttpRequestObject::Create() : requestObject;
        if (object == nullptr) {
            return {};
        }

        // Every member below may fail; the exchange carries on regardless and a failed Send
        // leaves the reads empty.
        if (timeoutSeconds != -1) {
            const long long ms = timeoutSeconds < 1 ? 15000LL : timeoutSeconds * 1000LL;
            const int value = static_cast<int>(std::min<long long>(ms, INT_MAX));
            object->SetTimeouts(value, value, value, value);
        }
        if (!proxy.empty()) {
            object->SetProxy(HttpRequestObject::kProxySettingProxy, proxy);
            if (!proxyUser.empty()) {
                object->SetCredentials(proxyUser, proxyPassword,
                                       credentialsTarget.value_or(HttpRequestObject::kCredentialsForProxy));
            }
        }
        object->Open(kMethodNames[method], url, false);
        if (noRedirect) {
            object->Option(HttpRequestObject::kOptionEnableRedirects, 0);
        }

        std::string ownHeaders;
        std::string& headerBlock = headers != nullptr ? *headers : ownHeaders;
        AddDefaultHeaders(headerBlock, url);

        std::string ownCookies;
        std::string& cookieText = cookies != nullptr ? *cookies : ownCookies;
        if (!cookieText.empty()) {
            object->SetRequestHeader("Cookie", cookieText);
        }
        for (const std::string& line : SplitText(headerBlock, "\r\n")) {
            if (!line.empty()) {
                object->SetRequestHeader(HeaderName(line), HeaderValue(line));
            }
        }

        const bool sent = bodyBytes.empty() ? object->Send(body) : object->Send(bodyBytes);

        Bytes result;
        std::string received;
        int code = 0;
        if (sent) {
            // A shared object keeps its response for the caller; our own gives the body up.
            if (ownObject) {
                result = object->TakeResponseBody();
            } else {
                result = object->ResponseBody();
            }
            received = object->GetAllResponseHeaders();
            code = object->Status();
        }

        std::string setCookies = ExtractResponseCookies(received);
        MergeCookies(cookieText, setCookies);
        if (responseHeaders != nullptr) {
            *responseHeaders = std::move(received);
        }
        if (status != nullptr) {
            *status = code;
        }
        if (newCookies != nullptr) {
            *newCookies = std::move(setCookies);
        }
        return result;
    } catch (...) {
        return {};
    }
}

} // namespace web
