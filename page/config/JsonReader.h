#pragma once
// Reading a JSON text as a configuration: strict JSON through nlohmann's SAX parser into a
// Walker, with what players and pages wrap JSON in undone first (a byte order mark, URL
// encoding, a JSON string holding JSON); text that is not strict JSON goes to the tolerant
// literal reader (LiteralReader.h). String values that may hold configurations of their own
// are read afterwards.

#include "page/PlayerConfig.h"
#include "page/config/Walker.h"

#include <string_view>

namespace page::config {

// Reads a JSON text at nesting `level` (see kMaxLevel) in `mode`.
void ReadJsonTextAt(std::string_view text, ConfigFindings& out, int level, WalkMode mode);

// "%7B..." or "%5B...": URL-encoded JSON.
bool IsUrlEncodedJson(std::string_view text);

// Whether a string value may hold a configuration of its own: JSON, URL-encoded JSON, or data
// with objects inside ("3:[...]"); at least 8 bytes.
bool MayHoldConfig(std::string_view value);

} // namespace page::config
