#pragma once

// libcurl basics shared by the web layers: one-time initialisation, certificate checks with
// the process's trusted certificates, the encoding of addresses for the request line, and the
// rules every exchange keeps (which redirects are followed, when a response counts as one).

#include <string>
#include <string_view>

namespace web {

// Initialises libcurl once per process, thread-safely, before the first handle. Never cleaned
// up: requests may still run on other threads while the process ends. False when it failed.
bool EnsureCurl();

// Turns on verification of the peer's certificate and host name for `curlHandle` (a CURL*),
// against the system store plus every certificate given to AddTrustedCertificateFile().
void ApplyCertificateChecks(void* curlHandle);

// Trusts the certificates of a PEM file for the rest of the process, in addition to the system
// store (for a private or test certificate authority). False when the file holds none.
bool AddTrustedCertificateFile(const std::string& pemFile);

// Percent-encodes the bytes of an object path that cannot stand in a request line (controls,
// blanks, non-ASCII, '"', '<', '>', '\\', '^', '`', '{', '|', '}' and a '%' that does not start
// an escape); existing "%XX" escapes and everything else stay as they are.
std::string EncodeObjectPath(std::string_view path);

// `text` with every "%XX" escape turned back into its byte; other bytes stay as they are.
std::string PercentDecode(std::string_view text);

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
