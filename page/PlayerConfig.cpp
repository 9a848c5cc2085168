#include "page/PlayerConfig.h"

#include "base/Ascii.h"
#include "base/Number.h"
#include "base/Percent.h"
#include "base/Utf8.h"
#include "page/NameWords.h"
#include "page/Uri.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

namespace page {

namespace {

using base::IsAsciiAlnum;
using base::IsAsciiAlpha;
using base::IsAsciiDigit;
using base::IsAsciiWhitespace;
using base::LowerAscii;

constexpr std::size_t kMaxDepth = 64;                 // containers deeper than this are skipped
constexpr std::size_t kMaxScalars = 48;               // scalar members kept per container
constexpr std::size_t kMaxAddressLength = 4096;       // longer strings are never addresses
constexpr std::size_t kMaxHintLength = 64;            // labels and types kept
constexpr std::size_t kMaxDecoded = 16 * 1024 * 1024; // decoded JSON.parse/atob arguments
constexpr int kMaxLevel = 3; // nested readings: a literal's skipped function bodies, JSON in strings
constexpr int kMaxBindingDepth = 8;
constexpr std::size_t kMaxBindings = 4096;

// --- words of keys and class names ---------------------------------------------------------

constexpr std::array<std::string_view, 14> kPreviewWords{
    "preview", "previews", "thumb",  "thumbs",     "thumbnail", "thumbnails", "teaser",
    "teasers", "hover",    "sprite", "storyboard", "gif",       "animated",   "snippet"};
constexpr std::array<std::string_view, 13> kAdvertWords{
    "ad",      "ads",      "advert", "adverts", "advertising", "advertisement", "preroll",
    "midroll", "postroll", "vast",   "vmap",    "sponsor",     "sponsored"};
constexpr std::array<std::string_view, 15> kRelatedWords{
    "related", "recommend", "recommended", "recommendation", "recommendations",
    "suggest", "suggested", "suggestion",  "suggestions",    "similar",
    "next",    "upnext",    "more",        "trending",       "popular"};
// Members whose addresses are never the video (unless they name a media file).
constexpr std::array<std::string_view, 26> kNotMediaWords{
    "poster",   "image",     "images",    "img",   "cover", "avatar", "logo",     "icon",      "link",
    "href",     "permalink", "canonical", "share", "page",  "author", "subtitle", "subtitles", "caption",
    "captions", "track",     "tracks",    "vtt",   "lyric", "lyrics", "api",      "callback"};
constexpr std::array<std::string_view, 3> kEmbedWords{"embed", "iframe", "embedurl"};
// Member names that make an address without a media extension a candidate on their own.
constexpr std::array<std::string_view, 22> kStrongMediaWords{
    "video", "media", "stream", "streams", "hls",      "dash",     "m3u8",     "mpd",
    "mp4",   "flv",   "webm",   "play",    "playback", "playurl",  "manifest", "progressive",
    "audio", "mp3",   "m4a",    "content", "download", "rendition"};
// Member names that are addresses in general; they count inside a media context only.
constexpr std::array<std::string_view, 8> kGenericAddressWords{"url",  "src",    "file",     "uri",
                                                               "path", "source", "location", "address"};
// Container names that make a media context.
constexpr std::array<std::string_view, 30> kMediaContextWords{
    "video",     "videos",     "media", "source", "sources", "stream",    "streams",    "playlist",
    "player",    "hls",        "dash",  "mp4",    "quality", "qualities", "format",     "formats",
    "rendition", "renditions", "level", "levels", "variant", "variants",  "definition", "definitions",
    "bitrates",  "clip",       "file",  "files",  "audio",   "encodings"};
// Array names whose items are qualities of one video rather than several videos.
constexpr std::array<std::string_view, 20> kQualityListWords{
    "sources",   "source",      "qualities",  "quality",  "streams",     "stream",   "formats",
    "format",    "renditions",  "levels",     "variants", "definitions", "bitrates", "files",
    "encodings", "resolutions", "transcodes", "urls",     "hls",         "mp4"};

// Member names whose values are names and texts ("fileName": "VID_0001.mp4"), never addresses.
constexpr std::array<std::string_view, 9> kNameWords{"name", "filename", "title", "label",      "caption",
                                                     "alt",  "text",     "desc",  "description"};

struct KeyFlags {
    bool name = false;
    bool preview = false;
    bool advert = false;
    bool related = false;
    bool notMedia = false;
    bool embed = false;
    bool strongMedia = false;
    bool generic = false;
    bool mediaContext = false;
    bool qualityList = false;
};

KeyFlags FlagsOfKey(std::string_view key) {
    KeyFlags flags;
    std::string joined;
    ForEachWord(key, [&](std::string_view word) {
        joined += word;
        flags.name = flags.name || OneOf(word, kNameWords);
        flags.preview = flags.preview || OneOf(word, kPreviewWords);
        flags.advert = flags.advert || OneOf(word, kAdvertWords);
        flags.related = flags.related || OneOf(word, kRelatedWords);
        flags.notMedia = flags.notMedia || OneOf(word, kNotMediaWords);
        flags.embed = flags.embed || OneOf(word, kEmbedWords);
        flags.strongMedia = flags.strongMedia || OneOf(word, kStrongMediaWords);
        flags.generic = flags.generic || OneOf(word, kGenericAddressWords);
        flags.mediaContext = flags.mediaContext || OneOf(word, kMediaContextWords);
        flags.qualityList = flags.qualityList || OneOf(word, kQualityListWords);
    });
    // "contentUrl" of a page object and "downloadUrl" are addresses of the thing itself.
    if (joined == "itemlistelement") {
        flags.related = true;
    }
    return flags;
}

std::string NormalisedKey(std::string_view key) {
    std::string out;
    for (const char c : key.substr(0, 64)) {
        if (IsAsciiAlnum(c)) {
            out += LowerAscii(c);
        }
    }
    return out;
}

// --- numbers and quality labels --------------------------------------------------------------

std::optional<double> LeadingNumber(std::string_view text) {
    text = base::Trim(text, base::kAsciiWhitespace);
    std::size_t end = 0;
    while (end < text.size() && end < 24 && (IsAsciiDigit(text[end]) || text[end] == '.')) {
        ++end;
    }
    if (end == 0) {
        return std::nullopt;
    }
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + end, value);
    if (result.ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// "25.6 MB", "1048576", "3 GB" -> bytes.
std::int64_t SizeFromText(std::string_view text) {
    const auto number = LeadingNumber(text);
    if (!number || *number < 0 || *number > 1e15) {
        return 0;
    }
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
    const std::string lower = base::ToLowerAscii(text.substr(0, 32));
    double value = *number;
    if (lower.find('m') != std::string::npos) {
        value *= 1000000; // "1.5 Mbps"
    } else if (kilo || lower.find('k') != std::string::npos || value < 100000) {
        value *= 1000; // "2500 kbps", or a bare number too small to be bit/s
    }
    return static_cast<std::int64_t>(value);
}

bool PlausibleHeight(long value) {
    return value >= 100 && value <= 4320;
}

} // namespace

int HeightFromLabel(std::string_view label) {
    label = label.substr(0, 128);
    const std::string lower = base::ToLowerAscii(label);
    // "1080p", "720P60", "1080i", "1280x720", "1280×720" ("×" is \xC3\x97)
    for (std::size_t i = 0; i < lower.size(); ++i) {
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
        const long value = base::ParseInteger<long>(std::string_view(lower).substr(i, end - i)).value_or(0);
        std::string_view after = std::string_view(lower).substr(end);
        if (after.starts_with("x") || after.starts_with("*") || after.starts_with("\xC3\x97")) {
            after.remove_prefix(after.starts_with("\xC3\x97") ? 2 : 1);
            std::size_t digits = 0;
            while (digits < after.size() && IsAsciiDigit(after[digits])) {
                ++digits;
            }
            if (digits >= 3 && digits <= 4) {
                const long height = base::ParseInteger<long>(after.substr(0, digits)).value_or(0);
                if (PlausibleHeight(height)) {
                    return static_cast<int>(height);
                }
            }
            continue;
        }
        const bool suffixed = after.starts_with("p") || after.starts_with("i");
        // A bare number ("res": "720") counts only as a usual picture height: "2024" is a year.
        static constexpr std::array<long, 17> kUsual{144, 180, 240,  270,  288,  360,  480,  540, 576,
                                                     720, 900, 1080, 1200, 1440, 2160, 2880, 4320};
        const bool alone = lower.find_first_not_of("0123456789 ") == std::string::npos &&
                           std::find(kUsual.begin(), kUsual.end(), value) != kUsual.end();
        if ((suffixed && PlausibleHeight(value)) || alone) {
            return static_cast<int>(value);
        }
    }
    // Words, the Chinese quality names first (longest first: "超高清" holds "高清").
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
    for (const auto& [name, height] : kChinese) {
        if (lower.find(name) != std::string::npos) {
            return height;
        }
    }
    int best = 0;
    ForEachWord(lower, [&](std::string_view word) {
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
        for (const auto& [name, height] : kWords) {
            if (word == name) {
                best = std::max(best, height);
            }
        }
    });
    // "4k" splits into "4" and "k" above.
    if (best == 0) {
        for (const auto& [name, height] :
             {std::pair{std::string_view("8k"), 4320}, std::pair{std::string_view("4k"), 2160},
              std::pair{std::string_view("2k"), 1440}}) {
            const auto at = lower.find(name);
            if (at != std::string::npos && (at == 0 || !IsAsciiAlnum(lower[at - 1])) &&
                (at + 2 == lower.size() || !IsAsciiAlnum(lower[at + 2]))) {
                return height;
            }
        }
    }
    return best;
}

int HeightFromAddress(std::string_view address) {
    std::string path = SplitUri(address).path;
    const auto last = path.rfind('/');
    const auto previous =
        last == std::string::npos || last == 0 ? std::string::npos : path.rfind('/', last - 1);
    const std::string_view tail =
        std::string_view(path).substr(previous == std::string::npos ? 0 : previous + 1).substr(0, 256);
    int found = 0;
    // "1080p" anywhere, or a common height standing alone between delimiters ("_720.", "/480/").
    for (std::size_t i = 0; i < tail.size(); ++i) {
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
        const bool suffixed = end < tail.size() && (tail[end] == 'p' || tail[end] == 'P') &&
                              (end + 1 == tail.size() || !IsAsciiAlnum(tail[end + 1]));
        static constexpr std::array<int, 9> kCommon{240, 360, 480, 540, 720, 1080, 1440, 2160, 4320};
        const bool alone = (end == tail.size() || !IsAsciiAlnum(tail[end])) &&
                           std::find(kCommon.begin(), kCommon.end(), value) != kCommon.end();
        if ((suffixed && PlausibleHeight(value)) || alone) {
            found = std::max(found, value);
        }
    }
    return found;
}

bool LooksLikeAddress(std::string_view text) {
    if (text.empty() || text.size() > kMaxAddressLength) {
        return false;
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '<' || c == '>' || c == '"' || c == '\'' || c == '`' ||
            c == '{' || c == '}' || c == '\\') {
            return false;
        }
    }
    if (base::StartsWithIgnoreCase(text, "http://") || base::StartsWithIgnoreCase(text, "https://")) {
        return text.size() > (text[4] == ':' ? 7u : 8u);
    }
    if (text.starts_with("//")) {
        return text.size() > 2 && IsAsciiAlnum(text[2]);
    }
    if (text.starts_with("./") || text.starts_with("../")) {
        return true;
    }
    // Another scheme ("javascript:", "data:", "blob:", "mailto:") before any path.
    const auto colon = text.find(':');
    if (colon != std::string_view::npos && colon < text.find_first_of("/?#")) {
        return false;
    }
    if (text.starts_with("/")) {
        return text.size() > 1;
    }
    return IsPlayable(FormatOfExtension(PathExtension(text)));
}

std::string UnescapeScriptString(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    const auto readHex = [&](std::size_t pos, std::size_t digits) -> long {
        if (pos + digits > body.size()) {
            return -1;
        }
        long value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const int digit = base::HexValue(body[pos + i]);
            if (digit < 0) {
                return -1;
            }
            value = value * 16 + digit;
        }
        return value;
    };
    const auto appendUtf8 = [&](std::uint32_t cp) {
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = 0xFFFD;
        }
        base::AppendUtf8(out, cp);
    };

    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c != '\\' || i + 1 == body.size()) {
            out += c;
            continue;
        }
        const char e = body[++i];
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'v':
            out += '\v';
            break;
        case '0':
            out += '\0';
            break;
        case 'x': {
            const long value = readHex(i + 1, 2);
            if (value < 0) {
                out += 'x';
            } else {
                appendUtf8(static_cast<std::uint32_t>(value));
                i += 2;
            }
            break;
        }
        case 'u': {
            if (i + 1 < body.size() && body[i + 1] == '{') {
                const auto close = body.find('}', i + 2);
                const std::size_t digits = close == std::string_view::npos ? 0 : close - i - 2;
                const long value = digits > 0 && digits <= 6 ? readHex(i + 2, digits) : -1;
                if (value < 0) {
                    out += 'u';
                } else {
                    appendUtf8(static_cast<std::uint32_t>(value));
                    i = close;
                }
                break;
            }
            long value = readHex(i + 1, 4);
            if (value < 0) {
                out += 'u';
                break;
            }
            i += 4;
            // A surrogate pair written as two escapes.
            if (value >= 0xD800 && value <= 0xDBFF && i + 2 < body.size() && body[i + 1] == '\\' &&
                body[i + 2] == 'u') {
                const long low = readHex(i + 3, 4);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
            }
            appendUtf8(static_cast<std::uint32_t>(value));
            break;
        }
        case '\r':
        case '\n':
            break; // a line continuation
        default:
            out += e; // \/ \" \' \\ and every other escaped character stand for themselves
            break;
        }
    }
    return out;
}

namespace {

// --- the walker: looks at every object and array of a configuration ------------------------

enum class WalkMode {
    Config, // any configuration: players, state blobs (and schema.org objects within)
    JsonLd, // schema.org JSON-LD only
};

struct Scalar {
    std::string key;
    std::string value;
    bool isString = true;
};

struct Frame {
    bool isArray = false;
    std::string key; // the member this container is the value of (arrays pass theirs to items)
    std::vector<Scalar> scalars;
    std::size_t entriesStart = 0;
    int childrenWithEntries = 0;
    bool preview = false;
    bool advert = false;
    bool related = false;
    bool media = false;
    bool qualityList = false;
};

bool IsMediaObjectType(std::string_view type) {
    // "VideoObject", "schema:VideoObject", "https://schema.org/VideoObject"
    const auto cut = type.find_last_of("/:#");
    const std::string_view name = cut == std::string_view::npos ? type : type.substr(cut + 1);
    return name == "VideoObject" || name == "AudioObject" || name == "MediaObject";
}

class Walker {
public:
    Walker(ConfigFindings& out, WalkMode mode) : m_out(out), m_mode(mode) {}
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    ~Walker() { Finish(); }

    void Begin(bool isArray) {
        if (m_skipDepth > 0 || m_frames.size() >= kMaxDepth) {
            ++m_skipDepth;
            return;
        }
        Frame frame;
        frame.isArray = isArray;
        frame.entriesStart = m_out.entries.size();
        if (!m_frames.empty()) {
            const Frame& parent = m_frames.back();
            frame.key = parent.isArray ? parent.key : m_pendingKey;
            frame.preview = parent.preview;
            frame.advert = parent.advert;
            frame.related = parent.related;
            frame.media = parent.media;
        }
        if (m_frames.empty() || !m_frames.back().isArray) {
            const KeyFlags flags = FlagsOfKey(frame.key);
            frame.preview = frame.preview || flags.preview;
            frame.advert = frame.advert || flags.advert;
            frame.related = frame.related || flags.related;
            frame.media = frame.media || flags.mediaContext;
            frame.qualityList = isArray && flags.qualityList;
        }
        m_pendingKey.clear();
        m_frames.push_back(std::move(frame));
    }

    void End() {
        if (m_skipDepth > 0) {
            --m_skipDepth;
            return;
        }
        if (m_frames.empty()) {
            return;
        }
        Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        Close(frame);
    }

    void Key(std::string_view key) { m_pendingKey.assign(key.substr(0, 64)); }

    void Value(std::string_view value, bool isString) {
        if (m_skipDepth > 0 || m_frames.empty()) {
            m_pendingKey.clear();
            return;
        }
        Frame& frame = m_frames.back();
        if (frame.scalars.size() < kMaxScalars && value.size() <= kMaxAddressLength) {
            frame.scalars.push_back(
                Scalar{frame.isArray ? frame.key : m_pendingKey, std::string(value), isString});
        }
        m_pendingKey.clear();
    }

    // Closes what is still open (a literal cut short).
    void Finish() {
        while (!m_frames.empty() || m_skipDepth > 0) {
            End();
        }
    }

private:
    void Close(Frame& frame) {
        if (frame.isArray) {
            CloseArray(frame);
        } else {
            CloseObject(frame);
        }
        const bool produced = m_out.entries.size() > frame.entriesStart;
        if (frame.isArray && frame.childrenWithEntries >= 3 && !frame.qualityList &&
            !LooksLikeQualities(frame)) {
            for (std::size_t i = frame.entriesStart; i < m_out.entries.size(); ++i) {
                m_out.entries[i].inList = true;
            }
        }
        if (produced && !m_frames.empty()) {
            ++m_frames.back().childrenWithEntries;
        }
    }

    // Items that carry different quality hints are the qualities of one video.
    bool LooksLikeQualities(const Frame& frame) const {
        int first = 0;
        for (std::size_t i = frame.entriesStart; i < m_out.entries.size(); ++i) {
            const int height = m_out.entries[i].hints.height;
            if (height > 0 && first > 0 && height != first) {
                return true;
            }
            if (height > 0 && first == 0) {
                first = height;
            }
        }
        return false;
    }

    void CloseArray(Frame& frame) {
        std::vector<const Scalar*> addresses;
        for (const Scalar& s : frame.scalars) {
            if (s.isString && LooksLikeAddress(s.value)) {
                addresses.push_back(&s);
            }
        }
        const bool parentIsObject = !m_frames.empty() && !m_frames.back().isArray;
        if (addresses.size() == 1 && frame.scalars.size() > 1 && m_mode == WalkMode::Config) {
            // A tuple such as ["/v/a.mp4", "video/mp4", "高清", 0]: the other items describe it.
            MediaHints hints;
            for (const Scalar& s : frame.scalars) {
                if (&s == addresses.front() || !s.isString || s.value.size() > kMaxHintLength) {
                    continue;
                }
                const MediaFormat format = FormatOfDeclaredType(s.value);
                if (hints.declaredType.empty() &&
                    (IsPlayable(format) || s.value.find('/') != std::string::npos)) {
                    hints.declaredType = s.value;
                } else if (const int height = HeightFromLabel(s.value); height > 0 && hints.height == 0) {
                    hints.height = height;
                    hints.label = s.value;
                }
            }
            Consider(frame, frame.key, addresses.front()->value, hints);
            return;
        }
        if (parentIsObject) {
            // ["a.mp4", "b.mp4"] or "@type": [...]: members of the object that holds the array.
            Frame& parent = m_frames.back();
            for (Scalar& s : frame.scalars) {
                if (parent.scalars.size() < kMaxScalars) {
                    parent.scalars.push_back(std::move(s));
                }
            }
            return;
        }
        if (m_mode == WalkMode::Config) {
            for (const Scalar* s : addresses) {
                Consider(frame, frame.key, s->value, MediaHints{});
            }
        }
    }

    void CloseObject(Frame& frame) {
        bool mediaObject = false;
        std::string id;
        for (const Scalar& s : frame.scalars) {
            if (s.key == "@type" && IsMediaObjectType(s.value)) {
                mediaObject = true;
            } else if (s.key == "@id" && s.isString) {
                id = s.value;
            }
        }
        const MediaHints hints = HintsOf(frame);
        if (mediaObject) {
            for (const Scalar& s : frame.scalars) {
                if (!s.isString || !LooksLikeAddress(s.value)) {
                    continue;
                }
                if (s.key == "contentUrl") {
                    const MediaFormat format = FormatFor(s.value, hints);
                    if (format != MediaFormat::NotMedia) { // a page given as contentUrl is no media
                        AddEntry(frame, s.key, s.value, hints, format, true);
                    }
                } else if (s.key == "embedUrl" && m_out.hops.size() < ConfigFindings::kMaxHops) {
                    m_out.hops.push_back(ConfigHop{s.value, true});
                }
            }
        } else if (m_mode == WalkMode::Config) {
            for (const Scalar& s : frame.scalars) {
                if (s.isString && LooksLikeAddress(s.value)) {
                    Consider(frame, s.key, s.value, hints);
                }
            }
        }
        // {"contentUrl": {"@id": "..."}}: the address stands for the member that holds it.
        if (!id.empty() && !m_frames.empty() && (frame.key == "contentUrl" || frame.key == "embedUrl") &&
            m_frames.back().scalars.size() < kMaxScalars) {
            m_frames.back().scalars.push_back(Scalar{frame.key, id, true});
        }
    }

    static MediaHints HintsOf(const Frame& frame) {
        MediaHints hints;
        int width = 0;
        for (const Scalar& s : frame.scalars) {
            const std::string key = NormalisedKey(s.key);
            const std::string_view value = s.value;
            if (key == "type" || key == "mimetype" || key == "mime" || key == "format" ||
                key == "contenttype" || key == "encodingformat" || key == "container" || key == "ext" ||
                key == "extension" || key == "filetype" || key == "videotype" || key == "streamtype") {
                if (hints.declaredType.empty() && s.isString && value.size() <= kMaxHintLength) {
                    hints.declaredType = std::string(value);
                }
            } else if (key == "label" || key == "quality" || key == "qualitylabel" || key == "res" ||
                       key == "resolution" || key == "definition" || key == "name" || key == "title" ||
                       key == "desc" || key == "text" || key == "tag" || key == "formatnote" ||
                       key == "qualityname" || key == "displayname" || key == "profile") {
                if (value.size() > kMaxHintLength) {
                    continue;
                }
                const int height = HeightFromLabel(value);
                if (height > 0 && hints.height == 0) {
                    hints.height = height;
                    hints.label = std::string(value);
                } else if (hints.label.empty() && (key == "label" || key == "quality")) {
                    hints.label = std::string(value);
                }
            } else if (value.find('%') != std::string_view::npos) {
                continue; // "width": "100%" is the player's layout
            } else if (key == "height" || key == "h" || key == "frameheight" || key == "videoheight") {
                const auto number = LeadingNumber(value);
                if (number && PlausibleHeight(static_cast<long>(*number))) {
                    hints.height = static_cast<int>(*number);
                }
            } else if (key == "width" || key == "w" || key == "framewidth" || key == "videowidth") {
                const auto number = LeadingNumber(value);
                if (number && *number >= 100 && *number <= 7680) {
                    width = static_cast<int>(*number);
                }
            } else if (key == "size") {
                // Players use "size" for the height of a source (720), files for bytes.
                const auto number = LeadingNumber(value);
                if (number && *number <= 4320 && !s.isString) {
                    if (PlausibleHeight(static_cast<long>(*number)) && hints.height == 0) {
                        hints.height = static_cast<int>(*number);
                    }
                } else {
                    hints.size = SizeFromText(value);
                }
            } else if (key == "filesize" || key == "contentsize" || key == "bytes" ||
                       key == "filesizebytes") {
                hints.size = SizeFromText(value);
            } else if (key == "bitrate" || key == "bandwidth" || key == "br" || key == "vbr" ||
                       key == "averagebitrate" || key == "avgbitrate" || key == "maxbitrate" ||
                       key == "kbps") {
                hints.bitrate = BitrateFromText(value, key == "kbps");
            }
        }
        if (hints.height == 0 && width > 0) {
            hints.height = width * 9 / 16;
        }
        return hints;
    }

    static MediaFormat FormatFor(std::string_view address, const MediaHints& hints) {
        const MediaFormat byExtension = FormatOfExtension(PathExtension(address));
        const MediaFormat byType = FormatOfDeclaredType(hints.declaredType);
        const bool genericType = base::EqualsIgnoreCase(hints.declaredType, "video") ||
                                 base::EqualsIgnoreCase(hints.declaredType, "audio");
        if (IsPlayable(byExtension) && (byType == MediaFormat::Unknown || genericType)) {
            return byExtension;
        }
        if (byType != MediaFormat::Unknown) {
            return byType;
        }
        return byExtension;
    }

    void Consider(const Frame& frame, const std::string& key, const std::string& address,
                  const MediaHints& hints) {
        const KeyFlags flags = FlagsOfKey(key);
        const MediaFormat byExtension = FormatOfExtension(PathExtension(address));
        const MediaFormat format = FormatFor(address, hints);
        if (flags.name || (flags.notMedia && !IsPlayable(byExtension))) {
            return;
        }
        if (format == MediaFormat::NotMedia) {
            // A player plugin's page source ({type: "video/youtube", src: ...}) or an embed page.
            if ((flags.embed || !hints.declaredType.empty()) && !flags.notMedia &&
                m_out.hops.size() < ConfigFindings::kMaxHops && byExtension != MediaFormat::NotMedia) {
                m_out.hops.push_back(ConfigHop{address, false});
            }
            return;
        }
        if (flags.embed && !IsPlayable(byExtension)) {
            if (m_out.hops.size() < ConfigFindings::kMaxHops) {
                m_out.hops.push_back(ConfigHop{address, false});
            }
            return;
        }
        if (!IsPlayable(format) && !(flags.strongMedia || (flags.generic && frame.media) ||
                                     (flags.generic && !hints.declaredType.empty()))) {
            return;
        }
        AddEntry(frame, key, address, hints, format, false, &flags);
    }

    void AddEntry(const Frame& frame, const std::string& key, const std::string& address, MediaHints hints,
                  MediaFormat format, bool jsonLd, const KeyFlags* flags = nullptr) {
        if (m_out.entries.size() >= ConfigFindings::kMaxEntries) {
            return;
        }
        ConfigEntry entry;
        entry.address = address;
        entry.key = key;
        if (hints.height == 0) {
            if (const int height = HeightFromLabel(key); height > 0) {
                hints.height = height;
                hints.label = key;
            }
        }
        entry.hints = std::move(hints);
        entry.format = format;
        entry.preview = frame.preview || (flags != nullptr && flags->preview);
        entry.advert = frame.advert || (flags != nullptr && flags->advert);
        entry.related = frame.related || (flags != nullptr && flags->related);
        entry.jsonLdMedia = jsonLd;
        entry.order = m_out.nextOrder++;
        m_out.entries.push_back(std::move(entry));
    }

    ConfigFindings& m_out;
    WalkMode m_mode;
    std::vector<Frame> m_frames;
    std::string m_pendingKey;
    std::size_t m_skipDepth = 0;
};

void ReadDecodedText(std::string_view value, ConfigFindings& out, int level);

constexpr std::size_t kMaxEmbedded = 64; // strings holding configurations, per literal or JSON text

// Whether a string value may hold a configuration of its own: JSON, URL-encoded JSON, or data
// with objects inside ("3:[...]").
bool MayHoldConfig(std::string_view value) {
    const std::string_view trimmed = base::Trim(value, base::kAsciiWhitespace);
    return trimmed.size() >= 8 &&
           (trimmed.find_first_of("{[") != std::string_view::npos ||
            base::StartsWithIgnoreCase(trimmed, "%7B") || base::StartsWithIgnoreCase(trimmed, "%5B"));
}

// --- strict JSON through nlohmann's SAX parser -----------------------------------------------

class JsonEvents : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit JsonEvents(Walker& walker) : m_walker(walker) {}
    bool null() override {
        m_walker.Value("null", false);
        return true;
    }
    bool boolean(bool value) override {
        m_walker.Value(value ? "true" : "false", false);
        return true;
    }
    bool number_integer(number_integer_t value) override {
        m_walker.Value(std::to_string(value), false);
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override {
        m_walker.Value(std::to_string(value), false);
        return true;
    }
    bool number_float(number_float_t, const string_t& text) override {
        m_walker.Value(text, false);
        return true;
    }
    bool string(string_t& value) override {
        m_walker.Value(value, true);
        if (m_embedded.size() < kMaxEmbedded && MayHoldConfig(value)) {
            m_embedded.push_back(std::move(value));
        }
        return true;
    }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        m_walker.Begin(false);
        return true;
    }
    bool key(string_t& key) override {
        m_walker.Key(key);
        return true;
    }
    bool end_object() override {
        m_walker.End();
        return true;
    }
    bool start_array(std::size_t) override {
        m_walker.Begin(true);
        return true;
    }
    bool end_array() override {
        m_walker.End();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    // String values that may hold configurations.
    std::vector<std::string> TakeEmbedded() { return std::move(m_embedded); }

private:
    Walker& m_walker;
    std::vector<std::string> m_embedded;
};

// --- JavaScript lexing helpers ---------------------------------------------------------------

bool IsIdentifierStart(char c) {
    return IsAsciiAlpha(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsIdentifierPart(char c) {
    return IsIdentifierStart(c) || IsAsciiDigit(c);
}

std::size_t SkipSpaceAndComments(std::string_view s, std::size_t pos) {
    while (pos < s.size()) {
        const char c = s[pos];
        if (IsAsciiWhitespace(c) || c == '\v') {
            ++pos;
        } else if (c == '/' && pos + 1 < s.size() && s[pos + 1] == '/') {
            const auto end = s.find('\n', pos);
            pos = end == std::string_view::npos ? s.size() : end;
        } else if (c == '/' && pos + 1 < s.size() && s[pos + 1] == '*') {
            const auto end = s.find("*/", pos + 2);
            pos = end == std::string_view::npos ? s.size() : end + 2;
        } else if (s.substr(pos).starts_with("<!--")) {
            const auto end = s.find('\n', pos);
            pos = end == std::string_view::npos ? s.size() : end;
        } else {
            break;
        }
    }
    return pos;
}

std::size_t SkipBalanced(std::string_view s, std::size_t pos, int level);

// Reads a string literal starting at `pos` (a quote). Returns the position after the closing
// quote, or npos when it does not close (a stray quote). A template literal with ${...}
// substitutions reads, but `hasSubstitution` is set: its text is not a constant.
std::size_t ReadStringLiteral(std::string_view s, std::size_t pos, std::string_view& body,
                              bool& hasSubstitution, int level = 0) {
    const char quote = s[pos];
    hasSubstitution = false;
    std::size_t i = pos + 1;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == quote) {
            body = s.substr(pos + 1, i - pos - 1);
            return i + 1;
        }
        if (quote != '`' && (c == '\n' || c == '\r')) {
            return std::string_view::npos;
        }
        if (quote == '`' && c == '$' && i + 1 < s.size() && s[i + 1] == '{') {
            hasSubstitution = true;
            if (level >= 16) {
                return std::string_view::npos;
            }
            i = SkipBalanced(s, i + 1, level + 1);
            continue;
        }
        ++i;
    }
    return std::string_view::npos;
}

// Whether a '/' after this significant character starts a regular expression literal.
bool RegexAllowedAfter(char previous, std::string_view previousWord) {
    if (previous == 0) {
        return true;
    }
    if (previous == 'a') { // after an identifier: only keywords that take an expression
        return previousWord == "return" || previousWord == "typeof" || previousWord == "case" ||
               previousWord == "in" || previousWord == "of" || previousWord == "void" ||
               previousWord == "delete";
    }
    return std::string_view("(,=:[!&|?{};+-*%<>~^").find(previous) != std::string_view::npos;
}

std::size_t SkipRegex(std::string_view s, std::size_t pos) {
    bool inClass = false;
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\') {
            ++i;
        } else if (c == '\n' || c == '\r') {
            return pos + 1; // not a regular expression after all
        } else if (c == '[') {
            inClass = true;
        } else if (c == ']') {
            inClass = false;
        } else if (c == '/' && !inClass) {
            ++i;
            while (i < s.size() && IsAsciiAlpha(s[i])) {
                ++i;
            }
            return i;
        }
    }
    return pos + 1;
}

// Skips the bracketed group opening at `pos` ('{', '[' or '('); returns the position after its
// close, or the end of the text.
std::size_t SkipBalanced(std::string_view s, std::size_t pos, int level) {
    std::vector<char> closers;
    char previous = 0;
    std::string_view word;
    std::size_t i = pos;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '{' || c == '[' || c == '(') {
            closers.push_back(c == '{' ? '}' : c == '[' ? ']' : ')');
            previous = c;
            ++i;
        } else if (c == '}' || c == ']' || c == ')') {
            if (!closers.empty()) {
                closers.pop_back();
            }
            ++i;
            previous = c;
            if (closers.empty()) {
                return i;
            }
        } else if (c == '"' || c == '\'' || c == '`') {
            std::string_view body;
            bool substitution = false;
            const std::size_t end = ReadStringLiteral(s, i, body, substitution, level);
            i = end == std::string_view::npos ? i + 1 : end;
            previous = '"';
        } else if (c == '/' && i + 1 < s.size() && (s[i + 1] == '/' || s[i + 1] == '*')) {
            i = SkipSpaceAndComments(s, i);
        } else if (c == '/' && RegexAllowedAfter(previous, word)) {
            i = SkipRegex(s, i);
            previous = 'a';
            word = {};
        } else if (IsIdentifierStart(c)) {
            const std::size_t start = i;
            while (i < s.size() && IsIdentifierPart(s[i])) {
                ++i;
            }
            word = s.substr(start, i - start);
            previous = 'a';
        } else {
            if (!IsAsciiWhitespace(c)) {
                previous = c;
            }
            ++i;
        }
    }
    return s.size();
}

// Skips an expression up to (not including) a ',' or a closing bracket at its own level, or a
// ';'. Returns that position (or the end).
std::size_t SkipExpression(std::string_view s, std::size_t pos) {
    char previous = '=';
    std::string_view word;
    std::size_t i = pos;
    while (i < s.size()) {
        const char c = s[i];
        if (c == ',' || c == '}' || c == ']' || c == ')' || c == ';') {
            return i;
        }
        if (c == '{' || c == '[' || c == '(') {
            i = SkipBalanced(s, i, 0);
            previous = ')';
        } else if (c == '"' || c == '\'' || c == '`') {
            std::string_view body;
            bool substitution = false;
            const std::size_t end = ReadStringLiteral(s, i, body, substitution);
            i = end == std::string_view::npos ? i + 1 : end;
            previous = '"';
        } else if (c == '/' && i + 1 < s.size() && (s[i + 1] == '/' || s[i + 1] == '*')) {
            i = SkipSpaceAndComments(s, i);
        } else if (c == '/' && RegexAllowedAfter(previous, word)) {
            i = SkipRegex(s, i);
            previous = 'a';
        } else if (IsIdentifierStart(c)) {
            const std::size_t start = i;
            while (i < s.size() && IsIdentifierPart(s[i])) {
                ++i;
            }
            word = s.substr(start, i - start);
            previous = 'a';
        } else {
            if (!IsAsciiWhitespace(c)) {
                previous = c;
            }
            ++i;
        }
    }
    return s.size();
}

struct BoundValue {
    std::string text;
    bool isString = false;
};
using Bindings = std::unordered_map<std::string, BoundValue>;

struct Region {
    std::size_t begin;
    std::size_t end;
};

void ScanScript(std::string_view s, ConfigFindings& out, int level, const Bindings* bindings,
                int bindingDepth);
void ReadJsonTextAt(std::string_view text, ConfigFindings& out, int level, WalkMode mode);

// --- the tolerant object-literal reader -------------------------------------------------------

class LiteralReader {
public:
    LiteralReader(std::string_view s, Walker& walker, const Bindings* bindings)
        : m_s(s), m_walker(walker), m_bindings(bindings) {}

    // Reads the literal opening at `pos` ('{' or '['); returns the position after it, or where
    // reading stopped (always past `pos`).
    std::size_t Read(std::size_t pos) {
        enum class State { KeyOrClose, ValueOrClose, Value, CommaOrClose };
        std::vector<char> stack;
        State state = State::Value;
        std::size_t i = pos;
        const auto open = [&](char c) {
            stack.push_back(c);
            m_walker.Begin(c == '[');
            state = c == '{' ? State::KeyOrClose : State::ValueOrClose;
            ++i;
        };
        const auto close = [&]() {
            stack.pop_back();
            m_walker.End();
            ++i;
            state = State::CommaOrClose;
        };
        const auto skipUnknown = [&]() {
            const std::size_t end = SkipExpression(m_s, i);
            if (end > i && m_skipped.size() < 64) {
                m_skipped.push_back(Region{i, end});
            }
            i = std::max(end, i + 1);
            if (i > m_s.size()) {
                i = m_s.size();
            }
            state = State::CommaOrClose;
        };
        while (true) {
            i = SkipSpaceAndComments(m_s, i);
            if (i >= m_s.size()) {
                break;
            }
            const char c = m_s[i];
            if (state == State::CommaOrClose) {
                if (stack.empty()) {
                    break;
                }
                if (c == ',') {
                    ++i;
                    state = stack.back() == '{' ? State::KeyOrClose : State::ValueOrClose;
                } else if ((c == '}' && stack.back() == '{') || (c == ']' && stack.back() == '[')) {
                    close();
                    if (stack.empty()) {
                        break;
                    }
                } else if (c == '}' || c == ']' || c == ')' || c == ';') {
                    break; // does not belong: the literal ends here
                } else {
                    skipUnknown(); // the value goes on: "a" + b, x ? y : z, f(...)
                }
                continue;
            }
            if (state == State::KeyOrClose) {
                if (c == '}') {
                    close();
                    if (stack.empty()) {
                        break;
                    }
                    continue;
                }
                if (c == ',') {
                    ++i;
                    continue;
                }
                if (!ReadKey(i)) {
                    break;
                }
                if (m_keyState == KeyResult::Value) {
                    state = State::Value;
                } else {
                    state = State::CommaOrClose;
                }
                continue;
            }
            if (state == State::ValueOrClose) {
                if (c == ']') {
                    close();
                    if (stack.empty()) {
                        break;
                    }
                    continue;
                }
                if (c == ',') {
                    ++i; // a hole
                    continue;
                }
            }
            // A value.
            if (c == '{' || c == '[') {
                if (stack.size() >= kMaxDepth) {
                    skipUnknown();
                } else {
                    open(c);
                }
                continue;
            }
            if (stack.empty()) {
                break; // only containers start a literal
            }
            ReadValue(i);
            state = State::CommaOrClose;
            if (m_valueUnknown) {
                skipUnknown();
            }
        }
        m_walker.Finish();
        return std::max(i, pos + 1);
    }

    const std::vector<Region>& Skipped() const { return m_skipped; }
    std::vector<std::string>& Embedded() { return m_embedded; }

private:
    enum class KeyResult { Value, Done };

    // Reads a member name and what follows it. False when the text is not an object literal.
    bool ReadKey(std::size_t& i) {
        std::string key;
        const char c = m_s[i];
        if (c == '"' || c == '\'') {
            std::string_view body;
            bool substitution = false;
            const std::size_t end = ReadStringLiteral(m_s, i, body, substitution);
            if (end == std::string_view::npos) {
                return false;
            }
            key = UnescapeScriptString(body.substr(0, 256));
            i = end;
        } else if (IsIdentifierStart(c) || IsAsciiDigit(c)) {
            const std::size_t start = i;
            while (i < m_s.size() && (IsIdentifierPart(m_s[i]) || m_s[i] == '.')) {
                ++i;
            }
            key = std::string(m_s.substr(start, std::min<std::size_t>(i - start, 256)));
        } else if (c == '[') {
            i = SkipBalanced(m_s, i, 0); // a computed name
        } else if (m_s.substr(i).starts_with("...")) {
            i += 3;
            const std::size_t end = SkipExpression(m_s, i);
            i = std::max(end, i);
            m_keyState = KeyResult::Done;
            return true;
        } else {
            return false;
        }
        i = SkipSpaceAndComments(m_s, i);
        if (i >= m_s.size()) {
            return false;
        }
        const char next = m_s[i];
        if (next == ':') {
            ++i;
            m_walker.Key(key);
            m_keyState = KeyResult::Value;
            return true;
        }
        if (next == ',' || next == '}') {
            // Shorthand {a, b}: the value is the variable of that name.
            m_walker.Key(key);
            EmitIdentifier(key);
            m_keyState = KeyResult::Done;
            return true;
        }
        if (next == '(' || IsIdentifierStart(next)) {
            // A method (name(){...}), a getter or setter, or "async name(){...}": skipped, and
            // its body read later.
            const std::size_t start = i;
            const std::size_t end = SkipExpression(m_s, i);
            if (m_skipped.size() < 64 && end > start) {
                m_skipped.push_back(Region{start, end});
            }
            i = std::max(end, i + 1);
            m_keyState = KeyResult::Done;
            return true;
        }
        return false;
    }

    // A string value that may itself hold a configuration, read once the literal is done.
    void NoteEmbedded(std::string value) {
        if (m_embedded.size() < kMaxEmbedded && MayHoldConfig(value)) {
            m_embedded.push_back(std::move(value));
        }
    }

    void EmitIdentifier(std::string_view name) {
        if (m_bindings != nullptr) {
            const auto found = m_bindings->find(std::string(name));
            if (found != m_bindings->end()) {
                m_walker.Value(found->second.text, found->second.isString);
                return;
            }
        }
        m_walker.Value("null", false);
    }

    // Reads a scalar value at `i`; sets m_valueUnknown when it is an expression instead.
    void ReadValue(std::size_t& i) {
        m_valueUnknown = false;
        const char c = m_s[i];
        if (c == '"' || c == '\'' || c == '`') {
            std::string value;
            bool constant = true;
            while (true) {
                std::string_view body;
                bool substitution = false;
                const std::size_t end = ReadStringLiteral(m_s, i, body, substitution);
                if (end == std::string_view::npos) {
                    m_valueUnknown = true;
                    return;
                }
                constant = constant && !substitution;
                if (value.size() + body.size() <= kMaxDecoded) {
                    value += UnescapeScriptString(body);
                } else {
                    constant = false;
                }
                i = end;
                // "a" + "b": adjacent literals joined; anything else makes it an expression.
                const std::size_t next = SkipSpaceAndComments(m_s, i);
                if (next < m_s.size() && m_s[next] == '+') {
                    const std::size_t after = SkipSpaceAndComments(m_s, next + 1);
                    if (after < m_s.size() &&
                        (m_s[after] == '"' || m_s[after] == '\'' || m_s[after] == '`')) {
                        i = after;
                        continue;
                    }
                    i = next;
                    m_walker.Value("null", false);
                    m_valueUnknown = true;
                    return;
                }
                break;
            }
            if (constant) {
                m_walker.Value(value, true);
                NoteEmbedded(std::move(value));
            } else {
                m_walker.Value("null", false);
            }
            return;
        }
        if (IsAsciiDigit(c) ||
            ((c == '-' || c == '.' || c == '+') && i + 1 < m_s.size() && IsAsciiDigit(m_s[i + 1]))) {
            const std::size_t start = i;
            ++i;
            while (i < m_s.size() &&
                   (IsAsciiAlnum(m_s[i]) || m_s[i] == '.' || m_s[i] == '_' ||
                    ((m_s[i] == '-' || m_s[i] == '+') && (m_s[i - 1] == 'e' || m_s[i - 1] == 'E')))) {
                ++i;
            }
            m_walker.Value(m_s.substr(start, std::min<std::size_t>(i - start, 64)), false);
            return;
        }
        if (c == '!' && i + 1 < m_s.size() && (m_s[i + 1] == '0' || m_s[i + 1] == '1')) {
            i += 2;
            m_walker.Value(m_s[i - 1] == '0' ? "true" : "false", false);
            return;
        }
        if (IsIdentifierStart(c)) {
            const std::size_t start = i;
            while (i < m_s.size() && IsIdentifierPart(m_s[i])) {
                ++i;
            }
            const std::string_view word = m_s.substr(start, i - start);
            const std::size_t next = SkipSpaceAndComments(m_s, i);
            const bool ends = next >= m_s.size() || m_s[next] == ',' || m_s[next] == '}' || m_s[next] == ']';
            if (word == "void" && ends == false) {
                const std::size_t after = SkipSpaceAndComments(m_s, next);
                if (after < m_s.size() && m_s[after] == '0') {
                    i = after + 1;
                    m_walker.Value("null", false);
                    return;
                }
            }
            if (!ends) {
                i = start;
                m_walker.Value("null", false);
                m_valueUnknown = true;
                return;
            }
            if (word == "true" || word == "false" || word == "null") {
                m_walker.Value(word, false);
            } else if (word == "undefined" || word == "NaN" || word == "Infinity") {
                m_walker.Value("null", false);
            } else {
                EmitIdentifier(word);
            }
            return;
        }
        m_walker.Value("null", false);
        m_valueUnknown = true;
    }

    std::string_view m_s;
    Walker& m_walker;
    const Bindings* m_bindings;
    std::vector<Region> m_skipped;
    std::vector<std::string> m_embedded;
    KeyResult m_keyState = KeyResult::Done;
    bool m_valueUnknown = false;
};

// Reads the literal at `pos` of `s` with a walker of its own, then the bodies of the functions it
// skipped. Returns the position after it.
std::size_t ReadLiteralAt(std::string_view s, std::size_t pos, ConfigFindings& out, int level, WalkMode mode,
                          const Bindings* bindings) {
    std::vector<Region> skipped;
    std::vector<std::string> embedded;
    std::size_t end = 0;
    {
        Walker walker(out, mode);
        LiteralReader reader(s, walker, bindings);
        end = reader.Read(pos);
        skipped = reader.Skipped();
        embedded = std::move(reader.Embedded());
    }
    if (level < kMaxLevel && mode == WalkMode::Config) {
        for (const Region& region : skipped) {
            ScanScript(s.substr(region.begin, region.end - region.begin), out, level + 1, bindings, 0);
        }
        for (const std::string& text : embedded) {
            ReadDecodedText(text, out, level + 1);
        }
    }
    return end;
}

std::string Base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+' || c == '-') {
            value = 62;
        } else if (c == '/' || c == '_') {
            value = 63;
        } else if (c == '=' || IsAsciiWhitespace(c)) {
            continue;
        } else {
            return {};
        }
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

bool IsUrlEncodedJson(std::string_view text) {
    return base::StartsWithIgnoreCase(text, "%7B") || base::StartsWithIgnoreCase(text, "%5B");
}

void ReadJsonTextAt(std::string_view text, ConfigFindings& out, int level, WalkMode mode) {
    text = base::Trim(text, base::kAsciiWhitespace);
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    if (IsUrlEncodedJson(text)) {
        const std::string decoded = base::PercentDecode(text);
        if (!IsUrlEncodedJson(decoded)) {
            ReadJsonTextAt(decoded, out, level, mode);
        }
        return;
    }
    if (text.empty()) {
        return;
    }
    if (text.front() == '"' && level < kMaxLevel) {
        // A JSON string holding JSON (double encoded).
        std::string inner;
        try {
            const auto value = nlohmann::json::parse(text, nullptr, false);
            if (value.is_string()) {
                inner = value.get<std::string>();
            }
        } catch (...) {
        }
        if (!inner.empty()) {
            ReadJsonTextAt(inner, out, level + 1, mode);
        }
        return;
    }
    if (text.front() != '{' && text.front() != '[') {
        return;
    }
    if (nlohmann::json::accept(text)) {
        std::vector<std::string> embedded;
        {
            Walker walker(out, mode);
            JsonEvents events(walker);
            nlohmann::json::sax_parse(text, &events);
            embedded = events.TakeEmbedded();
        }
        if (level < kMaxLevel && mode == WalkMode::Config) {
            for (const std::string& inner : embedded) {
                ReadDecodedText(inner, out, level + 1);
            }
        }
        return;
    }
    ReadLiteralAt(text, 0, out, level, mode, nullptr);
}

// The name of the function a string literal at `quote` is the first argument of
// ("JSON.parse" in "JSON.parse('...')"), or "".
std::string_view CalleeBefore(std::string_view s, std::size_t quote) {
    std::size_t i = quote;
    while (i > 0 && IsAsciiWhitespace(s[i - 1])) {
        --i;
    }
    if (i == 0 || s[i - 1] != '(') {
        return {};
    }
    --i;
    while (i > 0 && IsAsciiWhitespace(s[i - 1])) {
        --i;
    }
    const std::size_t end = i;
    while (i > 0 && end - i < 64 && (IsIdentifierPart(s[i - 1]) || s[i - 1] == '.')) {
        --i;
    }
    return s.substr(i, end - i);
}

// The name assigned a string literal at `quote` ("videoSrc" in "var videoSrc = '...'",
// "player.src" in "player.src = '...'"), or "".
std::string_view AssignmentTarget(std::string_view s, std::size_t quote) {
    std::size_t i = quote;
    while (i > 0 && IsAsciiWhitespace(s[i - 1])) {
        --i;
    }
    if (i < 2 || s[i - 1] != '=' ||
        std::string_view("=!<>+-*/%&|^").find(s[i - 2]) != std::string_view::npos) {
        return {};
    }
    --i;
    while (i > 0 && IsAsciiWhitespace(s[i - 1])) {
        --i;
    }
    const std::size_t end = i;
    while (i > 0 && end - i < 64 && (IsIdentifierPart(s[i - 1]) || s[i - 1] == '.')) {
        --i;
    }
    return s.substr(i, end - i);
}

bool EndsWithWord(std::string_view callee, std::string_view name) {
    return callee == name || (callee.ends_with(name) && callee[callee.size() - name.size() - 1] == '.');
}

void AddScriptString(ConfigFindings& out, std::string_view value) {
    if (out.scriptStrings.size() >= ConfigFindings::kMaxScriptStrings || !LooksLikeAddress(value)) {
        return;
    }
    const std::string extension = PathExtension(value);
    if (!IsPlayable(FormatOfExtension(extension))) {
        return;
    }
    // "app.ts" in a script is more often a TypeScript module than a transport stream: only full
    // and rooted addresses count.
    if (extension == "ts" && !(value.starts_with("/") || base::StartsWithIgnoreCase(value, "http"))) {
        return;
    }
    out.scriptStrings.emplace_back(value);
}

// A decoded text (a string literal's value, a decodeURIComponent or atob argument).
void ReadDecodedText(std::string_view value, ConfigFindings& out, int level) {
    const std::string_view trimmed = base::Trim(value, base::kAsciiWhitespace);
    if (level < kMaxLevel && trimmed.size() >= 2 &&
        ((trimmed.front() == '{' && trimmed.back() == '}') ||
         (trimmed.front() == '[' && trimmed.back() == ']'))) {
        ReadJsonTextAt(trimmed, out, level + 1, WalkMode::Config);
    } else if (level < kMaxLevel && IsUrlEncodedJson(trimmed)) {
        ReadJsonTextAt(trimmed, out, level + 1, WalkMode::Config);
    } else if (level < kMaxLevel && MayHoldConfig(trimmed)) {
        // Data with objects inside a framing of its own, such as the "3:[...]" lines of
        // streamed framework state: read like a script.
        ScanScript(trimmed, out, level + 1, nullptr, 0);
    } else {
        AddScriptString(out, trimmed);
    }
}

void HandleStringLiteral(std::string_view s, std::size_t quote, std::string_view body, ConfigFindings& out,
                         int level) {
    const std::string_view callee = CalleeBefore(s, quote);
    if (body.size() > kMaxDecoded) {
        return;
    }
    // Only strings that could matter are unescaped: addresses, JSON, or a decoder's argument.
    const bool decoderArgument =
        !callee.empty() && (EndsWithWord(callee, "parse") || EndsWithWord(callee, "decodeURIComponent") ||
                            EndsWithWord(callee, "decodeURI") || EndsWithWord(callee, "unescape") ||
                            EndsWithWord(callee, "atob"));
    if (!decoderArgument &&
        ((body.size() > kMaxAddressLength && !(body.starts_with("{") || body.starts_with("["))) ||
         body.find_first_of("./{[%\\") == std::string_view::npos)) {
        return; // neither an address nor JSON
    }
    const std::string value = UnescapeScriptString(body);
    const std::string_view target = AssignmentTarget(s, quote);
    const KeyFlags targetFlags = FlagsOfKey(target);
    if (!target.empty() && (targetFlags.strongMedia || targetFlags.generic || targetFlags.preview) &&
        LooksLikeAddress(value)) {
        // var hlsSrc = '/live/master.m3u8'; video.src = "...": the variable's name is the key,
        // when it says it holds media or an address.
        Walker walker(out, WalkMode::Config);
        walker.Begin(false);
        walker.Key(target);
        walker.Value(value, true);
        walker.End();
    }
    if (EndsWithWord(callee, "parse")) { // JSON.parse, $.parseJSON-style wrappers
        if (level < kMaxLevel) {
            ReadJsonTextAt(value, out, level + 1, WalkMode::Config);
        }
    } else if (EndsWithWord(callee, "decodeURIComponent") || EndsWithWord(callee, "decodeURI") ||
               EndsWithWord(callee, "unescape")) {
        ReadDecodedText(base::PercentDecode(value), out, level);
    } else if (EndsWithWord(callee, "atob")) {
        ReadDecodedText(Base64Decode(value), out, level);
    } else {
        ReadDecodedText(value, out, level);
    }
}

// "function(a,b,c){ ... }" followed by a call "(1,'x',null)": binds the parameters to the
// arguments' constant values, for state blobs minified that way. `pos` is after "function".
// Returns the position after the call and the body's region, or nothing when it is not one.
struct Invocation {
    Region body;
    std::size_t arguments = 0; // the "(" of the call
    Bindings bindings;
};

std::optional<Invocation> ReadInvocation(std::string_view s, std::size_t pos) {
    std::size_t i = SkipSpaceAndComments(s, pos);
    if (i < s.size() && IsIdentifierStart(s[i])) { // a named function expression
        while (i < s.size() && IsIdentifierPart(s[i])) {
            ++i;
        }
        i = SkipSpaceAndComments(s, i);
    }
    if (i >= s.size() || s[i] != '(') {
        return std::nullopt;
    }
    std::vector<std::string> parameters;
    ++i;
    while (true) {
        i = SkipSpaceAndComments(s, i);
        if (i >= s.size()) {
            return std::nullopt;
        }
        if (s[i] == ')') {
            ++i;
            break;
        }
        if (!IsIdentifierStart(s[i]) || parameters.size() >= kMaxBindings) {
            return std::nullopt;
        }
        const std::size_t start = i;
        while (i < s.size() && IsIdentifierPart(s[i])) {
            ++i;
        }
        parameters.emplace_back(s.substr(start, i - start));
        i = SkipSpaceAndComments(s, i);
        if (i < s.size() && s[i] == ',') {
            ++i;
        }
    }
    i = SkipSpaceAndComments(s, i);
    if (i >= s.size() || s[i] != '{' || parameters.empty()) {
        return std::nullopt;
    }
    Invocation invocation;
    invocation.body.begin = i + 1;
    const std::size_t afterBody = SkipBalanced(s, i, 0);
    if (afterBody >= s.size() || afterBody < i + 2) {
        return std::nullopt;
    }
    invocation.body.end = afterBody - 1;
    i = SkipSpaceAndComments(s, afterBody);
    if (i < s.size() && s[i] == ')') { // (function(){...})(args)
        i = SkipSpaceAndComments(s, i + 1);
    }
    if (i >= s.size() || s[i] != '(') {
        return std::nullopt;
    }
    invocation.arguments = i;
    ++i;
    std::size_t index = 0;
    while (i < s.size()) {
        i = SkipSpaceAndComments(s, i);
        if (i >= s.size()) {
            break;
        }
        if (s[i] == ')') {
            ++i;
            break;
        }
        const std::size_t end = SkipExpression(s, i);
        const std::string_view argument = base::Trim(s.substr(i, end - i), base::kAsciiWhitespace);
        if (index < parameters.size() && !argument.empty()) {
            std::string_view body;
            bool substitution = false;
            BoundValue value;
            const char c = argument.front();
            if ((c == '"' || c == '\'') &&
                ReadStringLiteral(argument, 0, body, substitution) == argument.size()) {
                if (body.size() <= kMaxAddressLength) {
                    value.text = UnescapeScriptString(body);
                    value.isString = true;
                    invocation.bindings.emplace(parameters[index], std::move(value));
                }
            } else if (argument == "!0" || argument == "!1") {
                invocation.bindings.emplace(parameters[index],
                                            BoundValue{argument == "!0" ? "true" : "false", false});
            } else if (argument.size() <= 32 &&
                       (IsAsciiDigit(c) || c == '-' || c == '.' || argument == "true" ||
                        argument == "false" || argument == "null")) {
                invocation.bindings.emplace(parameters[index], BoundValue{std::string(argument), false});
            }
        }
        ++index;
        i = end < s.size() && s[end] == ',' ? end + 1 : end;
        if (end < s.size() && (s[end] == ';' || s[end] == '}' || s[end] == ']')) {
            break;
        }
    }
    if (invocation.bindings.empty()) {
        return std::nullopt;
    }
    return invocation;
}

// The script scanner: looks for literals in value position, decoder calls and strings.
void ScanScript(std::string_view s, ConfigFindings& out, int level, const Bindings* bindings,
                int bindingDepth) {
    char previous = 0;
    std::string_view word;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (IsAsciiWhitespace(c)) {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && (s[i + 1] == '/' || s[i + 1] == '*')) {
            i = SkipSpaceAndComments(s, i);
            continue;
        }
        if (c == '<' && s.substr(i).starts_with("<!--")) {
            i = SkipSpaceAndComments(s, i);
            continue;
        }
        if (c == '/') {
            if (RegexAllowedAfter(previous, word)) {
                i = SkipRegex(s, i);
                previous = 'a';
                word = {};
            } else {
                ++i;
                previous = '/';
            }
            continue;
        }
        if (c == '"' || c == '\'' || c == '`') {
            std::string_view body;
            bool substitution = false;
            const std::size_t end = ReadStringLiteral(s, i, body, substitution);
            if (end == std::string_view::npos) {
                ++i; // a stray quote, as in a comment or a regular expression
                continue;
            }
            if (!substitution) {
                HandleStringLiteral(s, i, body, out, level);
            }
            i = end;
            previous = '"';
            continue;
        }
        if (c == '{' || c == '[') {
            const bool valuePosition =
                std::string_view("=(,:?[").find(previous) != std::string_view::npos ||
                (previous == 'a' && (word == "return" || word == "yield" || word == "await"));
            if (valuePosition && previous != 0) {
                i = ReadLiteralAt(s, i, out, level, WalkMode::Config, bindings);
                previous = '}';
                continue;
            }
            ++i;
            previous = c;
            continue;
        }
        if (IsIdentifierStart(c)) {
            const std::size_t start = i;
            while (i < s.size() && IsIdentifierPart(s[i])) {
                ++i;
            }
            word = s.substr(start, i - start);
            previous = 'a';
            if (word == "function" && bindingDepth < kMaxBindingDepth) {
                if (auto invocation = ReadInvocation(s, i)) {
                    const Invocation call = std::move(*invocation);
                    ScanScript(s.substr(call.body.begin, call.body.end - call.body.begin), out, level,
                               &call.bindings, bindingDepth + 1);
                    i = call.arguments; // the arguments are read as usual
                    previous = ')';
                }
            }
            continue;
        }
        if (IsAsciiDigit(c)) {
            while (i < s.size() && (IsAsciiAlnum(s[i]) || s[i] == '.')) {
                ++i;
            }
            previous = '0';
            continue;
        }
        if (c == '=' && i + 1 < s.size() && s[i + 1] == '>') {
            i += 2;
            previous = '>'; // an arrow: "{" after it opens a block
            continue;
        }
        previous = c;
        ++i;
    }
}

bool LooksLikeQueryString(std::string_view text) {
    if (text.find('=') == std::string_view::npos || text.size() > 64 * 1024) {
        return false;
    }
    for (const char c : text) {
        if (IsAsciiWhitespace(c) || c == '<' || c == '>' || c == '"') {
            return false;
        }
    }
    const auto equals = text.find('=');
    return equals > 0 && std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(equals),
                                     [](char c) { return IsIdentifierPart(c) || c == '-' || c == '.'; });
}

std::string FormDecode(std::string_view text) {
    std::string plus(text);
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return base::PercentDecode(plus);
}

} // namespace

void ReadJsonText(std::string_view text, ConfigFindings& out) {
    ReadJsonTextAt(text, out, 0, WalkMode::Config);
}

void ReadJsonLd(std::string_view text, ConfigFindings& out) {
    ReadJsonTextAt(text, out, 0, WalkMode::JsonLd);
}

void ReadScript(std::string_view script, ConfigFindings& out) {
    ScanScript(script, out, 0, nullptr, 0);
}

bool ReadAttributeConfig(std::string_view value, ConfigFindings& out) {
    const std::string_view trimmed = base::Trim(value, base::kAsciiWhitespace);
    if (trimmed.empty()) {
        return false;
    }
    if (trimmed.front() == '{' || trimmed.front() == '[' || IsUrlEncodedJson(trimmed)) {
        ReadJsonTextAt(trimmed, out, 0, WalkMode::Config);
        return true;
    }
    if (!LooksLikeQueryString(trimmed)) {
        return false;
    }
    // flashvars: file=%2Fv%2Fa.flv&label=720p
    Walker walker(out, WalkMode::Config);
    walker.Begin(false);
    std::size_t pos = 0;
    std::size_t pairs = 0;
    while (pos <= trimmed.size() && pairs < kMaxScalars) {
        const auto amp = trimmed.find('&', pos);
        const std::string_view pair =
            trimmed.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && equals > 0) {
            walker.Key(FormDecode(pair.substr(0, equals)));
            const std::string decoded = FormDecode(pair.substr(equals + 1));
            walker.Value(decoded, true);
            ++pairs;
        }
        if (amp == std::string_view::npos) {
            break;
        }
        pos = amp + 1;
    }
    walker.End();
    return true;
}

} // namespace page
