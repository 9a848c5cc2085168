/*
 * Implements the byte-string helpers declared in the header and builds header-line and cookie
 * handling on top of them. FindText is the single search primitive: ReplaceAllText, TextBetween
 * and the header's ContainsText all route through it, so its bounds rule applies to each of them.
 * ExtractResponseCookies produces a "; "-joined pair text of the shape MergeCookies reads. Both
 * cookie routines write back into their reference arguments.
 */
#include "web/TextUtil.h"

#include "base/Ascii.h"

#include <algorithm>

namespace web {

namespace {

constexpr std::string_view kQuotePlaceholder = "#引号";
constexpr std::string_view kDeletedSuffix = "=deleted";
constexpr std::string_view kCookieSeparator = "; ";

// With no "=", find gives npos and substr keeps the whole pair, so " sid =1" gives "sid" and "
// flag " gives "flag".
std::string_view CookieNameView(std::string_view pair) {
    return base::Trim(pair.substr(0, pair.find('=')));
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
        // Each search resumes just past the previous separator. For "a;" with ";" this pushes "a",
        // then resumes at 2, finds nothing and pushes a final empty piece.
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
    return std::string(base::Trim(text));
}

std::string RemoveAllSpaces(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (base::kBlanks.find(c) == std::string_view::npos) {
            result.push_back(c);
        }
    }
    return result;
}

std::size_t FindText(std::string_view source, std::string_view needle, std::size_t from, bool ignoreCase) {
    // Only a start beyond the end is refused. A start equal to the size still searches, so an
    // empty needle is found there.
    if (from > source.size()) {
        return std::string_view::npos;
    }
    return ignoreCase ? base::FindIgnoreCase(source, needle, from) : source.find(needle, from);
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
        // The search resumes past each match, and `from` is non-empty, so the loop ends. "aXbX"
        // with X→"--" gives "a--b--".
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
    // The placeholder lets callers write a double quote inside a marker. Each marker is converted
    // before searching.
    const std::string leftMarker = ReplaceAllText(left, kQuotePlaceholder, "\"");
    const std::string rightMarker = ReplaceAllText(right, kQuotePlaceholder, "\"");
    // Positions are 1-based; clamp before converting so no start value can overflow.
    const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    const std::size_t leftAt = FindText(source, leftMarker, from, ignoreCase);
    if (leftAt == std::string_view::npos) {
        return {};
    }
    // The right marker is searched only after the whole left marker. For "a[b]c" with "[" and "]":
    // leftAt 1, content 2, rightAt 3, giving "b".
    const std::size_t content = leftAt + leftMarker.size();
    const std::size_t rightAt = FindText(source, rightMarker, content, ignoreCase);
    if (rightAt == std::string_view::npos) {
        return {};
    }
    return std::string(source.substr(content, rightAt - content));
}

std::string CookieName(std::string_view pair) {
    return std::string(CookieNameView(pair));
}

bool ContainsCookieName(const TextList& pairs, std::string_view name) {
    return std::any_of(pairs.begin(), pairs.end(),
                       [name](const std::string& pair) { return CookieNameView(pair) == name; });
}

int IndexOfText(const TextList& list, std::string_view text) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == text) {
            // Positions are 1-based, so -1 is free to mean "absent".
            return static_cast<int>(i + 1);
        }
    }
    return -1;
}

std::string RemoveDuplicatePieces(std::string_view text, std::string_view separator) {
    TextList taken;
    std::string result;
    // Each kept piece is followed by the separator, and the trailing one is cut below. "a; b; a"
    // with "; " gives "a; b". An empty text yields no pieces and an empty result.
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
        // The check runs against the growing list, so only the first old pair of a name survives.
        // New "a=1" with old "a=0;b=2;b=3" gives a=1, b=2.
        if (!ContainsCookieName(working, CookieNameView(pair))) {
            working.push_back(std::move(pair));
        }
    }

    std::string merged;
    for (const std::string& pair : working) {
        // The filter runs after merging, so a new "x=deleted" still displaces an old x before both
        // vanish.
        if (pair.size() >= kDeletedSuffix.size() && pair.ends_with(kDeletedSuffix)) {
            continue;
        }
        merged.append(pair);
        merged.append(kCookieSeparator);
    }
    if (!merged.empty()) {
        merged.resize(merged.size() - kCookieSeparator.size());
    }

    // Pairs within the new text are never compared by name with each other, so exact repeats among
    // them are removed only here.
    cookies = RemoveDuplicatePieces(merged, kCookieSeparator);
    return cookies;
}

std::string ExtractResponseCookies(std::string& responseHeaders) {
    // Every spelling is rewritten to one letter case so that the case-sensitive checks below
    // match.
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
            // A line with no attributes keeps everything after the prefix, and that text is
            // trimmed.
            values.push_back(TrimSpaces(ReplaceAllText(line, "Set-Cookie:", "", true)));
        }
    }
    return JoinText(values, kCookieSeparator);
}

} // namespace web
