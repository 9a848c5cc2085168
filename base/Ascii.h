#pragma once

// ASCII text helpers: letter case, trimming, case-insensitive comparison and search, hexadecimal
// digits. Only the 26 ASCII letters have a case; every other byte (the bytes of UTF-8 sequences
// included) compares exactly. The locale is never consulted.
//
// Functions that build a string may throw std::bad_alloc; nothing else throws.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// The blank and the horizontal tab: the spaces of header lines and cookie texts.
inline constexpr std::string_view kBlanks = " \t";
// White space as XML reads it (its "S" production).
inline constexpr std::string_view kXmlWhitespace = " \t\r\n";
// ASCII white space as HTML reads it: blank, tab, line feed, form feed, carriage return.
inline constexpr std::string_view kAsciiWhitespace = " \t\n\f\r";

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

constexpr char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool IsAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool IsAsciiAlnum(char c) {
    return IsAsciiAlpha(c) || IsAsciiDigit(c);
}

// One of kAsciiWhitespace.
constexpr bool IsAsciiWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// `text` with A-Z lower-cased; every other byte unchanged.
std::string ToLowerAscii(std::string_view text);

// `text` without the bytes of `set` at its start, at its end, or at both.
std::string_view TrimStart(std::string_view text, std::string_view set = kBlanks);
std::string_view TrimEnd(std::string_view text, std::string_view set = kBlanks);
std::string_view Trim(std::string_view text, std::string_view set = kBlanks);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// 0-based index of the first `needle` in `text` at or after the 0-based `from`, letters matching
// in either case; npos when there is none or `from` lies past the end. An empty needle is found
// at `from`.
std::size_t FindIgnoreCase(std::string_view text, std::string_view needle, std::size_t from = 0);

inline bool ContainsIgnoreCase(std::string_view text, std::string_view needle) {
    return FindIgnoreCase(text, needle) != std::string_view::npos;
}

// The value of a hexadecimal digit (either case), or -1.
constexpr int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

constexpr bool IsHexDigit(char c) {
    return HexValue(c) >= 0;
}

// Two lower-case hexadecimal digits for every byte of `bytes`.
std::string LowerHex(std::string_view bytes);

// Reads exactly 2 * `size` hexadecimal digits into `size` bytes at `out`. False, with `out`
// unspecified, when `hex` is anything else.
bool ParseHexBytes(std::string_view hex, unsigned char* out, std::size_t size);

} // namespace base
