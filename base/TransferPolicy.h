#pragma once

// The rules every libcurl transfer of the program keeps, applied in one place: which protocols
// it may use (http and https, for redirects too), how certificates are checked (peer and host
// name always verified, against the system store or a given bundle, plus the certificates
// trusted with AddTrustedCertificateFile), how far redirects go, which proxy and which
// addresses it may reach, and its time-outs. What legitimately differs between the request
// routines, the downloads and the parsing service is an option of TransferPolicy; everything
// else is the same for all of them.

#include <curl/curl.h>
#include <string>
#include <string_view>

namespace base {

// Redirects may go to either web scheme, from https down to http too.
inline constexpr char kWebSchemes[] = "http,https";

struct TransferPolicy {
    // Redirects: followed or not, how many at most, and the schemes they may lead to (for
    // CURLOPT_REDIR_PROTOCOLS_STR: kWebSchemes, or what RedirectProtocols() gives).
    bool followRedirects = true;
    long maxRedirects = 10;
    const char* redirectProtocols = kWebSchemes;

    // The proxy: null leaves libcurl's choice (the proxy variables of the environment); a text is
    // the proxy of this transfer ("" goes direct) and no_proxy of the environment does not apply.
    const char* proxy = nullptr;

    // A bundle of certificate authorities in place of the system store; null or "": the system's.
    const char* caFile = nullptr;

    // Time-outs; 0 leaves each at libcurl's default (300 s to connect, no limit otherwise).
    // Connect: resolution, connection and handshakes. Whole: the whole transfer. Stall: the
    // transfer is abandoned when its rate, as libcurl measures it over the last few seconds,
    // stays below 1 byte/s for this long.
    long connectTimeoutMs = 0;
    long wholeTimeoutMs = 0;
    long stallSeconds = 0;

    // The address check: opens every socket of the transfer (CURLOPT_OPENSOCKETFUNCTION), so
    // that it may refuse addresses. Null: libcurl opens them.
    curl_opensocket_callback openSocket = nullptr;
    void* openSocketData = nullptr;
};

// Applies `policy` to `easy` (and turns signals off: transfers run on threads). CURLE_OK, or the
// first setting libcurl refused.
CURLcode ApplyTransferPolicy(CURL* easy, const TransferPolicy& policy);

// The schemes a redirect of a request that keeps its security may lead to: from https only to
// https, never down to http; from http to http, and to https only when `allowToHttps` and the
// proxy an https request would take (`httpsProxy`) is the one this request takes (`proxy`):
// libcurl keeps the first request's proxy for the whole exchange, so a redirect that would need
// another proxy is not followed.
const char* RedirectProtocols(bool secure, bool allowToHttps, std::string_view proxy,
                              std::string_view httpsProxy);

// Trusts the certificates of a PEM file for the rest of the process, in addition to the system
// store (for a private or test certificate authority). False when the file holds none.
bool AddTrustedCertificateFile(const std::string& pemFile);

} // namespace base
