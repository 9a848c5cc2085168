/*
 * Recognises a URL query string and reads it as one configuration object through a Walker, each
 * name=value pair becoming a member. LooksLikeQueryString gates ReadFlashvars, and FormDecode
 * decodes each name and value before the walker sees it.
 */
#include "page/config/Flashvars.h"

#include "base/Ascii.h"
#include "base/Percent.h"
#include "page/config/Limits.h"
#include "page/config/ScriptLexer.h"
#include "page/config/Walker.h"

#include <algorithm>

namespace page::config {

bool LooksLikeQueryString(std::string_view text) {
    // Texts without any '=' or over 64 KB are refused before their bytes are scanned.
    if (text.find('=') == std::string_view::npos || text.size() > 64 * 1024) {
        return false;
    }
    for (const char c : text) {
        if (base::IsAsciiWhitespace(c) || c == '<' || c == '>' || c == '"') {
            return false;
        }
    }
    const auto equals = text.find('=');
    // The first '=' must follow a non-empty name of name characters, so "=x" and "&a=1" fail.
    return equals > 0 && std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(equals),
                                     [](char c) { return IsIdentifierPart(c) || c == '-' || c == '.'; });
}

std::string FormDecode(std::string_view text) {
    std::string plus(text);
    // '+' becomes a blank before decoding: "a+b%2B" gives "a b+".
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return base::PercentDecode(plus);
}

bool ReadFlashvars(std::string_view text, ConfigFindings& out) {
    if (!LooksLikeQueryString(text)) {
        return false;
    }
    Walker walker(out, WalkMode::Config);
    walker.Begin(false);
    std::size_t pos = 0;
    std::size_t pairs = 0;
    // Only kept pairs count toward kMaxScalars. The "<=" lets a trailing '&' produce a final empty
    // piece, which is then skipped.
    while (pos <= text.size() && pairs < kMaxScalars) {
        const auto amp = text.find('&', pos);
        const std::string_view pair =
            text.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        const auto equals = pair.find('=');
        // Pieces without '=' or with an empty name, such as "flag" or "=x", are skipped; every
        // value is passed as a string.
        if (equals != std::string_view::npos && equals > 0) {
            walker.Key(FormDecode(pair.substr(0, equals)));
            walker.Value(FormDecode(pair.substr(equals + 1)), true);
            ++pairs;
        }
        if (amp == std::string_view::npos) {
            break;
        }
        pos = amp + 1;
    }
    walker.End();
    return true;
}

} // namespace page::config
