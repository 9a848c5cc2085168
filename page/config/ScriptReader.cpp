#include "page/config/ScriptReader.h"

#include "base/Ascii.h"
#include "page/config/LiteralReader.h"
#include "page/config/ScriptCalls.h"
#include "page/config/ScriptLexer.h"

namespace page::config {

namespace {

// Where the scan stands: the last significant character (as in ScriptLexer.cpp: 'a' after an
// identifier, '"' after a string, '}' after a literal read, ')' after a call, '0' after a
// number) and the last identifier.
struct ScanState {
    char previous = 0;
    std::string_view word;
};

// Whether a '{' or '[' after what the scan has seen opens a literal value rather than a block
// or an index.
bool InValuePosition(const ScanState& state) {
    if (state.previous == 0) {
        return false;
    }
    return std::string_view("=(,:?[").find(state.previous) != std::string_view::npos ||
           (state.previous == 'a' &&
            (state.word == "return" || state.word == "yield" || state.word == "await"));
}

} // namespace

void ScanScript(std::string_view s, ConfigFindings& out, int level, const Bindings* bindings,
                int bindingDepth) {
    ScanState state;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (base::IsAsciiWhitespace(c)) {
            ++i;
        } else if ((c == '/' && i + 1 < s.size() && (s[i + 1] == '/' || s[i + 1] == '*')) ||
                   (c == '<' && s.substr(i).starts_with("<!--"))) {
            i = SkipSpaceAndComments(s, i);
        } else if (c == '/') {
            if (RegexAllowedAfter(state.previous, state.word)) {
                i = SkipRegex(s, i);
                state = {'a', {}};
            } else {
                ++i;
                state.previous = '/';
            }
        } else if (c == '"' || c == '\'' || c == '`') {
            StringLiteral literal;
            const std::size_t end = ReadStringLiteral(s, i, literal);
            if (end == std::string_view::npos) {
                ++i; // a stray quote, as in a comment or a regular expression
                continue;
            }
            if (!literal.hasSubstitution) {
                HandleStringLiteral(s, i, literal.body, out, level);
            }
            i = end;
            state.previous = '"';
        } else if (c == '{' || c == '[') {
            if (InValuePosition(state)) {
                i = ReadLiteralAt(s, i, out, level, WalkMode::Config, bindings);
                state.previous = '}';
            } else {
                ++i;
                state.previous = c;
            }
        } else if (IsIdentifierStart(c)) {
            const std::size_t start = i;
            while (i < s.size() && IsIdentifierPart(s[i])) {
                ++i;
            }
            state = {'a', s.substr(start, i - start)};
            if (state.word == "function" && bindingDepth < kMaxBindingDepth) {
                if (const auto call = ReadInvocation(s, i)) {
                    ScanScript(s.substr(call->body.begin, call->body.end - call->body.begin), out, level,
                               &call->bindings, bindingDepth + 1);
                    i = call->arguments; // the arguments are read as usual
                    state.previous = ')';
                }
            }
        } else if (base::IsAsciiDigit(c)) {
            while (i < s.size() && (base::IsAsciiAlnum(s[i]) || s[i] == '.')) {
                ++i;
            }
            state.previous = '0';
        } else if (c == '=' && i + 1 < s.size() && s[i + 1] == '>') {
            i += 2;
            state.previous = '>'; // an arrow: "{" after it opens a block
        } else {
            state.previous = c;
            ++i;
        }
    }
}

} // namespace page::config
