#pragma once

// One HTTP exchange through a request object (HttpRequestObject): time-outs, proxy and proxy
// credentials, default request headers, the caller's cookie text sent and merged afterwards.
// A failing step does not end the routine; what it would have read comes back empty.
//
// Two forms of one routine: the described one with its sixteen parameters in their order, and
// one with the parameters after the address in an ObjectRequestOptions, named where they are set:
//     ObjectRequest(address, {.timeoutSeconds = 5});

#include "web/Bytes.h"
#include "web/Method.h"

#include <memory>
#include <optional>
#include <string>

namespace web {

class HttpRequestObject;

// The parameters of ObjectRequest after the address, with their defaults. Every member has an
// initializer, so that a caller names only those it sets ({.timeoutSeconds = 5}).
struct ObjectRequestOptions {
    Method method = Method::Get;
    // Sent when bodyBytes is empty.
    std::string body{};
    // In/out: sent as the Cookie header when not empty; receives the merged cookies.
    std::string* cookies = nullptr;
    // Out: the cookies this response sets.
    std::string* newCookies = nullptr;
    // In/out: extra request headers; the default headers are appended to it.
    std::string* headers = nullptr;
    // Out: the response's header lines without the status line.
    std::string* responseHeaders = nullptr;
    // Out: the response's status code (0 when none arrived).
    int* status = nullptr;
    bool noRedirect = false;
    // Sent instead of `body` when not empty.
    Bytes bodyBytes{};
    // Empty leaves the object's proxy setting alone.
    std::string proxy{};
    // -1 leaves the object's time-outs alone, below 1 means 15 s.
    int timeoutSeconds = 0;
    // Proxy credentials, set only together with `proxy`; for the proxy (1) when the target is
    // omitted.
    std::string proxyUser{};
    std::string proxyPassword{};
    std::optional<int> credentialsTarget{};
    // An existing object to use instead of a new one; it outlives the call.
    std::shared_ptr<HttpRequestObject> requestObject{};
};

Bytes ObjectRequest(const std::string& url, const ObjectRequestOptions& options);

// method: 0 GET, 1 POST, 2 HEAD; anything else is GET.
// timeoutSeconds: -1 leaves the object's time-outs alone, below 1 means 15 s.
// credentialsTarget: when omitted, the credentials are for the proxy (1).
// requestObject: an existing object to use instead of a new one; it outlives the call.
// Pointer outputs may be null (the value is discarded); cookies and headers are in/out.
Bytes ObjectRequest(const std::string& url, int method = 0, const std::string& body = {},
                    std::string* cookies = nullptr, std::string* newCookies = nullptr,
                    std::string* headers = nullptr, std::string* responseHeaders = nullptr,
                    int* status = nullptr, bool noRedirect = false, const Bytes& bodyBytes = {},
                    const std::string& proxy = {}, int timeoutSeconds = 0, const std::string& proxyUser = {},
                    const std::string& proxyPassword = {},
                    std::optional<int> credentialsTarget = std::nullopt,
                    const std::shared_ptr<HttpRequestObject>& requestObject = nullptr);

} // namespace web
