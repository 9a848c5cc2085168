// String literals by what they are handed to: decoders' arguments, assignments to variables
// that say media, and plain strings naming media files.

#include "page/config/ScriptCalls.h"
#include "page/config/ScriptLexer.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace page::config {
namespace {

// The position of the first quote in `s`.
std::size_t Quote(std::string_view s) {
    // Every case below holds a quote; without one this returns npos.
    return s.find_first_of("'\"");
}

// CalleeBefore gives the dotted name of the call the literal opens, with blanks allowed before the
// parenthesis. It gives nothing when the literal is not the first argument or there is no call.
// AssignmentTarget gives the left side of a plain "=" only: ==, +=, <= and a missing name give
// nothing.
TEST(ScriptCalls, CalleesAndTargets) {
    const std::vector<std::pair<std::string_view, std::string_view>> callees = {
        {"JSON.parse('{}')", "JSON.parse"},
        {"x = atob ( 'eA==')", "atob"},
        {"$.parseJSON(\"[]\")", "$.parseJSON"},
        {"f(a, 'b')", ""},
        {"'alone'", ""},
    };
    for (const auto& [script, callee] : callees) {
        EXPECT_EQ(CalleeBefore(script, Quote(script)), callee) << script;
    }
    const std::vector<std::pair<std::string_view, std::string_view>> targets = {
        {"var videoSrc = '/a.mp4'", "videoSrc"},
        {"player.src=\"/a.mp4\"", "player.src"},
        {"if (a == '/a.mp4')", ""},
        {"x += '/a.mp4'", ""},
        {"a <= '/a.mp4'", ""},
        {"= '/a.mp4'", ""},
    };
    for (const auto& [script, target] : targets) {
        EXPECT_EQ(AssignmentTarget(script, Quote(script)), target) << script;
    }
    // Matches only a whole trailing word: "reparse" does not end with the word "parse".
    EXPECT_TRUE(EndsWithWord("JSON.parse", "parse"));
    EXPECT_TRUE(EndsWithWord("parse", "parse"));
    EXPECT_FALSE(EndsWithWord("reparse", "parse"));
}

// Blanks are ignored, padding is optional, and both the standard and the URL-safe alphabet decode.
// Any other character, like "!", makes the whole result empty.
TEST(ScriptCalls, Base64) {
    EXPECT_EQ(Base64Decode("eyJmaWxlIjoiL2QubXA0In0="), R"({"file":"/d.mp4"})");
    EXPECT_EQ(Base64Decode("eyJm aWxl\nIjoi L2QubXA0In0"), R"({"file":"/d.mp4"})"); // blanks and no padding
    EXPECT_EQ(Base64Decode("-_8="), "\xFB\xFF");                                    // URL-safe alphabet
    EXPECT_EQ(Base64Decode("+/8="), "\xFB\xFF");
    EXPECT_EQ(Base64Decode("ab!c"), "");
}

// One literal, the entries its handling must yield, and the strings it must leave in
// scriptStrings, which default to none.
struct LiteralCase {
    const char* name;
    std::string_view script; // its first string literal is handled
    std::vector<std::string> entries;
    std::vector<std::string> scriptStrings = {};
};

// Decoders' arguments are decoded and read as configs. A string is an entry only through its
// variable's name; other media-file strings go only to scriptStrings. A relative "./app.ts" is not
// kept, but a rooted "/seg/1.ts" is.
const std::vector<LiteralCase> kLiteralCases = {
    {"JsonParse", R"(JSON.parse('{"video":{"src":"\/b.mp4"}}'))", {"/b.mp4"}},
    {"DecodeUriComponent", "decodeURIComponent('%7B%22file%22%3A%22%2Fc.webm%22%7D')", {"/c.webm"}},
    {"Unescape", "unescape('%7B%22file%22%3A%22%2Fu.mp4%22%7D')", {"/u.mp4"}},
    {"Atob", "atob('eyJmaWxlIjoiL2QubXA0In0=')", {"/d.mp4"}},
    // The variable's name makes it an entry; as a string naming a media file it is kept too.
    {"AssignedToAMediaVariable",
     "var hlsSource = '/live/master.m3u8'",
     {"/live/master.m3u8"},
     {"/live/master.m3u8"}},
    {"AssignedToAnyOtherVariable", "var other = '/x.mp4'", {}, {"/x.mp4"}},
    {"PlainMediaString", "play('https://cdn.example/v.mp4')", {}, {"https://cdn.example/v.mp4"}},
    {"TypeScriptModuleIsNoTransportStream", "import('./app.ts')", {}},
    {"RootedTransportStream", "load('/seg/1.ts')", {}, {"/seg/1.ts"}},
    {"NeitherAddressNorJson", "alert('hello world')", {}},
    {"StreamedFrameworkState", R"(push("3:[\"$\",\"video\",null,{\"src\":\"/n.mp4\"}]"))", {"/n.mp4"}},
};

class StringLiteralTest : public ::testing::TestWithParam<LiteralCase> {};

// The literal must close (ASSERT_NE), since its body is what HandleStringLiteral reads. The result
// is compared as ordered address lists.
TEST_P(StringLiteralTest, IsReadForWhatItIs) {
    const LiteralCase& c = GetParam();
    const std::size_t quote = Quote(c.script);
    StringLiteral literal;
    ASSERT_NE(ReadStringLiteral(c.script, quote, literal), std::string_view::npos);
    ConfigFindings findings;
    HandleStringLiteral(c.script, quote, literal.body, findings, 0);
    std::vector<std::string> entries;
    for (const ConfigEntry& entry : findings.entries) {
        entries.push_back(entry.address);
    }
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(findings.scriptStrings, c.scriptStrings);
}

INSTANTIATE_TEST_SUITE_P(Literals, StringLiteralTest, ::testing::ValuesIn(kLiteralCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace page::config
