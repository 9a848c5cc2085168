/*
 * Lexing helpers shared by the readers. They pass over blanks and comments, string literals with
 * template substitutions, regular expressions, balanced brackets and whole expressions, and they
 * undo string escapes into UTF-8. Every skipper spends from a per-thread ScanBudget when one is in
 * place. The first ScanBudget built on a thread owns the count, and later ones share it. Once it
 * reaches zero the skippers return s.size() or npos, so callers' loops end. SkipBalanced and
 * SkipExpression carry a LexState so that a '/' is told apart as division or a regular expression.
 */
#include "page/config/ScriptLexer.h"

#include "base/Ascii.h"
#include "base/Percent.h"
#include "base/Utf8.h"

#include <cstdint>

namespace page::config {

namespace {

using base::IsAsciiAlpha;
using base::IsAsciiDigit;
using base::IsAsciiWhitespace;

constexpr auto kNpos = std::string_view::npos;
// Bounds the recursion ReadStringLiteral, SkipBalanced, SkipToken, ReadStringLiteral through
// nested template substitutions; past 16 levels the literal is given up.
constexpr int kMaxSubstitutionLevel = 16;

// The budget in place on this thread, or null.
thread_local std::size_t* budgetLeft = nullptr;

// Where a skip stands: the last significant character ('a' after an identifier or a regular
// expression, '"' after a string, the character itself otherwise) and the last identifier.
struct LexState {
    // 0 means nothing has been seen yet, where a '/' starts a regular expression.
    char previous = 0;
    std::string_view word;
};

// Passes over the token at `i`, which is no bracket: a string, a comment, a regular expression,
// an identifier or any other character. Returns the position after it.
std::size_t SkipToken(std::string_view s, std::size_t i, LexState& state, int level) {
    const char c = s[i];
    if (c == '"' || c == '\'' || c == '`') {
        StringLiteral literal;
        const std::size_t end = ReadStringLiteral(s, i, literal, level);
        // '"' is in no list of RegexAllowedAfter, so a '/' after a string is division; an
        // unterminated string advances by one character.
        state.previous = '"';
        return end == kNpos ? i + 1 : end;
    }
    // Comments leave the state as it was.
    if (c == '/' && i + 1 < s.size() && (s[i + 1] == '/' || s[i + 1] == '*')) {
        return SkipSpaceAndComments(s, i);
    }
    if (c == '/' && RegexAllowedAfter(state.previous, state.word)) {
        // After a regular expression the previous character is 'a' with an empty word, so a
        // following '/' is division.
        state.previous = 'a';
        state.word = {};
        return SkipRegex(s, i);
    }
    if (IsIdentifierStart(c)) {
        std::size_t end = i;
        while (end < s.size() && IsIdentifierPart(s[end])) {
            ++end;
        }
        state.word = s.substr(i, end - i);
        state.previous = 'a';
        return end;
    }
    // Blanks leave `previous` unchanged, so in "x = /a/" the '/' still follows '='.
    if (!IsAsciiWhitespace(c)) {
        state.previous = c;
    }
    return i + 1;
}

// The value of the `digits` hexadecimal digits at `pos`, or -1 when there are not as many.
long HexAt(std::string_view body, std::size_t pos, std::size_t digits) {
    if (pos + digits > body.size()) {
        return -1;
    }
    long value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int digit = base::HexValue(body[pos + i]);
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

void AppendCodePoint(std::string& out, long codePoint) {
    // Values past U+10FFFF and lone surrogates have no UTF-8 form and become U+FFFD.
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        codePoint = 0xFFFD;
    }
    base::AppendUtf8(out, static_cast<std::uint32_t>(codePoint));
}

// A \u escape whose 'u' is at `i`: \uXXXX (a high surrogate joined with a \uXXXX low one that
// follows) or \u{X...}. Returns the position of the last character it used.
std::size_t AppendUnicodeEscape(std::string_view body, std::size_t i, std::string& out) {
    if (i + 1 < body.size() && body[i + 1] == '{') {
        const auto close = body.find('}', i + 2);
        const std::size_t digits = close == kNpos ? 0 : close - i - 2;
        const long value = digits > 0 && digits <= 6 ? HexAt(body, i + 2, digits) : -1;
        if (value < 0) {
            out += 'u';
            return i;
        }
        AppendCodePoint(out, value);
        return close;
    }
    long value = HexAt(body, i + 1, 4);
    if (value < 0) {
        out += 'u';
        return i;
    }
    i += 4;
    if (value >= 0xD800 && value <= 0xDBFF && i + 2 < body.size() && body[i + 1] == '\\' &&
        body[i + 2] == 'u') {
        const long low = HexAt(body, i + 3, 4);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
        }
    }
    AppendCodePoint(out, value);
    return i;
}

// The escape whose letter (the character after the backslash) is at `i`. Returns the position
// of the last character it used.
std::size_t AppendEscape(std::string_view body, std::size_t i, std::string& out) {
    // The caller's ++i steps past the returned position. "\01" gives NUL then '1'. "\xE9" is taken
    // as a code point, so it becomes two UTF-8 bytes.
    const char letter = body[i];
    switch (letter) {
    case 'n':
        out += '\n';
        break;
    case 't':
        out += '\t';
        break;
    case 'r':
        out += '\r';
        break;
    case 'b':
        out += '\b';
        break;
    case 'f':
        out += '\f';
        break;
    case 'v':
        out += '\v';
        break;
    case '0':
        out += '\0';
        break;
    case 'x':
        if (const long value = HexAt(body, i + 1, 2); value >= 0) {
            AppendCodePoint(out, value);
            return i + 2;
        }
        out += 'x';
        break;
    case 'u':
        return AppendUnicodeEscape(body, i, out);
    case '\r':
    case '\n':
        // A backslash before "\r\n" drops only the \r; the \n is then kept as a plain character.
        break; // a line continuation
    default:
        out += letter; // \/ \" \' \\ and every other escaped character stand for themselves
        break;
    }
    return i;
}

} // namespace

ScanBudget::ScanBudget(std::size_t bytes) {
    if (budgetLeft == nullptr) {
        m_owner = true;
        // The step count is kBaseSteps plus kStepsPerByte per byte, with the product clamped so
        // the sum cannot pass SIZE_MAX. A nested ScanBudget neither resets nor extends the owner's
        // count.
        m_left = kBaseSteps + (bytes > (SIZE_MAX - kBaseSteps) / kStepsPerByte ? SIZE_MAX - kBaseSteps
                                                                               : bytes * kStepsPerByte);
        budgetLeft = &m_left;
    }
}

ScanBudget::~ScanBudget() {
    // Only the owner clears the pointer, so the count runs until the outermost budget is
    // destroyed.
    if (m_owner) {
        budgetLeft = nullptr;
    }
}

bool ScanBudget::Spend(std::size_t steps) {
    if (budgetLeft == nullptr) {
        return true;
    }
    // Spending exactly what is left also reports false, since the count then reads zero.
    if (*budgetLeft < steps) {
        *budgetLeft = 0;
        return false;
    }
    *budgetLeft -= steps;
    return *budgetLeft > 0;
}

bool ScanBudget::Spent() {
    return budgetLeft != nullptr && *budgetLeft == 0;
}

bool IsIdentifierStart(char c) {
    return IsAsciiAlpha(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsIdentifierPart(char c) {
    return IsIdentifierStart(c) || IsAsciiDigit(c);
}

std::size_t SkipSpaceAndComments(std::string_view s, std::size_t pos) {
    if (ScanBudget::Spent()) {
        return s.size();
    }
    const std::size_t start = pos;
    while (pos < s.size()) {
        const char c = s[pos];
        // The vertical tab is tested on its own, beside IsAsciiWhitespace.
        if (IsAsciiWhitespace(c) || c == '\v') {
            ++pos;
        } else if (c == '/' && pos + 1 < s.size() && s[pos + 1] == '/') {
            const auto end = s.find('\n', pos);
            // A line comment stops at its '\n', which the next round passes as a blank.
            pos = end == kNpos ? s.size() : end;
        } else if (c == '/' && pos + 1 < s.size() && s[pos + 1] == '*') {
            const auto end = s.find("*/", pos + 2);
            pos = end == kNpos ? s.size() : end + 2;
        } else if (s.substr(pos).starts_with("<!--")) {
            const auto end = s.find('\n', pos);
            pos = end == kNpos ? s.size() : end;
        } else {
            break;
        }
    }
    return ScanBudget::Spend(pos - start) ? pos : s.size();
}

std::size_t ReadStringLiteral(std::string_view s, std::size_t pos, StringLiteral& literal, int level) {
    const char quote = s[pos];
    literal.hasSubstitution = false;
    if (ScanBudget::Spent()) {
        return kNpos;
    }
    std::size_t i = pos + 1;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\') {
            // Skips the escaped character, which may step past the end; the loop then ends as
            // unterminated.
            i += 2;
            continue;
        }
        if (c == quote) {
            literal.body = s.substr(pos + 1, i - pos - 1);
            // The body excludes both quotes and the returned position follows the closing one; if
            // the budget runs out here the literal counts as unread.
            return ScanBudget::Spend(i - pos) ? i + 1 : kNpos;
        }
        // Only template literals may span lines; a line break ends any other string as
        // unterminated.
        if (quote != '`' && (c == '\n' || c == '\r')) {
            ScanBudget::Spend(i - pos);
            return kNpos;
        }
        if (quote == '`' && c == '$' && i + 1 < s.size() && s[i + 1] == '{') {
            literal.hasSubstitution = true;
            if (level >= kMaxSubstitutionLevel) {
                return kNpos;
            }
            // SkipBalanced starts at the '{' and returns after its matching '}', so quotes inside
            // the substitution never end the template.
            i = SkipBalanced(s, i + 1, level + 1);
            continue;
        }
        ++i;
    }
    ScanBudget::Spend(s.size() - pos);
    return kNpos;
}

bool RegexAllowedAfter(char previous, std::string_view previousWord) {
    if (previous == 0) {
        return true;
    }
    if (previous == 'a') { // after an identifier: only keywords that take an expression
        return previousWord == "return" || previousWord == "typeof" || previousWord == "case" ||
               previousWord == "in" || previousWord == "of" || previousWord == "void" ||
               previousWord == "delete";
    }
    // ')' and ']' are absent here, so in "a) / 2" the '/' is division, while after '(', '=' or ','
    // it starts a regular expression.
    return std::string_view("(,=:[!&|?{};+-*%<>~^").find(previous) != kNpos;
}

std::size_t SkipRegex(std::string_view s, std::size_t pos) {
    if (ScanBudget::Spent()) {
        return s.size();
    }
    bool inClass = false;
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\') {
            ++i;
        } else if (c == '\n' || c == '\r') {
            return ScanBudget::Spend(i - pos) ? pos + 1 : s.size(); // not a regular expression after all
        } else if (c == '[') {
            inClass = true;
        } else if (c == ']') {
            inClass = false;
        } else if (c == '/' && !inClass) {
            // Flag letters after the closing '/' belong to the expression.
            ++i;
            while (i < s.size() && IsAsciiAlpha(s[i])) {
                ++i;
            }
            return ScanBudget::Spend(i - pos) ? i : s.size();
        }
    }
    // Without a closing '/' on its line this was no regular expression: pos + 1 lets the caller
    // take the '/' as a single character.
    return ScanBudget::Spend(s.size() - pos) ? pos + 1 : s.size();
}

std::size_t SkipBalanced(std::string_view s, std::size_t pos, int level) {
    if (ScanBudget::Spent()) {
        return s.size();
    }
    std::size_t depth = 0;
    LexState state;
    std::size_t i = pos;
    while (i < s.size()) {
        const char c = s[i];
        // All three bracket kinds share one depth without being matched, so "(a[1])" ends after
        // the ')' and "(]" also closes.
        if (c == '{' || c == '[' || c == '(') {
            ++depth;
            state.previous = c;
            ++i;
        } else if (c == '}' || c == ']' || c == ')') {
            // A closing bracket at depth zero leaves the depth at zero and returns just past it.
            depth -= depth > 0 ? 1 : 0;
            state.previous = c;
            ++i;
            if (depth == 0) {
                return ScanBudget::Spend(i - pos) ? i : s.size();
            }
        } else {
            i = SkipToken(s, i, state, level);
        }
    }
    ScanBudget::Spend(s.size() - pos);
    return s.size();
}

std::size_t SkipExpression(std::string_view s, std::size_t pos) {
    if (ScanBudget::Spent()) {
        return s.size();
    }
    // The state starts as if after '=', so a leading '/' is read as a regular expression.
    LexState state{'=', {}};
    std::size_t i = pos;
    while (i < s.size()) {
        const char c = s[i];
        // The delimiter is not consumed: the returned position is on it.
        if (c == ',' || c == '}' || c == ']' || c == ')' || c == ';') {
            return ScanBudget::Spend(i - pos) ? i : s.size();
        }
        if (c == '{' || c == '[' || c == '(') {
            i = SkipBalanced(s, i);
            // After a bracketed group the previous character counts as ')', so "(a) / 2" is
            // division.
            state.previous = ')';
        } else {
            i = SkipToken(s, i, state, 0);
        }
    }
    ScanBudget::Spend(s.size() - pos);
    return s.size();
}

std::string UnescapeScriptString(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        // A backslash as the last character is kept as written.
        if (c != '\\' || i + 1 == body.size()) {
            out += c;
            continue;
        }
        i = AppendEscape(body, i + 1, out);
    }
    return out;
}

} // namespace page::config
