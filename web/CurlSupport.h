#pragma once

// When a response counts as one, for every exchange of the web layers and the downloads on
// libcurl. (libcurl's start-up and its handles: base/Curl.h; the rules of every transfer:
// base/TransferPolicy.h.)

#include "base/TransferPolicy.h"

#include <string_view>

namespace web {

// Extra trusted certificates belong to the transfer policy (base/TransferPolicy.h), which every
// exchange applies; the request routines' callers name them here.
using base::AddTrustedCertificateFile;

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
