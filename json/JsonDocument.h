#pragma once

// One JSON value held in a global variable ("da") of a private JavaScript engine. Every
// operation evaluates a short script text in that engine; failures yield the empty value of
// the operation's result. A document is used only on the thread that constructed it.
//
// Keys and paths are script: they are pasted into the text unchanged, so they may chain
// members and indexes ("data.list", "list[0].url"). Values meant as strings are written
// as escaped string literals and stored exactly as given; values marked as script
// (`asJson`, `raw`, SetMemberExpression) are pasted unchanged. Texts are UTF-8.

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace json {

class ScriptEngine;

class JsonDocument {
public:
    // A document whose value is the empty object.
    JsonDocument();
    ~JsonDocument();
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    // Starts a fresh engine with the document script; the value becomes the empty object.
    void SetUpEngine();
    // Parses `text` as JSON (it never runs as script). True when the value is now neither
    // null nor undefined; a text that is not JSON leaves null, the empty text undefined.
    // The engine may hold LoadMemoryCap(text.size()) bytes from then on (a document that
    // loaded a large text holds its value, not the text).
    bool Load(const std::string& text);
    // True when the last Load failed because the parsed value would not fit in the memory
    // the engine may hold: the text may well be JSON, it is too large to hold.
    bool LoadRanOutOfMemory() const { return m_loadOutOfMemory; }
    // The memory an engine may hold for a text of `textSize` bytes: the default cap, plus
    // four times the text. Parsing a text that is one long string takes three times its size
    // at the peak (the text, the string being built, the finished string), numbers five
    // times; a text of many small objects or arrays takes twenty times or more and fails.
    static std::size_t LoadMemoryCap(std::size_t textSize);
    // The value as JSON text; the empty text for undefined.
    std::string ToJson();
    // Makes the value the empty object.
    void Clear();
    // The member at `path` ("[" at its start joins it without "."), as text: strings as
    // they are, numbers in script formatting, absent and null as the empty text, other
    // values as their script String() form; with `asJson`, its JSON text.
    std::string GetText(const std::string& path, bool asJson = false);

    // Stores `value` as a string, or with `asJson` evaluates it as a script expression
    // (the empty text as {}).
    void SetMember(const std::string& key, const std::string& value, bool asJson = false);
    // Stores the value of the script expression `value`.
    void SetMemberExpression(const std::string& key, const std::string& value);
    // Stores `value` as a number that reads back unchanged (NaN and infinities included).
    void SetMemberNumber(const std::string& key, double value);
    // The member as a number; 0 when absent or not convertible.
    double GetMemberNumber(const std::string& key);
    // The member's JSON text.
    std::string GetMemberJson(const std::string& key);
    // A new document holding a copy of the member at `path`, made through its JSON text.
    std::unique_ptr<JsonDocument> GetDocument(const std::string& path);
    void DeleteMember(const std::string& key);
    // Own members of an object or elements set in an array; -2 for null or absent.
    int Count(const std::string& path = {});
    // Appends to the array at `path` (the whole value when empty), turning a non-array
    // into an array first. `raw` pastes `value` as script.
    void ArrayAppend(const std::string& value, const std::string& path = {}, bool raw = false);
    std::string ArrayGet(int index, const std::string& path = {}, bool asJson = false);
    // Sets element `index` of the whole value. `raw` pastes `value` as script.
    void ArraySet(int index, const std::string& value, bool raw = false);
    void ArrayRemove(int index);
    // 0: null, 4: empty object, 5: empty array; other kinds change nothing.
    void Reset(int kind);
    // Replaces the whole value with the string `value`, or with `raw` the script value.
    void SetValue(const std::string& value, bool raw = false);
    // True when the member exists and is not null.
    bool HasMember(const std::string& key);
    // The names a for-in loop visits at `path`, ending with toJSONString and parseJSON.
    std::vector<std::string> MemberNames(const std::string& path = {});
    // 0 absent or null, 2 number, 4 array, 5 object, 6 string, -1 anything else.
    int TypeOf(const std::string& path = {});

    // The most bytes the document's engine heap has held (for measurements).
    std::size_t EnginePeakBytes() const;

private:
    void CheckThread() const;
    void Run(const std::string& code);
    std::string EvalText(const std::string& code);
    double EvalNumber(const std::string& code);
    bool EvalBool(const std::string& code);
    // The root's name joined to `path` as GetText does: without "." when `path` starts with "[".
    std::string RootPath(const std::string& path) const;
    // The root's name alone for the empty path, otherwise the name + "." + path.
    std::string Target(const std::string& path) const;
    static std::string Quoted(const std::string& value, bool raw);

    std::unique_ptr<ScriptEngine> m_engine;
    std::string m_rootName;
    bool m_loadOutOfMemory = false;
    std::thread::id m_owner = std::this_thread::get_id();
};

} // namespace json
