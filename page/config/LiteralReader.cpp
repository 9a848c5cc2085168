/*
 * Reads a JavaScript object or array literal as a small state machine. Read loops over the text,
 * passing blanks and comments, and hands each significant character to the handler for the current
 * Expect state. That handler moves m_pos, opens or closes containers on m_stack, and feeds the
 * Walker through Begin, Key, Value and End. Whatever it cannot read is passed over with
 * SkipExpression, and its region is remembered. Constant strings that may hold configurations are
 * kept. ReadLiteralAt then reads those regions as scripts and those strings as decoded text, one
 * level deeper.
 */
#include "page/config/LiteralReader.h"

#include "base/Ascii.h"
#include "page/config/JsonReader.h"
#include "page/config/Limits.h"
#include "page/config/ScriptCalls.h"
#include "page/config/ScriptReader.h"

#include <algorithm>

namespace page::config {

namespace {

// Skips past this count still advance the reader but are no longer remembered for later reading.
constexpr std::size_t kMaxSkipped = 64;
// Longer member names reach the walker cut to their first 256 bytes.
constexpr std::size_t kMaxKeyLength = 256;

// The backtick counts, so a template literal is read as a string, though a `${}` substitution
// makes its value non-constant.
bool IsQuote(char c) {
    return c == '"' || c == '\'' || c == '`';
}

} // namespace

std::size_t LiteralReader::Read(std::size_t pos) {
    m_pos = pos;
    m_stack.clear();
    m_expect = Expect::Value;
    while (true) {
        // SkipSpaceAndComments returns s.size() once the scan budget is spent, so this also ends
        // the loop.
        m_pos = SkipSpaceAndComments(m_s, m_pos);
        if (m_pos >= m_s.size()) {
            break;
        }
        const char c = m_s[m_pos];
        bool goesOn = false;
        switch (m_expect) {
        case Expect::Value:
            goesOn = AtValue(c);
            break;
        case Expect::KeyOrClose:
            goesOn = AtKey(c);
            break;
        case Expect::ValueOrClose:
            goesOn = AtItem(c);
            break;
        case Expect::CommaOrClose:
            goesOn = AfterValue(c);
            break;
        }
        if (!goesOn) {
            break;
        }
    }
    // Finish runs whether the outermost bracket closed or reading stopped inside the literal with
    // containers still open on m_stack.
    m_walker.Finish();
    // When the character at `pos` is no bracket, AtValue returns false with m_pos still at `pos`;
    // the caller still gets pos + 1, so a scan over candidates always moves forward.
    return std::max(m_pos, pos + 1);
}

bool LiteralReader::AtValue(char c) {
    if (c == '{' || c == '[') {
        // At kMaxDepth (64) open containers a further one is skipped whole by SkipExpression
        // instead of opened, so the walker never sees deeper nesting.
        if (m_stack.size() >= kMaxDepth) {
            SkipUnknown();
        } else {
            Open(c);
        }
        return true;
    }
    if (m_stack.empty()) {
        return false; // only containers start a literal
    }
    // On false, m_pos is where the unreadable expression starts or goes on, and SkipUnknown passes
    // the rest up to the next ',' or closing bracket.
    const bool known = ReadValue();
    m_expect = Expect::CommaOrClose;
    if (!known) {
        SkipUnknown();
    }
    return true;
}

bool LiteralReader::AtKey(char c) {
    if (c == '}') {
        return Close();
    }
    // A comma while a name is expected is passed over, so "{,a:1}" and "{a:1,,b:2}" still yield
    // both members.
    if (c == ',') {
        ++m_pos;
        return true;
    }
    const std::optional<bool> valueNext = ReadKey();
    if (!valueNext) {
        return false;
    }
    // On false, ReadKey has already set m_expect to CommaOrClose itself.
    if (*valueNext) {
        m_expect = Expect::Value;
    }
    return true;
}

bool LiteralReader::AtItem(char c) {
    if (c == ']') {
        return Close();
    }
    if (c == ',') {
        // No value is emitted for a hole, so "[1,,2]" gives the walker two items.
        ++m_pos; // a hole
        return true;
    }
    return AtValue(c);
}

bool LiteralReader::AfterValue(char c) {
    if (m_stack.empty()) {
        return false;
    }
    if (c == ',') {
        ++m_pos;
        // After a comma the next state follows the innermost container; a trailing comma then
        // meets the closing bracket in that state, which closes it.
        m_expect = m_stack.back() == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
        return true;
    }
    // Only the matching bracket closes; a mismatched one falls to the test below and ends the
    // literal.
    if ((c == '}' && m_stack.back() == '{') || (c == ']' && m_stack.back() == '[')) {
        return Close();
    }
    if (c == '}' || c == ']' || c == ')' || c == ';') {
        return false; // does not belong: the literal ends here
    }
    // For "{t: 1 * 60}" the walker already got 1 from ReadNumberValue; here "* 60" is skipped and
    // the member keeps 1.
    SkipUnknown(); // the value goes on: "a" + b, x ? y : z, f(...)
    return true;
}

void LiteralReader::Open(char bracket) {
    m_stack.push_back(bracket);
    m_walker.Begin(bracket == '[');
    m_expect = bracket == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
    ++m_pos;
}

bool LiteralReader::Close() {
    // Returns false only when the outermost container closes, which ends Read with m_pos just past
    // its bracket.
    m_stack.pop_back();
    m_walker.End();
    ++m_pos;
    m_expect = Expect::CommaOrClose;
    return !m_stack.empty();
}

void LiteralReader::SkipUnknown() {
    // SkipExpression stops before a ',' or closing bracket at depth zero, leaving it to
    // AfterValue. When it makes no progress (at a stray ')'), m_pos still moves by one, so the
    // loop cannot stall.
    const std::size_t end = SkipExpression(m_s, m_pos);
    if (end > m_pos && m_skipped.size() < kMaxSkipped) {
        m_skipped.push_back(Region{m_pos, end});
    }
    m_pos = std::min(std::max(end, m_pos + 1), m_s.size());
    m_expect = Expect::CommaOrClose;
}

std::optional<bool> LiteralReader::ReadKey() {
    std::string key;
    const char c = m_s[m_pos];
    // Only double and single quotes start a quoted name; a backtick here makes ReadKey return
    // nothing.
    if (c == '"' || c == '\'') {
        StringLiteral literal;
        const std::size_t end = ReadStringLiteral(m_s, m_pos, literal);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        key = UnescapeScriptString(literal.body.substr(0, kMaxKeyLength));
        m_pos = end;
    } else if (IsIdentifierStart(c) || base::IsAsciiDigit(c)) {
        const std::size_t start = m_pos;
        // Dots are taken in so that a numeric name such as 1.5 stays whole; a bare name is kept
        // exactly as written.
        while (m_pos < m_s.size() && (IsIdentifierPart(m_s[m_pos]) || m_s[m_pos] == '.')) {
            ++m_pos;
        }
        key = std::string(m_s.substr(start, std::min(m_pos - start, kMaxKeyLength)));
    } else if (c == '[') {
        // A computed name leaves `key` empty, so a following ':' gives the walker an empty member
        // name.
        m_pos = SkipBalanced(m_s, m_pos); // a computed name
    } else if (m_s.substr(m_pos).starts_with("...")) {
        // No key is emitted for a spread; the spread expression is skipped.
        m_pos = std::max(SkipExpression(m_s, m_pos + 3), m_pos + 3); // a spread
        m_expect = Expect::CommaOrClose;
        return false;
    } else {
        return std::nullopt;
    }
    m_pos = SkipSpaceAndComments(m_s, m_pos);
    if (m_pos >= m_s.size()) {
        return std::nullopt;
    }
    const char next = m_s[m_pos];
    if (next == ':') {
        ++m_pos;
        m_walker.Key(key);
        return true;
    }
    if (next == ',' || next == '}') {
        // Shorthand {a, b}: the value is the variable of that name.
        m_walker.Key(key);
        EmitIdentifier(key);
        m_expect = Expect::CommaOrClose;
        return false;
    }
    // For "get src(){...}" the name read is "get" and the next character starts an identifier. The
    // region begins after the name, so the later script reading sees the parameter list and the
    // body, and no key reaches the walker.
    if (next == '(' || IsIdentifierStart(next)) {
        // A method (name(){...}), a getter or setter, or "async name(){...}": skipped, and its
        // body read later.
        const std::size_t start = m_pos;
        const std::size_t end = SkipExpression(m_s, m_pos);
        if (m_skipped.size() < kMaxSkipped && end > start) {
            m_skipped.push_back(Region{start, end});
        }
        m_pos = std::max(end, m_pos + 1);
        m_expect = Expect::CommaOrClose;
        return false;
    }
    // Any other character after a name (such as '=' or ';') means this is no object literal, and
    // reading ends.
    return std::nullopt;
}

void LiteralReader::NoteEmbedded(std::string value) {
    if (m_embedded.size() < kMaxEmbedded && MayHoldConfig(value)) {
        m_embedded.push_back(std::move(value));
    }
}

// A bound name yields its bound text and string-ness; an unbound name yields null, never the
// identifier's text.
void LiteralReader::EmitIdentifier(std::string_view name) {
    if (m_bindings != nullptr) {
        const auto found = m_bindings->find(std::string(name));
        if (found != m_bindings->end()) {
            m_walker.Value(found->second.text, found->second.isString);
            return;
        }
    }
    m_walker.Value("null", false);
}

bool LiteralReader::ReadValue() {
    const char c = m_s[m_pos];
    if (IsQuote(c)) {
        return ReadStringValue();
    }
    // A sign or dot counts only before a digit: "-1", "+3" and ".5" are numbers, "-x" is an
    // expression.
    if (base::IsAsciiDigit(c) || ((c == '-' || c == '.' || c == '+') && m_pos + 1 < m_s.size() &&
                                  base::IsAsciiDigit(m_s[m_pos + 1]))) {
        ReadNumberValue();
        return true;
    }
    // Minified booleans: "!0" is emitted as true and "!1" as false.
    if (c == '!' && m_pos + 1 < m_s.size() && (m_s[m_pos + 1] == '0' || m_s[m_pos + 1] == '1')) {
        m_pos += 2;
        m_walker.Value(m_s[m_pos - 1] == '0' ? "true" : "false", false);
        return true;
    }
    if (IsIdentifierStart(c)) {
        return ReadWordValue();
    }
    // Any other start (such as '(' or '/') gives null and false, so AtValue skips the expression.
    m_walker.Value("null", false);
    return false;
}

// A string, or adjacent strings joined with "+": a constant unless a template substitutes.
bool LiteralReader::ReadStringValue() {
    std::string value;
    bool constant = true;
    while (true) {
        StringLiteral literal;
        const std::size_t end = ReadStringLiteral(m_s, m_pos, literal);
        if (end == std::string_view::npos) {
            return false;
        }
        constant = constant && !literal.hasSubstitution;
        // The total is checked against the escaped body sizes; past kMaxDecoded the value becomes
        // non-constant, so the walker gets null.
        if (value.size() + literal.body.size() <= kMaxDecoded) {
            value += UnescapeScriptString(literal.body);
        } else {
            constant = false;
        }
        m_pos = end;
        // "a" + "b": adjacent literals joined; anything else makes it an expression.
        const std::size_t next = SkipSpaceAndComments(m_s, m_pos);
        if (next >= m_s.size() || m_s[next] != '+') {
            break;
        }
        const std::size_t after = SkipSpaceAndComments(m_s, next + 1);
        // For "'a' + b" the walker gets null and m_pos goes back to the '+', from which AtValue
        // skips "+ b".
        if (after >= m_s.size() || !IsQuote(m_s[after])) {
            m_pos = next;
            m_walker.Value("null", false);
            return false;
        }
        m_pos = after;
    }
    // A joined constant such as 'a' + 'b' reaches the walker as "ab"; a template with a
    // substitution reaches it as null and is not kept as embedded.
    if (constant) {
        m_walker.Value(value, true);
        NoteEmbedded(std::move(value));
    } else {
        m_walker.Value("null", false);
    }
    return true;
}

void LiteralReader::ReadNumberValue() {
    // The first character (digit, sign or dot) is taken unchecked. The loop then keeps letters,
    // digits, dots and underscores, with a sign only right after e or E, so "0x1F", "1_000" and
    // "1e-3" reach the walker as written, cut to 64 bytes.
    const std::size_t start = m_pos;
    ++m_pos;
    while (m_pos < m_s.size() &&
           (base::IsAsciiAlnum(m_s[m_pos]) || m_s[m_pos] == '.' || m_s[m_pos] == '_' ||
            ((m_s[m_pos] == '-' || m_s[m_pos] == '+') && (m_s[m_pos - 1] == 'e' || m_s[m_pos - 1] == 'E')))) {
        ++m_pos;
    }
    m_walker.Value(m_s.substr(start, std::min<std::size_t>(m_pos - start, 64)), false);
}

// A bare word: true, false, null, undefined, a bound name, void 0; false when it is the start
// of an expression (a call, an operator).
bool LiteralReader::ReadWordValue() {
    const std::size_t start = m_pos;
    while (m_pos < m_s.size() && IsIdentifierPart(m_s[m_pos])) {
        ++m_pos;
    }
    const std::string_view word = m_s.substr(start, m_pos - start);
    const std::size_t next = SkipSpaceAndComments(m_s, m_pos);
    // `ends` means the word is a whole value; for "a.b" or "f(x)" the next character is '.' or
    // '(', so m_pos rewinds to the word and the caller skips it as an expression.
    const bool ends = next >= m_s.size() || m_s[next] == ',' || m_s[next] == '}' || m_s[next] == ']';
    if (word == "void" && !ends) {
        const std::size_t after = SkipSpaceAndComments(m_s, next);
        if (after < m_s.size() && m_s[after] == '0') {
            m_pos = after + 1;
            m_walker.Value("null", false);
            return true;
        }
    }
    if (!ends) {
        m_pos = start;
        m_walker.Value("null", false);
        return false;
    }
    if (word == "true" || word == "false" || word == "null") {
        m_walker.Value(word, false);
    } else if (word == "undefined" || word == "NaN" || word == "Infinity") {
        m_walker.Value("null", false);
    } else {
        // Any other bare name goes through the bindings, so a parameter of a function called at
        // once can supply its argument's value.
        EmitIdentifier(word);
    }
    return true;
}

std::size_t ReadLiteralAt(std::string_view s, std::size_t pos, ConfigFindings& out, int level, WalkMode mode,
                          const Bindings* bindings) {
    std::vector<Region> skipped;
    std::vector<std::string> embedded;
    std::size_t end = 0;
    {
        Walker walker(out, mode);
        LiteralReader reader(s, walker, bindings);
        end = reader.Read(pos);
        skipped = reader.Skipped();
        embedded = std::move(reader.Embedded());
    }
    // Nested readings run only in Config mode and below kMaxLevel (3). Skipped bodies are scanned
    // with the same bindings, and each nested reading gets level + 1.
    if (level < kMaxLevel && mode == WalkMode::Config) {
        for (const Region& region : skipped) {
            ScanScript(s.substr(region.begin, region.end - region.begin), out, level + 1, bindings, 0);
        }
        for (const std::string& text : embedded) {
            ReadDecodedText(text, out, level + 1);
        }
    }
    return end;
}

} // namespace page::config
