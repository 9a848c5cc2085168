/*
 * Unit tests for JsonDocument, a JSON value held by a script engine whose member paths and keys
 * are themselves script. Each test builds a fresh document, changes it through Load, SetMember,
 * SetValue, Reset or the Array calls, and reads it back through ToJson, GetText, TypeOf, Count,
 * MemberNames or GetDocument. Several tests read the engine's globals through GlobalType to show
 * that loading or storing text never runs it. Failed loads and invalid paths are expected to leave
 * the value unchanged or give each reader's empty result, and a debug-only death test shows that
 * use from a second thread aborts.
 */
#include "json/JsonDocument.h"
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace json {
namespace {

using Names = std::vector<std::string>;

// A global the engine holds, read through a member expression.
std::string GlobalType(JsonDocument& doc, const std::string& name) {
    // The typeof expression is evaluated by the engine and its answer stored as a temporary
    // member; deleting it afterwards keeps the probe out of any ToJson or Count a test checks
    // next.
    doc.SetMemberExpression("probe__", "typeof " + name);
    std::string type = doc.GetText("probe__");
    doc.DeleteMember("probe__");
    return type;
}

TEST(JsonDocumentConstruction, StartsAsTheEmptyObject) {
    JsonDocument doc;
    EXPECT_EQ(doc.ToJson(), "{}");
    EXPECT_EQ(doc.TypeOf(), 5);
    EXPECT_EQ(doc.Count(), 0);
    // Count is 0 for the new document, yet MemberNames already lists two inherited names, so the
    // two readers do not agree even on an empty object.
    EXPECT_EQ(doc.MemberNames(), (Names{"toJSONString", "parseJSON"}));
}

TEST(JsonDocumentSetUpEngine, StartsAFreshEngine) {
    JsonDocument doc;
    doc.SetMember("a", "x");
    doc.SetMemberExpression("b", "(g=1)");
    // The expression (g=1) set a global as a side effect; typeof g reading undefined afterwards
    // shows SetUpEngine discards the engine's globals as well as the members.
    doc.SetUpEngine();
    EXPECT_EQ(doc.ToJson(), "{}");
    EXPECT_EQ(GlobalType(doc, "g"), "undefined");
    EXPECT_EQ(doc.Count(), 0);
}

TEST(JsonDocumentLoad, ParsesJsonAndNothingElse) {
    struct Case {
        std::string text;
        bool loaded;
        std::string json;
    };
    // Load returns false even for the valid text null, and a failed load leaves ToJson reading
    // null, except for empty text, which reads as the empty string. Single quotes, bare keys,
    // trailing commas, a byte-order mark and an embedded NUL are all refused; numbers are written
    // back normalised, as -1.5e3 becomes -1500.
    const Case cases[] = {
        {R"({"status":0})", true, R"({"status":0})"},
        {" [1, \"a\" ,{\"b\":[true,false,null]}] ", true, R"([1,"a",{"b":[true,false,null]}])"},
        {"0", true, "0"},
        {"-1.5e3", true, "-1500"},
        {R"("1+2")", true, R"("1+2")"}, // a JSON string is that string, not evaluated again
        {"null", false, "null"},
        {"{", false, "null"},
        {"", false, ""},
        {"   ", false, "null"},
        {"1+2", false, "null"},
        {"{'a':1}", false, "null"},
        {"{a:1}", false, "null"},
        {"[1,]", false, "null"},
        {"undefined", false, "null"},
        {"\xEF\xBB\xBF{}", false, "null"},
        {std::string("{}\0{}", 5), false, "null"},
    };
    for (const Case& c : cases) {
        JsonDocument doc;
        EXPECT_EQ(doc.Load(c.text), c.loaded) << c.text;
        EXPECT_EQ(doc.ToJson(), c.json) << c.text;
    }
}

TEST(JsonDocumentLoad, NeverRunsTheText) {
    const std::string hostile[] = {
        "(ran=1)", "[ran=1]", "{\"a\":(ran=1)}", "(function(){ran=1})()", "JSON.parse('1'),ran=1",
    };
    // Each text would set the global ran if it were evaluated, so ran staying undefined shows Load
    // only parses.
    for (const std::string& text : hostile) {
        JsonDocument doc;
        EXPECT_FALSE(doc.Load(text)) << text;
        EXPECT_EQ(doc.ToJson(), "null") << text;
        // Clear returns the value to {} before GlobalType stores its probe member on it.
        doc.Clear();
        EXPECT_EQ(GlobalType(doc, "ran"), "undefined") << text;
    }
}

TEST(JsonDocumentLoad, ReplacesTheValueEachTime) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Load(R"({"a":1})"));
    // A failed Load does not keep the earlier object: the value becomes null and member a then
    // reads empty.
    EXPECT_FALSE(doc.Load("{"));
    EXPECT_EQ(doc.ToJson(), "null");
    EXPECT_EQ(doc.GetText("a"), "");
    EXPECT_TRUE(doc.Load("[2]"));
    EXPECT_EQ(doc.ToJson(), "[2]");
    doc.Clear();
    EXPECT_EQ(doc.ToJson(), "{}");
}

// The resolution workflow: Load the reply, read status and info, and data unless the
// status reads "0"; then Clear.
TEST(JsonDocumentWorkflow, ReadsTheServiceReply) {
    struct Case {
        std::string reply;
        std::string status;
        std::string info;
        std::string data;
    };
    const Case cases[] = {
        {R"({"status":"0","info":"解析失败","data":""})", "0", "解析失败", ""},
        {R"({"status":0,"info":"no such video"})", "0", "no such video", ""},
        {R"({"info":"ok","data":"http://cdn.example/v.mp4"})", "", "ok", "http://cdn.example/v.mp4"},
        {R"({"status":1,"info":"\u83b7\u53d6\u6210\u529f \ud83d\ude00","data":"http://a.example/v.mp4?a=1&b='2'"})",
         "1", "获取成功 😀", "http://a.example/v.mp4?a=1&b='2'"},
        {"<html>502 Bad Gateway</html>", "", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        JsonDocument doc;
        doc.Load(c.reply);
        EXPECT_EQ(doc.GetText("status"), c.status) << c.reply;
        EXPECT_EQ(doc.GetText("info"), c.info) << c.reply;
        EXPECT_EQ(doc.GetText("data"), c.data) << c.reply;
        doc.Clear();
        EXPECT_EQ(doc.ToJson(), "{}");
    }
}

TEST(JsonDocumentGetText, ReadsMembersByPath) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Load(R"({"list":["a","b"],"n":2.5,"s":"x","o":{"k":[1]},"t":true,"z":null,"big":1e21})"));
    struct Case {
        std::string path;
        bool asJson;
        std::string text;
    };
    // Arrays read as their elements joined by commas ("a,b"), null reads empty unless asJson gives
    // "null", an absent member reads empty even with asJson, and 1e21 reads as "1e+21". A path
    // starting "[0]" fails on an object root but indexes an array root, as the second Load shows.
    const Case cases[] = {
        {"list[1]", false, "b"},
        {"o.k[0]", false, "1"},
        {"n", false, "2.5"},
        {"big", false, "1e+21"},
        {"s", false, "x"},
        {"s", true, "\"x\""},
        {"o", true, R"({"k":[1]})"},
        {"list", false, "a,b"},
        {"t", false, "true"},
        {"z", false, ""},
        {"z", true, "null"},
        {"absent", false, ""},
        {"absent.b", false, ""},
        {"absent", true, ""},
        {"", false, ""},
        {"[0]", false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(doc.GetText(c.path, c.asJson), c.text) << c.path << " asJson=" << c.asJson;

    ASSERT_TRUE(doc.Load(R"([{"url":"http://a"},"second"])"));
    EXPECT_EQ(doc.GetText("[0].url"), "http://a");
    EXPECT_EQ(doc.GetText("[1]"), "second");
    EXPECT_EQ(doc.GetText("[0]", true), R"({"url":"http://a"})");
}

TEST(JsonDocumentSetMember, StoresStringsExactlyAsGiven) {
    // The values hold quotes, backslashes, line breaks, U+2028 and a text that would end a quoted
    // script literal early; each must come back byte for byte without setting the global ran.
    const std::string values[] = {
        "x",           "", "it's", "\"quoted\"", "back\\slash\\n", "two\nlines\r\n", "\xE2\x80\xA8", "中文 😀",
        "');ran=1;('",
    };
    for (const std::string& value : values) {
        JsonDocument doc;
        doc.SetMember("a", value);
        EXPECT_EQ(doc.GetText("a"), value);
        EXPECT_EQ(doc.TypeOf("a"), 6) << value;
        EXPECT_EQ(GlobalType(doc, "ran"), "undefined");
    }
}

TEST(JsonDocumentSetMember, AsJsonEvaluatesTheValue) {
    JsonDocument doc;
    doc.SetMember("a", "x");
    EXPECT_EQ(doc.ToJson(), R"({"a":"x"})");
    // With asJson the text is evaluated, and empty text becomes {} rather than an empty string.
    doc.SetMember("a", "", true);
    EXPECT_EQ(doc.ToJson(), R"({"a":{}})");
    doc.SetMember("a", R"({"b":[1,2]})", true);
    EXPECT_EQ(doc.GetMemberJson("a"), R"({"b":[1,2]})");
    // As the caller asked for script, a JSON string text has its content evaluated.
    doc.SetMember("a", R"("1+2")", true);
    EXPECT_EQ(doc.GetMemberNumber("a"), 3.0);
    // Text that fails to evaluate leaves the member at its earlier value, 3.
    doc.SetMember("a", "{", true);
    EXPECT_EQ(doc.GetMemberNumber("a"), 3.0);
    // SetMember does not create the missing parent p, so a dotted key under an absent member
    // stores nothing.
    doc.SetMember("p.q", "x");
    EXPECT_FALSE(doc.HasMember("p"));
}

TEST(JsonDocumentSetMemberExpression, StoresTheExpressionValue) {
    JsonDocument doc;
    doc.SetMemberExpression("n", "5");
    EXPECT_EQ(doc.GetMemberNumber("n"), 5.0);
    EXPECT_EQ(doc.GetText("n"), "5");
    doc.SetMemberExpression("o", R"({"k":null})");
    EXPECT_EQ(doc.GetMemberJson("o"), R"({"k":null})");
    // The unfinished expression "(" leaves n at 5 instead of clearing it.
    doc.SetMemberExpression("n", "(");
    EXPECT_EQ(doc.GetMemberNumber("n"), 5.0);
}

TEST(JsonDocumentNumbers, SetMemberNumberReadsBackTheSameNumber) {
    // The values cover signed zeros, a subnormal, 1/3, a number past exact integer range and both
    // infinities, each expected to survive the store and read exactly.
    const double values[] = {2.5,
                             0.0,
                             -0.0,
                             0.1,
                             -7.0,
                             1e21,
                             1e300,
                             5e-324,
                             123456789012345678.0,
                             1.0 / 3,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (const double value : values) {
        JsonDocument doc;
        doc.SetMemberNumber("x", value);
        EXPECT_EQ(doc.TypeOf("x"), 2) << value;
        const double back = doc.GetMemberNumber("x");
        EXPECT_EQ(back, value);
        // EXPECT_EQ counts -0.0 equal to 0.0, so the sign is compared on its own.
        EXPECT_EQ(std::signbit(back), std::signbit(value)) << value;
    }
    JsonDocument doc;
    // NaN never compares equal to itself, so it is checked with isnan instead of the loop above.
    doc.SetMemberNumber("x", std::nan(""));
    EXPECT_TRUE(std::isnan(doc.GetMemberNumber("x")));
    EXPECT_EQ(doc.TypeOf("x"), 2);
}

TEST(JsonDocumentNumbers, GetMemberNumberConvertsOrGivesZero) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Load(R"({"n":-4.25,"s":"12","w":"abc","t":true,"z":null,"a":[3]})"));
    // Strings convert as numbers ("12" gives 12) but text that is not a number gives 0 rather than
    // NaN; true gives 1, null 0, the one-element array [3] gives 3, and absent or invalid paths
    // give 0.
    const std::pair<const char*, double> cases[] = {
        {"n", -4.25}, {"s", 12},     {"w", 0},        {"t", 1}, {"z", 0},
        {"a", 3},     {"absent", 0}, {"absent.b", 0}, {"(", 0},
    };
    for (const auto& [key, number] : cases)
        EXPECT_EQ(doc.GetMemberNumber(key), number) << key;
}

TEST(JsonDocumentMembers, HasMemberAndDeleteMember) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Load(R"({"z":null,"zero":0,"e":"","o":{"k":1}})"));
    // A member holding null counts as absent, while 0 and the empty string count as present.
    const std::pair<const char*, bool> cases[] = {
        {"z", false},      {"zero", true},      {"e", true},    {"o", true}, {"o.k", true},
        {"absent", false}, {"absent.b", false}, {"a b", false}, {"", false},
    };
    for (const auto& [key, has] : cases)
        EXPECT_EQ(doc.HasMember(key), has) << key;
    doc.DeleteMember("zero");
    EXPECT_FALSE(doc.HasMember("zero"));
    doc.DeleteMember("o.k");
    EXPECT_EQ(doc.GetMemberJson("o"), "{}");
    // Deleting an absent member changes nothing, as the final ToJson shows.
    doc.DeleteMember("absent");
    EXPECT_EQ(doc.ToJson(), R"({"z":null,"e":"","o":{}})");
}

TEST(JsonDocumentCount, CountsMembersAndSetElements) {
    JsonDocument doc;
    EXPECT_EQ(doc.Count(), 0);
    doc.SetMember("a", "1");
    doc.SetMember("b", "2");
    EXPECT_EQ(doc.Count(), 2);
    // An absent member gives -2, but a path that fails on the way, such as absent.b or [0] on an
    // object, gives 0.
    EXPECT_EQ(doc.Count("absent"), -2);
    EXPECT_EQ(doc.Count("absent.b"), 0);
    EXPECT_EQ(doc.Count("[0]"), 0);
    EXPECT_EQ(doc.Count("a"), 1);           // a one-letter string has one index
    EXPECT_EQ(doc.Count("a),1e300+(1"), 0); // a path is script: an answer past int reads 0
    ASSERT_TRUE(doc.Load(R"({"list":[1,2,3],"o":{"x":{},"y":[]}})"));
    EXPECT_EQ(doc.Count("list"), 3);
    EXPECT_EQ(doc.Count("o"), 2);
    EXPECT_EQ(doc.Count("o.y"), 0);
}

TEST(JsonDocumentArrays, SetRemoveAndGetElements) {
    JsonDocument doc;
    // Reset(5) makes an empty array; SetsNullObjectOrArray shows TypeOf then reports 4.
    doc.Reset(5);
    doc.ArraySet(0, "a'b");
    doc.ArraySet(1, "2", true);
    EXPECT_EQ(doc.ToJson(), R"(["a'b",2])");
    EXPECT_EQ(doc.ArrayGet(0), "a'b");
    EXPECT_EQ(doc.ArrayGet(1, {}, true), "2");
    // Reads at or past the length and at -1 give the empty string.
    EXPECT_EQ(doc.ArrayGet(5), "");
    EXPECT_EQ(doc.ArrayGet(-1), "");
    doc.ArrayRemove(0);
    EXPECT_EQ(doc.ToJson(), "[2]");
    doc.ArrayAppend("x");
    doc.ArrayAppend("y");
    // ArrayRemove(-1) removes the last element, "y", while the out-of-range index 9 below changes
    // nothing.
    doc.ArrayRemove(-1);
    EXPECT_EQ(doc.ToJson(), R"([2,"x"])");
    doc.ArrayRemove(9);
    EXPECT_EQ(doc.ToJson(), R"([2,"x"])");

    doc.Reset(5);
    doc.ArraySet(3, "x");
    EXPECT_EQ(doc.ToJson(), R"([null,null,null,"x"])");
    // The array has length 4, but Count is 1: only the element set by ArraySet is counted, not the
    // null holes before it.
    EXPECT_EQ(doc.Count(), 1);

    // Reset(4) makes an object, not an array, so ArraySet(2) stores the key "2" and ArrayRemove(0)
    // finds nothing to remove.
    doc.Reset(4);
    doc.ArraySet(2, "v");
    EXPECT_EQ(doc.ToJson(), R"({"2":"v"})");
    doc.ArrayRemove(0);
    EXPECT_EQ(doc.ToJson(), R"({"2":"v"})");
}

TEST(JsonDocumentArrays, AppendMakesArraysWhereNeeded) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Load(R"({"two":[1,2],"s":"text","z":null})"));
    doc.ArrayAppend("3", "two", true);
    EXPECT_EQ(doc.GetMemberJson("two"), "[1,2,3]");
    // The string member s is replaced by a one-element array holding only the new value; its old
    // text is dropped.
    doc.ArrayAppend("it's \"new\"", "s");
    EXPECT_EQ(doc.GetMemberJson("s"), R"(["it's \"new\""])");
    // Appending under an absent member or a null member changes nothing, as the ToJson after it
    // shows.
    doc.ArrayAppend("x", "absent");
    doc.ArrayAppend("x", "z");
    EXPECT_EQ(doc.ToJson(), R"({"two":[1,2,3],"s":["it's \"new\""],"z":null})");
    EXPECT_EQ(doc.ArrayGet(2, "two"), "3");
    EXPECT_EQ(doc.ArrayGet(0, "s", true), R"("it's \"new\"")");

    JsonDocument fresh;
    // An empty path appends to the root, which turns the empty object into an array; with asJson
    // the text 1+1 is evaluated to 2.
    fresh.ArrayAppend("1+1", {}, true);
    EXPECT_EQ(fresh.ToJson(), "[2]");
    EXPECT_EQ(fresh.TypeOf(), 4);
}

TEST(JsonDocumentReset, SetsNullObjectOrArray) {
    // Kinds other than 0, 4 and 5 leave the string set by SetValue in place, so TypeOf still
    // reports 6; kinds 4 and 5 give the types 5 and 4, so Reset's numbering and TypeOf's differ.
    const std::pair<int, int> cases[] = {{0, 0}, {4, 5}, {5, 4}, {1, 6}, {3, 6}, {-1, 6}};
    for (const auto& [kind, type] : cases) {
        JsonDocument doc;
        doc.SetValue("kept");
        doc.Reset(kind);
        EXPECT_EQ(doc.TypeOf(), type) << kind;
    }
}

TEST(JsonDocumentSetValue, ReplacesTheWholeValue) {
    JsonDocument doc;
    // Without asJson the text is stored as one string, and ToJson escapes its backslash, quotes
    // and newline.
    doc.SetValue("it's \\ \"so\"\n");
    EXPECT_EQ(doc.ToJson(), R"("it's \\ \"so\"\n")");
    EXPECT_EQ(doc.TypeOf(), 6);
    doc.SetValue(R"({"a":[1]})", true);
    EXPECT_EQ(doc.GetMemberJson("a"), "[1]");
    // Invalid script with asJson leaves the object stored before untouched.
    doc.SetValue("(", true);
    EXPECT_EQ(doc.ToJson(), R"({"a":[1]})");
}

TEST(JsonDocumentMemberNames, ListsWhatAForInLoopVisits) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Load(R"({"status":1,"info":"i","data":"d","a,b":0,"list":["x","y"],"z":null})"));
    // The key "a,b" appears as two names, "a" and "b", so a comma inside a key splits it in this
    // list; null, absent and failing paths give an empty list.
    EXPECT_EQ(doc.MemberNames(),
              (Names{"status", "info", "data", "a", "b", "list", "z", "toJSONString", "parseJSON"}));
    EXPECT_EQ(doc.MemberNames("list"), (Names{"0", "1", "toJSONString", "parseJSON"}));
    EXPECT_EQ(doc.MemberNames("z"), Names{});
    EXPECT_EQ(doc.MemberNames("absent"), Names{});
    EXPECT_EQ(doc.MemberNames("[0]"), Names{});
    EXPECT_EQ(GlobalType(doc, "ary"), "object"); // the list variable is reset to null
}

TEST(JsonDocumentTypeOf, TellsTheKindOfValue) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Load(R"({"z":null,"s":"x","n":1,"o":{},"a":[],"t":true,"f":false})"));
    doc.SetMemberExpression("fn", "function(){}");
    // Absent and null members both give 0, while booleans and functions give -1 like a failing
    // path; the empty path reads the root object.
    const std::pair<const char*, int> cases[] = {
        {"absent", 0}, {"z", 0},  {"s", 6},   {"n", 2},         {"o", 5},    {"a", 4},
        {"t", -1},     {"f", -1}, {"fn", -1}, {"absent.b", -1}, {"[0]", -1}, {"", 5},
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(doc.TypeOf(path), type) << path;
}

TEST(JsonDocumentGetDocument, CopiesTheMemberThroughJson) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Load(R"({"o":{"k":[1,{"m":"v"}]},"s":"1+2","list":[{"url":"u"}]})"));
    auto copy = doc.GetDocument("o");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ToJson(), doc.GetMemberJson("o"));
    copy->SetMember("added", "x");
    doc.SetMember("o.k", "changed");
    // The copy and the source change independently: the member added to the copy is not in doc,
    // and the change to o.k in doc is not in the copy.
    EXPECT_EQ(copy->ToJson(), R"({"k":[1,{"m":"v"}],"added":"x"})");
    EXPECT_EQ(doc.GetMemberJson("o"), R"({"k":"changed"})");

    auto text = doc.GetDocument("s"); // a string member stays that string
    EXPECT_EQ(text->ToJson(), R"("1+2")");
    EXPECT_EQ(text->TypeOf(), 6);
    EXPECT_EQ(doc.GetDocument("list[0]")->GetText("url"), "u");
    // An absent or invalid path still returns a document, one whose ToJson is empty and whose
    // TypeOf is 0.
    for (const char* path : {"absent", "absent.b", "", "("}) {
        auto none = doc.GetDocument(path);
        ASSERT_NE(none, nullptr);
        EXPECT_EQ(none->ToJson(), "") << path;
        EXPECT_EQ(none->TypeOf(), 0) << path;
    }
    ASSERT_TRUE(doc.Load(R"([{"url":"first"}])"));
    EXPECT_EQ(doc.GetDocument("[0]")->GetText("url"), "first");
}

// Keys and paths are script; ones that are not valid script change nothing and give the
// empty result of each operation.
TEST(JsonDocumentBadPaths, GiveEmptyResultsAndChangeNothing) {
    // Each key fails to evaluate as script: a space, unbalanced brackets or quotes, a stray
    // backslash, an invalid byte or an embedded NUL.
    const std::string keys[] = {"a b", "[", "a..b", ")", "\xFF", "a;(", std::string("a\0b", 3),
                                "}",   "'", "\\"};
    for (const std::string& key : keys) {
        JsonDocument doc;
        ASSERT_TRUE(doc.Load(R"({"a":[1,2]})"));
        doc.SetMember(key, "v");
        doc.SetMember(key, "{}", true);
        doc.SetMemberExpression(key, "1");
        doc.SetMemberNumber(key, 1);
        doc.DeleteMember(key);
        doc.ArrayAppend("v", key);
        // None of the writers above touched the document, so its JSON is still the loaded text.
        EXPECT_EQ(doc.ToJson(), R"({"a":[1,2]})") << key;
        EXPECT_EQ(doc.GetText(key), "") << key;
        EXPECT_EQ(doc.GetMemberJson(key), "") << key;
        EXPECT_EQ(doc.GetMemberNumber(key), 0.0) << key;
        EXPECT_FALSE(doc.HasMember(key)) << key;
        EXPECT_EQ(doc.Count(key), 0) << key;
        EXPECT_EQ(doc.ArrayGet(0, key), "") << key;
        EXPECT_EQ(doc.MemberNames(key), Names{}) << key;
        EXPECT_EQ(doc.TypeOf(key), -1) << key;
        EXPECT_EQ(doc.GetDocument(key)->ToJson(), "") << key;
    }
}

#ifndef NDEBUG
TEST(JsonDocumentThreadsDeathTest, UseOnAnotherThreadIsCaughtInDebugBuilds) {
    // The test body starts a thread, and the threadsafe style runs the death statement in a
    // freshly started child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            JsonDocument doc;
            std::thread([&doc] { doc.Clear(); }).join();
        },
        "thread");
}
#endif

} // namespace
} // namespace json
