#include "web/TextUtil.h"

#include <algorithm>

namespace web {

namespace {

constexpr std::string_view kQuotePlaceholder = "#引号";
constexpr std::string_view kDeletedSuffix = "=deleted";
constexpr std::string_view kCookieSeparator = "; ";

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameBytes(std::string_view a, std::string_view b, bool ignoreCase) {
    if (!ignoreCase) {
        return a == b;
    }
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string_view TrimView(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view CookieNameView(std::string_view pair) {
    return TrimView(pair.substr(0, pair.find('=')));
}

} // namespace

TextList SplitText(std::string_view text, std::string_view separator) {
    TextList pieces;
    if (text.empty()) {
        return pieces;
    }
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::size_t begin = 0;
    for (;;) {
        const std::size_t at = text.find(separator, begin);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(begin));
            return pieces;
        }
        pieces.emplace_back(text.substr(begin, at - begin));
        begin = at + separator.size();
    }
}

std::string JoinText(const TextList& pieces, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            joined.append(separator);
        }
        joined.append(pieces[i]);
    }
    return joined;
}

std::string TrimSpaces(std::string_view text) {
    return std::string(TrimView(text));
}

std::string RemoveAllSpaces(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (!IsSpace(c)) {
            result.push_back(c);
        }
    }
    return result;
}

std::string ToLowerAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = LowerAscii(c);
    }
    return result;
}

std::size_t FindText(std::string_view source, std::string_view needle, std::size_t from, bool ignoreCase) {
    if (from > source.size() || needle.size() > source.size() - from) {
        return std::string_view::npos;
    }
    if (!ignoreCase) {
        return source.find(needle, from);
    }
    const std::size_t last = source.size() - needle.size();
    for (std::size_t i = from; i <= last; ++i) {
        if (SameBytes(source.substr(i, needle.size()), needle, true)) {
            return i;
        }
    }
    return std::string_view::npos;
}

std::string ReplaceAllText(std::string_view source, std::string_view from, std::string_view to,
                           bool ignoreCase) {
    if (from.empty()) {
        return std::string(source);
    }
    std::string result;
    result.reserve(source.size());
    std::size_t begin = 0;
    for (;;) {
        const std::size_t at = FindText(source, from, begin, ignoreCase);
        if (at == std::string_view::npos) {
            result.append(source.substr(begin));
            return result;
        }
        result.append(source.substr(begin, at - begin));
        result.append(to);
        begin = at + from.size();
    }
}

std::string HeaderName(std::string_view line) {
    const std::size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string() : TrimSpaces(line.substr(0, colon));
}

std::string HeaderValue(std::string_view line) {
    const std::size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string() : TrimSpaces(line.substr(colon + 1));
}

std::string TextBetween(std::string_view source, std::string_view left, std::string_view right, int start,
                        bool ignoreCase) {
    const std::string leftMarker = ReplaceAllText(left, kQuotePlaceholder, "\"");
    const std::string rightMarker = ReplaceAllText(right, kQuotePlaceholder, "\"");
    // Positions are 1-based; clamp before converting so no start value can overflow.
    const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    const std::size_t leftAt = FindText(source, leftMarker, from, ignoreCase);
    if (leftAt == std::string_view::npos) {
        return {};
    }
    const std::size_t content = leftAt + leftMarker.size();
    const std::size_t rightAt = FindText(source, rightMarker, content, ignoreCase);
    if (rightAt == std::string_view::npos) {
        return {};
    }
    return std::string(source.substr(content, rightAt - content));
}

std::string CookieName(std::string_view pair) {
    return TrimSpaces(pair.substr(0, pair.find('=')));
}

bool ContainsCookieName(const TextList& pairs, std::string_view name) {
    return std::any_of(pairs.begin(), pairs.end(),
                       [name](const std::string& pair) { return CookieNameView(pair) == name; });
}

int IndexOfText(const TextList& list, std::string_view text) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == text) {
            return static_cast<int>(i + 1);
        }
    }
    return -1;
}

std::string RemoveDuplicatePieces(std::string_view text, std::string_view separator) {
    TextList taken;
    std::string result;
    for (std::string& piece : SplitText(text, separator)) {
        if (IndexOfText(taken, piece) == -1) {
            result.append(piece);
            result.append(separator);
            taken.push_back(std::move(piece));
        }
    }
    if (!taken.empty()) {
        result.resize(result.size() - separator.size());
    }
    return result;
}

std::string MergeCookies(std::string& cookies, std::string& newCookies) {
    // Both texts lose their spaces, and the caller's variables with them. They may be one variable.
    std::string oldText = RemoveAllSpaces(cookies);
    std::string newText = RemoveAllSpaces(newCookies);
    cookies = oldText;
    newCookies = newText;

    // New pairs first; an old pair joins only when no pair of the growing list has its name yet.
    TextList working = SplitText(newText, ";");
    for (std::string& pair : SplitText(oldText, ";")) {
        if (!ContainsCookieName(working, CookieNameView(pair))) {
            working.push_back(std::move(pair));
        }
    }

    std::string merged;
    for (const std::string& pair : working) {
        if (pair.size() >= kDeletedSuffix.size() && pair.ends_with(kDeletedSuffix)) {
            continue;
        }
        merged.append(pair);
        merged.append(kCookieSeparator);
    }
    if (!merged.empty()) {
        merged.resize(merged.size() - kCookieSeparator.size());
    }

    cookies = RemoveDuplicatePieces(merged, kCookieSeparator);
    return cookies;
}

std::string ExtractResponseCookies(std::string& responseHeaders) {
    responseHeaders = ReplaceAllText(responseHeaders, "Set-Cookie", "Set-Cookie", true);

    TextList values;
    for (const std::string& line : SplitText(responseHeaders, "\r\n")) {
        if (!ContainsText(line, "Set-Cookie")) {
            continue;
        }
        if (ContainsText(line, ";")) {
            // Only the "name=value" part before the first attribute.
            values.push_back(TrimSpaces(TextBetween(line, "Set-Cookie:", ";")));
        } else {
            values.push_back(TrimSpaces(ReplaceAllText(line, "Set-Cookie:", "", true)));
        }
    }
    return JoinText(values, kCookieSeparator);
}

} // namespace web
