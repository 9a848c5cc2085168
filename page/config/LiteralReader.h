#pragma once
// The tolerant reader of JavaScript object and array literals, as players are configured in
// inline scripts: unquoted and quoted member names, single quotes, trailing commas and holes,
// "a" + "b" joined, !0 and !1, void 0; what it does not understand (function calls, operators,
// methods, spreads) is skipped to the next member, and the bodies of functions met as values are
// kept to be read as scripts afterwards. It feeds a Walker (Walker.h).

#include "page/config/BoundParameters.h"
#include "page/config/ScriptLexer.h"
#include "page/config/Walker.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace page::config {

class LiteralReader {
public:
    // `bindings` (may be null) give the values of bare names: the parameters of a function
    // called at once (BoundParameters.h).
    LiteralReader(std::string_view s, Walker& walker, const Bindings* bindings)
        : m_s(s), m_walker(walker), m_bindings(bindings) {}

    // Reads the literal opening at `pos` ('{' or '['); returns the position after it, or where
    // reading stopped (always past `pos`).
    std::size_t Read(std::size_t pos);

    // The expressions skipped (functions, methods, calls), at most 64, to be read as scripts.
    const std::vector<Region>& Skipped() const { return m_skipped; }
    // String values that may hold configurations of their own, to be read afterwards.
    std::vector<std::string>& Embedded() { return m_embedded; }

private:
    // What the reader expects next.
    enum class Expect {
        Value,        // a value (or, at the start, the literal's opening)
        KeyOrClose,   // a member name, or the object's '}'
        ValueOrClose, // an array's item, or its ']'
        CommaOrClose, // ',' or the container's closing bracket after a member or an item
    };

    // Each takes the character at m_pos in its state; false when the literal ends there.
    bool AtValue(char c);
    bool AtKey(char c);
    bool AtItem(char c);
    bool AfterValue(char c);

    void Open(char bracket);
    // Closes the innermost container; false when that was the outermost.
    bool Close();
    // Skips an expression that is not a literal value, keeping where it was.
    void SkipUnknown();

    // Reads a member name and what follows it: its value is next (true), or the member is done
    // (a shorthand, a method, a spread: m_expect is set). Nothing when the text is no object
    // literal.
    std::optional<bool> ReadKey();
    // Reads a scalar value at m_pos; false when it is an expression instead.
    bool ReadValue();
    bool ReadStringValue();
    void ReadNumberValue();
    bool ReadWordValue();

    void EmitIdentifier(std::string_view name);
    void NoteEmbedded(std::string value);

    std::string_view m_s;
    Walker& m_walker;
    const Bindings* m_bindings;
    std::size_t m_pos = 0;
    std::vector<char> m_stack; // the open brackets
    Expect m_expect = Expect::Value;
    std::vector<Region> m_skipped;
    std::vector<std::string> m_embedded;
};

// Reads the literal at `pos` of `s` with a walker of its own, then (below kMaxLevel, in Config
// mode) the bodies of the functions it skipped and the strings that may hold configurations.
// Returns the position after it.
std::size_t ReadLiteralAt(std::string_view s, std::size_t pos, ConfigFindings& out, int level, WalkMode mode,
                          const Bindings* bindings);

} // namespace page::config
