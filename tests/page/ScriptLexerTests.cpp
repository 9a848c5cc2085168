// Lexing scripts far enough to skip what is not understood: where a skip ends decides what the
// readers see next, so each row says what is left after it.

#include "page/config/ScriptLexer.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace page::config {
namespace {

enum class Skip { Balanced, Expression, Comments, Regex };

struct SkipCase {
    const char* name;
    Skip skip;
    std::string_view text; // the skip starts at its first character
    std::string_view rest; // what is left after the skip
};

const std::vector<SkipCase> kSkipCases = {
    {"GroupWithBracketsInStrings", Skip::Balanced, R"({a: "}", b: '{', c: `]`} rest)", " rest"},
    {"GroupWithBracketsInComments", Skip::Balanced, "{a /* } */ // }\n} rest", " rest"},
    {"GroupWithRegex", Skip::Balanced, "(x = /[)}]/g) rest", " rest"},
    {"DivisionIsNoRegex", Skip::Balanced, "(a / b) / c) rest", " / c) rest"},
    {"TemplateSubstitution", Skip::Balanced, "{t: `a${f({})}b}`} rest", " rest"},
    {"UnclosedGroupRunsToTheEnd", Skip::Balanced, "{a: [1, 2", ""},
    {"ExpressionToComma", Skip::Expression, "a + f(1, 2), next", ", next"},
    {"ExpressionToSemicolon", Skip::Expression, "x ? {a: 1} : [2]; y", "; y"},
    {"ExpressionToClose", Skip::Expression, "\"a,b\" + 'c'} z", "} z"},
    {"ExpressionWithRegex", Skip::Expression, "/a,b/.test(x), y", ", y"},
    {"ExpressionAfterKeywordRegex", Skip::Expression, "typeof /,/ , y", ", y"},
    {"ExpressionWithDivision", Skip::Expression, "a / b, c", ", c"},
    {"ExpressionWithStrayQuote", Skip::Expression, "it's, x", ", x"},
    {"CommentsAndBlanks", Skip::Comments, " /* a */ // b\n <!-- c\n\t x", "x"},
    {"UnclosedComment", Skip::Comments, "/* never closed", ""},
    {"Regex", Skip::Regex, "/a[/]b\\/c/gi.x", ".x"},
    {"SlashEndingItsLineIsNoRegex", Skip::Regex, "/ 2\n/ 3", " 2\n/ 3"},
};

std::size_t Apply(const SkipCase& c) {
    switch (c.skip) {
    case Skip::Balanced:
        return SkipBalanced(c.text, 0);
    case Skip::Expression:
        return SkipExpression(c.text, 0);
    case Skip::Comments:
        return SkipSpaceAndComments(c.text, 0);
    case Skip::Regex:
        return SkipRegex(c.text, 0);
    }
    return 0;
}

class SkipTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipTest, LeavesTheRest) {
    const SkipCase& c = GetParam();
    const std::size_t end = Apply(c);
    ASSERT_LE(end, c.text.size());
    EXPECT_EQ(c.text.substr(end), c.rest);
}

INSTANTIATE_TEST_SUITE_P(Lexer, SkipTest, ::testing::ValuesIn(kSkipCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptLexer, StringLiterals) {
    StringLiteral literal;
    std::string_view text = R"("a\"b" + x)";
    EXPECT_EQ(ReadStringLiteral(text, 0, literal), 6u);
    EXPECT_EQ(literal.body, R"(a\"b)");
    EXPECT_FALSE(literal.hasSubstitution);
    text = "'broken\n'";
    EXPECT_EQ(ReadStringLiteral(text, 0, literal), std::string_view::npos); // no line break in '...'
    text = "`line\nbreak ${x + `${y}`} end`;";
    EXPECT_EQ(ReadStringLiteral(text, 0, literal), text.size() - 1);
    EXPECT_TRUE(literal.hasSubstitution);
}

// Templates nested in unclosed templates: each level starts again after the one inside it
// failed, exponential work without a budget (hours for these 121 bytes); within one, the read
// fails at once.
TEST(ScriptLexer, BudgetEndsHostileRestarts) {
    std::string deep = "`";
    for (int i = 0; i < 40; ++i) {
        deep += "${`";
    }
    const ScanBudget budget(deep.size());
    StringLiteral literal;
    EXPECT_EQ(ReadStringLiteral(deep, 0, literal), std::string_view::npos);
    EXPECT_TRUE(ScanBudget::Spent());
    // Spent, every skip runs to the end and every string is unclosed.
    EXPECT_EQ(SkipBalanced("{a} b", 0), 5u);
    EXPECT_EQ(SkipExpression("a, b", 0), 4u);
    EXPECT_EQ(SkipSpaceAndComments("  x", 0), 3u);
    EXPECT_EQ(ReadStringLiteral("'a'", 0, literal), std::string_view::npos);
}

TEST(ScriptLexer, BudgetsNestAndShare) {
    EXPECT_TRUE(ScanBudget::Spend(1 << 30)); // none in place: nothing is bounded
    const ScanBudget outer(0);
    EXPECT_TRUE(ScanBudget::Spend(ScanBudget::kBaseSteps - 10));
    {
        const ScanBudget inner(1 << 20); // shares the outer one's steps
        EXPECT_FALSE(ScanBudget::Spend(10));
    }
    EXPECT_TRUE(ScanBudget::Spent());
}

TEST(ScriptLexer, RegexPositions) {
    EXPECT_TRUE(RegexAllowedAfter(0, {}));
    EXPECT_TRUE(RegexAllowedAfter('=', {}));
    EXPECT_TRUE(RegexAllowedAfter('(', {}));
    EXPECT_TRUE(RegexAllowedAfter('a', "return"));
    EXPECT_FALSE(RegexAllowedAfter('a', "width"));
    EXPECT_FALSE(RegexAllowedAfter(')', {}));
    EXPECT_FALSE(RegexAllowedAfter('"', {}));
    EXPECT_TRUE(IsIdentifierStart('$'));
    EXPECT_TRUE(IsIdentifierStart('\xE8')); // the first byte of a UTF-8 letter
    EXPECT_FALSE(IsIdentifierStart('1'));
    EXPECT_TRUE(IsIdentifierPart('1'));
}

TEST(ScriptLexer, UnescapesScriptStrings) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"(https:\/\/h\/a.mp4)", "https://h/a.mp4"},
        {R"(\u002Fa\u002fb)", "/a/b"},
        {R"(\x2Fa)", "/a"},
        {R"(\u{1F600})", "\xF0\x9F\x98\x80"},
        {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
        {R"(\uD83D)", "\xEF\xBF\xBD"}, // a lone surrogate is no character
        {R"(\u00e9)", "\xC3\xA9"},
        {R"(a\"b\'c\\d)", "a\"b'c\\d"},
        {R"(\n\t)", "\n\t"},
        {"line\\\ncontinued", "linecontinued"},
        {R"(\uZZZZ\xG1)", "uZZZZxG1"},
        {R"(\u{110000})", "\xEF\xBF\xBD"},
        {R"(\u{})", "u{}"},
        {"trailing\\", "trailing\\"},
    };
    for (const auto& [escaped, plain] : cases) {
        EXPECT_EQ(UnescapeScriptString(escaped), plain) << escaped;
    }
    EXPECT_EQ(UnescapeScriptString(R"(a\0b)"), std::string("a\0b", 3));
}

} // namespace
} // namespace page::config
