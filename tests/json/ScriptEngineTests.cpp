/*
 * Exercises ScriptEngine as a JavaScript host. A language must be chosen before any code runs.
 * AddCode keeps declarations, while Eval, EvalText, EvalNumber and EvalBool turn a completion
 * value into success, text, a number or a truth value. AssignJson binds strictly parsed JSON to a
 * variable. Failures come back as false or an empty optional, and they keep whatever ran before
 * the failing step. Memory tests build engines with explicit caps and read PeakBytes, BytesInUse
 * and RanOutOfMemory, and ScriptEngineTestAccess reaches the fault path so that a retired engine
 * can be shown to fail every call.
 */
#include "json/ScriptEngine.h"
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace json {

// Reaches the engine's fault path, which no script text can trigger.
struct ScriptEngineTestAccess {
    static void RaiseFatal(ScriptEngine& engine) { engine.RaiseFatal(); }
};

namespace {

class ScriptEngineTest : public ::testing::Test {
protected:
    // ASSERT in SetUp skips the test body when JavaScript cannot be chosen, because every later
    // call would fail anyway.
    void SetUp() override { ASSERT_TRUE(m_engine.SetLanguage("JavaScript")); }
    ScriptEngine m_engine;
};

// A fresh engine is usable but refuses code until SetLanguage succeeds. VBScript is refused, and
// "jscript" is accepted as well as "JavaScript".
TEST(ScriptEngineLanguage, CodeRunsOnlyOnceALanguageIsChosen) {
    ScriptEngine engine;
    ASSERT_TRUE(engine.Usable());
    EXPECT_FALSE(engine.Eval("1"));
    EXPECT_FALSE(engine.AddCode("var a=1"));
    EXPECT_FALSE(engine.SetLanguage("VBScript"));
    EXPECT_FALSE(engine.EvalNumber("1").has_value());
    EXPECT_TRUE(engine.SetLanguage("jscript"));
    EXPECT_EQ(engine.EvalNumber("1+1"), 2.0);
}

TEST_F(ScriptEngineTest, DeclarationsStayAndTheCompletionValueComesBack) {
    // The CRLF and tab in the body show that AddCode takes such line breaks. x, declared by Eval,
    // stays for the next call.
    EXPECT_TRUE(m_engine.AddCode("function twice(n){\r\n\treturn 2*n;\r\n}"));
    EXPECT_TRUE(m_engine.Eval("var x=5"));
    EXPECT_EQ(m_engine.EvalNumber("twice(x)"), 10.0);
    // The completion value of a statement list is that of the last statement giving one, here s
    // after the loop. A bare var declaration gives none, which EvalText returns as empty text
    // rather than as a failure.
    EXPECT_EQ(m_engine.EvalText("var s=''; for (var k in {a:1,b:2}) {s=s+k+','; }"), "a,b,");
    EXPECT_EQ(m_engine.EvalText("s"), "a,b,");
    EXPECT_EQ(m_engine.EvalText("var t=1"), "");
}

// The second m_engine given the same program runs it from its kept compiled form.
TEST(ScriptEngineAddCode, TheSameProgramWorksInEveryEngine) {
    const std::string program = "var added=[];\r\nfunction note(x){ added.push(x); return added.length; }";
    // Each round uses a fresh engine, so added starts empty every time; pushes from one engine
    // never show in the next.
    for (int round = 0; round < 3; ++round) {
        ScriptEngine engine;
        ASSERT_TRUE(engine.SetLanguage("JavaScript"));
        EXPECT_TRUE(engine.AddCode(program));
        EXPECT_EQ(engine.EvalNumber("note('a'); note('b')"), 2.0);
        // A syntax error adds nothing. A runtime error keeps what ran before it: note('c') runs
        // before missing() throws, so added ends as a,b,c.
        EXPECT_FALSE(engine.AddCode("function broken( {"));
        EXPECT_FALSE(engine.AddCode("note('c'); missing()"));
        EXPECT_EQ(engine.EvalText("added.join()"), "a,b,c");
    }
}

TEST_F(ScriptEngineTest, AFailingTextChangesNothingAfterItsFailure) {
    // y=1 runs before null.f throws, so y stays 1 and y=2 never runs.
    EXPECT_FALSE(m_engine.Eval("var y=1; null.f; y=2"));
    EXPECT_EQ(m_engine.EvalNumber("y"), 1.0);
    // A syntax error rejects the whole text before anything runs, so z is never declared.
    EXPECT_FALSE(m_engine.Eval("var z=1; ("));
    EXPECT_EQ(m_engine.EvalText("typeof z"), "undefined");
    EXPECT_FALSE(m_engine.EvalText("throw new Error('x')").has_value());
    // AddCode follows the same rule: w=1 stays and w=3 is skipped.
    EXPECT_FALSE(m_engine.AddCode("var w=1; w.f.g=2; w=3"));
    EXPECT_EQ(m_engine.EvalNumber("w"), 1.0);
}

TEST_F(ScriptEngineTest, ConvertsValuesToText) {
    // null and undefined succeed with empty text. A Symbol cannot become a string, so that case
    // fails. Numbers print in JavaScript's shortest round-trip form, as 0.1+0.2 shows. A surrogate
    // pair joins into one UTF-8 sequence, while a lone surrogate becomes the U+FFFD sequence.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"'abc'", "abc"},
        {"42", "42"},
        {"-2.5", "-2.5"},
        {"1e21", "1e+21"},
        {"0.1+0.2", "0.30000000000000004"},
        {"null", ""},
        {"undefined", ""},
        {"true", "true"},
        {"[1,'a']", "1,a"},
        {"({})", "[object Object]"},
        {"Symbol('s')", std::nullopt},
        {"'\\ud83d\\ude00'", "\xF0\x9F\x98\x80"},
        {"'\\ud800'", "\xEF\xBF\xBD"},
        {"(", std::nullopt},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(m_engine.EvalText(code), text) << code;
}

TEST_F(ScriptEngineTest, ConvertsValuesToNumbersAndTruthValues) {
    // Non-numeric text and plain objects give 0 here, yet a NaN value comes back as NaN. [5] reads
    // through its text '5'.
    const std::pair<const char*, double> numbers[] = {
        {"7", 7},    {"'12'", 12}, {"'abc'", 0}, {"null", 0},    {"undefined", 0},
        {"true", 1}, {"({})", 0},  {"[5]", 5},   {"-0.5", -0.5},
    };
    for (const auto& [code, number] : numbers)
        EXPECT_EQ(m_engine.EvalNumber(code), number) << code;
    // NaN never compares equal, so it is checked with isnan outside the table.
    const auto nan = m_engine.EvalNumber("NaN");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
    // A thrown error, here from reading through an undeclared x, gives an empty optional, not 0.
    EXPECT_FALSE(m_engine.EvalNumber("x.y.z").has_value());

    const std::pair<const char*, bool> truths[] = {
        {"0", false}, {"''", false}, {"null", false}, {"1", true}, {"'a'", true}, {"({})", true},
    };
    for (const auto& [code, truth] : truths)
        EXPECT_EQ(m_engine.EvalBool(code), truth) << code;
    EXPECT_FALSE(m_engine.EvalBool("x.y.z").has_value());
}

TEST_F(ScriptEngineTest, AssignJsonParsesTheTextAsAValue) {
    ASSERT_TRUE(m_engine.Eval("var v=1"));
    EXPECT_TRUE(m_engine.AssignJson("v", R"({"a":[1,"x"]})"));
    EXPECT_EQ(m_engine.EvalText("JSON.stringify(v)"), R"({"a":[1,"x"]})");
    // Only strict JSON is taken. Assignment code, object-literal syntax, single quotes, a call, a
    // trailing comma and empty text are refused, and after each refusal v keeps its earlier value.
    const char* notJson[] = {"v=2", "{a:1}", "'x'", "(function(){v=3})()", "[1,]", ""};
    for (const char* text : notJson) {
        EXPECT_FALSE(m_engine.AssignJson("v", text)) << text;
        EXPECT_EQ(m_engine.EvalText("JSON.stringify(v)"), R"({"a":[1,"x"]})") << text;
    }
    // A JSON string that holds code stays a string and is not evaluated.
    EXPECT_TRUE(m_engine.AssignJson("v", "\"1+2\""));
    EXPECT_EQ(m_engine.EvalText("v"), "1+2");
    // Ill-formed UTF-8 reads as U+FFFD, so no text becomes anything but a string.
    EXPECT_TRUE(m_engine.AssignJson("v", "[\"\xFF\xFE\",\"\x80\"]"));
    EXPECT_EQ(m_engine.EvalText("typeof v[0] + typeof v[1]"), "stringstring");
    EXPECT_EQ(m_engine.EvalText("v[0]"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(ScriptEngineTest, DeepNestingFailsAndLeavesTheEngineWorking) {
    // Expression, regular-expression and JSON nesting, stringify of a 5000-deep array, endless
    // recursion and a recursive toString each fail with no value. Afterwards the engine must still
    // answer 6*7.
    const std::string parens = std::string(100000, '(') + "1" + std::string(100000, ')');
    const std::string regexp = "/" + std::string(50000, '(') + "a" + std::string(50000, ')') + "/.test('a')";
    const std::string array = std::string(50000, '[') + std::string(50000, ']');
    EXPECT_FALSE(m_engine.EvalNumber(parens).has_value());
    EXPECT_FALSE(m_engine.EvalBool(regexp).has_value());
    EXPECT_FALSE(m_engine.AssignJson("v", array));
    EXPECT_FALSE(m_engine.EvalText("var a=[]; for (var i=0;i<5000;i++) a=[a]; JSON.stringify(a)").has_value());
    EXPECT_FALSE(m_engine.Eval("function f(){return 1+f()} f()"));
    EXPECT_FALSE(m_engine.Eval("var o={toString:function(){return String(o)}}; String(o)"));
    EXPECT_EQ(m_engine.EvalNumber("6*7"), 42.0);
}

TEST(ScriptEngineMemory, ATextPastTheCapFailsAndTheEngineGoesOn) {
    // With a 1 MiB cap, doubling a string forever fails, and so do a JSON string twice the cap and
    // an array holding one number with kCap digits. PeakBytes must never pass the cap.
    constexpr std::size_t kCap = std::size_t{1} << 20;
    ScriptEngine engine(kCap);
    ASSERT_TRUE(engine.SetLanguage("JavaScript"));
    const std::size_t idle = engine.BytesInUse();
    EXPECT_FALSE(engine.EvalText("var s='x'; while (true) s=s+s; s").has_value());
    EXPECT_FALSE(engine.AssignJson("v", "\"" + std::string(2 * kCap, 'a') + "\""));
    EXPECT_FALSE(engine.AssignJson("v", "[" + std::string(kCap, '1') + "]"));
    EXPECT_LE(engine.PeakBytes(), kCap);
    EXPECT_TRUE(engine.Eval("s=null"));
    EXPECT_EQ(engine.EvalNumber("6*7"), 42.0);
    // After s is released, the heap must drop below 1.5 times its idle size; for example, an idle
    // 100 KiB allows up to 150 KiB.
    EXPECT_LT(engine.BytesInUse(), idle + idle / 2);
}

TEST(ScriptEngineMemory, TheCapCanBeRaisedAndLoweredAndRefusalsAreReported) {
    constexpr std::size_t kCap = std::size_t{1} << 20;
    ScriptEngine engine(kCap);
    ASSERT_TRUE(engine.SetLanguage("JavaScript"));
    const std::string text = "\"" + std::string(2 * kCap, 'a') + "\"";
    EXPECT_FALSE(engine.AssignJson("v", text));
    // RanOutOfMemory describes only the latest call: a memory refusal sets it, and a plain parse
    // failure clears it.
    EXPECT_TRUE(engine.RanOutOfMemory());
    EXPECT_FALSE(engine.AssignJson("v", "[1,"));
    EXPECT_FALSE(engine.RanOutOfMemory()); // not JSON: nothing was refused
    EXPECT_TRUE(engine.SetMemoryCap(8 * kCap));
    EXPECT_EQ(engine.MemoryCap(), 8 * kCap);
    EXPECT_TRUE(engine.AssignJson("v", text));
    EXPECT_FALSE(engine.RanOutOfMemory());
    EXPECT_EQ(engine.EvalNumber("v.length"), double(2 * kCap));
    // Never below what the heap holds.
    EXPECT_FALSE(engine.SetMemoryCap(kCap));
    EXPECT_EQ(engine.MemoryCap(), 8 * kCap);
    // v+v+v+v needs at least 8*kCap more bytes on top of v itself, so it passes the raised cap.
    EXPECT_FALSE(engine.Eval("var w = v + v + v + v"));
    EXPECT_TRUE(engine.RanOutOfMemory());
    EXPECT_TRUE(engine.Eval("v = null"));
    EXPECT_TRUE(engine.SetMemoryCap(kCap));
    EXPECT_EQ(engine.EvalNumber("6*7"), 42.0);
    EXPECT_LE(engine.PeakBytes(), 8 * kCap);
}

TEST(ScriptEngineMemory, AHeapThatCannotBeCreatedFailsEveryCall) {
    // A 1024-byte cap is too small for the heap to be created, so the engine is unusable from the
    // start and allocates nothing.
    ScriptEngine engine(1024);
    EXPECT_FALSE(engine.Usable());
    EXPECT_FALSE(engine.SetLanguage("JavaScript"));
    EXPECT_FALSE(engine.AddCode("var a=1"));
    EXPECT_FALSE(engine.EvalText("1").has_value());
    EXPECT_FALSE(engine.AssignJson("a", "1"));
    EXPECT_EQ(engine.BytesInUse(), 0u);
}

// Whatever the cap, each answer is either right or a failure; the sweep runs from caps the
// heap cannot even start in, through ones that fail part-way, to ones that are enough.
TEST(ScriptEngineMemory, EveryCapGivesTheRightAnswerOrAFailure) {
    int answered = 0;
    int failedPartWay = 0;
    // The cap steps by 512 bytes from 64 KiB to 144 KiB, 161 caps in all. The setup calls' results
    // are ignored, because any of them may fail at a small cap.
    for (std::size_t cap = std::size_t{64} * 1024; cap <= std::size_t{144} * 1024; cap += 512) {
        ScriptEngine engine(cap);
        engine.SetLanguage("JavaScript");
        engine.AddCode("function get__count(c){var i=0; for (var v in c) i++; return i;}");
        engine.AssignJson("da", R"({"status":1,"info":"ok","data":"http://a/b.mp4"})");
        const auto data = engine.EvalText("da.data");
        const auto count = engine.EvalNumber("get__count(da)");
        // Only answers that do come back are checked. The count is 3 because the object has the
        // members status, info and data.
        if (data) {
            EXPECT_EQ(*data, "http://a/b.mp4") << cap;
        }
        if (count) {
            EXPECT_EQ(*count, 3.0) << cap;
        }
        // answered counts caps where both answers came. failedPartWay counts caps where the heap
        // existed but some step failed. The range must contain both kinds.
        if (data && count)
            ++answered;
        else if (engine.Usable())
            ++failedPartWay;
        EXPECT_LE(engine.PeakBytes(), cap);
    }
    EXPECT_GT(answered, 0);
    EXPECT_GT(failedPartWay, 0);
}

TEST_F(ScriptEngineTest, AFatalErrorRetiresTheEngineAndFreesItsHeap) {
    ASSERT_TRUE(m_engine.Eval("var kept = 'value'"));
    // Once the fault path runs, the heap is dropped, so even kept is gone and SetLanguage cannot
    // revive the engine.
    ScriptEngineTestAccess::RaiseFatal(m_engine);
    EXPECT_FALSE(m_engine.Usable());
    EXPECT_EQ(m_engine.BytesInUse(), 0u);
    EXPECT_FALSE(m_engine.EvalText("kept").has_value());
    EXPECT_FALSE(m_engine.Eval("1"));
    EXPECT_FALSE(m_engine.AssignJson("v", "1"));
    EXPECT_FALSE(m_engine.SetLanguage("JavaScript"));
}

TEST_F(ScriptEngineTest, IllFormedUtf8InCodeFailsQuietly) {
    // Ill-formed UTF-8 in code makes the call fail, while AssignJson reads such bytes as U+FFFD.
    // Well-formed multibyte text in a literal comes back unchanged.
    EXPECT_FALSE(m_engine.EvalText("'\xFF\xFE'").has_value());
    EXPECT_FALSE(m_engine.Eval("var \xC0\x80=1"));
    EXPECT_EQ(m_engine.EvalText("'\xE8\xA7\xA3'"), "\xE8\xA7\xA3");
}

} // namespace
} // namespace json
