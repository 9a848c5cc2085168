#pragma once
// The words of identifiers, class names and ids, as the page readers of the service weigh them
// (internal).

#include "base/Ascii.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace page {

// Calls f with each lower-case word of a name: "videoPreviewUrl", "video_preview-url" and
// "VIDEO2url" give video, preview, url (and 2). Only the first 512 bytes are looked at.
template <typename F> void ForEachWord(std::string_view name, F f) {
    std::string word;
    char previous = 0;
    for (const char c : name.substr(0, 512)) {
        const bool alnum = base::IsAsciiAlnum(c);
        const bool boundary =
            !alnum || (c >= 'A' && c <= 'Z' && previous >= 'a' && previous <= 'z') ||
            (base::IsAsciiDigit(c) != base::IsAsciiDigit(previous) && base::IsAsciiAlnum(previous));
        if (boundary && !word.empty()) {
            f(std::string_view(word));
            word.clear();
        }
        if (alnum) {
            word += base::LowerAscii(c);
        }
        previous = c;
    }
    if (!word.empty()) {
        f(std::string_view(word));
    }
}

// True when `word` is one of `words`.
template <std::size_t N> bool OneOf(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

} // namespace page
