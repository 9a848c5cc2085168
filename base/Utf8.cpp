/*
 * Decodes and encodes UTF-8 by Unicode's well-formedness table. DecodeUtf8 takes the sequence
 * length and the allowed range of the second byte from the lead byte. It then checks each
 * continuation byte and shifts its six bits into the code point. On failure it reports how many
 * bytes form the maximal ill-formed subpart. IsWellFormedUtf8 walks a text through it, and
 * AppendUtf8 maps back the other way.
 */
#include "base/Utf8.h"

namespace base {

Utf8Sequence DecodeUtf8(std::string_view text, std::size_t pos, Surrogates surrogates) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        return {lead, 1, 0};
    }
    std::size_t length = 0;
    // The range of the second byte; the later ones are 80..BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t codePoint = 0;
    // C0 and C1 are excluded because they only start overlong forms. Continuation bytes and F5..FF
    // fall to the final branch with badLength 1.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) {
            // E0 80..9F would encode code points below U+0800.
            low = 0xA0; // no overlong forms
        } else if (lead == 0xED && surrogates == Surrogates::Refuse) {
            // ED A0..BF would encode U+D800..U+DFFF.
            high = 0x9F; // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90; // no overlong forms
        } else if (lead == 0xF4) {
            high = 0x8F; // nothing past U+10FFFF
        }
    } else {
        return {0, 0, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= text.size()) {
            // Truncated at the end: E2 82 as the last bytes gives badLength 2.
            return {0, 0, i};
        }
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        const bool inRange = i == 1 ? byte >= low && byte <= high : byte >= 0x80 && byte <= 0xBF;
        if (!inRange) {
            // Example: E2 41 gives badLength 1, leaving 41 to start the next sequence.
            return {0, 0, i};
        }
        // Example: E2 82 AC gives 2, then 0x82, then 0x20AC.
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    return {codePoint, length, 0};
}

bool IsWellFormedUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        // The default refuses surrogates, so ED A0 80 makes the text ill-formed.
        const std::size_t length = DecodeUtf8(text, pos).length;
        if (length == 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

void AppendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        // Example: U+00E9 becomes C3 A9.
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

} // namespace base
