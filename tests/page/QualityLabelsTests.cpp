// What labels, file names and the numbers beside an address say about its quality.

#include "page/QualityLabels.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace page {
namespace {

// A text and the height it should give, with 0 meaning no height found.
struct HeightCase {
    const char* text;
    int height;
};

// For W×H forms the second number is the height (1280x720 gives 720), with x, × or * between.
// Out-of-range values give 0: "1280x99" and "99999p". The bare number 720 counts but 2024 does
// not. Word labels map to fixed heights, e.g. 流畅 360, 超清 900.
TEST(QualityLabels, HeightFromLabel) {
    const std::vector<HeightCase> cases = {
        {"1080p", 1080},  {"720P HD", 720},     {"1280x720", 720}, {"1280×720", 720}, {"1920*1080", 1080},
        {"4K", 2160},     {"hd", 720},          {"SD", 480},       {"高清", 720},     {"超清", 900},
        {"超高清", 2160}, {"1080P 蓝光", 1080}, {"720", 720},      {"audio", 0},      {"2024", 0},
        {"v2", 0},        {"流畅", 360},        {"1280x99", 0},    {"99999p", 0},     {"low", 360},
        {"720i", 720},    {"x4k", 0},           {"4k HDR", 2160},  {"", 0},
    };
    for (const HeightCase& c : cases) {
        EXPECT_EQ(HeightFromLabel(c.text), c.height) << c.text;
    }
}

// A number is read from the file name or a directory ("/hls/720/"), not from the query. With two
// labels the first one wins: clip_1080p_720p gives 1080.
TEST(QualityLabels, HeightFromAddress) {
    const std::vector<HeightCase> cases = {
        {"/v/clip_1080p.mp4", 1080},      {"/hls/720/index.m3u8", 720}, {"/v/2024/clip.mp4", 0},
        {"/v/a1080.mp4?h=1080p", 0},      {"/a/480/b/c.mp4", 0},        {"https://h/v/x-360-y.mp4", 360},
        {"/v/clip_1080p_720p.mp4", 1080}, {"/v/9999p.mp4", 0},
    };
    for (const HeightCase& c : cases) {
        EXPECT_EQ(HeightFromAddress(c.text), c.height) << c.text;
    }
}

// Sizes use 1024-based units: "1.5k" is 1536. A bare bitrate small enough is taken as kbit/s (2500
// gives 2500000). The second argument true multiplies by 1000: 800000 becomes 800000000. Negative
// text gives 0.
TEST(QualityLabels, SizesAndBitrates) {
    EXPECT_EQ(SizeFromText("1048576"), 1048576);
    EXPECT_EQ(SizeFromText("25 MB"), 25 * 1024 * 1024);
    EXPECT_EQ(SizeFromText("1.5k"), 1536);
    EXPECT_EQ(SizeFromText("2 GB"), 2LL * 1024 * 1024 * 1024);
    EXPECT_EQ(SizeFromText("big"), 0);
    EXPECT_EQ(BitrateFromText("1.5 Mbps", false), 1500000);
    EXPECT_EQ(BitrateFromText("2500 kbps", false), 2500000);
    EXPECT_EQ(BitrateFromText("2500", false), 2500000);  // too small for bit/s: kbit/s
    EXPECT_EQ(BitrateFromText("800000", false), 800000); // bit/s
    EXPECT_EQ(BitrateFromText("800000", true), 800000000);
    EXPECT_EQ(BitrateFromText("-5", false), 0);
    EXPECT_EQ(LeadingNumber("  12.5 fps"), 12.5);
    EXPECT_EQ(LeadingNumber("fps"), std::nullopt);
}

} // namespace
} // namespace page
