/*
 * Classifies a probed response, and maps file extensions and declared types to a MediaFormat.
 * SniffMedia tests the first bytes in a fixed order: container signatures, image signatures, an
 * HLS header, markup, JSON, then plain text. The Content-Type decides only when the bytes are
 * empty or are binary with no known signature. FormatOfExtension reads the kExtensions table.
 * FormatOfDeclaredType checks its own table, then the video/ and audio/ prefixes, then falls back
 * on FormatOfExtension, and ByContentType turns that format into a SniffResult. Every container
 * name returned is a string literal, so the string_view in a SniffResult outlives the call.
 */
#include "page/MediaSniff.h"

#include "base/Ascii.h"

#include <array>
#include <cstdint>
#include <utility>

namespace page {

namespace {

using base::EqualsIgnoreCase;
using base::IsAsciiWhitespace;
using base::StartsWithIgnoreCase;

// An extension without its dot, paired with its format; the entries are lower case and
// FormatOfExtension compares them without regard to case.
struct ExtensionFormat {
    std::string_view extension;
    MediaFormat format;
};

// Extensions the service treats as media, and common ones that never are (so that an address
// such as "/watch.php" or "/cover.jpg" is known not to be media without a probe).
constexpr auto kExtensions = std::to_array<ExtensionFormat>({
    {"mp4", MediaFormat::VideoFile},  {"m4v", MediaFormat::VideoFile},  {"mov", MediaFormat::VideoFile},
    {"webm", MediaFormat::VideoFile}, {"mkv", MediaFormat::VideoFile},  {"ogv", MediaFormat::VideoFile},
    {"ts", MediaFormat::VideoFile},   {"m2ts", MediaFormat::VideoFile}, {"mts", MediaFormat::VideoFile},
    {"3gp", MediaFormat::VideoFile},  {"3g2", MediaFormat::VideoFile},  {"flv", MediaFormat::VideoFile},
    {"f4v", MediaFormat::VideoFile},  {"avi", MediaFormat::VideoFile},  {"wmv", MediaFormat::VideoFile},
    {"mpg", MediaFormat::VideoFile},  {"mpeg", MediaFormat::VideoFile}, {"mp3", MediaFormat::AudioFile},
    {"m4a", MediaFormat::AudioFile},  {"aac", MediaFormat::AudioFile},  {"opus", MediaFormat::AudioFile},
    {"flac", MediaFormat::AudioFile}, {"wav", MediaFormat::AudioFile},  {"ogg", MediaFormat::AudioFile},
    {"oga", MediaFormat::AudioFile},  {"weba", MediaFormat::AudioFile}, {"m3u8", MediaFormat::Hls},
    {"m3u", MediaFormat::Hls},        {"mpd", MediaFormat::Dash},       {"html", MediaFormat::NotMedia},
    {"htm", MediaFormat::NotMedia},   {"shtml", MediaFormat::NotMedia}, {"xhtml", MediaFormat::NotMedia},
    {"php", MediaFormat::NotMedia},   {"asp", MediaFormat::NotMedia},   {"aspx", MediaFormat::NotMedia},
    {"jsp", MediaFormat::NotMedia},   {"js", MediaFormat::NotMedia},    {"css", MediaFormat::NotMedia},
    {"json", MediaFormat::NotMedia},  {"jpg", MediaFormat::NotMedia},   {"jpeg", MediaFormat::NotMedia},
    {"png", MediaFormat::NotMedia},   {"gif", MediaFormat::NotMedia},   {"webp", MediaFormat::NotMedia},
    {"svg", MediaFormat::NotMedia},   {"vtt", MediaFormat::NotMedia},   {"srt", MediaFormat::NotMedia},
    {"swf", MediaFormat::NotMedia},   {"ico", MediaFormat::NotMedia},
});

// Drops parameters, so "video/mp4; codecs=avc1" gives "video/mp4"; with no ';', find returns npos
// and substr keeps the whole value. Case is kept, so callers lower it themselves.
std::string_view MediaTypeOnly(std::string_view contentType) {
    const auto semicolon = contentType.find(';');
    return base::Trim(contentType.substr(0, semicolon), base::kAsciiWhitespace);
}

// Reads four bytes at `at` as a big-endian value; the caller must ensure at + 4 <= size. Each char
// goes through unsigned char first, so a byte such as 0xFF is not sign-extended into the upper
// bits.
std::uint32_t ReadBe32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// No bounds check: every caller tests the size before reading at `at`.
unsigned char Byte(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

// An ISO base media file (MP4, MOV, 3GP, M4A) starts with a box: a 32-bit size, then a type.
// The size is 0 (to the end), 1 (a 64-bit size follows) or at least the 8 bytes of the header.
std::string_view IsoBoxContainer(std::string_view bytes) {
    // Fewer than eight bytes cannot hold both the size and the type fields.
    if (bytes.size() < 8) {
        return {};
    }
    const std::uint32_t size = ReadBe32(bytes, 0);
    // Sizes 2 to 7 are smaller than the box header itself, so such bytes are not a box.
    if (size != 0 && size != 1 && size < 8) {
        return {};
    }
    const std::string_view type = bytes.substr(4, 4);
    if (type == "ftyp") {
        // The major brand follows the type. With only 8 to 11 bytes the brand is empty, and the
        // result falls through to "mp4".
        const std::string_view brand = bytes.size() >= 12 ? bytes.substr(8, 4) : std::string_view();
        if (brand == "M4A " || brand == "M4B " || brand == "M4P ") {
            return "m4a";
        }
        if (brand == "qt  ") {
            return "mov";
        }
        // Covers brands such as "3gp4" and "3g2a"; both families are reported as "3gp".
        if (brand.starts_with("3gp") || brand.starts_with("3g2")) {
            return "3gp";
        }
        return "mp4";
    }
    // Without a leading ftyp box, a file whose first box is one of these types is still taken as
    // ISO media and reported as "mp4".
    static constexpr std::array<std::string_view, 8> kLeadingBoxes{"moov", "mdat", "free", "wide",
                                                                   "skip", "pnot", "styp", "moof"};
    for (const auto box : kLeadingBoxes) {
        if (type == box) {
            return "mp4";
        }
    }
    return {};
}

// MPEG transport stream: a 0x47 sync byte every 188 bytes (or 192 with the 4-byte time code
// of M2TS). At least two sync bytes are required, so a lone 'G' is not enough.
bool IsTransportStream(std::string_view bytes) {
    // The first pass is plain TS, with its first sync byte at 0 and 188-byte packets. The second
    // is M2TS, with its first sync byte at 4 after the time code and 192-byte packets.
    for (const std::size_t lead : {std::size_t{0}, std::size_t{4}}) {
        const std::size_t packet = lead == 0 ? 188 : 192;
        // More than one packet is needed so that at least two sync positions fall inside the
        // bytes; 188 bytes of TS are skipped, while 189 bytes check offsets 0 and 188.
        if (bytes.size() <= lead + packet) {
            continue;
        }
        bool all = true;
        // Checks at most five packets, at offsets 0, 188, 376, 564 and 752 for TS, or 4, 196, 388,
        // 580 and 772 for M2TS. A short read checks only the offsets that fit.
        for (std::size_t at = lead; at < bytes.size() && at < lead + 5 * packet; at += packet) {
            all = all && Byte(bytes, at) == 0x47;
        }
        if (all) {
            return true;
        }
    }
    return false;
}

std::string_view MpegAudioContainer(std::string_view bytes) {
    // MPEG audio frames and ADTS frames both start with eleven set sync bits: 0xFF, then the top
    // three bits of the next byte.
    if (bytes.size() < 4 || Byte(bytes, 0) != 0xFF || (Byte(bytes, 1) & 0xE0) != 0xE0) {
        return {};
    }
    // The layer field is bits 1-2 of the second byte. Layer 0 is reserved for MPEG audio, and ADTS
    // uses it.
    const unsigned layer = (Byte(bytes, 1) >> 1) & 3;
    if (layer == 0) {
        // AAC in ADTS frames: 12 sync bits, layer 00, a valid sampling frequency index.
        if ((Byte(bytes, 1) & 0xF6) == 0xF0 && ((Byte(bytes, 2) >> 2) & 0x0F) < 13) {
            return "aac";
        }
        return {};
    }
    // A reserved version (1), the invalid bitrate index 15 or the reserved sample rate 3 means
    // this is no frame header. For FF FB 90, version is 3, layer 1, bitrate index 9 and rate 0, so
    // the bytes count as "mp3"; every accepted layer is reported as "mp3".
    const unsigned version = (Byte(bytes, 1) >> 3) & 3;
    const unsigned bitrate = Byte(bytes, 2) >> 4;
    const unsigned rate = (Byte(bytes, 2) >> 2) & 3;
    if (version == 1 || bitrate == 15 || rate == 3) {
        return {};
    }
    return "mp3";
}

// Only the first 128 bytes are searched. Any other first codec, or an identification header
// further in, is reported as plain "ogg".
std::string_view OggContainer(std::string_view bytes) {
    // The first page's payload holds the first codec's identification header.
    const std::string_view head = bytes.substr(0, 128);
    if (head.find("OpusHead") != std::string_view::npos) {
        return "opus";
    }
    // The literal is split so that the hex escape ends at \x7F; written as one string, the escape
    // would also take the following F as a hex digit.
    if (head.find("\x7F"
                  "FLAC") != std::string_view::npos) {
        return "flac";
    }
    return "ogg";
}

// Fixed magic numbers are tested before the transport-stream spacing check, and MPEG audio comes
// last. Its test rests on only eleven sync bits plus a few fields, so testing it earlier could
// claim bytes that a stricter signature names.
std::string_view SignatureContainer(std::string_view bytes) {
    if (const auto iso = IsoBoxContainer(bytes); !iso.empty()) {
        return iso;
    }
    // Matroska and WebM share this EBML header and differ in the DocType string, so the first 64
    // bytes are searched for "webm".
    if (bytes.starts_with("\x1A\x45\xDF\xA3")) {
        return bytes.substr(0, 64).find("webm") != std::string_view::npos ? "webm" : "matroska";
    }
    if (bytes.starts_with("FLV\x01")) {
        return "flv";
    }
    if (bytes.starts_with("OggS")) {
        return OggContainer(bytes);
    }
    if (bytes.starts_with("fLaC")) {
        return "flac";
    }
    // The form type at offset 8 needs 12 bytes. A RIFF of any other form, such as WEBP, returns no
    // container, which leaves IsImage to claim it.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF")) {
        const auto form = bytes.substr(8, 4);
        if (form == "WAVE") {
            return "wav";
        }
        if (form == "AVI ") {
            return "avi";
        }
        return {};
    }
    // An ID3v2 tag in front of MP3 frames; the byte at offset 3 is the tag's major version,
    // accepted up to 4.
    if (bytes.size() >= 4 && bytes.starts_with("ID3") && Byte(bytes, 3) <= 4) {
        return "mp3";
    }
    if (bytes.starts_with("#!AMR")) {
        return "amr";
    }
    if (bytes.starts_with(std::string_view("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8))) {
        return "asf";
    }
    // The explicit length is needed because the literal holds NUL bytes. Converted without a
    // length it would stop at the first NUL and be empty, and starts_with an empty view is true
    // for any input.
    if (bytes.starts_with(std::string_view("\x00\x00\x01\xBA", 4))) {
        return "mpeg-ps";
    }
    if (IsTransportStream(bytes)) {
        return "mpeg-ts";
    }
    return MpegAudioContainer(bytes);
}

bool IsImage(std::string_view bytes) {
    return bytes.starts_with("\x89PNG") || bytes.starts_with("\xFF\xD8\xFF") || bytes.starts_with("GIF8") ||
           (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") ||
           bytes.starts_with("BM");
}

// Removes a UTF-8 byte order mark and leading ASCII whitespace, so a playlist or markup behind
// them still matches its first-line test.
std::string_view SkipBomAndSpace(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    while (!bytes.empty() && IsAsciiWhitespace(bytes.front())) {
        bytes.remove_prefix(1);
    }
    return bytes;
}

// CutShort: the bytes ended before the first element's name, or before the end of a declaration,
// comment or doctype.
enum class Markup { NotMarkup, Html, Xml, Mpd, CutShort };

// Looks at the first element of a document that starts with '<', past the XML declaration,
// processing instructions, comments and a doctype.
Markup FirstElement(std::string_view text) {
    // Set once an <?xml prolog is seen. It decides whether a non-MPD root is Xml or Html, and
    // whether non-markup text after the prolog counts as Xml.
    bool sawXmlDeclaration = false;
    while (true) {
        while (!text.empty() && IsAsciiWhitespace(text.front())) {
            text.remove_prefix(1);
        }
        if (text.empty()) {
            return Markup::CutShort;
        }
        if (text.front() != '<') {
            return sawXmlDeclaration ? Markup::Xml : Markup::NotMarkup;
        }
        std::string_view end;
        if (text.starts_with("<?")) {
            sawXmlDeclaration = sawXmlDeclaration || StartsWithIgnoreCase(text, "<?xml");
            end = "?>";
        } else if (text.starts_with("<!--")) {
            end = "-->";
        } else if (text.starts_with("<!")) {
            // A "<!DOCTYPE html" settles the result at once; any other doctype is skipped up to
            // the next '>'.
            if (StartsWithIgnoreCase(text, "<!doctype html")) {
                return Markup::Html;
            }
            end = ">";
        } else {
            // Reads the element name up to whitespace, '>' or '/'. If the bytes run out first, the
            // name may be cut, so the result is CutShort.
            text.remove_prefix(1);
            std::size_t length = 0;
            while (length < text.size() && !IsAsciiWhitespace(text[length]) && text[length] != '>' &&
                   text[length] != '/') {
                ++length;
            }
            if (length == text.size()) {
                return Markup::CutShort;
            }
            const std::string_view name = text.substr(0, length);
            // Only the local part after the last colon is compared, so a prefixed "<mpd:MPD" root
            // counts. The comparison is case-sensitive, so "<mpd" does not.
            const auto colon = name.rfind(':');
            const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
            if (local == "MPD") {
                return Markup::Mpd;
            }
            // Without an XML declaration, any root element is taken for HTML. With one, only a
            // root named "html" (in any case) is.
            return sawXmlDeclaration && !EqualsIgnoreCase(name, "html") ? Markup::Xml : Markup::Html;
        }
        // Skips past the end of the prolog, comment or doctype and loops. For "<?xml
        // version="1.0"?><MPD ...", the declaration is skipped and then "MPD" gives Mpd.
        const auto close = text.find(end);
        if (close == std::string_view::npos) {
            return Markup::CutShort;
        }
        text.remove_prefix(close + end.size());
    }
}

// True when the bytes read as text: no control characters other than blanks and line breaks
// (bytes of 0x80 and above are allowed, for UTF-8 and the legacy encodings).
bool LooksLikeText(std::string_view bytes) {
    // Only the first 1024 bytes are checked. One control byte other than tab, line feed, carriage
    // return or form feed marks the body as binary.
    const std::string_view head = bytes.substr(0, 1024);
    for (const char c : head) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f') {
            return false;
        }
    }
    return true;
}

// Lower-cases the type and strips its parameters, then maps the declared format to a kind, with
// "content-type" as the deciding container. A few application types that FormatOfDeclaredType
// leaves Unknown are settled afterwards.
SniffResult ByContentType(std::string_view contentType) {
    const std::string type = base::ToLowerAscii(MediaTypeOnly(contentType));
    const MediaFormat format = FormatOfDeclaredType(type);
    switch (format) {
    case MediaFormat::VideoFile:
    case MediaFormat::AudioFile:
        return {SniffedKind::MediaFile, "content-type"};
    case MediaFormat::Hls:
        return {SniffedKind::HlsManifest, "content-type"};
    case MediaFormat::Dash:
        return {SniffedKind::DashManifest, "content-type"};
    case MediaFormat::NotMedia:
        return {SniffedKind::NotMedia, "content-type"};
    case MediaFormat::Unknown:
        break;
    }
    // FormatOfDeclaredType has no entry for these two, and read as extensions they match nothing,
    // so they come back Unknown and are matched here.
    if (type == "application/mp4" || type == "application/ogg") {
        return {SniffedKind::MediaFile, "content-type"};
    }
    if (type.starts_with("text/") || type.starts_with("image/") || type == "application/json" ||
        type == "application/xml" || type == "application/javascript") {
        return {SniffedKind::NotMedia, "content-type"};
    }
    // Covers an empty type and any type nothing recognises.
    return {SniffedKind::Unknown, ""};
}

} // namespace

// A linear search in which the first matching entry wins. An empty extension, or one with its dot
// still attached, matches no entry.
MediaFormat FormatOfExtension(std::string_view extension) {
    for (const auto& entry : kExtensions) {
        if (EqualsIgnoreCase(entry.extension, extension)) {
            return entry.format;
        }
    }
    return MediaFormat::Unknown;
}

// For example, "Video/MP4; codecs=x" becomes "video/mp4". That value has no table entry, so its
// prefix and the subtype "mp4" make it VideoFile. "application/x-mpegURL" matches the table as
// Hls, and a bare "m3u8" reaches the extension lookup and is Hls.
MediaFormat FormatOfDeclaredType(std::string_view type) {
    const std::string t = base::ToLowerAscii(MediaTypeOnly(type));
    if (t.empty()) {
        return MediaFormat::Unknown;
    }
    static constexpr std::array<std::pair<std::string_view, MediaFormat>, 16> kTypes{{
        {"application/x-mpegurl", MediaFormat::Hls},
        {"application/vnd.apple.mpegurl", MediaFormat::Hls},
        {"audio/mpegurl", MediaFormat::Hls},
        {"audio/x-mpegurl", MediaFormat::Hls},
        {"hls", MediaFormat::Hls},
        {"application/dash+xml", MediaFormat::Dash},
        {"dash", MediaFormat::Dash},
        {"video", MediaFormat::VideoFile},
        {"audio", MediaFormat::AudioFile},
        {"text/html", MediaFormat::NotMedia},
        {"application/xhtml+xml", MediaFormat::NotMedia},
        {"application/x-shockwave-flash", MediaFormat::NotMedia},
        {"text/vtt", MediaFormat::NotMedia},
        {"application/json", MediaFormat::NotMedia},
        {"iframe", MediaFormat::NotMedia},
        {"embed", MediaFormat::NotMedia},
    }};
    for (const auto& [name, format] : kTypes) {
        if (t == name) {
            return format;
        }
    }
    if (t.starts_with("video/") || t.starts_with("audio/")) {
        // Both prefixes are six characters long, so substr(6) yields the subtype for either.
        const std::string_view sub = std::string_view(t).substr(6);
        // Player plugins declare sources such as {type: "video/youtube", src: <a watch page>}.
        static constexpr std::array<std::string_view, 6> kPageTypes{"youtube",  "vimeo",  "dailymotion",
                                                                    "facebook", "twitch", "html"};
        for (const auto page : kPageTypes) {
            if (sub == page) {
                return MediaFormat::NotMedia;
            }
        }
        if (sub == "mpegurl" || sub == "x-mpegurl") {
            return MediaFormat::Hls;
        }
        // Any other subtype, known or not, follows its prefix: "video/foo" is VideoFile and
        // "audio/foo" is AudioFile.
        return t.starts_with("video/") ? MediaFormat::VideoFile : MediaFormat::AudioFile;
    }
    if (t.starts_with("image/") || t.starts_with("text/")) {
        return MediaFormat::NotMedia;
    }
    // A bare extension used as a type: {type: "mp4"}, {format: "m3u8"}.
    return FormatOfExtension(t);
}

// Unknown and NotMedia are the only formats not playable.
bool IsPlayable(MediaFormat format) {
    return format == MediaFormat::VideoFile || format == MediaFormat::AudioFile ||
           format == MediaFormat::Hls || format == MediaFormat::Dash;
}

SniffResult SniffMedia(std::string_view contentType, std::string_view firstBytes) {
    // With no body, as after a HEAD, only the Content-Type can speak.
    if (firstBytes.empty()) {
        return ByContentType(contentType);
    }
    // A known signature wins over any declared type: a body starting with an ftyp box is MediaFile
    // "mp4" even if it is served as text/plain.
    if (const auto container = SignatureContainer(firstBytes); !container.empty()) {
        return {SniffedKind::MediaFile, container};
    }
    if (IsImage(firstBytes)) {
        return {SniffedKind::NotMedia, "image"};
    }
    // The text checks use the trimmed start. LooksLikeText below gets the original bytes; a byte
    // order mark passes it anyway because its bytes are all 0x80 or above.
    const std::string_view start = SkipBomAndSpace(firstBytes);
    if (start.starts_with("#EXTM3U")) {
        return {SniffedKind::HlsManifest, "hls"};
    }
    // An HTML error page served as video/mp4 lands here and is NotMedia "html".
    if (start.starts_with("<")) {
        switch (FirstElement(start)) {
        case Markup::Mpd:
            return {SniffedKind::DashManifest, "dash"};
        case Markup::Xml:
            return {SniffedKind::NotMedia, "xml"};
        case Markup::Html:
        case Markup::NotMarkup:
            return {SniffedKind::NotMedia, "html"};
        case Markup::CutShort:
            // Too few bytes to see the root element: an MPD would have said so by now only
            // if it were short. Trust a DASH type, and otherwise call it markup.
            if (ByContentType(contentType).kind == SniffedKind::DashManifest) {
                return {SniffedKind::DashManifest, "content-type"};
            }
            return {SniffedKind::NotMedia, "html"};
        }
    }
    if (start.starts_with("{") || start.starts_with("[")) {
        return {SniffedKind::NotMedia, "json"};
    }
    if (LooksLikeText(firstBytes)) {
        // A manifest must say so in its first line; a text body with a media type is an error
        // page or a placeholder.
        return {SniffedKind::NotMedia, "text"};
    }
    // Binary bytes with no known signature: the Content-Type decides. A video/ or audio/ type
    // gives MediaFile, and an empty or unrecognised type gives Unknown.
    const SniffResult byType = ByContentType(contentType);
    if (byType.kind == SniffedKind::HlsManifest || byType.kind == SniffedKind::DashManifest) {
        return {SniffedKind::NotMedia, "content-type"}; // binary bytes are no manifest
    }
    return byType;
}

} // namespace page
