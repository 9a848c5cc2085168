#pragma once

// The rules every exchange of the web layers keeps on libcurl: certificate checks with the
// process's trusted certificates, which redirects are followed, when a response counts as one.
// (libcurl's start-up and its handles: base/Curl.h.)

#include <curl/curl.h>
#include <string>
#include <string_view>

namespace web {

// Turns on verification of the peer's certificate and host name for `easy`, against the system
// store plus every certificate given to AddTrustedCertificateFile().
void ApplyCertificateChecks(CURL* easy);

// Trusts the certificates of a PEM file for the rest of the process, in addition to the system
// store (for a private or test certificate authority). False when the file holds none.
bool AddTrustedCertificateFile(const std::string& pemFile);

// The schemes a redirect may lead to (for CURLOPT_REDIR_PROTOCOLS_STR): from https only to
// https, never down to http; from http to http, and to https only when `allowToHttps` and the
// proxy an https request would take (`httpsProxy`) is the one this request takes (`proxy`):
// libcurl keeps the first request's proxy for the whole exchange, so a redirect that would need
// another proxy is not followed.
const char* RedirectProtocols(bool secure, bool allowToHttps, std::string_view proxy,
                              std::string_view httpsProxy);

// Follows the header lines libcurl reports for one exchange (interim 1xx responses, redirects,
// the final response, trailers) and tells where each belongs. A connection that ends inside a
// header block leaves no response, although libcurl may report the transfer as complete.
class HeaderBlockTracker {
public:
    enum class Line {
        StatusLine, // "HTTP/...": a new response begins
        Field,      // a header line of the current block
        End,        // the blank line that ends the block
        Outside,    // after the block (trailers)
    };

    // Classifies `line` (given without its line end) and moves on.
    Line Feed(std::string_view line);
    // True while a header block has begun and not ended: a response cut off here is none.
    bool InsideBlock() const { return m_inside; }

private:
    bool m_inside = false;
};

} // namespace web
