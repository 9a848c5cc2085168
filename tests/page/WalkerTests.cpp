// The walker's judgement, fed events directly: which strings of a configuration are media
// addresses, with which hints and marks.

#include "page/config/Walker.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace page::config {
namespace {

// Feeds a walker a configuration written as events: "{" and "[" open, "}" and "]" close,
// "key:" names the next member, "'text" is a string, anything else a scalar's text.
void Feed(Walker& walker, const std::vector<std::string>& events) {
    // Events are tested in a fixed order, brackets first, then a trailing colon, then a leading
    // apostrophe, so "'a:" would be fed as the key "'a" and never as a string.
    for (const std::string& event : events) {
        if (event == "{" || event == "[") {
            // Begin gets true for "[" and false for "{", so the flag tells the walker whether the
            // new container is an array.
            walker.Begin(event == "[");
        } else if (event == "}" || event == "]") {
            walker.End();
        } else if (event.ends_with(":")) {
            // Only the final colon is cut, so "@type:" names the member "@type" and "mp4_720p:"
            // names "mp4_720p".
            walker.Key(event.substr(0, event.size() - 1));
        } else if (event.starts_with("'")) {
            // The apostrophe is dropped and the flag true marks a JSON string: "'1080" reaches the
            // walker as the string "1080", while a bare "360" arrives with the flag false as a
            // scalar's text.
            walker.Value(event.substr(1), true);
        } else {
            walker.Value(event, false);
        }
    }
}

// An entry as "address" with its marks: "@height", " list", " preview", " advert", " related",
// " ld" (a JSON-LD contentUrl), " hls"/" mp4" for a format other than a plain video file.
std::string Described(const ConfigEntry& e) {
    std::string out = e.address;
    // A height of 0 means no height hint, so such an entry gets no "@" part.
    if (e.hints.height > 0) {
        out += "@" + std::to_string(e.hints.height);
    }
    out += e.inList ? " list" : "";
    out += e.preview ? " preview" : "";
    out += e.advert ? " advert" : "";
    out += e.related ? " related" : "";
    out += e.jsonLdMedia ? " ld" : "";
    // Only Hls and Unknown add a mark; any other format adds nothing, so a plain video file reads
    // as its address and marks alone.
    out += e.format == MediaFormat::Hls ? " hls" : e.format == MediaFormat::Unknown ? " ?" : "";
    return out;
}

// One parameterised case: the events to feed, the entries expected in Described form, and the hop
// addresses expected, each compared in order.
struct WalkCase {
    const char* name;
    WalkMode mode;
    std::vector<std::string> events;
    std::vector<std::string> entries;
    // Defaults to empty, so cases that expect no hop can leave it out.
    std::vector<std::string> hops = {};
};

// Each case becomes one test named by its name field, so names must be unique and usable as test
// names.
const std::vector<WalkCase> kWalkCases = {
    {"TupleItemsDescribeTheAddress",
     WalkMode::Config,
     {"[", "'/a", "'video/mp4", "'高清", "0", "]"},
     {"/a@720"}},
    {"ArrayOfStringsBelongsToItsObject",
     WalkMode::Config,
     {"{", "video:", "[", "'/1.mp4", "'/2.mp4", "]", "}"},
     {"/1.mp4", "/2.mp4"}},
    {"GenericKeyNeedsAMediaContext",
     WalkMode::Config,
     {"{", "user:", "{", "url:", "'/u/1", "}", "player:", "{", "url:", "'/p/1", "}", "}"},
     {"/p/1 ?"}},
    {"DeclaredTypeMakesAGenericKeyMedia",
     WalkMode::Config,
     {"{", "src:", "'/s?id=3", "type:", "'hls", "}"},
     {"/s?id=3 hls"}},
    {"ThreeVideosAreAList",
     WalkMode::Config,
     {"{", "items:", "[", "{", "url:", "'/1.mp4", "}", "{", "url:", "'/2.mp4", "}", "{", "url:", "'/3.mp4",
      "}", "]", "}"},
     {"/1.mp4 list", "/2.mp4 list", "/3.mp4 list"}},
    {"DifferentHeightsAreQualitiesNotAList",
     WalkMode::Config,
     {"{",  "items:", "[", "{", "url:", "'/1.mp4", "h:", "360",  "}", "{", "url:", "'/2.mp4",
      "h:", "720",    "}", "{", "url:", "'/3.mp4", "h:", "1080", "}", "]", "}"},
     {"/1.mp4@360", "/2.mp4@720", "/3.mp4@1080"}},
    {"MarksComeFromTheContainersAbove",
     WalkMode::Config,
     {"{", "ads:", "{", "preroll:", "{", "file:", "'/ad.mp4", "}", "}", "hoverPreview:", "'/p.mp4", "}"},
     {"/ad.mp4 advert", "/p.mp4 preview"}},
    {"NamesPostersAndPagesAreNoMedia",
     WalkMode::Config,
     {"{", "fileName:", "'VID_1.mp4", "poster:", "'/p.jpg", "link:", "'/watch/2", "}"},
     {}},
    {"EmbedKeyIsAHop", WalkMode::Config, {"{", "embedUrl:", "'/embed/7", "}"}, {}, {"/embed/7"}},
    {"PluginPageSourceIsAHop",
     WalkMode::Config,
     {"{", "src:", "'https://www.youtube.com/watch?v=x", "type:", "'video/youtube", "}"},
     {},
     {"https://www.youtube.com/watch?v=x"}},
    {"JsonLdTakesOnlyMediaObjects",
     WalkMode::JsonLd,
     {"[", "{", "@type:", "'WebPage", "contentUrl:", "'/page.mp4", "}", "{", "@type:", "'VideoObject",
      "contentUrl:", "'/main.mp4", "embedUrl:", "'/embed/main", "height:", "'1080", "}", "]"},
     {"/main.mp4@1080 ld"},
     {"/embed/main"}},
    {"JsonLdIdStandsForTheMember",
     WalkMode::JsonLd,
     {"{", "@type:", "'VideoObject", "contentUrl:", "{", "@id:", "'/id.mp4", "}", "}"},
     {"/id.mp4 ld"}},
    {"ConfigsIgnoredInJsonLd", WalkMode::JsonLd, {"{", "file:", "'/a.mp4", "}"}, {}},
    {"HeightFromTheKey", WalkMode::Config, {"{", "mp4_720p:", "'/q.mp4", "}"}, {"/q.mp4@720"}},
};

// The fixture adds nothing; it only carries WalkCase as the parameter type.
class WalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, Judges) {
    const WalkCase& c = GetParam();
    // Findings is declared outside the inner block so it outlives the walker and is read only
    // after the walker's lifetime has ended.
    ConfigFindings findings;
    {
        Walker walker(findings, c.mode);
        Feed(walker, c.events);
    }
    // Entries and hops are turned into strings so that a failing comparison prints the whole list.
    std::vector<std::string> entries;
    for (const ConfigEntry& entry : findings.entries) {
        entries.push_back(Described(entry));
    }
    std::vector<std::string> hops;
    for (const ConfigHop& hop : findings.hops) {
        hops.push_back(hop.address);
    }
    // Vector equality checks order as well as content, so entries must come out in the order their
    // addresses were fed.
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(hops, c.hops);
}

// The generator returns each case's name, so a failure names the case rather than an index.
INSTANTIATE_TEST_SUITE_P(Walks, WalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Walker, HintsOfMembers) {
    // Each member is a name, its text and whether the text was a JSON string.
    const MediaHints sized = HintsOfMembers({{"Mime-Type", "video/mp4", true},
                                             {"width", "1280", false},
                                             {"fileSize", "25 MB", true},
                                             {"kbps", "2500", false}});
    EXPECT_EQ(sized.declaredType, "video/mp4");
    // Worked number: a width of 1280 at 16:9 gives 1280 * 9 / 16 = 720.
    EXPECT_EQ(sized.height, 720); // from the width, at 16:9
    // "25 MB" is expected to mean 25 * 1024 * 1024 = 26214400 bytes.
    EXPECT_EQ(sized.size, 25 * 1024 * 1024);
    // "2500" under "kbps" is expected as 2500 * 1000 = 2500000 bits per second.
    EXPECT_EQ(sized.bitrate, 2500000);
    const MediaHints labelled = HintsOfMembers({{"label", "原画", true},
                                                {"height", "100%", true},
                                                {"size", "480", false},
                                                {"quality", "best", true}});
    EXPECT_EQ(labelled.height, 1100); // "原画" is the source quality; "100%" is layout, "480" a later hint
    EXPECT_EQ(labelled.label, "原画");
    // The same "size" member as before, now as a string, counts as bytes and sets no height, and
    // "best" from "quality" is the label since no other label member is given.
    const MediaHints bytes = HintsOfMembers({{"size", "480", true}, {"quality", "best", true}});
    EXPECT_EQ(bytes.size, 480); // a string size is bytes
    EXPECT_EQ(bytes.height, 0);
    EXPECT_EQ(bytes.label, "best");
}

TEST(Walker, FormatFor) {
    // Only declaredType is set, so FormatFor judges by the address and that type alone.
    const auto format = [](const char* address, const char* type) {
        MediaHints hints;
        hints.declaredType = type;
        return FormatFor(address, hints);
    };
    EXPECT_EQ(format("/a.mp4", ""), MediaFormat::VideoFile);
    EXPECT_EQ(format("/a.mp4", "video"),
              MediaFormat::VideoFile); // a generic type leaves the extension its say
    EXPECT_EQ(format("/a.m3u8", "video"), MediaFormat::Hls);
    EXPECT_EQ(format("/a.mp4", "application/x-mpegURL"), MediaFormat::Hls);
    // A declared non-media type gives NotMedia, while the next line, with neither a type nor an
    // extension, gives Unknown.
    EXPECT_EQ(format("/a", "text/html"), MediaFormat::NotMedia);
    EXPECT_EQ(format("/a", ""), MediaFormat::Unknown);
    // Both a full schema URL and a prefixed name are accepted, while a gallery type is not a media
    // object.
    EXPECT_TRUE(IsMediaObjectType("https://schema.org/VideoObject"));
    EXPECT_TRUE(IsMediaObjectType("schema:AudioObject"));
    EXPECT_FALSE(IsMediaObjectType("VideoGallery"));
}

// One thousand nested objects, each naming a media-like key, reach past the depth bound before any
// value is given.
TEST(Walker, DepthAndCountsAreBounded) {
    ConfigFindings findings;
    {
        Walker walker(findings, WalkMode::Config);
        for (int i = 0; i < 1000; ++i) {
            walker.Begin(false);
            walker.Key("video");
        }
        walker.Value("/deep.mp4", true); // past the depth bound: skipped
        // Only ten of the thousand containers are closed here; the remaining ones are left open
        // when the walker goes away.
        for (int i = 0; i < 10; ++i) {
            walker.End();
        }
        // What is still open is closed by the walker itself.
    }
    // The second walker reuses the same findings, which this check shows to be empty, so its count
    // starts from zero.
    EXPECT_TRUE(findings.entries.empty());
    {
        Walker walker(findings, WalkMode::Config);
        // One array holds twice kMaxEntries objects, each with one "file" string, so findings must
        // stop growing at exactly kMaxEntries.
        walker.Begin(true);
        for (std::size_t i = 0; i < 2 * ConfigFindings::kMaxEntries; ++i) {
            walker.Begin(false);
            walker.Key("file");
            walker.Value("/v" + std::to_string(i) + ".mp4", true);
            walker.End();
        }
        walker.End();
    }
    EXPECT_EQ(findings.entries.size(), ConfigFindings::kMaxEntries);
}

} // namespace
} // namespace page::config
