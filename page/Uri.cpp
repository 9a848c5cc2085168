/*
 * Splits URI references into optional components, joins them back, resolves a reference against a
 * base and rewrites an address the way a browser would request it. SplitUri feeds ResolveUri,
 * IsWebAddress, BrowserAddress and PathExtension. ResolveUri builds its target from the parts of
 * both inputs with MergePaths and RemoveDotSegments and rejoins it with JoinUri. BrowserAddress
 * rebuilds its string itself, making the host ASCII through AsciiHost and percent-encoding each
 * other component with its own byte set. No state is kept between calls.
 */
#include "page/Uri.h"

#include "base/Ascii.h"
#include "base/Percent.h"
#include "page/Charset.h"

#include <algorithm>
#include <idn2.h>
#include <memory>

namespace page {

namespace {

using base::ToLowerAscii;

bool IsAsciiAlnum(char c) {
    return base::IsAsciiAlpha(c) || base::IsAsciiDigit(c);
}

bool IsSchemeChar(char c) {
    return IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.';
}

// Merges a relative path with the base's path (RFC 3986 section 5.2.3).
std::string MergePaths(const UriReference& base, std::string_view relative) {
    if (base.authority && base.path.empty()) {
        return "/" + std::string(relative);
    }
    // Otherwise everything after the base's last '/' is replaced: "/x/y" with "z" gives "/x/z". A
    // base path without any '/' yields the relative path alone.
    const auto slash = base.path.rfind('/');
    if (slash == std::string::npos) {
        return std::string(relative);
    }
    return base.path.substr(0, slash + 1) + std::string(relative);
}

// Selects which delimiters PercentEncodeInto escapes on top of the bytes that every set escapes.
enum EncodeSet : unsigned {
    PathSet,     // controls, blank, " < > ` { } and non-ASCII
    QuerySet,    // controls, blank, " ' < > and non-ASCII
    FragmentSet, // controls, blank, " < > ` and non-ASCII
};

void PercentEncodeInto(std::string& out, std::string_view bytes, EncodeSet set) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes up to 0x20 (controls and blank), 0x7F and above (DEL and every non-ASCII byte),
        // the double quote and the angle brackets are escaped in every set. '%' is never escaped,
        // so escapes already present pass through unchanged.
        bool encode = byte <= 0x20 || byte >= 0x7F || c == '"' || c == '<' || c == '>';
        if (set == PathSet) {
            encode = encode || c == '`' || c == '{' || c == '}';
        } else if (set == QuerySet) {
            encode = encode || c == '\'';
        } else {
            encode = encode || c == '`';
        }
        if (encode) {
            // Two upper-case hex digits, high nibble first: the UTF-8 bytes C3 A9 become "%C3%A9",
            // and a blank becomes "%20".
            out += '%';
            out += base::kUpperHexDigits[byte >> 4];
            out += base::kUpperHexDigits[byte & 0x0F];
        } else {
            out += c;
        }
    }
}

// The host in ASCII: lower-cased, and through IDNA when it holds anything else. "" when
// it is not a valid name.
std::optional<std::string> AsciiHost(std::string_view host) {
    // Only a host of ASCII bytes without '%' takes the plain path; a '%' sends even an ASCII host
    // through percent-decoding and IDNA.
    const bool ascii = std::all_of(host.begin(), host.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '%'; });
    if (ascii) {
        // A registered name (RFC 3986): letters, digits and "-._~!$&'()*+,;=" only.
        const bool valid = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
            return IsAsciiAlnum(c) || std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
        });
        return valid ? std::optional<std::string>(ToLowerAscii(host)) : std::nullopt;
    }
    // Escapes are undone first so that an encoded UTF-8 name reaches IDNA as its raw bytes.
    const std::string decoded = base::PercentDecode(host);
    // Nontransitional processing is tried first and transitional only when it fails; the first
    // success wins.
    for (const int flags : {IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, IDN2_NFC_INPUT | IDN2_TRANSITIONAL}) {
        char* output = nullptr;
        if (idn2_to_ascii_8z(decoded.c_str(), &output, flags) == IDN2_OK && output != nullptr) {
            // The buffer libidn2 allocated is released with idn2_free when this scope ends, after
            // the lower-cased copy has been made.
            const std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
            return ToLowerAscii(output);
        }
    }
    return std::nullopt;
}

} // namespace

// Each step cuts its component off the front or back of the remaining text, scheme and authority
// from the front, then fragment and query from the back. Whatever is left becomes the path,
// possibly empty.
UriReference SplitUri(std::string_view text) {
    UriReference parts;
    // scheme: a letter followed by scheme characters, then ':' before any of "/?#".
    const auto colon = text.find_first_of(":/?#");
    // A ':' starts a scheme only when it comes before any '/', '?' or '#', is not the first byte,
    // and follows a letter and then scheme characters only. So "a/b:c" has no scheme, while
    // "mailto:x" has one.
    if (colon != std::string_view::npos && colon > 0 && text[colon] == ':' && base::IsAsciiAlpha(text[0]) &&
        std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), IsSchemeChar)) {
        parts.scheme = std::string(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const auto end = text.find_first_of("/?#");
        parts.authority = std::string(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    // The fragment is cut at the first '#' before the query is looked for, so a '?' after the '#'
    // stays in the fragment.
    const auto hash = text.find('#');
    if (hash != std::string_view::npos) {
        parts.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    const auto question = text.find('?');
    if (question != std::string_view::npos) {
        parts.query = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    parts.path = std::string(text);
    return parts;
}

// Absent components add neither their text nor their delimiter, while present but empty ones keep
// the delimiter. So joining the parts SplitUri made gives back the text it split.
std::string JoinUri(const UriReference& parts) {
    std::string out;
    if (parts.scheme) {
        out += *parts.scheme + ":";
    }
    if (parts.authority) {
        out += "//" + *parts.authority;
    }
    out += parts.path;
    if (parts.query) {
        out += "?" + *parts.query;
    }
    if (parts.fragment) {
        out += "#" + *parts.fragment;
    }
    return out;
}

// Works on an input view and an output buffer: each pass either removes a dot prefix from the
// input or moves one segment to the output. Example: "/a/b/../c" moves "/a" and "/b", then "/../c"
// becomes "/c" and drops "/b", giving "/a/c".
std::string RemoveDotSegments(std::string_view path) {
    std::string input(path);
    std::string output;
    std::string_view in(input);
    const auto dropLastSegment = [&output] {
        const auto slash = output.rfind('/');
        // Erasing from the last '/' removes a segment together with its slash; with no '/' the
        // whole output is cleared.
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!in.empty()) {
        // Leading "../" and "./" of a relative path are dropped without touching the output.
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            // Only "/." is removed, leaving the '/' that begins the next segment.
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            // Removing three bytes leaves the '/' of "/../" in place, while the last output
            // segment goes with its own leading '/'.
            in.remove_prefix(3);
            dropLastSegment();
        } else if (in == "/..") {
            in = "/";
            // A trailing "/.." also drops a segment, so "/a/.." gives "/".
            dropLastSegment();
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // Move the first segment, with its leading '/', to the output.
            const auto next = in.find('/', 1);
            const auto length = next == std::string_view::npos ? in.size() : next;
            output.append(in.substr(0, length));
            in.remove_prefix(length);
        }
    }
    return output;
}

std::string ResolveUri(std::string_view base, std::string_view reference) {
    const UriReference b = SplitUri(base);
    const UriReference r = SplitUri(reference);
    UriReference t;
    if (r.scheme) {
        t.scheme = r.scheme;
        t.authority = r.authority;
        t.path = RemoveDotSegments(r.path);
        t.query = r.query;
    } else {
        if (r.authority) {
            t.authority = r.authority;
            t.path = RemoveDotSegments(r.path);
            t.query = r.query;
        } else {
            // An empty reference path keeps the base path as it is, without dot removal, and keeps
            // the base query unless the reference brings its own.
            if (r.path.empty()) {
                t.path = b.path;
                t.query = r.query ? r.query : b.query;
            } else {
                // An absolute path is cleaned as given; a relative one is merged with the base
                // path first.
                t.path = r.path.starts_with('/') ? RemoveDotSegments(r.path)
                                                 : RemoveDotSegments(MergePaths(b, r.path));
                t.query = r.query;
            }
            t.authority = b.authority;
        }
        t.scheme = b.scheme;
    }
    t.fragment = r.fragment;
    return JoinUri(t);
}

std::string UriHost(const UriReference& parts) {
    if (!parts.authority) {
        return {};
    }
    std::string_view host(*parts.authority);
    const auto at = host.rfind('@');
    if (at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        return close == std::string_view::npos ? std::string() : std::string(host.substr(1, close - 1));
    }
    return std::string(host.substr(0, host.find(':')));
}

bool IsWebAddress(std::string_view address) {
    const UriReference parts = SplitUri(address);
    if (!parts.scheme) {
        return false;
    }
    const std::string scheme = ToLowerAscii(*parts.scheme);
    // The scheme is compared lower-cased, so "HTTPS:" counts; "http:/p" has no authority and
    // therefore no host.
    return (scheme == "http" || scheme == "https") && !UriHost(parts).empty();
}

// Only tabs, line feeds and carriage returns are removed from inside, after the ends are trimmed;
// blanks inside stay.
std::string CleanAddressText(std::string_view text) {
    text = base::Trim(text, base::kAsciiWhitespace);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}

std::string EncodeUnsafeBytes(std::string_view address) {
    return base::EncodeRequestTarget(address, base::LonePercent::Keep);
}

// Rebuilds the address component by component instead of with JoinUri, because each part is
// encoded differently. The query is converted from UTF-8 to the page's encoding before it is
// escaped.
std::string BrowserAddress(std::string_view address, std::string_view pageEncoding) {
    UriReference parts = SplitUri(address);
    std::string out;
    if (parts.scheme) {
        out += ToLowerAscii(*parts.scheme) + ":";
    }
    if (parts.authority) {
        std::string_view authority(*parts.authority);
        out += "//";
        const auto at = authority.rfind('@');
        if (at != std::string_view::npos) {
            // User information, including its '@', is escaped with the path set and otherwise
            // kept.
            PercentEncodeInto(out, authority.substr(0, at + 1), PathSet);
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        std::string_view port;
        // For a bracketed literal the port is whatever follows ']'. Otherwise the port starts at
        // the last ':', so "h:80" splits into "h" and ":80".
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            host = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
            port = authority.substr(host.size());
        } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon);
        }
        // The port, when there is one, is ":" and digits.
        if (!port.empty() && (port[0] != ':' || !std::all_of(port.begin() + 1, port.end(),
                                                             [](char c) { return base::IsAsciiDigit(c); }))) {
            // A lone ":" passes, since all_of over no digits is true; ":8a" ends here with "".
            return {};
        }
        if (host.starts_with('[')) {
            // An IP literal: hexadecimal digits, ':' and '.' between the brackets.
            const bool valid = host.size() > 2 && host.ends_with(']') &&
                               std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
                                   return base::IsHexDigit(c) || c == ':' || c == '.';
                               });
            // Fewer than three bytes, as in "[]", or no closing ']' fails; "[::1" lands here
            // because the whole unclosed authority became the host.
            if (!valid) {
                return {};
            }
            // The literal is only lower-cased, not otherwise normalised.
            out += ToLowerAscii(host);
        } else {
            // A name that neither ASCII validation nor IDNA accepts makes the whole result "".
            const auto ascii = AsciiHost(host);
            if (!ascii) {
                return {};
            }
            out += *ascii;
        }
        out += port;
    }
    // The path always exists, possibly empty, and is encoded as the UTF-8 bytes it already holds.
    PercentEncodeInto(out, parts.path, PathSet);
    if (parts.query) {
        out += '?';
        PercentEncodeInto(out, EncodeFromUtf8(*parts.query, pageEncoding), QuerySet);
    }
    if (parts.fragment) {
        out += '#';
        PercentEncodeInto(out, *parts.fragment, FragmentSet);
    }
    return out;
}

// Only the last path segment counts, so the query, the fragment and dots in directory names never
// matter. "/v/a.MP4?x=1" gives "mp4", while "/a.b/c" and "/v/a." give "".
std::string PathExtension(std::string_view address) {
    const std::string path = SplitUri(address).path;
    const auto slash = path.rfind('/');
    const std::string_view segment =
        std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    const auto dot = segment.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == segment.size()) {
        return {};
    }
    return ToLowerAscii(segment.substr(dot + 1));
}

} // namespace page
