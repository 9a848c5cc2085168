#pragma once

#include <string>
#include <vector>

namespace web {

// A counted byte buffer: request and response bodies.
using Bytes = std::vector<unsigned char>;

// The bytes of a text, without a terminator.
inline Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A response body as text: its bytes up to, not including, the first zero byte.
inline std::string BodyText(const Bytes& body) {
    std::string text;
    for (unsigned char c : body) {
        if (c == 0) {
            break;
        }
        text.push_back(static_cast<char>(c));
    }
    return text;
}

} // namespace web
