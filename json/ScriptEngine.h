#pragma once

// A JavaScript engine of our own over Duktape. Code is added and evaluated as global code
// (declarations stay, the completion value comes back); a failing text is reported as
// failure and changes nothing after the point where it failed. Every heap has a capped
// allocator and a fatal-error handler that never ends the process: a fatal error makes the
// engine unusable and releases its memory, and every later call fails.
//
// Texts are UTF-8. Texts coming out of the engine are made well-formed UTF-8.
//
// Known limit: the system Duktape is built without an execution-time check, so a text
// that loops forever does not come back.
//
// An engine is not thread-safe; use it on one thread at a time.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace json {

class ScriptEngine {
public:
    // Default limit of the bytes one heap may hold. A reply of a few hundred bytes needs
    // about a hundred KiB, most of it the engine's built-ins.
    static constexpr std::size_t kDefaultMemoryCap = std::size_t{64} << 20;

    explicit ScriptEngine(std::size_t memoryCap = kDefaultMemoryCap);
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // Chooses the script language; "JavaScript" and "JScript" (any letter case) are
    // accepted. Code is neither added nor evaluated before a language is chosen.
    bool SetLanguage(std::string_view language);

    // Runs `code` as a global program. The compiled form of the last program added is kept
    // for the process, so adding the same program to another engine skips compiling it.
    bool AddCode(std::string_view code);

    // Evaluates `code` as global code and drops its value.
    bool Eval(std::string_view code);
    // ...and gives its value as a text: strings as they are, numbers in script number
    // formatting, undefined and null as the empty text, anything else as String(value).
    std::optional<std::string> EvalText(std::string_view code);
    // ...as a number: a number as it is (NaN included); any other value converted as
    // Number(value) does, with 0 in place of NaN.
    std::optional<double> EvalNumber(std::string_view code);
    // ...as a truth value, converted as Boolean(value) does.
    std::optional<bool> EvalBool(std::string_view code);

    // Parses `jsonText` as JSON (handed over as a value, never as script source) and
    // stores the result in the global variable `name`. Ill-formed UTF-8 in the text is
    // read as U+FFFD. Returns false, changing nothing, when the text is not JSON.
    bool AssignJson(std::string_view name, std::string_view jsonText);

    // The limit of the bytes the heap may hold from now on. False, changing nothing, when the
    // heap holds more than that already (or is not usable).
    bool SetMemoryCap(std::size_t memoryCap);
    std::size_t MemoryCap() const;
    // True when the last call (AddCode, Eval..., AssignJson) was refused memory: the cap was
    // reached, or the system had none left. Such a failure says nothing about the text.
    bool RanOutOfMemory() const;

    // False when the heap could not be created or met a fatal error.
    bool Usable() const;
    // Bytes the heap holds now and the most it has held (allocator bookkeeping excluded).
    std::size_t BytesInUse() const;
    std::size_t PeakBytes() const;

private:
    friend struct ScriptEngineTestAccess;
    struct Heap;
    enum class Want { Nothing, Text, Number, Truth };
    struct Result;
    bool Evaluate(std::string_view code, Want want, Result& result);
    // Raises a fatal error inside the heap, as an engine fault would (for tests).
    void RaiseFatal();

    std::unique_ptr<Heap> m_heap;
};

} // namespace json
