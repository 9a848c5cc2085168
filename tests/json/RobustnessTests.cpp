// Random and hostile input for the document: nothing may crash, hang or leak, and each
// operation answers with a sound value or its empty result.

#include "base/Utf8.h"

#include "json/JsonDocument.h"
#include "json/ScriptEngine.h"
#include "json/ScriptText.h"
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace json {
namespace {

using base::IsWellFormedUtf8;

const std::string kSamples[] = {
    R"({"status":1,"info":"ok","data":"http://cdn.example/v.mp4?x=1"})",
    R"({"status":"0","info":"\u89e3\u6790\u5931\u8d25","list":[1,-2.5e3,true,false,null,{"a":[]}]})",
    R"([[],{},"",0,"\\\"\/\b\f\n\r\t"])",
};

// Valid JSON texts with a few ASCII bytes changed, inserted or removed: most stop being
// JSON, some stay JSON. nlohmann::json, a separate parser, says which.
TEST(JsonDocumentRobustness, MutatedRepliesLoadExactlyWhenTheyAreJson) {
    std::mt19937 random(20240607);
    const std::string alphabet = "{}[]\":,0123456789.eE+-tfnul\\ abc'()=;";
    int loaded = 0;
    int rejected = 0;
    for (int round = 0; round < 400; ++round) {
        std::string text = kSamples[round % std::size(kSamples)];
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t pos = random() % text.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
            case 0:
                text[pos] = c;
                break;
            case 1:
                text.insert(text.begin() + static_cast<std::ptrdiff_t>(pos), c);
                break;
            default:
                text.erase(pos, 1);
            }
        }
        const bool isJson = nlohmann::json::accept(text);
        JsonDocument doc;
        const bool result = doc.Load(text);
        EXPECT_EQ(result, isJson && !nlohmann::json::parse(text).is_null()) << text;
        if (result) {
            ++loaded;
            EXPECT_EQ(nlohmann::json::parse(doc.ToJson()), nlohmann::json::parse(text)) << text;
        } else {
            ++rejected;
            EXPECT_EQ(doc.ToJson(), "null") << text;
        }
        const nlohmann::json parsed = isJson ? nlohmann::json::parse(text) : nlohmann::json();
        if (parsed.is_object() && parsed.contains("status") && parsed["status"].is_string()) {
            EXPECT_EQ(doc.GetText("status"), parsed["status"].get<std::string>()) << text;
        } else if (!result) {
            EXPECT_EQ(doc.GetText("status"), "") << text;
        }
    }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(rejected, 0);
}

// Arbitrary bytes as replies and as paths.
TEST(JsonDocumentRobustness, ArbitraryBytesGiveSoundAnswers) {
    std::mt19937 random(7);
    JsonDocument doc;
    for (int round = 0; round < 300; ++round) {
        std::string bytes(random() % 48, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() % 256);
        const bool loaded = doc.Load(bytes);
        const std::string json = doc.ToJson();
        EXPECT_EQ(loaded, json != "null" && !json.empty());
        EXPECT_TRUE(IsWellFormedUtf8(json));
        EXPECT_TRUE(IsWellFormedUtf8(doc.GetText(bytes)));
        EXPECT_TRUE(IsWellFormedUtf8(doc.GetText(bytes, true)));
        const int type = doc.TypeOf(bytes);
        EXPECT_TRUE(type == -1 || type == 0 || type == 2 || type == 4 || type == 5 || type == 6) << type;
    }
    ASSERT_TRUE(doc.Load(R"({"still":"working"})"));
    EXPECT_EQ(doc.GetText("still"), "working");
}

TEST(JsonDocumentRobustness, HostileRepliesFailOrLoadSafely) {
    JsonDocument doc;
    // Nesting far deeper than the parser follows.
    EXPECT_FALSE(doc.Load(std::string(50000, '[') + std::string(50000, ']')));
    std::string objects;
    for (int i = 0; i < 30000; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(30000, '}');
    EXPECT_FALSE(doc.Load(objects));
    EXPECT_EQ(doc.ToJson(), "null");

    // Ill-formed UTF-8 is read as U+FFFD, in values and in names.
    ASSERT_TRUE(doc.Load("{\"\xFF\":\"a\x80z\",\"k\":\"\xC0\xAF\"}"));
    EXPECT_EQ(doc.GetText("k"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(doc.MemberNames().front(), "\xEF\xBF\xBD");
    EXPECT_EQ(doc.GetText("[\"\xEF\xBF\xBD\"]"), "a\xEF\xBF\xBDz");

    // A reply of tens of megabytes: a long string loads whole...
    const std::string longData(12 << 20, 'v');
    ASSERT_TRUE(doc.Load(R"({"status":1,"data":")" + longData + "\"}"));
    EXPECT_EQ(doc.GetText("data").size(), longData.size());
    // ...while one whose parsed form passes the engine's memory cap fails like any bad text.
    std::string huge = "[";
    huge.reserve(24 << 20);
    while (huge.size() < (24u << 20))
        huge += "[0],";
    huge += "0]";
    EXPECT_FALSE(doc.Load(huge));
    EXPECT_EQ(doc.ToJson(), "null");
    EXPECT_TRUE(doc.Load(R"({"after":"fine"})"));
    EXPECT_EQ(doc.GetText("after"), "fine");
}

// The engine may hold a multiple of the text it loads: a reply of tens of megabytes whose data is
// one long string loads whole, beyond the default cap; one whose parsed form passes its cap fails
// and says that it ran out of memory, which a text that is not JSON never says.
TEST(JsonDocumentRobustness, LargeRepliesLoadOrSayTheyAreTooLarge) {
    JsonDocument doc;
    const std::string data = "http://media.example/" + std::string(32u << 20, 'd');
    const std::string reply = R"({"status":"1","data":")" + data + R"("})";
    ASSERT_GT(3 * reply.size(), ScriptEngine::kDefaultMemoryCap); // past the old, fixed cap
    EXPECT_TRUE(doc.Load(reply));
    EXPECT_FALSE(doc.LoadRanOutOfMemory());
    EXPECT_EQ(doc.GetText("status"), "1");
    EXPECT_EQ(doc.GetText("data"), data);
    EXPECT_LE(doc.EnginePeakBytes(), JsonDocument::LoadMemoryCap(reply.size()));

    std::string dense = R"({"status":"1","data":"http://x","list":[)";
    while (dense.size() < (8u << 20))
        dense += "{},";
    dense += "{}]}";
    EXPECT_FALSE(doc.Load(dense));
    EXPECT_TRUE(doc.LoadRanOutOfMemory());
    EXPECT_EQ(doc.GetText("data"), "");
    EXPECT_LE(doc.EnginePeakBytes(), JsonDocument::LoadMemoryCap(reply.size()));

    EXPECT_FALSE(doc.Load("{\"status\":\"1\",\"data\":\"" + data)); // cut short: not JSON
    EXPECT_FALSE(doc.LoadRanOutOfMemory());
    EXPECT_TRUE(doc.Load(R"({"after":"fine"})"));
    EXPECT_FALSE(doc.LoadRanOutOfMemory());
    EXPECT_EQ(doc.GetText("after"), "fine");
}

} // namespace
} // namespace json
