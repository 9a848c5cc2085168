// Reading player configurations: object literals, JSON in strings and attributes, URL-encoded
// and base64 JSON, minified state blobs, quality labels; and staying bounded on hostile input.

#include "page/PlayerConfig.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace page {
namespace {

struct Expected {
    std::string address;
    int height = 0;
    // Expected entry: a default height of 0 means no quality was read, and the format is compared
    // only when it is not Unknown.
    MediaFormat format = MediaFormat::Unknown; // checked when not Unknown
    bool preview = false;
    bool inList = false;
};

// One named script with the entries ReadScript must produce from it. The name is also the test
// name, so it may hold only letters, digits and underscores.
struct ScriptCase {
    const char* name;
    std::string script;
    std::vector<Expected> entries; // in reading order
};

// Entries are compared by position, so each list follows the reader's order. In
// FunctionValuesAreSkippedAndTheirBodiesRead the outer file comes before the one inside the
// function body. The tuple case expects 标清 to give 480 and 高清 to give 720. A template with ${id}
// is no constant, so only the hls one is found. Entries must have media context: bare file names,
// titles, images and page links give none.
std::vector<ScriptCase> ScriptCases() {
    return {
        {"UnquotedKeysSingleQuotesTrailingComma",
         "jwplayer('p').setup({file:'/a.mp4', label:'720p', type:'video/mp4',});",
         {{"/a.mp4", 720, MediaFormat::VideoFile}}},
        {"FunctionValuesAreSkippedAndTheirBodiesRead",
         "var app = {onReady: function () { player.setup({file: \"/inner.mp4\"}); }, file: \"/outer.mp4\"};",
         {{"/outer.mp4"}, {"/inner.mp4"}}},
        {"JsonParseArgument",
         R"(var cfg = JSON.parse('{"video":{"src":"\/b.mp4","quality":"1080P"}}');)",
         {{"/b.mp4", 1080}}},
        {"DecodeUriComponentArgument",
         "var c = decodeURIComponent(\"%7B%22file%22%3A%22%2Fc.webm%22%7D\");",
         {{"/c.webm", 0, MediaFormat::VideoFile}}},
        {"AtobArgument", "var c = JSON.parse(atob('eyJmaWxlIjoiL2QubXA0In0='));", {{"/d.mp4"}}},
        {"MinifiedStateWithBoundParameters",
         "window.__NUXT__=(function(a,b){return "
         "{data:[{video:{src:a,type:b}}]}}(\"\\u002Fe\",\"video\\u002Fmp4\"));",
         {{"/e", 0, MediaFormat::VideoFile}}},
        {"TuplesWithTypeAndLabel",
         "new ckplayer({video:[['/sd.mp4','video/mp4','标清',0],['/hd.mp4','video/mp4','高清',0]]});",
         {{"/sd.mp4", 480}, {"/hd.mp4", 720}}},
        {"ConcatenatedLiterals", "var o = {file: \"/f\" + \".mp4\"};", {{"/f.mp4"}}},
        {"TemplateWithSubstitutionIsNoConstant",
         "var o = {file: `/g${id}.mp4`, hls: `/h.m3u8`};",
         {{"/h.m3u8", 0, MediaFormat::Hls}}},
        {"StrayQuotesInCommentsAndRegex",
         "// it's a \"comment\nvar r = /\"[a-z]'/g; var cfg = {file: \"/h.mp4\"};",
         {{"/h.mp4"}}},
        {"TypeHintWithoutExtension",
         "player.setup({file: '/stream?id=3', type: 'mp4'});",
         {{"/stream?id=3", 0, MediaFormat::VideoFile}}},
        {"NamesImagesAndPagesAreNoMedia",
         "var s = {fileName: 'VID_0001.mp4', title: 'x.mp4', poster: '/p.jpg', image: '/i.png', link: "
         "'/watch/2'};",
         {}},
        {"PreviewKeyMarked",
         "var v = {previewUrl: '/p.mp4', videoUrl: '/v'};",
         {{"/p.mp4", 0, MediaFormat::VideoFile, true}, {"/v", 0, MediaFormat::Unknown}}},
        {"ListOfVideosMarked",
         "var s = {items: [{url: '/1.mp4'}, {url: '/2.mp4'}, {url: '/3.mp4'}]};",
         {{"/1.mp4", 0, MediaFormat::Unknown, false, true},
          {"/2.mp4", 0, MediaFormat::Unknown, false, true},
          {"/3.mp4", 0, MediaFormat::Unknown, false, true}}},
        {"SourcesAreQualitiesNotAList",
         "var s = {sources: [{src: '/1.mp4', size: 360}, {src: '/2.mp4', size: 720}, {src: '/3.mp4', size: "
         "1080}]};",
         {{"/1.mp4", 360}, {"/2.mp4", 720}, {"/3.mp4", 1080}}},
        {"AssignmentToAMediaVariable",
         "var hlsSource = '/live/master.m3u8'; var other = '/x.txt';",
         {{"/live/master.m3u8", 0, MediaFormat::Hls}}},
        {"AddressWithoutMediaContextIgnored", "var user = {url: '/u/12', avatar: '/a.png'};", {}},
    };
}

// Without this, gtest would dump the case's bytes in failure messages; printing just the name
// keeps a failing row readable.
void PrintTo(const ScriptCase& c, std::ostream* out) {
    *out << c.name;
}

class ScriptTest : public ::testing::TestWithParam<ScriptCase> {};

// ReadScript fills a fresh ConfigFindings per case, so entries cannot leak from one case into the
// next.
TEST_P(ScriptTest, FindsTheEntries) {
    const ScriptCase& c = GetParam();
    ConfigFindings findings;
    ReadScript(c.script, findings);
    // ASSERT, not EXPECT: a count mismatch ends the test before the loop indexes findings.entries
    // past its end.
    ASSERT_EQ(findings.entries.size(), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        // Tags every failure in this iteration with the expected address, so a bad height or flag
        // names its entry.
        SCOPED_TRACE(c.entries[i].address);
        const ConfigEntry& entry = findings.entries[i];
        EXPECT_EQ(entry.address, c.entries[i].address);
        EXPECT_EQ(entry.hints.height, c.entries[i].height);
        // An Unknown expectation means "not checked". For example, the '/v' entry of
        // PreviewKeyMarked may carry whatever format the reader assigns.
        if (c.entries[i].format != MediaFormat::Unknown) {
            EXPECT_EQ(entry.format, c.entries[i].format);
        }
        EXPECT_EQ(entry.preview, c.entries[i].preview);
        EXPECT_EQ(entry.inList, c.entries[i].inList);
    }
}

// The lambda turns each case's name into its test name, e.g.
// Scripts/ScriptTest.FindsTheEntries/AtobArgument.
INSTANTIATE_TEST_SUITE_P(Scripts, ScriptTest, ::testing::ValuesIn(ScriptCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// All five calls append to one findings, so entries come in call order. Four forms are accepted:
// strict JSON, an object literal with unquoted keys, percent-encoded JSON, and a query string.
// Plain words return false and add nothing, so four entries remain. In the query form, file= gives
// the address and label=720p gives height 720.
TEST(PlayerConfig, ReadsAttributeValues) {
    ConfigFindings findings;
    EXPECT_TRUE(ReadAttributeConfig(R"({"sources":[{"src":"/a.mp4","label":"480p"}]})", findings));
    EXPECT_TRUE(ReadAttributeConfig("{techOrder: ['html5'], sources: [{src: '/b.webm'}]}", findings));
    EXPECT_TRUE(ReadAttributeConfig("%7B%22file%22%3A%22%2Fc.mp4%22%7D", findings));
    EXPECT_TRUE(ReadAttributeConfig("file=%2Fv%2Fd.flv&label=720p&autostart=false", findings));
    EXPECT_FALSE(ReadAttributeConfig("just some words", findings));
    // Exactly four entries also shows that the rejected text added none.
    ASSERT_EQ(findings.entries.size(), 4u);
    EXPECT_EQ(findings.entries[0].address, "/a.mp4");
    EXPECT_EQ(findings.entries[0].hints.height, 480);
    EXPECT_EQ(findings.entries[1].address, "/b.webm");
    EXPECT_EQ(findings.entries[2].address, "/c.mp4");
    EXPECT_EQ(findings.entries[3].address, "/v/d.flv");
    EXPECT_EQ(findings.entries[3].hints.height, 720);
}

// Only VideoObject nodes count: the WebPage's contentUrl is not taken, even with .mp4. A type
// array holding VideoObject is enough, and an {"@id":...} object serves as the address. The
// ItemList's three videos come after the main one, marked related and in a list. The embedUrl
// becomes a hop, not an entry.
TEST(PlayerConfig, ReadsJsonLd) {
    ConfigFindings findings;
    ReadJsonLd(R"({"@context":"https://schema.org","@graph":[
        {"@type":"WebPage","contentUrl":"/not-media.mp4"},
        {"@type":["CreativeWork","VideoObject"],"contentUrl":{"@id":"/main.mp4"},"encodingFormat":"video/mp4",
         "height":"1080","contentSize":"25 MB","embedUrl":"/embed/main"},
        {"@type":"ItemList","itemListElement":[
          {"@type":"ListItem","item":{"@type":"VideoObject","contentUrl":"/other-1.mp4"}},
          {"@type":"ListItem","item":{"@type":"VideoObject","contentUrl":"/other-2.mp4"}},
          {"@type":"ListItem","item":{"@type":"VideoObject","contentUrl":"/other-3.mp4"}}]}]})",
               findings);
    ASSERT_EQ(findings.entries.size(), 4u);
    EXPECT_EQ(findings.entries[0].address, "/main.mp4");
    EXPECT_TRUE(findings.entries[0].jsonLdMedia);
    EXPECT_EQ(findings.entries[0].hints.height, 1080);
    // "25 MB" counts 1024-based units: 25 * 1024 * 1024 = 26214400 bytes.
    EXPECT_EQ(findings.entries[0].hints.size, 25 * 1024 * 1024);
    EXPECT_FALSE(findings.entries[0].related);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_TRUE(findings.entries[i].related) << findings.entries[i].address;
        EXPECT_TRUE(findings.entries[i].inList) << findings.entries[i].address;
    }
    ASSERT_EQ(findings.hops.size(), 1u);
    EXPECT_EQ(findings.hops[0].address, "/embed/main");
    EXPECT_TRUE(findings.hops[0].jsonLdEmbed);
}

// A source typed video/youtube is not taken as media; its address becomes a hop. Not being
// JSON-LD, that hop is not flagged jsonLdEmbed.
TEST(PlayerConfig, PlayerPluginPageIsAHop) {
    ConfigFindings findings;
    ReadJsonText(R"({"sources":[{"type":"video/youtube","src":"https://www.youtube.com/watch?v=abc"}]})",
                 findings);
    EXPECT_TRUE(findings.entries.empty());
    ASSERT_EQ(findings.hops.size(), 1u);
    EXPECT_FALSE(findings.hops[0].jsonLdEmbed);
}

// Accepted: absolute, scheme-relative, rooted, dot-relative, and bare relative text with a slash
// or a media extension. Rejected: empty text, javascript:, data: and blob: addresses, blanks, a
// lone extension word, a scheme with no host, and angle brackets.
TEST(PlayerConfig, LooksLikeAddress) {
    for (const char* yes :
         {"https://cdn.example/a", "//cdn.example/a.mp4", "/v/a", "./a", "../a", "a/b.mp4", "c.m3u8"}) {
        EXPECT_TRUE(LooksLikeAddress(yes)) << yes;
    }
    for (const char* no : {"", "javascript:alert(1)", "data:video/mp4;base64,AAAA", "a b.mp4", "mp4", "hello",
                           "http://", "<a>.mp4", "blob:https://x/y"}) {
        EXPECT_FALSE(LooksLikeAddress(no)) << no;
    }
}

// Hostile input: each read must finish, within its caps, whatever the shape. (Their time is
// measured in bench/parse_bench and attacked by tests/fuzz/page_examine_fuzz.)
TEST(PlayerConfig, HostileInputStaysBounded) {
    // Builds the large inputs by repeating one unit, e.g. repeat("[", 3) is "[[[".
    const auto repeat = [](std::string_view unit, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) {
            out += unit;
        }
        return out;
    };
    // Each script stresses a different shape: very deep nesting, many list entries, unclosed
    // strings and comments, thousands of function wrappers that are never called, and a
    // megabyte-long string value.
    std::vector<std::string> scripts = {
        "var a = " + repeat("{a:[", 200000),
        "x = JSON.parse('" + repeat("[", 300000) + "')",
        repeat("var f = function(a){return {", 20000),
        "var s = {list: [" + repeat("{file:'/v.mp4'},", 5000) + "]};",
        repeat("'", 100001),
        repeat("/*", 100000),
        "(function(a,b){" + repeat("(function(a,b){", 5000),
        "var u = {file: '" + std::string(1 << 20, 'x') + ".mp4'}",
        // A tolerant lexer starts again after what does not close: unclosed strings on one line
        // and templates nested in unclosed templates once cost quadratic and exponential time
        // (these took hours).
        "var q = " + repeat("\"\\", 2 << 20),
        repeat("x=`${`${", 24),
        repeat("(function(a,b){", 200000),
    };
    // Only the caps are asserted. That the loop returns at all shows the read finished.
    for (const std::string& script : scripts) {
        ConfigFindings findings;
        ReadScript(script, findings);
        EXPECT_LE(findings.entries.size(), ConfigFindings::kMaxEntries);
        EXPECT_LE(findings.scriptStrings.size(), ConfigFindings::kMaxScriptStrings);
    }
    // Both JSON reads share one findings. A million nested arrays and an unclosed chain of objects
    // are read, and neither may yield an entry.
    ConfigFindings findings;
    ReadJsonText(repeat("[", 1 << 20) + repeat("]", 1 << 20), findings);
    ReadJsonText("{\"a\":" + repeat("{\"a\":", 100000), findings);
    EXPECT_TRUE(findings.entries.empty());
}

} // namespace
} // namespace page
