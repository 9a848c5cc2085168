// What media says of itself: the manifest readers on written playlists and MPDs, the media rules
// of the ranking, and libavformat's reading of real files (made by ffmpeg, MediaFiles.h) from the
// pieces a probe brings: the first 16 KiB and the one more range FindIndex asks for.

#include "page/MediaFacts.h"
#include "page/Ranking.h"
#include "service/MediaHeader.h"
#include "tests/service/MediaFiles.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(MediaFacts, HlsMasterBestVariantAndMediaPlaylistSum) {
    // Three variants with attributes in differing orders and CRLF line ends; the 1080 one has the
    // highest height and bandwidth, and its address is expected exactly as written, leading slash
    // included, not resolved.
    const page::HlsFacts master = page::ReadHlsPlaylist(
        "#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"avc1.4d401f,mp4a.40.2\",RESOLUTION="
        "854x480\r\n"
        "v/480.m3u8\r\n#EXT-X-STREAM-INF:RESOLUTION=1920x1080,BANDWIDTH=5000000\r\n/v/1080.m3u8\r\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720\r\nv/720.m3u8\r\n");
    EXPECT_TRUE(master.master);
    EXPECT_EQ(master.bestVariant, "/v/1080.m3u8");
    EXPECT_EQ(master.facts.height, 1080);
    EXPECT_EQ(master.facts.width, 1920);
    EXPECT_EQ(master.facts.bitrate, 5000000);

    // Segments of 10.0, 9.5 and -3 seconds: the expected 19.5 means the negative duration is not
    // counted.
    const page::HlsFacts media = page::ReadHlsPlaylist(
        "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\na.ts\n#EXTINF:9.5,\nb.ts\n#EXTINF:-3,\nc.ts\n"
        "#EXT-X-ENDLIST\n");
    EXPECT_FALSE(media.master);
    EXPECT_TRUE(media.ended);
    EXPECT_DOUBLE_EQ(media.facts.seconds, 19.5);
}

TEST(MediaFacts, MpdDurationAndBestRepresentation) {
    // PT1H2M3.5S is 3600 + 120 + 3.5 = 3723.5 s. The second representation (single-quoted
    // attributes) wins at 4000000 and 1080, while the audio set's height of 9999 must not become
    // the picture height.
    const page::MediaFacts mpd = page::ReadMpdFacts(
        R"(<?xml version="1.0"?><MPD xmlns="urn:mpeg:dash:schema:mpd:2011" mediaPresentationDuration="PT1H2M3.5S">)"
        R"(<Period><AdaptationSet mimeType="video/mp4"><Representation id="1" width="640" height="360" )"
        R"(bandwidth="900000"/><Representation id="2" bandwidth="4000000" width='1920' height='1080'/>)"
        R"(</AdaptationSet><AdaptationSet contentType="audio"><Representation id="a" bandwidth="128000" )"
        R"(height="9999"/></AdaptationSet></Period></MPD>)");
    EXPECT_DOUBLE_EQ(mpd.seconds, 3723.5);
    EXPECT_EQ(mpd.height, 1080);
    EXPECT_EQ(mpd.bitrate, 4000000);
    // Video comes from the first set's mimeType, audio from the second set's contentType
    // attribute.
    EXPECT_TRUE(mpd.video);
    EXPECT_TRUE(mpd.audio);
}

TEST(MediaFacts, IsoDurations) {
    const struct {
        const char* text;
        double seconds;
    } cases[] = {{"PT0.5S", 0.5}, {"PT2M", 120}, {"P1DT1S", 86401}, {"PT1H", 3600}, {"1H", 0},
                 {"PT", 0},       {"PTS", 0},    {"PT5", 0},        {"PT1X", 0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(page::IsoDurationSeconds(c.text), c.seconds) << c.text;
    }
}

// The media rules: which of the probed candidates (page rank order) answers.
TEST(MediaFacts, MediaRulesChoose) {
    // Builds read facts at 16:9, e.g. height 720 gives width 1280, so that only duration and
    // height differ between candidates.
    const auto facts = [](double seconds, int height) {
        page::MediaFacts f;
        f.read = true;
        f.seconds = seconds;
        f.height = height;
        f.width = height * 16 / 9;
        return f;
    };
    const struct {
        const char* what;
        std::vector<page::MediaFacts> probed;
        // An index into `probed`; 0 is the page's first candidate, kept when the media rules find
        // no reason to move.
        std::size_t chosen;
    } cases[] = {
        {"a labelled 720p file before the 1080p master of one video", {facts(600, 720), facts(601, 1080)}, 1},
        {"a 15 s advert before the video", {facts(15, 1080), facts(300, 720)}, 1},
        {"the advert's long video has renditions: the tallest",
         {facts(15, 1080), facts(300, 480), facts(299, 720)},
         2},
        {"a short video beside a long one is not an advert", {facts(45, 720), facts(3600, 1080)}, 0},
        {"a 20 s clip with nothing four times longer", {facts(20, 720), facts(70, 1080)}, 0},
        {"another, shorter video at a better picture", {facts(600, 720), facts(120, 1080)}, 0},
        {"nothing known of the others", {facts(600, 720), page::MediaFacts{}, page::MediaFacts{}}, 0},
        {"same picture: the page's order", {facts(600, 1080), facts(600, 1080)}, 0},
    };
    for (const auto& c : cases) {
        // Sized once and never grown, so the pointers taken below into it stay valid.
        std::vector<page::MediaCandidate> candidates(c.probed.size());
        std::vector<page::ProbedMedia> probed;
        for (std::size_t i = 0; i < c.probed.size(); ++i) {
            probed.push_back({&candidates[i], c.probed[i]});
        }
        std::string why;
        EXPECT_EQ(page::ChooseByMedia(probed, &why), c.chosen) << c.what;
        // A reason is written exactly when the choice leaves the first candidate.
        EXPECT_EQ(why.empty(), c.chosen == 0) << c.what << ": " << why;
    }
}

// Real files read as the probe reads them: the first 16 KiB, then the one range FindIndex asks.
TEST(MediaHeader, ReadsRealFilesFromTheirPieces) {
    // Files are made by ffmpeg, so without it there is nothing real to read.
    if (!vrs::testing::MediaFiles::FfmpegAvailable()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const struct {
        const char* kind;
        double seconds;
        int width;
        int height;
        const char* tracks;
        bool needsMore; // the first bytes alone do not tell
    } cases[] = {
        {"mp4", 600, 1280, 720, "av", true}, {"mp4-tail", 600, 1920, 1080, "av", true},
        {"webm", 95, 854, 480, "av", false}, {"mkv", 95, 640, 360, "v", false},
        {"ts", 125, 1280, 720, "av", true},  {"flv", 95, 854, 480, "av", false},
        {"mov", 40, 640, 360, "av", false},  {"m4a", 1800, 0, 0, "a", true},
    };
    // What a probe fetches first; FindIndex decides from it alone whether one more range is
    // needed.
    constexpr std::size_t kHead = 16 * 1024;
    for (const auto& c : cases) {
        vrs::testing::MediaRow row;
        row.path = "/x";
        row.kind = c.kind;
        row.seconds = c.seconds;
        row.width = c.width;
        row.height = c.height;
        row.tracks = c.tracks;
        // The cached folder for this make-up, or empty when ffmpeg failed.
        const std::filesystem::path folder = vrs::testing::MediaFiles::Shared().Made(row);
        ASSERT_FALSE(folder.empty()) << c.kind;
        const std::string file = vrs::testing::ReadWholeFile(vrs::testing::MediaFiles::MainFile(row, folder));
        // The whole size is passed separately, since only pieces of the file are given and a range
        // may be measured from the end.
        const auto total = static_cast<std::int64_t>(file.size());
        const std::string_view head = std::string_view(file).substr(0, kHead);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);

        const vrs::NextRead next = vrs::FindIndex(head, total);
        std::vector<vrs::FilePiece> pieces{{0, head}};
        if (next.wanted) {
            // A range from the end starts at total minus its length, e.g. 200000 bytes of a
            // 1000000-byte file start at 800000.
            const std::int64_t at = next.fromEnd ? total - next.bytes : next.offset;
            pieces.push_back({at, std::string_view(file).substr(static_cast<std::size_t>(at),
                                                                static_cast<std::size_t>(next.bytes))});
        }
        const vrs::HeaderRead read = vrs::ReadMediaHeader(pieces, total, deadline);
        EXPECT_TRUE(read.facts.read) << c.kind;
        // Tolerance is 1 s plus 1 %, so ±7 s for the 600 s files and ±19 s for the 1800 s m4a.
        EXPECT_NEAR(read.facts.seconds, c.seconds, 1 + c.seconds / 100) << c.kind;
        EXPECT_EQ(read.facts.height, c.height) << c.kind;
        EXPECT_EQ(read.facts.width, c.width) << c.kind;
        // The audio-only row has height 0 and must not report a picture.
        EXPECT_EQ(read.facts.video, c.height > 0) << c.kind;

        // The first bytes alone: what cannot be known is unknown, never a guess.
        const vrs::HeaderRead alone = vrs::ReadMediaHeader({{0, head}}, total, deadline);
        // For these containers a correct duration may still come from the head, so an unknown or
        // requested tail is accepted as well as a close value.
        if (c.needsMore) {
            EXPECT_TRUE(next.wanted) << c.kind;
            EXPECT_TRUE(alone.wantsTail || alone.facts.seconds == 0 ||
                        std::abs(alone.facts.seconds - c.seconds) <= 1 + c.seconds / 100)
                << c.kind << ": " << alone.facts.seconds;
        }
        // A hostile server: the piece asked for holds other bytes of the file.
        if (next.wanted) {
            const std::int64_t at = next.fromEnd ? total - next.bytes : next.offset;
            // The head's bytes are handed over as if they sat at the requested offset; only a
            // non-negative duration is required.
            const std::vector<vrs::FilePiece> wrong{{0, head}, {at, head}};
            const vrs::HeaderRead garbled = vrs::ReadMediaHeader(wrong, total, deadline);
            EXPECT_GE(garbled.facts.seconds, 0) << c.kind;
        }
    }
}

// HTML and MP4 heads whose atom sizes do not fit the file must yield no facts.
TEST(MediaHeader, NotMediaAndCutFilesTellNothing) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const std::string html = "<!doctype html><html><body>gone</body></html>";
    EXPECT_FALSE(
        vrs::ReadMediaHeader({{0, html}}, static_cast<std::int64_t>(html.size()), deadline).facts.read);
    // An MP4 whose first atom claims more than the file holds, and one whose mdat runs past it.
    const std::string lying("\0\0\0\x18"
                            "ftypisom\0\0\0\0isomavc1"
                            "\xff\xff\xff\xff"
                            "mdat",
                            28);
    // A 24-byte ftyp, then an mdat claiming 0xffffffff bytes in a 1000-byte file: no range is
    // asked for.
    const vrs::NextRead next = vrs::FindIndex(lying, 1000);
    EXPECT_FALSE(next.wanted);
    EXPECT_FALSE(vrs::ReadMediaHeader({{0, lying}}, 1000, deadline).facts.read);
    const std::string moovFirst("\0\0\0\x18"
                                "ftypisom\0\0\0\0isomavc1"
                                "\0\x10\0\0"
                                "moov",
                                32);
    // The moov header at offset 24 claims 0x00100000 = 1048576 bytes; its first 8 are already in
    // hand, so the rest is 24 + 1048576 - 32 = 1048568 bytes from offset 32 in a 5 MiB file.
    const vrs::NextRead index = vrs::FindIndex(moovFirst, 5 << 20);
    EXPECT_TRUE(index.wanted);
    EXPECT_FALSE(index.fromEnd);
    EXPECT_EQ(index.offset, 32);
    EXPECT_EQ(index.bytes, 24 + (1 << 20) - 32);
    // The same moov in a file said to be shorter than it: asked for only as far as the file goes.
    const vrs::NextRead shorter = vrs::FindIndex(moovFirst, 4096);
    EXPECT_TRUE(shorter.wanted);
    EXPECT_EQ(shorter.offset, 32);
    EXPECT_EQ(shorter.bytes, 4096 - 32);
}

} // namespace
