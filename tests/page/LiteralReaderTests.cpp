// The tolerant literal reader: what it hands the walker, where it stops, and what it keeps for
// later (skipped function bodies, strings holding configurations).

#include "page/config/Limits.h"
#include "page/config/LiteralReader.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace page::config {
namespace {

// These tests run LiteralReader over literal texts through a Walker in Config mode. Each case
// checks the entries the walker records, the offset where Read stops and how many expressions were
// set aside in Skipped(). Read(0) starts at the first character and returns the offset where
// reading ended. ReadLiteralAt also reads what was set aside once the literal is done, except at
// kMaxLevel. Bindings let bare names and shorthand members take known values.
struct LiteralCase {
    const char* name;
    std::string_view text;              // a literal at its start
    std::vector<std::string> addresses; // the entries found, "address@height" when a height is known
    std::string_view rest;              // what is left after reading
    std::size_t skipped = 0;            // expressions kept to be read as scripts
};

// rest equals text.substr(end): a stop at a stray bracket or a ';' leaves that character first.
// With no literal at the start, Read still moves past one character, so rest begins at "ile".
const std::vector<LiteralCase> kLiteralCases = {
    {"UnquotedKeysSingleQuotesTrailingComma", "{file:'/a.mp4', label:'720p',} tail", {"/a.mp4@720"}, " tail"},
    {"ArrayHolesAndTrailingComma", "[, '/a.mp4', , '/b.mp4',] x", {"/a.mp4", "/b.mp4"}, " x"},
    {"QuotedKeysAndComments",
     R"({"file" /* c */ : "/q.mp4", // note
         'type': 'video/mp4'})",
     {"/q.mp4"},
     ""},
    {"AdjacentStringsJoined", "{file: '/f' + \".mp4\"}", {"/f.mp4"}, ""},
    {"ExpressionValueSkippedAndKept", "{file: cdn + '/x.mp4', hls: '/h.m3u8'}", {"/h.m3u8"}, "", 1},
    {"MethodSkippedAndKept", "{init() { go('/m.mp4') }, src: '/c.mp4'}", {"/c.mp4"}, "", 1},
    {"SpreadSkipped", "{...base, src: '/c.mp4'}", {"/c.mp4"}, ""},
    {"NegationsAndVoid", "{autoplay: !0, muted: !1, poster: void 0, file: '/v.mp4'}", {"/v.mp4"}, ""},
    {"NumbersOfEveryShape", "{w: -1.5e+3, h: 0x10, file: '/n.mp4', size: 720}", {"/n.mp4@720"}, ""},
    {"StopsAtABracketThatDoesNotBelong", "{a: 1)} more", {}, ")} more"},
    {"StopsAtAStatementEnd", "{file: '/s.mp4'; x = 1}", {"/s.mp4"}, "; x = 1}"},
    {"ComputedNameSkipped", "{[key]: '/k.mp4', video: '/v2.mp4'}", {"/k.mp4", "/v2.mp4"}, ""},
    {"NoLiteralNoReading", "file: '/a.mp4'", {}, "ile: '/a.mp4'"},
    {"CutShortClosedByTheWalker", "{video: {src: '/cut.mp4'", {"/cut.mp4"}, ""},
};

// The "@height" suffix is added only for a positive height, so an entry without a known height
// shows as its bare address.
std::string Described(const ConfigEntry& entry) {
    return entry.hints.height > 0 ? entry.address + "@" + std::to_string(entry.hints.height) : entry.address;
}

class LiteralTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralTest, ReadsAndStops) {
    const LiteralCase& c = GetParam();
    ConfigFindings findings;
    std::size_t end = 0;
    std::size_t skipped = 0;
    {
        Walker walker(findings, WalkMode::Config);
        // nullptr means no bindings, so bare names have no values.
        LiteralReader reader(c.text, walker, nullptr);
        end = reader.Read(0);
        skipped = reader.Skipped().size();
    }
    std::vector<std::string> addresses;
    for (const ConfigEntry& entry : findings.entries) {
        addresses.push_back(Described(entry));
    }
    EXPECT_EQ(addresses, c.addresses);
    // ASSERT guards substr, which throws when the offset is past the end.
    ASSERT_LE(end, c.text.size());
    EXPECT_EQ(c.text.substr(end), c.rest);
    EXPECT_EQ(skipped, c.skipped);
}

INSTANTIATE_TEST_SUITE_P(Literals, LiteralTest, ::testing::ValuesIn(kLiteralCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LiteralReader, BareNamesTakeTheirBoundValues) {
    const Bindings bindings{{"a", {"/bound.mp4", true}}, {"b", {"1080p", true}}};
    ConfigFindings findings;
    {
        Walker walker(findings, WalkMode::Config);
        // c has no binding and yields nothing; label: b supplies the 1080 height to the entry made
        // from file: a.
        LiteralReader reader("{file: a, label: b, other: c}", walker, &bindings);
        reader.Read(0);
    }
    ASSERT_EQ(findings.entries.size(), 1u);
    EXPECT_EQ(findings.entries[0].address, "/bound.mp4");
    EXPECT_EQ(findings.entries[0].hints.height, 1080);
    // Shorthand members too.
    ConfigFindings shorthand;
    {
        Walker walker(shorthand, WalkMode::Config);
        // file: 1 is not an address, so the shorthand a with its bound address becomes the one
        // entry, keyed by its own name.
        LiteralReader reader("{file: 1, a, b}", walker, &bindings);
        reader.Read(0);
    }
    ASSERT_EQ(shorthand.entries.size(), 1u);
    EXPECT_EQ(shorthand.entries[0].key, "a");
}

TEST(LiteralReader, ReadsWhatItKeptAfterwards) {
    // A function body skipped as a value and JSON inside a string are read once the literal is.
    ConfigFindings findings;
    const std::string_view text =
        R"({onReady: function () { player.load({file: '/inner.mp4'}); }, data: '{"hls": "/e.m3u8"}'})";
    // Starting at offset 0 and level 0, the call is expected to return the end of the whole text.
    EXPECT_EQ(ReadLiteralAt(text, 0, findings, 0, WalkMode::Config, nullptr), text.size());
    std::vector<std::string> addresses;
    for (const ConfigEntry& entry : findings.entries) {
        addresses.push_back(entry.address);
    }
    // The address from the skipped function body comes before the one from the JSON held in the
    // string.
    EXPECT_EQ(addresses, (std::vector<std::string>{"/inner.mp4", "/e.m3u8"}));
    // At the deepest level nothing kept is read.
    ConfigFindings deepest;
    ReadLiteralAt(text, 0, deepest, kMaxLevel, WalkMode::Config, nullptr);
    EXPECT_TRUE(deepest.entries.empty());
}

} // namespace
} // namespace page::config
