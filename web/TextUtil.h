#pragma once

// Header-line and cookie-text utilities shared by both request routines.
//
// Texts are UTF-8 byte strings; positions are 1-based and count bytes unless a function says
// otherwise. A header block is "Name: value" lines joined by "\r\n"; a cookie text is
// "name=value" pairs joined by "; ". None of these functions fails or throws: text of an
// unexpected shape gives an empty result or passes through unchanged.
//
// "Spaces" are the ASCII blank and the horizontal tab, both for trimming and for removing
// all spaces. Case-insensitive comparison folds ASCII letters only; other bytes compare exactly.
// (These rules and the small helpers under them live in base/Ascii.h.)

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace web {

using TextList = std::vector<std::string>;

// The pieces of `text` between occurrences of `separator`. An empty text gives an empty list;
// a text without the separator gives one piece. Doubled separators and a separator at the end
// give empty pieces. An empty separator does not split: a non-empty text gives one piece.
TextList SplitText(std::string_view text, std::string_view separator);

// The pieces joined with `separator` between them.
std::string JoinText(const TextList& pieces, std::string_view separator);

// `text` without the spaces at its start and end (ASCII blank and tab).
std::string TrimSpaces(std::string_view text);

// `text` with every ASCII blank and tab removed.
std::string RemoveAllSpaces(std::string_view text);

// 0-based index of the first `needle` in `source` at or after the 0-based index `from`;
// std::string_view::npos when there is none or `from` lies past the end. With `ignoreCase`
// ASCII letters match regardless of case. An empty needle is found at `from`.
std::size_t FindText(std::string_view source, std::string_view needle, std::size_t from = 0,
                     bool ignoreCase = false);

// True when `source` contains `needle` (see FindText for `ignoreCase`).
inline bool ContainsText(std::string_view source, std::string_view needle, bool ignoreCase = false) {
    return FindText(source, needle, 0, ignoreCase) != std::string_view::npos;
}

// `source` with every occurrence of `from` (non-overlapping, left to right) replaced by `to`.
// An empty `from` replaces nothing.
std::string ReplaceAllText(std::string_view source, std::string_view from, std::string_view to,
                           bool ignoreCase = false);

// Trimmed text before / after the first ":" of a header line; empty when there is no ":".
std::string HeaderName(std::string_view line);
std::string HeaderValue(std::string_view line);

// The text between the first `left` found from `start` (1-based; below 1 means 1, past the end
// finds nothing) and the first `right` after it. "#引号" in either marker stands for a double
// quote. Empty when either marker is missing.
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
