#pragma once
// The service's media extraction as it was before candidates were ranked (see LegacyExtract.cpp):
// the baseline of the parser benchmark and of the page-set score.

#include <optional>
#include <string>
#include <string_view>

namespace vrs::legacy {

// The first media candidate of `html` in a fixed order of kinds, resolved against `pageAddress`.
std::optional<std::string> ExtractMediaAddress(std::string_view html, std::string_view pageAddress);

std::string LegacyUnescapeScriptString(std::string_view body);

} // namespace vrs::legacy
