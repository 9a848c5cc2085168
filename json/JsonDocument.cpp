/*
 * Keeps one JSON value inside a script engine, as a global variable named by m_rootName. It reads
 * or changes that value by building script text around the name and evaluating it. SetUpEngine
 * makes the engine and declares the root, and Load replaces the root by parsing text as JSON. The
 * member, array and type methods each turn the root, or a path under it, into one expression. Each
 * public call first checks the owning thread and runs inside CallNoThrow, so a failure yields the
 * given default (empty text, 0, false or -1) instead of an exception.
 */
#include "json/JsonDocument.h"

#include "base/NoThrow.h"

#include "json/DocumentScript.h"
#include "json/ScriptEngine.h"
#include "json/ScriptText.h"
#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>

namespace json {
namespace {

using base::CallNoThrow;

} // namespace

JsonDocument::JsonDocument() {
    // The name is set before SetUpEngine, which declares the root under it.
    CallNoThrow([&] { m_rootName = "da"; });
    SetUpEngine();
}

JsonDocument::~JsonDocument() {
    CheckThread();
}

void JsonDocument::CheckThread() const {
    // This is only an assert, so builds with NDEBUG skip the check.
    assert(m_owner == std::this_thread::get_id() && "a JsonDocument is used only on the thread that made it");
}

void JsonDocument::SetUpEngine() {
    CheckThread();
    CallNoThrow([&] {
        // The old engine is destroyed before the new one is made, so two never exist at once.
        m_engine.reset();
        m_engine = std::make_unique<ScriptEngine>();
        m_engine->SetLanguage("JavaScript");
        m_engine->AddCode(DocumentScript());
        Run("var " + m_rootName + "={}");
    });
}

void JsonDocument::Run(const std::string& code) {
    if (m_engine)
        m_engine->Eval(code);
}

std::string JsonDocument::EvalText(const std::string& code) {
    // With no engine, or when the engine gives no result, each Eval helper returns its empty
    // default.
    return m_engine ? m_engine->EvalText(code).value_or(std::string()) : std::string();
}

double JsonDocument::EvalNumber(const std::string& code) {
    return m_engine ? m_engine->EvalNumber(code).value_or(0.0) : 0.0;
}

bool JsonDocument::EvalBool(const std::string& code) {
    return m_engine ? m_engine->EvalBool(code).value_or(false) : false;
}

std::string JsonDocument::RootPath(const std::string& path) const {
    // A path starting with '[' indexes the root directly: "[0]" gives da[0], and "a.b" gives
    // da.a.b.
    return m_rootName + (!path.empty() && path.front() == '[' ? "" : ".") + path;
}

std::string JsonDocument::Target(const std::string& path) const {
    // The empty path stands for the root itself.
    return path.empty() ? m_rootName : m_rootName + "." + path;
}

std::string JsonDocument::Quoted(const std::string& value, bool raw) {
    return raw ? value : ScriptStringLiteral(value);
}

std::size_t JsonDocument::LoadMemoryCap(std::size_t textSize) {
    constexpr std::size_t kTimesText = 4;
    // The room is four times the text size, clamped so the sum cannot pass SIZE_MAX. For example,
    // 1,000 bytes of text add 4,000 bytes to the default cap.
    const std::size_t room = textSize > (SIZE_MAX - ScriptEngine::kDefaultMemoryCap) / kTimesText
                                 ? SIZE_MAX - ScriptEngine::kDefaultMemoryCap
                                 : textSize * kTimesText;
    return ScriptEngine::kDefaultMemoryCap + room;
}

bool JsonDocument::Load(const std::string& text) {
    CheckThread();
    m_loadOutOfMemory = false;
    return CallNoThrow(false, [&] {
        // The root is reset to null first, so a failed parse leaves null and Load returns false.
        Run("var " + m_rootName + "=null");
        // The text is handed to the engine as a value and parsed as JSON; it never runs.
        // The empty text leaves undefined, as evaluating an empty expression did.
        if (text.empty()) {
            Run(m_rootName + "=void 0");
        } else if (m_engine) {
            // The parsed value takes a multiple of the text's size; the caller bounds the text.
            m_engine->SetMemoryCap(LoadMemoryCap(text.size()));
            if (!m_engine->AssignJson(m_rootName, text))
                m_loadOutOfMemory = m_engine->RanOutOfMemory();
        }
        // Both null and undefined compare equal to null, so empty text, a failed parse, the JSON
        // literal null or a missing engine all return false.
        return EvalBool("null !=" + m_rootName);
    });
}

std::string JsonDocument::ToJson() {
    CheckThread();
    return CallNoThrow(std::string(), [&] { return EvalText("JSON.stringify(" + m_rootName + ")"); });
}

void JsonDocument::Clear() {
    CheckThread();
    CallNoThrow([&] { Run(m_rootName + "={}"); });
}

std::string JsonDocument::GetText(const std::string& path, bool asJson) {
    CheckThread();
    return CallNoThrow(std::string(), [&] {
        const std::string member = RootPath(path);
        return EvalText(asJson ? "JSON.stringify(" + member + ")" : member);
    });
}

void JsonDocument::SetMember(const std::string& key, const std::string& value, bool asJson) {
    CheckThread();
    CallNoThrow([&] {
        if (asJson)
            Run(m_rootName + "." + key + "= eval(" + (value.empty() ? std::string("{}") : value) + ")");
        else
            Run(m_rootName + "." + key + "=" + ScriptStringLiteral(value));
    });
}

void JsonDocument::SetMemberExpression(const std::string& key, const std::string& value) {
    CheckThread();
    CallNoThrow([&] { Run(m_rootName + "." + key + "=" + value); });
}

void JsonDocument::SetMemberNumber(const std::string& key, double value) {
    CheckThread();
    CallNoThrow([&] { Run(m_rootName + "." + key + "=" + NumberLiteral(value)); });
}

double JsonDocument::GetMemberNumber(const std::string& key) {
    CheckThread();
    return CallNoThrow(0.0, [&] { return EvalNumber(m_rootName + "." + key); });
}

std::string JsonDocument::GetMemberJson(const std::string& key) {
    CheckThread();
    return CallNoThrow(std::string(),
                       [&] { return EvalText("JSON.stringify(" + m_rootName + "." + key + ")"); });
}

std::unique_ptr<JsonDocument> JsonDocument::GetDocument(const std::string& path) {
    CheckThread();
    std::unique_ptr<JsonDocument> document;
    CallNoThrow([&] {
        document = std::make_unique<JsonDocument>();
        // The copy travels as JSON text into a new document with its own engine, so later changes
        // to either one do not reach the other.
        document->Load(EvalText("JSON.stringify(" + RootPath(path) + ")"));
    });
    return document;
}

void JsonDocument::DeleteMember(const std::string& key) {
    CheckThread();
    CallNoThrow([&] { Run("delete " + m_rootName + "." + key); });
}

int JsonDocument::Count(const std::string& path) {
    CheckThread();
    return CallNoThrow(0, [&] {
        // For example, {a:1,b:2} is visited as a, b and the two prototype methods, giving 4 - 2 =
        // 2. A NaN result fails both comparisons below and also gives 0.
        const double count = std::trunc(EvalNumber("get__count(" + Target(path) + ")"));
        // get__count gives small integers, but a path is script and may yield anything.
        if (!(count >= INT_MIN && count <= INT_MAX))
            return 0;
        return static_cast<int>(count);
    });
}

void JsonDocument::ArrayAppend(const std::string& value, const std::string& path, bool raw) {
    CheckThread();
    CallNoThrow([&] {
        const std::string target = Target(path);
        // A target without a map method, such as undefined or a plain object, is replaced by an
        // empty array before the push.
        Run("if(!" + target + ".map){" + target + "=[]} " + target + ".push(" + Quoted(value, raw) + ")");
    });
}

std::string JsonDocument::ArrayGet(int index, const std::string& path, bool asJson) {
    CheckThread();
    return CallNoThrow(std::string(), [&] {
        const std::string element = Target(path) + "[" + std::to_string(index) + "]";
        return EvalText(asJson ? "JSON.stringify(" + element + ")" : element);
    });
}

void JsonDocument::ArraySet(int index, const std::string& value, bool raw) {
    CheckThread();
    // Unlike ArrayGet, ArraySet and ArrayRemove act on the root itself, not on a path.
    CallNoThrow([&] { Run(m_rootName + "[" + std::to_string(index) + "]=" + Quoted(value, raw)); });
}

void JsonDocument::ArrayRemove(int index) {
    CheckThread();
    CallNoThrow([&] { Run(m_rootName + ".splice(" + std::to_string(index) + ",1)"); });
}

void JsonDocument::Reset(int kind) {
    CheckThread();
    CallNoThrow([&] {
        // Kind 0 makes the root null, 4 makes it an empty object and 5 makes it an empty array;
        // any other kind leaves it unchanged.
        switch (kind) {
        case 0:
            Run("var " + m_rootName + "=null");
            break;
        case 4:
            Run("var " + m_rootName + "={}");
            break;
        case 5:
            Run("var " + m_rootName + "=new Array()");
            break;
        default:
            break;
        }
    });
}

void JsonDocument::SetValue(const std::string& value, bool raw) {
    CheckThread();
    // EvalBool is used only to run the assignment; its result is dropped.
    CallNoThrow([&] { EvalBool(m_rootName + "=" + Quoted(value, raw)); });
}

bool JsonDocument::HasMember(const std::string& key) {
    CheckThread();
    // A member holding null or undefined counts as absent.
    return CallNoThrow(false, [&] { return EvalBool(m_rootName + "." + key + " !=null"); });
}

std::vector<std::string> JsonDocument::MemberNames(const std::string& path) {
    CheckThread();
    std::vector<std::string> names;
    CallNoThrow([&] {
        // The names are gathered into a global ary, which the following Run sets back to null.
        const std::string list =
            EvalText("var ary=''; for (var key in " + Target(path) + ") {ary=ary+ key+','; }");
        Run("ary=null");
        // Every name is followed by ",": split at each one.
        std::size_t start = 0;
        for (std::size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', start)) {
            names.push_back(list.substr(start, comma - start));
            start = comma + 1;
        }
        // This catches a last name with no trailing comma; "a,b," gives a and b and no empty name.
        if (start < list.size())
            names.push_back(list.substr(start));
    });
    return names;
}

int JsonDocument::TypeOf(const std::string& path) {
    CheckThread();
    return CallNoThrow(-1, [&] {
        const std::string target = Target(path);
        // Null and undefined give 0. After that, strings give 6, numbers give 2, objects give 4 or
        // 5 depending on whether they have map, and anything else (boolean, function) gives -1.
        if (EvalBool(target + "==null"))
            return 0;
        const std::string type = EvalText("typeof (" + target + ")");
        if (type == "string")
            return 6;
        if (type == "object")
            return EvalBool("!" + target + ".map") ? 5 : 4;
        if (type == "number")
            return 2;
        return -1;
    });
}

std::size_t JsonDocument::EnginePeakBytes() const {
    CheckThread();
    // Returns 0 when there is no engine.
    return m_engine ? m_engine->PeakBytes() : 0;
}

} // namespace json
