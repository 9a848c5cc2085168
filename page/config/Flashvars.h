#pragma once
// Flash-era players take their configuration as a query string in a flashvars attribute or
// parameter: "file=%2Fv%2Fa.flv&label=720p&autostart=false".

#include "page/PlayerConfig.h"

#include <string>
#include <string_view>

namespace page::config {

// True when the text is a query string: "name=value" pairs joined by "&", the first name made
// of identifier characters, no blanks or markup; at most 64 KB.
bool LooksLikeQueryString(std::string_view text);

// Decodes a form value: "+" is a blank, then "%XX" escapes are decoded (so "%2B" stays a "+").
std::string FormDecode(std::string_view text);

// Reads a query string as one configuration object, each pair a member (at most as many as a
// container keeps). False when the text is no query string.
bool ReadFlashvars(std::string_view text, ConfigFindings& out);

} // namespace page::config
