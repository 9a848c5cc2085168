#include "json/ScriptText.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace json {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One decoded sequence: its code point and byte length. A length of 0 means an ill-formed
// sequence whose maximal prefix is `bad` bytes long. Surrogates (ED A0..BF xx) decode as
// code points so that the caller can join pairs.
struct Decoded {
    char32_t codePoint = 0;
    std::size_t length = 0;
    std::size_t bad = 1;
};

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

Decoded DecodeAt(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80)
        return {lead, 1, 0};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= text.size())
            return {0, 0, i};
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        const bool inRange = i == 1 ? (byte >= low && byte <= high) : IsContinuation(byte);
        if (!inRange)
            return {0, 0, i};
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    return {codePoint, length, 0};
}

bool IsHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

void AppendUtf8(std::string& out, char32_t c) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

} // namespace

bool IsWellFormedUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Decoded d = DecodeAt(text, pos);
        if (d.length == 0 || (d.codePoint >= 0xD800 && d.codePoint <= 0xDFFF))
            return false;
        pos += d.length;
    }
    return true;
}

std::string WellFormedUtf8(std::string_view text) {
    if (IsWellFormedUtf8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded d = DecodeAt(text, pos);
        if (d.length == 0) {
            out += kReplacement;
            pos += d.bad;
            continue;
        }
        if (IsHighSurrogate(d.codePoint) && pos + d.length < text.size()) {
            const Decoded next = DecodeAt(text, pos + d.length);
            if (next.length != 0 && IsLowSurrogate(next.codePoint)) {
                AppendUtf8(out, 0x10000 + ((d.codePoint - 0xD800) << 10) + (next.codePoint - 0xDC00));
                pos += d.length + next.length;
                continue;
            }
        }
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
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0x0F];
            } else if (c == 0xE2 && i + 2 < utf8.size() && utf8[i + 1] == '\x80' &&
                       (utf8[i + 2] == '\xA8' || utf8[i + 2] == '\xA9')) {
                // U+2028 and U+2029 end a line inside script source.
                out += utf8[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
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
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace json
