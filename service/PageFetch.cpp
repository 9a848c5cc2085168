#include "service/PageFetch.h"

#include "service/MediaSniff.h"
#include "service/Uri.h"

#include <algorithm>
#include <cctype>
#include <curl/curl.h>
#include <mutex>

namespace vrs {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The media type of a Content-Type value, lower-case, without parameters.
std::string MediaType(std::string_view contentType) {
    const auto semicolon = contentType.find(';');
    std::string type = Lower(contentType.substr(0, semicolon));
    type.erase(std::remove_if(type.begin(), type.end(), [](char c) { return c == ' ' || c == '\t'; }),
               type.end());
    return type;
}

} // namespace

bool IsMediaResponse(std::string_view contentType, std::string_view address) {
    const std::string type = MediaType(contentType);
    if (type.starts_with("video/") || type.starts_with("audio/") || IsPlayable(FormatOfDeclaredType(type))) {
        return true;
    }
    if (type == "text/html" || type == "application/xhtml+xml") {
        return false;
    }
    return IsPlayable(FormatOfExtension(PathExtension(address)));
}

std::string ContentTypeCharset(std::string_view contentType) {
    auto semicolon = contentType.find(';');
    while (semicolon != std::string_view::npos) {
        contentType.remove_prefix(semicolon + 1);
        semicolon = contentType.find(';');
        const std::string_view parameter = Trim(contentType.substr(0, semicolon));
        const auto equals = parameter.find('=');
        if (equals == std::string_view::npos || Lower(Trim(parameter.substr(0, equals))) != "charset") {
            continue;
        }
        std::string_view value = Trim(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return Lower(Trim(value));
    }
    return {};
}

void EnsureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace vrs
