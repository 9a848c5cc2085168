#pragma once
// URI references (RFC 3986): splitting, recomposing and resolving a reference against a base.

#include <optional>
#include <string>
#include <string_view>

namespace page {

// The five components of a URI reference. An absent component differs from an empty one
// ("http://h/p?" has an empty query, "http://h/p" has none).
struct UriReference {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// Splits a reference into its components (the grammar of RFC 3986 appendix B; never fails).
UriReference SplitUri(std::string_view text);

// Joins components back into a reference (RFC 3986 section 5.3).
std::string JoinUri(const UriReference& parts);

// Removes "." and ".." segments from a path (RFC 3986 section 5.2.4).
std::string RemoveDotSegments(std::string_view path);

// Resolves `reference` against the absolute address `base` (RFC 3986 section 5.2.2, strict).
std::string ResolveUri(std::string_view base, std::string_view reference);

// The host of an address's authority, without user information, port or IPv6 brackets.
std::string UriHost(const UriReference& parts);

// True when `address` is an absolute http or https address with a non-empty host.
bool IsWebAddress(std::string_view address);

// Strips the surrounding ASCII whitespace and drops tabs and line breaks inside, as browsers
// do with addresses written in pages.
std::string CleanAddressText(std::string_view text);

// Percent-encodes the bytes a request line cannot carry (controls, blanks, non-ASCII bytes
// and a few delimiters that are never valid unencoded); everything else is kept.
std::string EncodeUnsafeBytes(std::string_view address);

// The address a browser would request for `address` (absolute, as written in a page decoded to
// UTF-8): the host made ASCII with IDNA (UTS #46, via libidn2) and lower-cased, the path and
// fragment percent-encoded as UTF-8, the query percent-encoded in `pageEncoding` (a WHATWG
// encoding name: browsers encode the query of a link in the encoding of its page). Existing
// escapes are kept. Returns "" when the host is not a valid (internationalised) name or IP
// literal, or the port is not a number.
std::string BrowserAddress(std::string_view address, std::string_view pageEncoding = "utf-8");

// The lower-cased file extension of the address's last path segment ("mp4"), or "".
std::string PathExtension(std::string_view address);

} // namespace page
