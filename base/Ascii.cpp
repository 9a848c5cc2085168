/*
 * Implements the ASCII helpers declared in the header, all built on LowerAscii and HexValue, so
 * only A-Z change case and every other byte compares exactly. The trimming functions return views
 * into the caller's text, so they stay valid only as long as that text does.
 */
#include "base/Ascii.h"

#include <algorithm>

namespace base {

std::string ToLowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = LowerAscii(c);
    }
    return lower;
}

std::string_view TrimStart(std::string_view text, std::string_view set) {
    const std::size_t first = text.find_first_not_of(set);
    // When every byte is in the set, the result is an empty view rather than the untouched text.
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view TrimEnd(std::string_view text, std::string_view set) {
    const std::size_t last = text.find_last_not_of(set);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view Trim(std::string_view text, std::string_view set) {
    // Trimming the start first and then the end gives the same result as the other order.
    return TrimEnd(TrimStart(text, set), set);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // Checking sizes first makes StartsWithIgnoreCase compare the whole of both strings.
    return a.size() == b.size() && StartsWithIgnoreCase(a, b);
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::size_t FindIgnoreCase(std::string_view text, std::string_view needle, std::size_t from) {
    // Written as a subtraction so that from + needle.size() cannot overflow; for example, text
    // "abc" with from 4 gives npos.
    if (from > text.size() || needle.size() > text.size() - from) {
        return std::string_view::npos;
    }
    const auto found =
        std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), needle.begin(),
                    needle.end(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
    // An empty needle matches at from even when from equals the size, where search returns end;
    // the needle check keeps that case from becoming npos.
    return found == text.end() && !needle.empty() ? std::string_view::npos
                                                  : static_cast<std::size_t>(found - text.begin());
}

std::string LowerHex(std::string_view bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // High nibble first: byte 0xA5 gives "a5".
        hex += kLowerHexDigits[byte >> 4];
        hex += kLowerHexDigits[byte & 0x0F];
    }
    return hex;
}

bool ParseHexBytes(std::string_view hex, unsigned char* out, std::size_t size) {
    // An odd-length or wrongly sized input fails before any byte is written; a bad digit later can
    // leave the first bytes already written.
    if (hex.size() != size * 2) {
        return false;
    }
    for (std::size_t i = 0; i < size; ++i) {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

} // namespace base
