#pragma once

// Header-line and cookie-text utilities shared by both request routines.
//
// Texts are byte strings; positions are 1-based and count bytes. A header block is
// "Name: value" lines joined by "\r\n"; a cookie text is "name=value" pairs joined by "; ".
// None of these functions fails: text of an unexpected shape gives an empty result or
// passes through unchanged.

#include <string>
#include <string_view>
#include <vector>

namespace web {

using TextList = std::vector<std::string>;

// The pieces of `text` between occurrences of `separator`. An empty text gives an empty list;
// a text without the separator gives one piece. Doubled separators give empty pieces.
TextList SplitText(std::string_view text, std::string_view separator);

// `text` without the spaces at its start and end (ASCII blank and tab).
std::string TrimSpaces(std::string_view text);

// Trimmed text before / after the first ":" of a header line; empty when there is no ":".
std::string HeaderName(std::string_view line);
std::string HeaderValue(std::string_view line);

// The text between the first `left` found from `start` (1-based) and the first `right` after it.
// "#引号" in either marker stands for a double quote. Empty when either marker is missing.
std::string TextBetween(std::string_view source, std::string_view left, std::string_view right, int start = 1,
                        bool ignoreCase = false);

// Trimmed text before the first "=" of a cookie pair; the whole pair, trimmed, without "=".
std::string CookieName(std::string_view pair);

// True when some pair of `pairs` has the cookie name `name`.
bool ContainsCookieName(const TextList& pairs, std::string_view name);

// 1-based position of the first member equal to `text`; -1 when there is none.
int IndexOfText(const TextList& list, std::string_view text);

// `text` split at `separator`, repeated pieces left out, joined again.
std::string RemoveDuplicatePieces(std::string_view text, std::string_view separator);

// Merges `newCookies` into `cookies`: new pairs first, then the old pairs no new pair renames,
// "=deleted" pairs dropped, exact duplicates removed. Both arguments lose their spaces; the
// result is stored into `cookies` and returned.
std::string MergeCookies(std::string& cookies, std::string& newCookies);

// The "name=value" parts of the Set-Cookie lines of a response header block, joined by "; ".
// Rewrites every "Set-Cookie" of `responseHeaders`, in any letter case, as "Set-Cookie".
std::string ExtractResponseCookies(std::string& responseHeaders);

} // namespace web
