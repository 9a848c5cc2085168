// Classifying a probed response from its Content-Type and first bytes, and what extensions and
// declared types stand for.

#include "page/MediaSniff.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace page {
namespace {

// These tests check how SniffMedia classifies a probed response from its Content-Type and leading
// bytes, along with FormatOfExtension and FormatOfDeclaredType. Bytes and TransportStream build
// binary samples, and each SniffCase pairs a header with bytes and the SniffedKind expected.
// KindName turns kinds into words, so a failure reads as text next to result.container, which
// tells what decided the result. The cases show that a recognised signature outweighs a wrong or
// generic type, that pages, JSON, plain text or images served under a media type are not media,
// and that an empty body is judged by its Content-Type alone.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

// A transport stream: 0x47 every `packet` bytes after `lead` bytes.
std::string TransportStream(std::size_t lead, std::size_t packet, std::size_t packets) {
    // The filler differs from 0x47, so only the planted bytes can act as sync bytes. For example,
    // lead 4, packet 192 and packets 3 give 580 bytes with 0x47 at offsets 4, 196 and 388.
    std::string out(lead + packet * packets, '\x11');
    for (std::size_t i = 0; i < packets; ++i) {
        out[lead + i * packet] = 0x47;
    }
    return out;
}

// Every enumerator has a case; "?" is returned only for a value outside the enumeration.
const char* KindName(SniffedKind kind) {
    switch (kind) {
    case SniffedKind::MediaFile:
        return "media file";
    case SniffedKind::HlsManifest:
        return "HLS manifest";
    case SniffedKind::DashManifest:
        return "DASH manifest";
    case SniffedKind::NotMedia:
        return "not media";
    case SniffedKind::Unknown:
        return "unknown";
    }
    return "?";
}

struct SniffCase {
    const char* name;
    const char* contentType;
    std::string bytes;
    SniffedKind kind;
};

std::vector<SniffCase> SniffCases() {
    // binary is appended after each signature and also used on its own. Alone it matches no
    // signature, so its kind follows the type: MediaFile under a video type, Unknown under
    // octet-stream, NotMedia under a manifest type.
    const std::string binary = Bytes({0x00, 0x01, 0x02, 0x03, 0x9A, 0xFE, 0x10, 0x00, 0x7F, 0x05});
    // A single 'G' before binary is not taken as a transport stream, whereas MpegTs repeats the
    // sync byte at the packet spacing three times.
    return {
        {"Mp4Ftyp", "application/octet-stream", Bytes({0, 0, 0, 0x20}) + "ftypisom" + binary,
         SniffedKind::MediaFile},
        {"MovFtypQt", "", Bytes({0, 0, 0, 0x14}) + "ftypqt  " + binary, SniffedKind::MediaFile},
        {"MoovFirst", "", Bytes({0, 0, 0x10, 0}) + "moov" + binary, SniffedKind::MediaFile},
        {"MdatFirst", "", Bytes({0, 0, 0, 8}) + "mdat" + binary, SniffedKind::MediaFile},
        {"WideThenMdat", "", Bytes({0, 0, 0, 8}) + "wide" + binary, SniffedKind::MediaFile},
        {"WebM", "text/plain", Bytes({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x82, 0x84}) + "webm",
         SniffedKind::MediaFile},
        {"MpegTs", "application/octet-stream", TransportStream(0, 188, 3), SniffedKind::MediaFile},
        {"M2tsTimecodes", "", TransportStream(4, 192, 3), SniffedKind::MediaFile},
        {"Flv", "", std::string("FLV\x01\x05", 5) + binary, SniffedKind::MediaFile},
        {"Mp3Id3", "audio/mpeg", "ID3\x04" + binary, SniffedKind::MediaFile},
        {"Mp3FrameSync", "", Bytes({0xFF, 0xFB, 0x90, 0x64}) + binary, SniffedKind::MediaFile},
        {"AacAdts", "", Bytes({0xFF, 0xF1, 0x50, 0x80}) + binary, SniffedKind::MediaFile},
        {"OggOpus", "", std::string("OggS\0\x02", 6) + std::string(22, '\0') + "OpusHead" + binary,
         SniffedKind::MediaFile},
        {"Flac", "", "fLaC" + binary, SniffedKind::MediaFile},
        {"Wav", "", std::string("RIFF\x24\x08\0\0WAVEfmt ", 16) + binary, SniffedKind::MediaFile},
        {"HlsAfterBomAndBlankLines", "text/plain",
         "\xEF\xBB\xBF\r\n#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", SniffedKind::HlsManifest},
        {"DashAfterXmlDeclarationAndComment", "application/xml",
         "<?xml version=\"1.0\"?>\n<!-- generated -->\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
         "type=\"static\">",
         SniffedKind::DashManifest},
        {"XmlThatIsNotDash", "application/dash+xml", "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>",
         SniffedKind::NotMedia},
        {"HtmlServedAsVideo", "video/mp4", "<!DOCTYPE html><html><head><title>Not found</title>",
         SniffedKind::NotMedia},
        {"HtmlWithoutDoctype", "video/mp4", "\n  <html lang=\"en\"><body>", SniffedKind::NotMedia},
        {"JsonError", "video/mp4", "{\"error\":\"expired token\"}", SniffedKind::NotMedia},
        {"TextErrorWithMediaType", "video/mp4", "Access denied", SniffedKind::NotMedia},
        {"Png", "video/mp4", "\x89PNG\r\n\x1A\n" + binary, SniffedKind::NotMedia},
        {"BinaryWithVideoType", "video/x-unknown", binary, SniffedKind::MediaFile},
        {"BinaryWithoutType", "application/octet-stream", binary, SniffedKind::Unknown},
        {"BinaryWithManifestTypeIsNoManifest", "application/vnd.apple.mpegurl", binary,
         SniffedKind::NotMedia},
        {"LoneSyncByteIsNoTransportStream", "", "G" + binary, SniffedKind::Unknown},
        {"HeadVideoType", "video/mp4; codecs=\"avc1\"", "", SniffedKind::MediaFile},
        {"HeadHlsType", "application/x-mpegURL", "", SniffedKind::HlsManifest},
        {"HeadDashType", "application/dash+xml", "", SniffedKind::DashManifest},
        {"HeadHtmlType", "text/html; charset=utf-8", "", SniffedKind::NotMedia},
        {"HeadOctetStream", "application/octet-stream", "", SniffedKind::Unknown},
    };
}

class SniffTest : public ::testing::TestWithParam<SniffCase> {};

// Printing only the name keeps the raw bytes out of gtest's failure output.
void PrintTo(const SniffCase& c, std::ostream* out) {
    *out << c.name;
}

TEST_P(SniffTest, Classifies) {
    const SniffCase& c = GetParam();
    // An empty bytes string stands for a response with no body, so only the Content-Type can
    // decide.
    const SniffResult result = SniffMedia(c.contentType, c.bytes);
    // Comparing the names rather than the enumerators makes a failure print words.
    EXPECT_STREQ(KindName(result.kind), KindName(c.kind)) << "decided by: " << result.container;
}

INSTANTIATE_TEST_SUITE_P(Responses, SniffTest, ::testing::ValuesIn(SniffCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MediaFormat, ExtensionsAndDeclaredTypes) {
    // Extensions are matched regardless of case, as "M4V" shows.
    for (const char* extension : {"mp4", "M4V", "mov", "webm", "mkv", "ogv", "ts", "3gp", "flv"}) {
        EXPECT_EQ(FormatOfExtension(extension), MediaFormat::VideoFile) << extension;
    }
    // ogg counts as audio, whereas ogv counts as video.
    for (const char* extension : {"mp3", "m4a", "aac", "opus", "flac", "wav", "ogg"}) {
        EXPECT_EQ(FormatOfExtension(extension), MediaFormat::AudioFile) << extension;
    }
    EXPECT_EQ(FormatOfExtension("m3u8"), MediaFormat::Hls);
    EXPECT_EQ(FormatOfExtension("mpd"), MediaFormat::Dash);
    EXPECT_EQ(FormatOfExtension("html"), MediaFormat::NotMedia);
    EXPECT_EQ(FormatOfExtension("jpg"), MediaFormat::NotMedia);
    // An unrecognised extension gives Unknown, which is kept apart from NotMedia for known
    // non-media such as html and jpg.
    EXPECT_EQ(FormatOfExtension("bin"), MediaFormat::Unknown);

    // Parameters after ';' are ignored, and bare names such as "mp4" and "hls" are also accepted
    // as declared types.
    EXPECT_EQ(FormatOfDeclaredType("video/mp4; codecs=\"avc1.42E01E\""), MediaFormat::VideoFile);
    EXPECT_EQ(FormatOfDeclaredType("application/x-mpegURL"), MediaFormat::Hls);
    EXPECT_EQ(FormatOfDeclaredType("application/dash+xml"), MediaFormat::Dash);
    EXPECT_EQ(FormatOfDeclaredType("mp4"), MediaFormat::VideoFile);
    EXPECT_EQ(FormatOfDeclaredType("hls"), MediaFormat::Hls);
    EXPECT_EQ(FormatOfDeclaredType("text/html"), MediaFormat::NotMedia);
    // Despite its video/ prefix, video/youtube is NotMedia, matching the case where such a player
    // source becomes a hop rather than a candidate.
    EXPECT_EQ(FormatOfDeclaredType("video/youtube"), MediaFormat::NotMedia);
    EXPECT_EQ(FormatOfDeclaredType("normal"), MediaFormat::Unknown);
}

} // namespace
} // namespace page
