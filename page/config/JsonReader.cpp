/*
 * Reads a JSON text as a configuration after undoing its wrappers: surrounding whitespace, a UTF-8
 * byte order mark, one layer of URL encoding, and a JSON string holding JSON. Text that nlohmann
 * accepts as strict JSON is streamed through JsonEvents into a Walker, which also collects string
 * values that MayHoldConfig flags. In Config mode those strings are read afterwards, one level
 * deeper. Text starting with '{' or '[' that is not strict JSON goes to ReadLiteralAt, and
 * kMaxLevel bounds the nesting.
 */
#include "page/config/JsonReader.h"

#include "base/Ascii.h"
#include "base/Percent.h"
#include "page/config/Limits.h"
#include "page/config/LiteralReader.h"
#include "page/config/ScriptCalls.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace page::config {

namespace {

// Hands the events of nlohmann's SAX parser to a walker, and keeps the string values that may
// hold configurations.
class JsonEvents : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit JsonEvents(Walker& walker) : m_walker(walker) {}
    bool null() override {
        m_walker.Value("null", false);
        return true;
    }
    bool boolean(bool value) override {
        m_walker.Value(value ? "true" : "false", false);
        return true;
    }
    bool number_integer(number_integer_t value) override {
        m_walker.Value(std::to_string(value), false);
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override {
        m_walker.Value(std::to_string(value), false);
        return true;
    }
    // Floats are passed as the parser's source text, so "1.50" is kept rather than reformatted.
    bool number_float(number_float_t, const string_t& text) override {
        m_walker.Value(text, false);
        return true;
    }
    bool string(string_t& value) override {
        m_walker.Value(value, true);
        // Each string is walked first and only then moved into the embedded list; at most
        // kMaxEmbedded are kept.
        if (m_embedded.size() < kMaxEmbedded && MayHoldConfig(value)) {
            m_embedded.push_back(std::move(value));
        }
        return true;
    }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        m_walker.Begin(false);
        return true;
    }
    bool key(string_t& key) override {
        m_walker.Key(key);
        return true;
    }
    bool end_object() override {
        m_walker.End();
        return true;
    }
    bool start_array(std::size_t) override {
        m_walker.Begin(true);
        return true;
    }
    bool end_array() override {
        m_walker.End();
        return true;
    }
    // Returning false stops the parse at the first error.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    // String values that may hold configurations.
    std::vector<std::string> TakeEmbedded() { return std::move(m_embedded); }

private:
    Walker& m_walker;
    std::vector<std::string> m_embedded;
};

// The JSON string a double-encoded text holds ("\"{\\\"file\\\":...}\""), or "".
std::string InnerJsonString(std::string_view text) {
    try {
        // With exceptions off, a parse failure yields a discarded value, which is not a string, so
        // "" comes back.
        const auto value = nlohmann::json::parse(text, nullptr, false);
        if (value.is_string()) {
            return value.get<std::string>();
        }
    } catch (...) {
    }
    return {};
}

// Strict JSON: walked, then the strings in it that may hold configurations are read.
void ReadStrictJson(std::string_view text, ConfigFindings& out, int level, WalkMode mode) {
    std::vector<std::string> embedded;
    {
        // The walker and the events live in a block, so both are gone before the embedded strings
        // are read into the same findings.
        Walker walker(out, mode);
        JsonEvents events(walker);
        nlohmann::json::sax_parse(text, &events);
        embedded = events.TakeEmbedded();
    }
    // Embedded strings are read one level deeper, only in Config mode and only below kMaxLevel.
    if (level < kMaxLevel && mode == WalkMode::Config) {
        for (const std::string& inner : embedded) {
            ReadDecodedText(inner, out, level + 1);
        }
    }
}

} // namespace

bool IsUrlEncodedJson(std::string_view text) {
    return base::StartsWithIgnoreCase(text, "%7B") || base::StartsWithIgnoreCase(text, "%5B");
}

bool MayHoldConfig(std::string_view value) {
    const std::string_view trimmed = base::Trim(value, base::kAsciiWhitespace);
    return trimmed.size() >= 8 &&
           (trimmed.find_first_of("{[") != std::string_view::npos ||
            base::StartsWithIgnoreCase(trimmed, "%7B") || base::StartsWithIgnoreCase(trimmed, "%5B"));
}

void ReadJsonTextAt(std::string_view text, ConfigFindings& out, int level, WalkMode mode) {
    text = base::Trim(text, base::kAsciiWhitespace);
    // The byte order mark is looked for only after trimming.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    if (IsUrlEncodedJson(text)) {
        // One layer of URL encoding is undone at the same level. Text still URL-encoded after
        // decoding is dropped, so this branch never recurses more than once.
        const std::string decoded = base::PercentDecode(text);
        if (!IsUrlEncodedJson(decoded)) {
            ReadJsonTextAt(decoded, out, level, mode);
        }
        return;
    }
    if (text.empty()) {
        return;
    }
    // A quoted text is parsed as a JSON string and its content read one level deeper; an empty or
    // invalid string ends the read.
    if (text.front() == '"' && level < kMaxLevel) {
        const std::string inner = InnerJsonString(text);
        if (!inner.empty()) {
            ReadJsonTextAt(inner, out, level + 1, mode);
        }
        return;
    }
    if (text.front() != '{' && text.front() != '[') {
        return;
    }
    // accept validates the whole text first, so the SAX parse sees only strict JSON; anything else
    // starting with '{' or '[' goes to the tolerant reader.
    if (nlohmann::json::accept(text)) {
        ReadStrictJson(text, out, level, mode);
        return;
    }
    ReadLiteralAt(text, 0, out, level, mode, nullptr);
}

} // namespace page::config
