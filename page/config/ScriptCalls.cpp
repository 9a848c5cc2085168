/*
 * Decides what a string literal found in a script is read as. HandleStringLiteral looks back from
 * the opening quote for a callee or an assignment target. It unescapes only bodies that could be
 * addresses or JSON, or that a decoder receives. An assignment to a media-sounding name is read as
 * a one-member object. The value, percent- or Base64-decoded first for those decoders, then goes
 * to ReadDecodedText, which picks JSON, URL-encoded JSON, script-like data or a plain script
 * string by its shape. AddScriptString keeps only addresses whose extension names a playable
 * format.
 */
#include "page/config/ScriptCalls.h"

#include "base/Ascii.h"
#include "base/Percent.h"
#include "page/Uri.h"
#include "page/config/JsonReader.h"
#include "page/config/KeyWords.h"
#include "page/config/Limits.h"
#include "page/config/ScriptLexer.h"
#include "page/config/ScriptReader.h"
#include "page/config/Walker.h"

#include <cstdint>

namespace page::config {

namespace {

// The name that ends just before `end` (identifier characters and dots, at most 64).
std::string_view NameBefore(std::string_view s, std::size_t end) {
    // For "JSON.parse(" with `end` at the '(' this gives "JSON.parse"; a longer name keeps only
    // its last 64 characters.
    std::size_t i = end;
    while (i > 0 && end - i < 64 && (IsIdentifierPart(s[i - 1]) || s[i - 1] == '.')) {
        --i;
    }
    return s.substr(i, end - i);
}

std::size_t SkipBlanksBack(std::string_view s, std::size_t i) {
    while (i > 0 && base::IsAsciiWhitespace(s[i - 1])) {
        --i;
    }
    return i;
}

bool IsDecoder(std::string_view callee) {
    return EndsWithWord(callee, "parse") || EndsWithWord(callee, "decodeURIComponent") ||
           EndsWithWord(callee, "decodeURI") || EndsWithWord(callee, "unescape") ||
           EndsWithWord(callee, "atob");
}

// var hlsSrc = '/live/master.m3u8'; video.src = "...": the variable's name is the member name,
// when it says it holds media or an address.
void ReadAssignment(std::string_view target, const std::string& value, ConfigFindings& out) {
    // The target is only the name: NameBefore stops at the blank after "var". Matching values
    // reach the walker as a one-member object {target: value} in Config mode.
    const KeyFlags flags = FlagsOfKey(target);
    if (target.empty() || !(flags.strongMedia || flags.generic || flags.preview) ||
        !LooksLikeAddress(value)) {
        return;
    }
    Walker walker(out, WalkMode::Config);
    walker.Begin(false);
    walker.Key(target);
    walker.Value(value, true);
    walker.End();
}

} // namespace

std::string_view CalleeBefore(std::string_view s, std::size_t quote) {
    // Only a first argument matches: the quote must follow '(' with nothing but blanks between, so
    // "f(a, 'x')" gives "" while "f ( 'x' )" gives "f".
    std::size_t i = SkipBlanksBack(s, quote);
    if (i == 0 || s[i - 1] != '(') {
        return {};
    }
    return NameBefore(s, SkipBlanksBack(s, i - 1));
}

std::string_view AssignmentTarget(std::string_view s, std::size_t quote) {
    const std::size_t i = SkipBlanksBack(s, quote);
    // A '=' after an operator character is a comparison or compound assignment: "a == 'x'", "a !==
    // 'x'", "a += 'x'" and "a >= 'x'" all give "".
    if (i < 2 || s[i - 1] != '=' ||
        std::string_view("=!<>+-*/%&|^").find(s[i - 2]) != std::string_view::npos) {
        return {};
    }
    return NameBefore(s, SkipBlanksBack(s, i - 1));
}

bool EndsWithWord(std::string_view callee, std::string_view name) {
    // The index is valid because a callee that ends with `name` but differs from it is longer;
    // "JSON.parse" matches "parse", "myparse" does not.
    return callee == name || (callee.ends_with(name) && callee[callee.size() - name.size() - 1] == '.');
}

std::string Base64Decode(std::string_view text) {
    std::string out;
    // Each character adds 6 bits, and a byte is emitted whenever 8 are buffered: four characters
    // give 24 bits and three bytes, two give 12 bits, one byte and 4 bits dropped.
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+' || c == '-') {
            value = 62;
        } else if (c == '/' || c == '_') {
            value = 63;
        } else if (c == '=' || base::IsAsciiWhitespace(c)) {
            continue;
        } else {
            return {};
        }
        // Old high bits overflow out of the 32-bit buffer harmlessly, since at most 14 low bits
        // are ever pending and only those are read.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

void AddScriptString(ConfigFindings& out, std::string_view value) {
    // Once the list holds kMaxScriptStrings entries, later strings are dropped.
    if (out.scriptStrings.size() >= ConfigFindings::kMaxScriptStrings || !LooksLikeAddress(value)) {
        return;
    }
    const std::string extension = PathExtension(value);
    if (!IsPlayable(FormatOfExtension(extension))) {
        return;
    }
    // "https" also starts with "http"; the prefix test ignores case.
    if (extension == "ts" && !(value.starts_with("/") || base::StartsWithIgnoreCase(value, "http"))) {
        return;
    }
    out.scriptStrings.emplace_back(value);
}

void ReadDecodedText(std::string_view value, ConfigFindings& out, int level) {
    // The tests run in order, so a bracketed text is read as JSON before MayHoldConfig sees it.
    // Each reading needs level < kMaxLevel; at the limit even JSON text can only become a script
    // string.
    const std::string_view trimmed = base::Trim(value, base::kAsciiWhitespace);
    if (level < kMaxLevel && trimmed.size() >= 2 &&
        ((trimmed.front() == '{' && trimmed.back() == '}') ||
         (trimmed.front() == '[' && trimmed.back() == ']'))) {
        ReadJsonTextAt(trimmed, out, level + 1, WalkMode::Config);
    } else if (level < kMaxLevel && IsUrlEncodedJson(trimmed)) {
        ReadJsonTextAt(trimmed, out, level + 1, WalkMode::Config);
    } else if (level < kMaxLevel && MayHoldConfig(trimmed)) {
        // Data with objects inside a framing of its own, such as the "3:[...]" lines of
        // streamed framework state: read like a script.
        ScanScript(trimmed, out, level + 1, nullptr, 0);
    } else {
        AddScriptString(out, trimmed);
    }
}

void HandleStringLiteral(std::string_view s, std::size_t quote, std::string_view body, ConfigFindings& out,
                         int level) {
    // Oversized bodies are ignored even as decoder arguments.
    if (body.size() > kMaxDecoded) {
        return;
    }
    const std::string_view callee = CalleeBefore(s, quote);
    // Only strings that could matter are unescaped: addresses, JSON, or a decoder's argument.
    if (!IsDecoder(callee) &&
        ((body.size() > kMaxAddressLength && !(body.starts_with("{") || body.starts_with("["))) ||
         body.find_first_of("./{[%\\") == std::string_view::npos)) {
        return; // neither an address nor JSON
    }
    const std::string value = UnescapeScriptString(body);
    // The assignment is read regardless of the callee, so "x = JSON.parse('...')" has no target
    // but "src = '...'" does.
    ReadAssignment(AssignmentTarget(s, quote), value, out);
    if (EndsWithWord(callee, "parse")) { // JSON.parse, $.parseJSON-style wrappers
        if (level < kMaxLevel) {
            // JSON.parse arguments go straight to the JSON reader at level + 1, without
            // ReadDecodedText's shape tests.
            ReadJsonTextAt(value, out, level + 1, WalkMode::Config);
        }
    } else if (EndsWithWord(callee, "decodeURIComponent") || EndsWithWord(callee, "decodeURI") ||
               EndsWithWord(callee, "unescape")) {
        // Decoded values go to ReadDecodedText at the same level, since it adds one itself for
        // each nested reading.
        ReadDecodedText(base::PercentDecode(value), out, level);
    } else if (EndsWithWord(callee, "atob")) {
        ReadDecodedText(Base64Decode(value), out, level);
    } else {
        ReadDecodedText(value, out, level);
    }
}

} // namespace page::config
