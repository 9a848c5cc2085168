/*
 * A status line opens a header block and a blank line closes it; lines after that count as
 * Outside.
 */
#include "web/CurlSupport.h"

namespace web {

HeaderBlockTracker::Line HeaderBlockTracker::Feed(std::string_view line) {
    if (line.starts_with("HTTP/")) {
        m_inside = true;
        return Line::StatusLine;
    }
    if (!m_inside) {
        return Line::Outside;
    }
    if (line.empty()) {
        m_inside = false;
        return Line::End;
    }
    return Line::Field;
}

} // namespace web
