#pragma once

// One HTTP exchange through a request object (HttpRequestObject): time-outs, proxy and proxy
// credentials, default request headers, the caller's cookie text sent and merged afterwards.
// A failing step does not end the routine; what it would have read comes back empty.

#include "web/Bytes.h"

#include <memory>
#include <optional>
#include <string>

namespace web {

class HttpRequestObject;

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
                    const std::string& proxyPassword = {}, std::optional<int> credentialsTarget = std::nullopt,
                    const std::shared_ptr<HttpRequestObject>& requestObject = nullptr);

} // namespace web
