#pragma once
// Lexing JavaScript just far enough to read configurations out of it: blanks and comments,
// string and template literals, regular expression literals, bracketed groups and whole
// expressions skipped without being understood. Every function is linear in what it passes over
// and never reads past the text.

#include <cstddef>
#include <string>
#include <string_view>

namespace page::config {

// The lexer's work, bounded for each read of a configuration. A tolerant lexer starts again
// after what does not close (a stray quote, an unclosed template or group), so hostile scripts
// would make it scan the same text over and over: a line of unclosed strings costs quadratic
// time, templates nested in unclosed templates exponential time, a few hundred bytes minutes.
// A ScanBudget in place on the thread (the readers' entry points put one) allows a number of
// steps per byte read; once they are spent every string is unclosed and every skip runs to the
// end of its text at once, so reading ends in linear time. Whatever reads while a budget is in
// place shares it. Without one, nothing is bounded.
class ScanBudget {
public:
    // Steps allowed for reading `bytes`: the page set and the seed corpora take at most one per
    // byte, 512 KiB of nested unclosed literals (bench/parse_bench's script_braces) eight.
    static constexpr std::size_t kStepsPerByte = 16;
    static constexpr std::size_t kBaseSteps = 4096;

    explicit ScanBudget(std::size_t bytes);
    ~ScanBudget();
    ScanBudget(const ScanBudget&) = delete;
    ScanBudget& operator=(const ScanBudget&) = delete;

    // Counts `steps` against the budget in place; false once it is spent.
    static bool Spend(std::size_t steps);
    // True once the budget in place is spent.
    static bool Spent();

private:
    bool m_owner = false; // false when a budget was in place already
    std::size_t m_left = 0;
};

// A stretch of a text: [begin, end).
struct Region {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Characters of identifiers; every non-ASCII byte counts as one (identifiers in UTF-8).
bool IsIdentifierStart(char c);
bool IsIdentifierPart(char c);

// The position of the first character at or after `pos` that is neither a blank nor part of a
// comment ("//", "/* */" or an HTML-style "<!--" line).
std::size_t SkipSpaceAndComments(std::string_view s, std::size_t pos);

// A string literal read by ReadStringLiteral.
struct StringLiteral {
    std::string_view body;        // between the quotes, escapes not undone
    bool hasSubstitution = false; // a template literal with ${...}: its text is not a constant
};

// Reads the string literal whose opening quote (', " or `) is at `pos`. Returns the position
// after the closing quote, or npos when it does not close (a stray quote). `level` counts the
// template substitutions this literal is nested in; deeper than 16 does not read.
std::size_t ReadStringLiteral(std::string_view s, std::size_t pos, StringLiteral& literal, int level = 0);

// Whether a '/' after the significant character `previous` starts a regular expression
// literal. `previous` is 'a' after an identifier (then `previousWord` is the identifier), '"'
// after a string, 0 at the start.
bool RegexAllowedAfter(char previous, std::string_view previousWord);

// Skips the regular expression literal whose opening '/' is at `pos`; when it does not close on
// its line it is no regular expression, and only the '/' is skipped.
std::size_t SkipRegex(std::string_view s, std::size_t pos);

// Skips the bracketed group opening at `pos` ('{', '[' or '('); returns the position after its
// close, or the end of the text.
std::size_t SkipBalanced(std::string_view s, std::size_t pos, int level = 0);

// Skips an expression up to (not including) a ',' or a closing bracket at its own level, or a
// ';'. Returns that position (or the end).
std::size_t SkipExpression(std::string_view s, std::size_t pos);

// Undoes the escapes of a JavaScript string literal's body (\/, \", \n, \xHH, \uXXXX,
// \u{X...}, surrogate pairs, line continuations); code points are written as UTF-8, and ones
// that are not scalar values as U+FFFD. A broken escape stands for its letter.
std::string UnescapeScriptString(std::string_view body);

} // namespace page::config
