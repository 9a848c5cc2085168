#pragma once
// What a string literal in a script is handed to: JSON.parse('...'), decodeURIComponent('...'),
// unescape('...') and atob('...') arguments are decoded and read as configurations; a string
// assigned to a variable whose name says media ("var hlsSrc = '...'") is read as that member;
// any other string that names a media file is kept as a script string.

#include "page/PlayerConfig.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace page::config {

// The name of the function a string literal at `quote` is the first argument of ("JSON.parse"
// in "JSON.parse('...')"), or "".
std::string_view CalleeBefore(std::string_view s, std::size_t quote);

// The name a string literal at `quote` is assigned to ("videoSrc" in "var videoSrc = '...'",
// "player.src" in "player.src = '...'"), or "".
std::string_view AssignmentTarget(std::string_view s, std::size_t quote);

// Whether a callee is `name` or ends in ".name" ("JSON.parse", "$.parse").
bool EndsWithWord(std::string_view callee, std::string_view name);

// Base64 (standard or URL-safe alphabet, padding and blanks ignored); "" when a character is
// outside both alphabets.
std::string Base64Decode(std::string_view text);

// Reads the string literal at `quote` of `s` whose body is `body` (escapes not undone), at
// nesting `level`, for what its callee or its variable says it is.
void HandleStringLiteral(std::string_view s, std::size_t quote, std::string_view body, ConfigFindings& out,
                         int level);

// Reads a decoded text (a string literal's value, a decoder's result): JSON, URL-encoded JSON,
// data with objects inside (read like a script), or else a possible script string.
void ReadDecodedText(std::string_view value, ConfigFindings& out, int level);

// Keeps `value` as a script string when it is an address that names a media file ("app.ts"
// counts only as a full or rooted address: more often a TypeScript module).
void AddScriptString(ConfigFindings& out, std::string_view value);

} // namespace page::config
