#pragma once
// Finding the media address in an HTML page.

#include <optional>
#include <string>
#include <string_view>

namespace vrs {

// Parses `html` as HTML5 and returns the first media candidate, as an absolute http(s)
// address, in this order of kinds: og:video:secure_url, og:video:url, og:video,
// twitter:player:stream, contentUrl of a VideoObject or AudioObject in JSON-LD, <video src>,
// <video><source src>, <audio src>, <audio><source src>, links and attributes naming media
// files, and media addresses quoted in inline scripts. Within a kind the first in document
// order wins. Relative addresses are resolved against <base href> and `pageAddress`.
std::optional<std::string> ExtractMediaAddress(std::string_view html, std::string_view pageAddress);

// Undoes the escapes of a JavaScript string literal's body (\/, \", \n, \xHH, \uXXXX,
// \u{X...}); code points are written as UTF-8.
std::string UnescapeScriptString(std::string_view body);

} // namespace vrs
