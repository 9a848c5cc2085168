#pragma once

// One complete HTTP exchange over a session / connection / request opened for this call only.
// Adds the default request headers, reads the whole body, collects the raw response headers
// and the cookies the response sets. Every failure comes back as an empty body.
//
// Two forms of one routine: the described one with its ten parameters in their order, and one
// with the parameters after the address in a ConnectionRequestOptions, named where they are set:
//     ConnectionRequest(address, {.method = Method::Post, .body = "a=1"});

#include "web/Bytes.h"
#include "web/Method.h"

#include <string>

namespace web {

// The parameters of ConnectionRequest after the address, with their defaults. Every member has an
// initializer, so that a caller names only those it sets ({.noRedirect = true}).
struct ConnectionRequestOptions {
    Method method = Method::Get;
    // The body as text, used when bodyBytes gives none and the method is not GET.
    std::string body{};
    // Null: not supplied (the layer keeps cookies itself). Supplied, even empty: the caller
    // handles cookies; it is sent and receives the merged cookies.
    std::string* cookies = nullptr;
    // Out: the cookies this response sets.
    std::string* newCookies = nullptr;
    // In/out: extra request headers; comes back with the defaults.
    std::string* headers = nullptr;
    // Out: the raw response header block.
    std::string* responseHeaders = nullptr;
    bool noRedirect = false;
    // In/out: the body as bytes; when empty and the method is not GET it receives `body`.
    Bytes* bodyBytes = nullptr;
    // Empty: a direct connection.
    std::string proxy{};
};

Bytes ConnectionRequest(const std::string& url, const ConnectionRequestOptions& options);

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
