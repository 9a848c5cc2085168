/*
 * Decides from a response's Content-Type and address whether it is media, and reads the header's
 * charset parameter; both work on the header text alone, with parameters split at semicolons.
 */
#include "service/PageFetch.h"

#include "base/Ascii.h"
#include "page/MediaSniff.h"
#include "page/Uri.h"

#include <algorithm>

namespace vrs {

namespace {

using base::Trim;

// The media type of a Content-Type value, lower-case, without parameters.
std::string MediaType(std::string_view contentType) {
    const auto semicolon = contentType.find(';');
    // With no semicolon, substr keeps the whole value; blanks are removed anywhere, so " Video/MP4
    // ; codecs=x" becomes "video/mp4".
    std::string type = base::ToLowerAscii(contentType.substr(0, semicolon));
    type.erase(std::remove_if(type.begin(), type.end(), [](char c) { return c == ' ' || c == '\t'; }),
               type.end());
    return type;
}

} // namespace

bool IsMediaResponse(std::string_view contentType, std::string_view address) {
    const std::string type = MediaType(contentType);
    if (type.starts_with("video/") || type.starts_with("audio/") ||
        page::IsPlayable(page::FormatOfDeclaredType(type))) {
        return true;
    }
    // An HTML type overrides the extension, so a page served at an address ending in .mp4 is not
    // media; any other type, the empty one included, falls through to the extension.
    if (type == "text/html" || type == "application/xhtml+xml") {
        return false;
    }
    return page::IsPlayable(page::FormatOfExtension(page::PathExtension(address)));
}

std::string ContentTypeCharset(std::string_view contentType) {
    auto semicolon = contentType.find(';');
    while (semicolon != std::string_view::npos) {
        contentType.remove_prefix(semicolon + 1);
        semicolon = contentType.find(';');
        const std::string_view parameter = Trim(contentType.substr(0, semicolon));
        const auto equals = parameter.find('=');
        if (equals == std::string_view::npos ||
            !base::EqualsIgnoreCase(Trim(parameter.substr(0, equals)), "charset")) {
            continue;
        }
        std::string_view value = Trim(parameter.substr(equals + 1));
        // A quoted value loses its quotes and is trimmed again; the first charset parameter wins,
        // and a header without one yields "".
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return base::ToLowerAscii(Trim(value));
    }
    return {};
}

} // namespace vrs
