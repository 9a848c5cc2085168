/*
 * ASCII-only text helpers, all inline in the header: case folding and comparison limited to A to
 * Z, character classes, blank trimming, hex digit values, a splitter of identifiers into
 * lower-case words and a membership test over a fixed word array. None consults the C locale, so
 * bytes outside ASCII are never taken for letters, blanks or digits and pass through Lower
 * unchanged.
 */
#pragma once
// Small ASCII text helpers shared by the page readers of the service (internal).

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vrs::text {

// Only 'A' to 'Z' are folded; every other byte, non-ASCII ones included, is returned as is.
inline char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
    return out;
}

inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

inline bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// The blanks Trim removes; vertical tab is not among them.
inline bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

inline bool IsAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

inline bool IsAsciiAlnum(char c) {
    return IsAsciiAlpha(c) || IsAsciiDigit(c);
}

inline std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsAsciiSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsAsciiSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The value of a hexadecimal digit, or -1.
inline int HexValue(char c) {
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

// Calls f with each lower-case word of a name: "videoPreviewUrl", "video_preview-url" and
// "VIDEO2url" give video, preview, url (and 2). Only the first 512 bytes are looked at.
template <typename F> void ForEachWord(std::string_view name, F f) {
    std::string word;
    char previous = 0;
    // A name longer than 512 bytes is cut there, so a word straddling the cut ends at it.
    for (const char c : name.substr(0, 512)) {
        const bool alnum = IsAsciiAlnum(c);
        // A word ends at any non-alphanumeric byte, at a capital after a lower-case letter, and
        // where letters and digits meet; a run of capitals stays one word, so "HTMLParser" gives
        // the single word "htmlparser".
        const bool boundary = !alnum || (c >= 'A' && c <= 'Z' && previous >= 'a' && previous <= 'z') ||
                              (IsAsciiDigit(c) != IsAsciiDigit(previous) && IsAsciiAlnum(previous));
        if (boundary && !word.empty()) {
            f(std::string_view(word));
            word.clear();
        }
        if (alnum) {
            word += LowerAscii(c);
        }
        previous = c;
    }
    // The last word has no boundary after it and is passed on here.
    if (!word.empty()) {
        f(std::string_view(word));
    }
}

template <std::size_t N> bool OneOf(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

} // namespace vrs::text
