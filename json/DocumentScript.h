#pragma once

// The script every document engine is given before its first value: the member counter
// `get__count` and the JSON compatibility part.

#include <string_view>

namespace json {

// The document script. Lines end with CR LF; the last line has no line end.
std::string_view DocumentScript();

} // namespace json
