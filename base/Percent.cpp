#include "base/Percent.h"

#include "base/Ascii.h"
#include "base/Curl.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace base {

namespace {

// libcurl takes lengths as int: longer texts go through in pieces of this size at most.
constexpr std::size_t kCurlPiece = INT_MAX / 4;

using CurlText = std::unique_ptr<char, CurlCleanup<curl_free>>;

void AppendEscape(std::string& out, unsigned char byte) {
    out += '%';
    out += kUpperHexDigits[byte >> 4];
    out += kUpperHexDigits[byte & 0x0F];
}

bool StartsEscape(std::string_view text, std::size_t at) {
    return text[at] == '%' && at + 2 < text.size() && IsHexDigit(text[at + 1]) && IsHexDigit(text[at + 2]);
}

} // namespace

std::string PercentEncode(std::string_view bytes) {
    // curl_easy_escape keeps exactly the unreserved bytes; since libcurl 7.82 it needs no handle.
    std::string encoded;
    encoded.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::string_view piece = bytes.substr(0, kCurlPiece);
        bytes.remove_prefix(piece.size());
        const CurlText escaped(curl_easy_escape(nullptr, piece.data(), static_cast<int>(piece.size())));
        if (escaped == nullptr) {
            throw std::bad_alloc();
        }
        encoded += escaped.get();
    }
    return encoded;
}

std::string PercentDecode(std::string_view text) {
    // curl_easy_unescape decodes "%XX" where both are hexadecimal digits and copies the rest.
    std::string decoded;
    decoded.reserve(text.size());
    while (!text.empty()) {
        std::size_t end = std::min(text.size(), kCurlPiece);
        // A piece never ends inside an escape: its last two bytes start none.
        while (end < text.size() && end > 2 && (text[end - 1] == '%' || text[end - 2] == '%')) {
            --end;
        }
        const std::string_view piece = text.substr(0, end);
        text.remove_prefix(end);
        int length = 0;
        const CurlText unescaped(
            curl_easy_unescape(nullptr, piece.data(), static_cast<int>(piece.size()), &length));
        if (unescaped == nullptr) {
            throw std::bad_alloc();
        }
        decoded.append(unescaped.get(), static_cast<std::size_t>(length));
    }
    return decoded;
}

std::string EncodeRequestTarget(std::string_view target, LonePercent lonePercent) {
    std::string out;
    out.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        const auto byte = static_cast<unsigned char>(target[i]);
        const bool escape = byte <= 0x20 || byte >= 0x7F ||
                            (byte != 0 && std::strchr("\"<>\\^`{|}", byte) != nullptr) ||
                            (byte == '%' && lonePercent == LonePercent::Encode && !StartsEscape(target, i));
        if (escape) {
            AppendEscape(out, byte);
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

} // namespace base
