// Fuzzes JsonDocument: Load of a text, then reads by a path.
//
// Input: the first line is the path, the rest (after the first "\n") is the text to load.
// Paths are script by design (the document pastes them into the code it evaluates) and the
// engine has no time limit, so a fuzzed path could simply loop forever ("a;while(1){}").
// The path is therefore cut down to the bytes a member path needs, [A-Za-z0-9_.[\]], which
// can read members and indexes but cannot call, assign or loop.
//
// Checked: Load's result agrees with the type of the whole value; the value's JSON text
// loads back to the same JSON text; TypeOf gives one of its documented kinds; Count is -2
// for null/absent and not negative for objects and arrays; a present value has a JSON text.

#include "FuzzCheck.h"
#include "json/JsonDocument.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool PathByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '[' || c == ']';
}

std::string SafePath(std::string_view text) {
    std::string path;
    for (char c : text) {
        if (PathByte(c)) {
            path.push_back(c);
        }
    }
    return path;
}

bool KnownKind(int kind) {
    return kind == -1 || kind == 0 || kind == 2 || kind == 4 || kind == 5 || kind == 6;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string path = SafePath(input.substr(0, newline));
    const std::string text(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));

    json::JsonDocument document;
    const bool loaded = document.Load(text);
    const int rootKind = document.TypeOf();
    FUZZ_CHECK(KnownKind(rootKind));
    FUZZ_CHECK(loaded == (rootKind != 0), text);

    const std::string json = document.ToJson();
    if (loaded) {
        FUZZ_CHECK(!json.empty(), text);
    } else {
        FUZZ_CHECK(json == (text.empty() ? "" : "null"), json);
    }

    // Reads by the path, in the order a caller makes them.
    const std::string plain = document.GetText(path);
    const std::string asJson = document.GetText(path, true);
    const int kind = document.TypeOf(path);
    const int count = document.Count(path);
    const auto names = document.MemberNames(path);
    FUZZ_CHECK(KnownKind(kind));
    if (kind == 0) {
        FUZZ_CHECK(count == -2, path);
        FUZZ_CHECK(plain.empty(), plain);
    }
    if (kind == 4 || kind == 5) {
        FUZZ_CHECK(count >= 0, path);
        FUZZ_CHECK(names.size() >= 2, path); // the two names every for-in loop visits
    }
    // GetText joins an empty path as "da." (which reads nothing) and TypeOf one starting with
    // "[" as "da.[" (ditto); otherwise both read the same member.
    if (!path.empty() && path.front() != '[') {
        if (kind == 2 || kind == 4 || kind == 5 || kind == 6) {
            FUZZ_CHECK(!asJson.empty(), path);
        }
        if (kind == 6) {
            FUZZ_CHECK(asJson.front() == '"' && asJson.back() == '"', asJson);
        }
        if (kind == 2) {
            FUZZ_CHECK(!plain.empty(), path);
        }
    }

    // Reading changes nothing, and the JSON text loads back to itself.
    FUZZ_CHECK(document.ToJson() == json, json);
    if (loaded) {
        const bool reloaded = document.Load(json);
        const std::string again = document.ToJson();
        FUZZ_CHECK(again == json, again);
        FUZZ_CHECK(reloaded == (json != "null"), json);
    }

    document.Clear();
    FUZZ_CHECK(document.ToJson() == "{}");
    return 0;
}
