/*
 * Checks the text helpers against a real engine. WellFormedUtf8 repairs byte strings into
 * well-formed UTF-8. ScriptStringLiteral and NumberLiteral build source text that a JavaScript
 * ScriptEngine evaluates back to exactly the text or number it came from. Each literal is judged
 * by running it rather than by comparing its spelling.
 */
#include "base/Utf8.h"

#include "json/ScriptEngine.h"
#include "json/ScriptText.h"
#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace json {
namespace {

using base::IsWellFormedUtf8;

// The UTF-8 bytes of U+FFFD, the replacement that each ill-formed piece becomes.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(WellFormedUtf8, KeepsWellFormedAndRepairsTheRest) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9 \xE8\xA7\xA3\xE6\x9E\x90 \xF0\x9F\x98\x80",
         "\xC3\xA9 \xE8\xA7\xA3\xE6\x9E\x90 \xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xFF\xFE", kFffd + kFffd},
        {"\xE8\xA7"
         "a",
         kFffd + "a"},                                       // truncated sequence: one replacement
        {"\xC0\x80", kFffd + kFffd},                         // overlong NUL
        {"\xE0\x80\xAF", kFffd + kFffd + kFffd},             // overlong form of "/"
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd}, // past U+10FFFF
        {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},    // surrogate pair joined
        {"\xED\xA0\xBD"
         "x",
         kFffd + "x"},           // lone high surrogate
        {"\xED\xB8\x80", kFffd}, // lone low surrogate
        {"\xE8", kFffd},
    };
    // Each case checks the repair and checks that the repair is itself well-formed. It also checks
    // that IsWellFormedUtf8 is true exactly when repair changes nothing. A NUL byte is
    // well-formed. A truncated sequence gives one replacement, but every byte of an overlong or
    // out-of-range form gives its own. Separately encoded surrogate halves are joined only when
    // they pair.
    for (const Case& c : cases) {
        EXPECT_EQ(WellFormedUtf8(c.in), c.out) << c.in;
        EXPECT_TRUE(IsWellFormedUtf8(WellFormedUtf8(c.in)));
        EXPECT_EQ(IsWellFormedUtf8(c.in), c.in == c.out) << c.in;
    }
}

// A literal must evaluate back to the very text it was made from.
TEST(ScriptStringLiteral, EvaluatesToTheGivenText) {
    ScriptEngine engine;
    ASSERT_TRUE(engine.SetLanguage("JavaScript"));
    const std::string texts[] = {
        "",
        "it's",
        "say \"hi\"",
        "back\\slash \\n not a break",
        "line\nbreak\r\nand\ttab",
        std::string("nul\0inside", 10),
        "\x01\x1F\x7F",
        // One text, written in pieces: a hex escape would swallow the letters after it.
        "sep\xE2\x80\xA8" // NOLINT(bugprone-suspicious-missing-comma)
        "ara\xE2\x80\xA9"
        "tors",
        "\xE8\xA7\xA3\xE6\x9E\x90\xE5\xA4\xB1\xE8\xB4\xA5",
        "\xF0\x9F\x98\x80 outside the BMP",
        "</script><!--",
    };
    for (const std::string& text : texts) {
        const std::string literal = ScriptStringLiteral(text);
        // The literal may hold no raw newline and not the multibyte sequence searched for,
        // whatever text it encodes. The result must still equal the input, NUL and control bytes
        // included.
        EXPECT_EQ(literal.find('\n'), std::string::npos);
        EXPECT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos);
        EXPECT_EQ(engine.EvalText(literal), text) << literal;
    }
    // Ill-formed UTF-8 cannot be written into script source: it is stored as U+FFFD.
    EXPECT_EQ(engine.EvalText(ScriptStringLiteral("a\xFF"
                                                  "b")),
              "a" + kFffd + "b");
}

TEST(NumberLiteral, ReadsBackAsTheSameNumber) {
    ScriptEngine engine;
    ASSERT_TRUE(engine.SetLanguage("JavaScript"));
    const double values[] = {0.0,
                             -0.0,
                             2.5,
                             0.1,
                             -1.5e-7,
                             1e21,
                             1e300,
                             5e-324,
                             DBL_MAX,
                             -DBL_MAX,
                             DBL_MIN,
                             123456789012345678.0,
                             1.0 / 3,
                             9007199254740993.0,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    // -0.0 equals 0.0, so signbit is compared apart from the value. 9007199254740993.0 is 2^53+1,
    // which a double cannot hold, so this case tests the already rounded 2^53.
    for (const double value : values) {
        const auto back = engine.EvalNumber(NumberLiteral(value));
        ASSERT_TRUE(back.has_value()) << NumberLiteral(value);
        EXPECT_EQ(*back, value) << NumberLiteral(value);
        EXPECT_EQ(std::signbit(*back), std::signbit(value)) << NumberLiteral(value);
    }
    // NaN never equals itself, so it is checked with isnan apart from the loop.
    const auto nan = engine.EvalNumber(NumberLiteral(std::nan("")));
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

} // namespace
} // namespace json
