/*
 * Reads media facts from an HLS playlist, a DASH MPD manifest and an ISO 8601 duration.
 * ReadHlsPlaylist walks the playlist line by line: in a master playlist each #EXT-X-STREAM-INF
 * line fills a pending variant that the next URI line completes, and the tallest, then
 * highest-bitrate variant is kept; in a media playlist the #EXTINF durations are summed.
 * ReadMpdFacts scans tags between '<' and '>' without an XML parser and remembers whether the
 * enclosing AdaptationSet is audio, so its Representations are counted as sound. Video
 * Representations compete through Better, and the MPD element's duration goes through
 * IsoDurationSeconds.
 */
#include "page/MediaFacts.h"

#include "base/Ascii.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace page {

namespace {

// A non-negative decimal at the start of `text` ("10.010", "1080"); -1 when there is none.
double LeadingNumber(std::string_view text) {
    double value = 0;
    // from_chars takes no leading '+' or whitespace; "10.010," gives 10.01 and stops at the comma.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A negative value such as "-3" parses and is then refused, so -1 can serve as the "no number"
    // result.
    if (ec != std::errc() || end == text.data() || !std::isfinite(value) || value < 0) {
        return -1;
    }
    return value;
}

std::int64_t LeadingInteger(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A missing number, zero, a negative value and an overflow (result_out_of_range) all give 0;
    // "1080p" gives 1080.
    return ec == std::errc() && end != text.data() && value > 0 ? value : 0;
}

int Dimension(std::string_view text) {
    // Clamped before the int cast so it cannot overflow: "99999999" gives 100000.
    return static_cast<int>(std::min<std::int64_t>(LeadingInteger(text), 100000));
}

// Calls f(name, value) for each NAME=VALUE of an HLS attribute list (values may be quoted and
// then hold commas).
template <typename F> void ForEachHlsAttribute(std::string_view list, F f) {
    // Trace for `BANDWIDTH=1280000,CODECS="avc1,mp4a"`: the first value stops at the comma, and
    // the quoted one keeps "avc1,mp4a" whole. Parsing ends at the first stretch with no '='.
    std::size_t i = 0;
    while (i < list.size()) {
        const std::size_t equals = list.find('=', i);
        if (equals == std::string_view::npos) {
            return;
        }
        const std::string_view name = base::Trim(list.substr(i, equals - i));
        std::size_t end = equals + 1;
        std::string_view value;
        if (end < list.size() && list[end] == '"') {
            const std::size_t close = list.find('"', end + 1);
            // An unterminated quote runs the value to the end of the list.
            const std::size_t stop = close == std::string_view::npos ? list.size() : close;
            value = list.substr(end + 1, stop - end - 1);
            end = stop == list.size() ? stop : stop + 1;
        } else {
            // An unquoted value ends at the next comma, or at the end of the list.
            end = std::min(list.find(',', end), list.size());
            value = list.substr(equals + 1, end - equals - 1);
        }
        f(name, value);
        const std::size_t comma = list.find(',', end);
        i = comma == std::string_view::npos ? list.size() : comma + 1;
    }
}

// Whether `a` is a better picture than `b`: taller, then a higher bitrate.
bool Better(const MediaFacts& a, const MediaFacts& b) {
    // Equal height and bitrate give false, so on a tie the earlier variant or Representation stays
    // best.
    if (a.height != b.height) {
        return a.height > b.height;
    }
    return a.bitrate > b.bitrate;
}

} // namespace

HlsFacts ReadHlsPlaylist(std::string_view text) {
    HlsFacts hls;
    // Set by a STREAM-INF line and cleared by the next URI line; a URI line with no STREAM-INF
    // before it is ignored.
    bool pendingVariant = false;
    MediaFacts variant;
    double sum = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        // Trimming '\r' lets CRLF playlists match the exact tag comparisons below.
        const std::string_view line = base::Trim(text.substr(start, end - start), " \t\r");
        start = end + 1;
        if (line.empty()) {
            continue;
        }
        if (line.starts_with("#EXT-X-STREAM-INF:")) {
            hls.master = true;
            pendingVariant = true;
            variant = MediaFacts{};
            variant.read = true;
            // 18 is the length of "#EXT-X-STREAM-INF:".
            ForEachHlsAttribute(line.substr(18), [&](std::string_view name, std::string_view value) {
                if (name == "BANDWIDTH") {
                    variant.bitrate = LeadingInteger(value);
                } else if (name == "RESOLUTION") {
                    const std::size_t x = value.find_first_of("xX");
                    if (x != std::string_view::npos) {
                        variant.width = Dimension(value.substr(0, x));
                        variant.height = Dimension(value.substr(x + 1));
                        // A RESOLUTION without a usable height leaves the variant marked as not
                        // video.
                        variant.video = variant.height > 0;
                    }
                }
            });
        } else if (line.starts_with("#EXTINF:")) {
            // 8 is the length of "#EXTINF:"; zero, unreadable and absurd durations (1e6 s or more)
            // are left out of the sum.
            const double seconds = LeadingNumber(line.substr(8));
            if (seconds > 0 && seconds < 1e6) {
                sum += seconds;
            }
        } else if (line == "#EXT-X-ENDLIST") {
            hls.ended = true;
        } else if (line.front() != '#' && pendingVariant) {
            pendingVariant = false;
            // The first variant is taken unconditionally; after that, hls.facts holds the current
            // best for the comparison.
            if (hls.bestVariant.empty() || Better(variant, hls.facts)) {
                hls.facts = variant;
                hls.bestVariant = std::string(line);
            }
        }
    }
    // A master playlist reports the chosen variant's facts with no duration; only a media playlist
    // reports the summed seconds.
    if (!hls.master) {
        hls.facts.read = true;
        hls.facts.seconds = sum;
    }
    return hls;
}

// "PT1H2M3.5S" gives 3600 + 120 + 3.5 = 3723.5. An 'M' before 'T' counts as a 30-day month and 'Y'
// as 365 days. Any malformed text gives 0: a missing 'P', a sign, a week unit or an unknown unit.
double IsoDurationSeconds(std::string_view text) {
    text = base::Trim(text);
    if (!text.starts_with('P')) {
        return 0;
    }
    double seconds = 0;
    bool time = false;
    std::size_t i = 1;
    while (i < text.size()) {
        if (text[i] == 'T') {
            time = true;
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && (base::IsAsciiDigit(text[j]) || text[j] == '.')) {
            ++j;
        }
        // When j equals the size, a number has no unit letter after it, so the text is rejected.
        if (j == i || j == text.size()) {
            return 0;
        }
        const double value = LeadingNumber(text.substr(i, j - i));
        if (value < 0) {
            return 0;
        }
        switch (text[j]) {
        case 'D':
            seconds += value * 86400;
            break;
        case 'H':
            seconds += value * 3600;
            break;
        case 'M':
            seconds += time ? value * 60 : value * 30 * 86400;
            break;
        case 'S':
            seconds += value;
            break;
        case 'Y':
            seconds += value * 365 * 86400;
            break;
        default:
            return 0;
        }
        i = j + 1;
    }
    // A long digit run can overflow to infinity, and that also gives 0.
    return std::isfinite(seconds) ? seconds : 0;
}

namespace {

// Calls f(name, value) for each attribute of the start tag whose text (after '<' and the name)
// is `attributes`.
template <typename F> void ForEachXmlAttribute(std::string_view attributes, F f) {
    // Only quoted values are reported. The name is the last whitespace-separated word before '=',
    // so ` width="1280" height="720"` yields width, then height.
    std::size_t i = 0;
    while (i < attributes.size()) {
        const std::size_t equals = attributes.find('=', i);
        if (equals == std::string_view::npos || equals + 1 >= attributes.size()) {
            return;
        }
        const char quote = attributes[equals + 1];
        if (quote != '"' && quote != '\'') {
            // An unquoted value is skipped by resuming just after its '='.
            i = equals + 1;
            continue;
        }
        const std::size_t close = attributes.find(quote, equals + 2);
        if (close == std::string_view::npos) {
            return;
        }
        std::string_view name = base::Trim(attributes.substr(i, equals - i));
        const std::size_t space = name.find_last_of(" \t\r\n");
        if (space != std::string_view::npos) {
            name = name.substr(space + 1);
        }
        f(name, attributes.substr(equals + 2, close - equals - 2));
        i = close + 1;
    }
}

} // namespace

MediaFacts ReadMpdFacts(std::string_view text) {
    MediaFacts best;
    bool audioSet = false; // inside an AdaptationSet of sound
    std::size_t at = 0;
    // A '>' inside an attribute value or a comment ends the tag early; the scan is deliberately
    // shallow.
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::size_t close = text.find('>', at);
        if (close == std::string_view::npos) {
            break;
        }
        std::string_view tag = text.substr(at + 1, close - at - 1);
        at = close + 1;
        const bool endTag = tag.starts_with('/');
        const std::size_t nameEnd = std::min(tag.find_first_of(" \t\r\n/"), tag.size());
        std::string_view name = tag.substr(endTag ? 1 : 0, nameEnd - (endTag ? 1 : 0));
        // A namespace prefix is dropped so "mpd:Representation" matches too.
        if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
            name = name.substr(colon + 1);
        }
        const std::string_view attributes = tag.substr(nameEnd);
        // Both the start and the end of an AdaptationSet reset the audio flag, so it never leaks
        // into the next set.
        if (name == "AdaptationSet") {
            audioSet = false;
            if (endTag) {
                continue;
            }
        }
        if (endTag) {
            continue;
        }
        if (name == "MPD") {
            ForEachXmlAttribute(attributes, [&](std::string_view key, std::string_view value) {
                if (key == "mediaPresentationDuration") {
                    best.seconds = IsoDurationSeconds(value);
                }
            });
            best.read = true;
        } else if (name == "AdaptationSet" || name == "Representation") {
            MediaFacts one;
            // A Representation is audio when its set is, or when its own mimeType or contentType
            // starts with "audio".
            bool audio = name == "Representation" && audioSet;
            ForEachXmlAttribute(attributes, [&](std::string_view key, std::string_view value) {
                if (key == "width") {
                    one.width = Dimension(value);
                } else if (key == "height") {
                    one.height = Dimension(value);
                } else if (key == "bandwidth") {
                    one.bitrate = LeadingInteger(value);
                } else if ((key == "mimeType" || key == "contentType") && value.starts_with("audio")) {
                    audio = true;
                }
            });
            // An AdaptationSet's own width, height and bandwidth are only read to set audioSet;
            // they are never compared.
            if (name == "AdaptationSet") {
                audioSet = audio;
                continue;
            }
            if (audio) {
                best.audio = true;
                continue;
            }
            one.video = true;
            best.video = true;
            if (Better(one, best)) {
                // Only the picture fields are copied, so the duration and read flag from the MPD
                // element survive.
                best.width = one.width;
                best.height = one.height;
                best.bitrate = one.bitrate;
            }
        }
    }
    return best;
}

} // namespace page
