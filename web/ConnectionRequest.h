#pragma once

// One complete HTTP exchange over a session / connection / request opened for this call only.
// Adds the default request headers, reads the whole body, collects the raw response headers
// and the cookies the response sets. Every failure comes back as an empty body.

#include "web/Bytes.h"

#include <string>

namespace web {

// method: 0 GET, 1 POST, 2 HEAD; anything else is GET.
// cookies: null means "not supplied" (the layer keeps cookies itself); supplied, even empty,
//          means the caller handles cookies: it is sent and receives the merged cookies.
// newCookies, headers, responseHeaders, bodyBytes: optional outputs (null discards them);
//          headers is also an input (extra request headers) and comes back with the defaults.
Bytes ConnectionRequest(const std::string& url, int method = 0, const std::string& body = {},
                        std::string* cookies = nullptr, std::string* newCookies = nullptr,
                        std::string* headers = nullptr, std::string* responseHeaders = nullptr,
                        bool noRedirect = false, Bytes* bodyBytes = nullptr, const std::string& proxy = {});

} // namespace web
