#pragma once

// Reading UTF-8: one decoder for every caller. Well-formed means as Unicode defines it (table 3-7
// of the standard): no overlong forms, nothing past U+10FFFF, and no surrogates unless the
// caller asks for them (text that an engine holding UTF-16 wrote as CESU-8).

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// One sequence read from a text.
struct Utf8Sequence {
    char32_t codePoint = 0;
    // The bytes of the well-formed sequence; 0 when the bytes there are not one.
    std::size_t length = 0;
    // For an ill-formed sequence, the bytes of its maximal ill-formed subpart (at least 1): what
    // one U+FFFD stands for when the text is repaired the way Unicode recommends.
    std::size_t badLength = 0;
};

enum class Surrogates {
    Refuse, // ED A0..BF .. is ill-formed
    Decode, // ED A0..BF .. reads as the surrogate code point U+D800..U+DFFF
};

// The sequence that starts at byte `pos` (< text.size()).
Utf8Sequence DecodeUtf8(std::string_view text, std::size_t pos, Surrogates surrogates = Surrogates::Refuse);

// True when the whole of `text` is well-formed UTF-8 (surrogates refused).
bool IsWellFormedUtf8(std::string_view text);

// Appends the UTF-8 form of `codePoint` (at most U+10FFFF) to `out`.
void AppendUtf8(std::string& out, char32_t codePoint);

} // namespace base
