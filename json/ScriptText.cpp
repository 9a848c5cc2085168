/*
 * Turns caller texts into forms that script source and the engine can hold. WellFormedUtf8 decodes
 * with surrogates allowed, joins a high and low surrogate written as two sequences into one code
 * point, and writes U+FFFD for everything else that is ill-formed. ScriptStringLiteral escapes the
 * repaired text, and NumberLiteral formats doubles.
 */
#include "json/ScriptText.h"

#include "base/Ascii.h"
#include "base/Utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace json {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

std::string WellFormedUtf8(std::string_view text) {
    if (base::IsWellFormedUtf8(text))
        return std::string(text);
    std::string out;
    // The margin allows for a few replacements, since each one writes three bytes and may stand
    // for a single bad byte.
    out.reserve(text.size() + 8);
    for (std::size_t pos = 0; pos < text.size();) {
        // Surrogates are read as code points so that a pair written as two sequences can be joined.
        const base::Utf8Sequence d = base::DecodeUtf8(text, pos, base::Surrogates::Decode);
        if (d.length == 0) {
            out += kReplacement;
            // One U+FFFD stands for the badLength bytes DecodeUtf8 reports as one bad unit.
            pos += d.badLength;
            continue;
        }
        // For example, ED A0 BD ED B8 80 decodes to D83D and DE00, which join as 0x10000 + 0xF400
        // + 0x200 = 0x1F600 and are written as four bytes.
        if (IsHighSurrogate(d.codePoint) && pos + d.length < text.size()) {
            const base::Utf8Sequence next = base::DecodeUtf8(text, pos + d.length, base::Surrogates::Decode);
            if (next.length != 0 && IsLowSurrogate(next.codePoint)) {
                base::AppendUtf8(out, 0x10000 + ((d.codePoint - 0xD800) << 10) + (next.codePoint - 0xDC00));
                pos += d.length + next.length;
                continue;
            }
        }
        // Unpaired surrogates, a high one without a following low or any lone low, become U+FFFD.
        if (d.codePoint >= 0xD800 && d.codePoint <= 0xDFFF)
            out += kReplacement;
        else
            out.append(text.substr(pos, d.length));
        pos += d.length;
    }
    return out;
}

std::string ScriptStringLiteral(std::string_view text) {
    const std::string utf8 = WellFormedUtf8(text);
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += base::kLowerHexDigits[c >> 4];
                out += base::kLowerHexDigits[c & 0x0F];
            } else if (c == 0xE2 && i + 2 < utf8.size() && utf8[i + 1] == '\x80' &&
                       (utf8[i + 2] == '\xA8' || utf8[i + 2] == '\xA9')) {
                // U+2028 and U+2029 end a line inside script source.
                out += utf8[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                // Skips the two continuation bytes already written as the escape.
                i += 2;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string NumberLiteral(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    char buffer[32];
    // to_chars with no format gives the shortest text that reads back as the same double, for
    // example 0.1 becomes "0.1", and 32 bytes hold any such text.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace json
