// JSON texts as pages wrap them: strict JSON, with a byte order mark, URL-encoded, encoded twice,
// holding JSON in its strings, or not strict at all (then the literal reader takes it).

#include "page/config/JsonReader.h"
#include "page/config/Limits.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace page::config {
namespace {

// Each JsonCase text is passed to ReadJsonTextAt at level 0 in its WalkMode, and the addresses of
// the resulting entries are compared in order. The cases cover the ways pages wrap JSON:
// surrounding blanks and a byte order mark, one layer of URL encoding (two layers give nothing),
// JSON encoded as a string or held in a member's string, and non-strict text handed to the literal
// reader. In JsonLd mode only media objects count, and strings are not read again. Bounded nesting
// and the IsUrlEncodedJson and MayHoldConfig predicates are checked in separate tests.
struct JsonCase {
    const char* name;
    std::string text;
    std::vector<std::string> addresses;
    WalkMode mode = WalkMode::Config;
};

std::vector<JsonCase> JsonCases() {
    return {
        {"Strict", R"({"video": {"src": "/a.mp4"}})", {"/a.mp4"}},
        {"BlanksAndByteOrderMark", " \n\xEF\xBB\xBF{\"file\": \"/b.mp4\"}", {"/b.mp4"}},
        {"UrlEncoded", "%7B%22file%22%3A%22%2Fc.webm%22%7D", {"/c.webm"}},
        {"UrlEncodedTwiceIsLeftAlone", "%257B%2522file%2522%253A%2522%252Fc.webm%2522%257D", {}},
        {"EncodedAsAJsonString", R"("{\"file\": \"/d.mp4\"}")", {"/d.mp4"}},
        {"JsonInsideAString", R"({"config": "{\"hls\": \"/e.m3u8\"}"})", {"/e.m3u8"}},
        {"NotStrictGoesToTheLiteralReader", "{file: '/f.mp4', }", {"/f.mp4"}},
        {"NeitherObjectNorArray", "42", {}},
        {"JsonLdModeReadsMediaObjectsOnly",
         R"({"file": "/g.mp4", "video": {"@type": "VideoObject", "contentUrl": "/h.mp4"}})",
         {"/h.mp4"},
         WalkMode::JsonLd},
        {"StringsInJsonLdAreNotReadAgain", R"({"config": "{\"hls\": \"/e.m3u8\"}"})", {}, WalkMode::JsonLd},
    };
}

class JsonTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonTest, Reads) {
    const JsonCase& c = GetParam();
    ConfigFindings findings;
    // The third argument is the nesting level reading starts at; 0 is the top level.
    ReadJsonTextAt(c.text, findings, 0, c.mode);
    std::vector<std::string> addresses;
    for (const ConfigEntry& entry : findings.entries) {
        addresses.push_back(entry.address);
    }
    EXPECT_EQ(addresses, c.addresses);
}

INSTANTIATE_TEST_SUITE_P(Texts, JsonTest, ::testing::ValuesIn(JsonCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReader, NestingIsBounded) {
    // A string holding a string holding ... JSON: read down to kMaxLevel only.
    std::string text = R"({"file": "/deep.mp4"})";
    // Each pass escapes quotes and backslashes and wraps the text in quotes, for example turning
    // {"file": ...} into "{\"file\": ...}". After kMaxLevel + 1 passes the object sits one level
    // deeper than the reader goes, so no entry is expected.
    for (int i = 0; i < kMaxLevel + 1; ++i) {
        std::string quoted = "\"";
        for (const char c : text) {
            quoted += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        }
        text = quoted + "\"";
    }
    ConfigFindings findings;
    ReadJsonTextAt(text, findings, 0, WalkMode::Config);
    EXPECT_TRUE(findings.entries.empty());
}

TEST(JsonReader, WhatMayHoldAConfiguration) {
    EXPECT_TRUE(IsUrlEncodedJson("%7b%22a%22"));
    EXPECT_TRUE(IsUrlEncodedJson("%5B1%5D"));
    EXPECT_FALSE(IsUrlEncodedJson("{\"a\":1}"));
    EXPECT_TRUE(MayHoldConfig("  {\"a\": 1}"));
    // Text in the shape 3:[...], a number and a colon before an array, is also accepted as
    // possibly holding a configuration.
    EXPECT_TRUE(MayHoldConfig("3:[\"$\",\"video\"]"));
    EXPECT_TRUE(MayHoldConfig("%7B%22a%22%3A1%7D"));
    EXPECT_FALSE(MayHoldConfig("{a:1}")); // too short to matter
    EXPECT_FALSE(MayHoldConfig("/videos/clip.mp4"));
}

} // namespace
} // namespace page::config
