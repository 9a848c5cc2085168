/*
 * Entry points that read player configuration from JSON text, JSON-LD, scripts and element
 * attributes into a ConfigFindings, plus a test of whether a string could be a media address. Each
 * reader creates a config::ScanBudget sized to its input, which lives for the whole call, before
 * passing the text to the page/config readers.
 */
#include "page/PlayerConfig.h"

#include "base/Ascii.h"
#include "page/Uri.h"
#include "page/config/Flashvars.h"
#include "page/config/JsonReader.h"
#include "page/config/Limits.h"
#include "page/config/ScriptLexer.h"
#include "page/config/ScriptReader.h"

namespace page {

void ReadJsonText(std::string_view text, ConfigFindings& out) {
    const config::ScanBudget budget(text.size());
    config::ReadJsonTextAt(text, out, 0, config::WalkMode::Config);
}

void ReadJsonLd(std::string_view text, ConfigFindings& out) {
    const config::ScanBudget budget(text.size());
    config::ReadJsonTextAt(text, out, 0, config::WalkMode::JsonLd);
}

void ReadScript(std::string_view script, ConfigFindings& out) {
    const config::ScanBudget budget(script.size());
    config::ScanScript(script, out, 0, nullptr, 0);
}

// Trimmed text starting with '{' or '[', or URL-encoded JSON, goes to the JSON reader and counts
// as read. Anything else is parsed as flashvars, and that reader's result is returned.
bool ReadAttributeConfig(std::string_view value, ConfigFindings& out) {
    const config::ScanBudget budget(value.size());
    const std::string_view trimmed = base::Trim(value, base::kAsciiWhitespace);
    if (trimmed.empty()) {
        return false;
    }
    if (trimmed.front() == '{' || trimmed.front() == '[' || config::IsUrlEncodedJson(trimmed)) {
        config::ReadJsonTextAt(trimmed, out, 0, config::WalkMode::Config);
        return true;
    }
    return config::ReadFlashvars(trimmed, out);
}

bool LooksLikeAddress(std::string_view text) {
    if (text.empty() || text.size() > config::kMaxAddressLength) {
        return false;
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '<' || c == '>' || c == '"' || c == '\'' || c == '`' ||
            c == '{' || c == '}' || c == '\\') {
            return false;
        }
    }
    if (base::StartsWithIgnoreCase(text, "http://") || base::StartsWithIgnoreCase(text, "https://")) {
        return text.size() > (text[4] == ':' ? 7u : 8u);
    }
    if (text.starts_with("//")) {
        return text.size() > 2 && base::IsAsciiAlnum(text[2]);
    }
    if (text.starts_with("./") || text.starts_with("../")) {
        return true;
    }
    // Another scheme ("javascript:", "data:", "blob:", "mailto:") before any path.
    const auto colon = text.find(':');
    // When no '/', '?' or '#' follows, find_first_of returns npos, so a colon anywhere marks a
    // scheme.
    if (colon != std::string_view::npos && colon < text.find_first_of("/?#")) {
        return false;
    }
    if (text.starts_with("/")) {
        return text.size() > 1;
    }
    // A bare name is accepted only when its extension names a playable format, as in "clip.mp4".
    return IsPlayable(FormatOfExtension(PathExtension(text)));
}

} // namespace page
