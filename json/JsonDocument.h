#pragma once

// One JSON value held in a global variable ("da") of a private JavaScript engine. Every
// operation evaluates a short script text in that engine; failures yield the empty value of
// the operation's result. A document is used only on the thread that constructed it.

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace json {

class ScriptEngine;

class JsonDocument {
public:
    JsonDocument();
    ~JsonDocument();
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    void SetUpEngine();
    bool Load(const std::string& text);
    std::string ToJson();
    void Clear();
    std::string GetText(const std::string& path, bool asJson = false);

    void SetMember(const std::string& key, const std::string& value, bool asJson = false);
    void SetMemberExpression(const std::string& key, const std::string& value);
    void SetMemberNumber(const std::string& key, double value);
    double GetMemberNumber(const std::string& key);
    std::string GetMemberJson(const std::string& key);
    std::unique_ptr<JsonDocument> GetDocument(const std::string& path);
    void DeleteMember(const std::string& key);
    int Count(const std::string& path = {});
    void ArrayAppend(const std::string& value, const std::string& path = {}, bool raw = false);
    std::string ArrayGet(int index, const std::string& path = {}, bool asJson = false);
    void ArraySet(int index, const std::string& value, bool raw = false);
    void ArrayRemove(int index);
    void Reset(int kind);
    void SetValue(const std::string& value, bool raw = false);
    bool HasMember(const std::string& key);
    std::vector<std::string> MemberNames(const std::string& path = {});
    int TypeOf(const std::string& path = {});

private:
    std::unique_ptr<ScriptEngine> engine;
    std::string rootName;
    std::thread::id owner = std::this_thread::get_id();
};

} // namespace json
