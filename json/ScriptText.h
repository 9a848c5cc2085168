#pragma once

// Pieces of script text built from caller data: string and number literals, and the
// conversion of texts to well-formed UTF-8 on their way into and out of the engine.

#include <string>
#include <string_view>

namespace json {

// `text` as well-formed UTF-8: well-formed sequences are kept; a surrogate pair written as
// two three-byte sequences (how the engine holds a character past U+FFFF that arrived as
// \u escapes) becomes the one four-byte sequence; every other ill-formed sequence becomes
// U+FFFD. Returns `text` unchanged when it is already well-formed.
std::string WellFormedUtf8(std::string_view text);

// A double-quoted script string literal that evaluates to `text` (made well-formed UTF-8
// first): quotes, backslashes, control characters, U+2028 and U+2029 are escaped.
std::string ScriptStringLiteral(std::string_view text);

// A script literal that evaluates to exactly `value`: the shortest decimal form that reads
// back as the same double, or NaN, Infinity, -Infinity.
std::string NumberLiteral(double value);

} // namespace json
