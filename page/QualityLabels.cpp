/*
 * Turns text into quality numbers: picture heights from quality labels and from address paths, and
 * byte sizes and bitrates from numbers with units. A label is lowered and tried in a fixed order,
 * and the first nonzero height wins: digits first (a WxH form is read through the height after its
 * sign), then Chinese quality names, then quality words. An address is judged only by the last two
 * segments of its path, with stricter token boundaries than a label. Sizes and bitrates both start
 * from the same leading-number reader and then scale by their unit letters. Nothing here keeps
 * state, and 0 or no value means the text said nothing.
 */
#include "page/QualityLabels.h"

#include "base/Ascii.h"
#include "base/Number.h"
#include "page/NameWords.h"
#include "page/Uri.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <utility>

namespace page {

namespace {

using base::IsAsciiAlnum;
using base::IsAsciiDigit;

// The height after "1280x", "1280*" or "1280×" (`after` starts at the sign), or 0.
int HeightAfterWidth(std::string_view after) {
    // The sign × takes two bytes and x or * one, so the prefix dropped is exactly the sign: "x720"
    // and "×720" both leave "720".
    after.remove_prefix(after.starts_with("\xC3\x97") ? 2 : 1);
    std::size_t digits = 0;
    while (digits < after.size() && IsAsciiDigit(after[digits])) {
        ++digits;
    }
    // Only three or four digits make a height, so "1280x72" and "1280x10800" give 0 before
    // anything is parsed.
    if (digits < 3 || digits > 4) {
        return 0;
    }
    const long height = base::ParseInteger<long>(after.substr(0, digits)).value_or(0);
    // A four-digit height must still be plausible: "1280x9999" parses 9999 but gives 0.
    return PlausibleHeight(height) ? static_cast<int>(height) : 0;
}

// A height written in digits: "1080p", "720P60", "1080i", "1280x720", "1280×720" ("×" is
// \xC3\x97), or a usual height alone ("720"); 0 when there is none.
int NumericHeight(std::string_view lower) {
    for (std::size_t i = 0; i < lower.size(); ++i) {
        // A run is looked at only from its first digit, so the inner digits of a rejected
        // five-digit run such as "10800" are not read again as "0800".
        if (!IsAsciiDigit(lower[i]) || (i > 0 && IsAsciiDigit(lower[i - 1]))) {
            continue;
        }
        std::size_t end = i;
        while (end < lower.size() && IsAsciiDigit(lower[end])) {
            ++end;
        }
        if (end - i < 3 || end - i > 4) {
            continue;
        }
        const long value = base::ParseInteger<long>(lower.substr(i, end - i)).value_or(0);
        const std::string_view after = lower.substr(end);
        // A run followed by a sign is a width. Its height is taken from after the sign, and when
        // that fails the width itself is skipped rather than taken as a height.
        if (after.starts_with("x") || after.starts_with("*") || after.starts_with("\xC3\x97")) {
            if (const int height = HeightAfterWidth(after); height > 0) {
                return height;
            }
            continue;
        }
        // The label is already lowered, so "720P60" counts here as "720p".
        const bool suffixed = after.starts_with("p") || after.starts_with("i");
        // A bare number ("res": "720") counts only as a usual picture height: "2024" is a year.
        static constexpr std::array<long, 17> kUsual{144, 180, 240,  270,  288,  360,  480,  540, 576,
                                                     720, 900, 1080, 1200, 1440, 2160, 2880, 4320};
        // The whole label must be digits and blanks, not just this run: "720 kbps" gives 0 and "
        // 1080 " gives 1080.
        const bool alone = lower.find_first_not_of("0123456789 ") == std::string_view::npos &&
                           std::find(kUsual.begin(), kUsual.end(), value) != kUsual.end();
        if ((suffixed && PlausibleHeight(value)) || alone) {
            return static_cast<int>(value);
        }
    }
    return 0;
}

// The Chinese quality names, longest first ("超高清" holds "高清"); 0 when none is there.
int ChineseHeight(std::string_view lower) {
    static constexpr std::array<std::pair<std::string_view, int>, 10> kChinese{{
        {"超高清", 2160},
        {"全高清", 1080},
        {"原画", 1100},
        {"蓝光", 1080},
        {"超清", 900},
        {"高清", 720},
        {"标清", 480},
        {"清晰", 480},
        {"流畅", 360},
        {"极速", 240},
    }};
    // Table order decides, because the first name found is returned: "超高清" returns 2160 before
    // "高清" can match inside it.
    for (const auto& [name, height] : kChinese) {
        if (lower.find(name) != std::string_view::npos) {
            return height;
        }
    }
    return 0;
}

// Quality words ("hd", "4k", "fullhd", "low"): the highest height among them, or 0.
int WordHeight(std::string_view lower) {
    static constexpr std::array<std::pair<std::string_view, int>, 14> kWords{{
        {"8k", 4320},
        {"4k", 2160},
        {"uhd", 2160},
        {"2k", 1440},
        {"qhd", 1440},
        {"fhd", 1080},
        {"fullhd", 1080},
        {"hd", 720},
        {"hq", 720},
        {"high", 720},
        {"sd", 480},
        {"medium", 480},
        {"ld", 360},
        {"low", 360},
    }};
    int best = 0;
    // Every word is compared with every entry and the largest height is kept, so "low hd" gives
    // 720.
    ForEachWord(lower, [&](std::string_view word) {
        for (const auto& [name, height] : kWords) {
            if (word == name) {
                best = std::max(best, height);
            }
        }
    });
    if (best > 0) {
        return best;
    }
    // Word splitting takes "4k" for "4" and "k": look for them standing alone.
    static constexpr std::array<std::pair<std::string_view, int>, 3> kDigitWords{{
        {"8k", 4320},
        {"4k", 2160},
        {"2k", 1440},
    }};
    // Only the first place each name occurs is checked, and the table runs from 8k down, so "4k
    // 8k" gives 4320 while "a4k" or "4kb" give nothing here.
    for (const auto& [name, height] : kDigitWords) {
        const auto at = lower.find(name);
        if (at != std::string_view::npos && (at == 0 || !IsAsciiAlnum(lower[at - 1])) &&
            (at + 2 == lower.size() || !IsAsciiAlnum(lower[at + 2]))) {
            return height;
        }
    }
    return 0;
}

} // namespace

bool PlausibleHeight(long value) {
    return value >= 100 && value <= 4320;
}

std::optional<double> LeadingNumber(std::string_view text) {
    text = base::Trim(text, base::kAsciiWhitespace);
    std::size_t end = 0;
    // The scan stops at 24 characters, and a sign or exponent ends it: "-5" reads as no number and
    // "1e6" as 1.
    while (end < text.size() && end < 24 && (IsAsciiDigit(text[end]) || text[end] == '.')) {
        ++end;
    }
    if (end == 0) {
        return std::nullopt;
    }
    double value = 0;
    // from_chars takes the longest valid prefix of the run, so "1.2.3" gives 1.2, while a run of
    // dots alone fails and gives no value.
    const auto result = std::from_chars(text.data(), text.data() + end, value);
    if (result.ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

std::int64_t SizeFromText(std::string_view text) {
    const auto number = LeadingNumber(text);
    if (!number || *number < 0 || *number > 1e15) {
        return 0;
    }
    // The unit is whatever follows the number and blanks, judged by its first letter: "25.6 MB" is
    // 25.6 × 1048576 = 26843545 bytes after truncation, and "12 bytes" keeps the factor 1.
    const auto unitAt = text.find_first_not_of("0123456789. \t");
    const std::string unit =
        unitAt == std::string_view::npos ? std::string() : base::ToLowerAscii(text.substr(unitAt));
    double factor = 1;
    if (unit.starts_with("k")) {
        factor = 1024;
    } else if (unit.starts_with("m")) {
        factor = 1024.0 * 1024;
    } else if (unit.starts_with("g")) {
        factor = 1024.0 * 1024 * 1024;
    }
    return static_cast<std::int64_t>(*number * factor);
}

std::int64_t BitrateFromText(std::string_view text, bool kilo) {
    const auto number = LeadingNumber(text);
    if (!number || *number <= 0 || *number > 1e12) {
        return 0;
    }
    // Units are looked for anywhere in the first 32 bytes, not only right after the number, and an
    // m takes precedence over a k.
    const std::string lower = base::ToLowerAscii(text.substr(0, 32));
    double value = *number;
    if (lower.find('m') != std::string::npos) {
        value *= 1000000; // "1.5 Mbps"
    } else if (kilo || lower.find('k') != std::string::npos || value < 100000) {
        value *= 1000; // "2500 kbps", or a bare number too small to be bit/s
    }
    return static_cast<std::int64_t>(value);
}

int HeightFromLabel(std::string_view label) {
    // Only the first 128 bytes are looked at. Digits are tried before names, so "1080p 高清" gives
    // 1080 rather than 720.
    const std::string lower = base::ToLowerAscii(label.substr(0, 128));
    if (const int height = NumericHeight(lower); height > 0) {
        return height;
    }
    if (const int height = ChineseHeight(lower); height > 0) {
        return height;
    }
    return WordHeight(lower);
}

int HeightFromAddress(std::string_view address) {
    // Only the last two path segments count: "/videos/720/index.m3u8" leaves the tail
    // "720/index.m3u8", and a one-segment path such as "/a_480.mp4" is taken whole.
    const std::string path = SplitUri(address).path;
    const auto last = path.rfind('/');
    const auto previous =
        last == std::string::npos || last == 0 ? std::string::npos : path.rfind('/', last - 1);
    const std::string_view tail =
        std::string_view(path).substr(previous == std::string::npos ? 0 : previous + 1).substr(0, 256);
    int found = 0;
    // "1080p" anywhere, or a common height standing alone between delimiters ("_720.", "/480/").
    for (std::size_t i = 0; i < tail.size(); ++i) {
        // This is stricter than for labels: a digit run right after a letter or digit is skipped,
        // so the "264" of "h264" and the "1080" of "x1080" are not read.
        if (!IsAsciiDigit(tail[i]) || (i > 0 && IsAsciiAlnum(tail[i - 1]))) {
            continue;
        }
        std::size_t end = i;
        while (end < tail.size() && IsAsciiDigit(tail[end])) {
            ++end;
        }
        if (end - i < 3 || end - i > 4) {
            continue;
        }
        const int value = base::ParseInteger<int>(tail.substr(i, end - i)).value_or(0);
        // The p must end its token, so "720p60" counts neither as suffixed nor as alone.
        const bool suffixed = end < tail.size() && (tail[end] == 'p' || tail[end] == 'P') &&
                              (end + 1 == tail.size() || !IsAsciiAlnum(tail[end + 1]));
        static constexpr std::array<int, 9> kCommon{240, 360, 480, 540, 720, 1080, 1440, 2160, 4320};
        // A bare number counts only from this shorter list and only before a non-alphanumeric or
        // the end: "_720." and "/480/" count, "2024_" does not.
        const bool alone = (end == tail.size() || !IsAsciiAlnum(tail[end])) &&
                           std::find(kCommon.begin(), kCommon.end(), value) != kCommon.end();
        if ((suffixed && PlausibleHeight(value)) || alone) {
            // The largest height anywhere in the tail wins, so "720/clip_1080p.mp4" gives 1080.
            found = std::max(found, value);
        }
    }
    return found;
}

} // namespace page
