#include "service/Uri.h"

#include <algorithm>
#include <cctype>

namespace vrs {

namespace {

bool IsSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

char ToLower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ToLower);
    return out;
}

// Merges a relative path with the base's path (RFC 3986 section 5.2.3).
std::string MergePaths(const UriReference& base, std::string_view relative) {
    if (base.authority && base.path.empty()) {
        return "/" + std::string(relative);
    }
    // Otherwise everything after the base path's last '/' is replaced: "/a/b/c" with "d" gives
    // "/a/b/d"; a base path without any '/' yields the relative path alone.
    const auto slash = base.path.rfind('/');
    if (slash == std::string::npos) {
        return std::string(relative);
    }
    return base.path.substr(0, slash + 1) + std::string(relative);
}

} // namespace

UriReference SplitUri(std::string_view text) {
    UriReference parts;
    // scheme: a letter followed by scheme characters, then ':' before any of "/?#".
    const auto colon = text.find_first_of(":/?#");
    // A ':' found after a '/', '?' or '#' is no scheme separator, so "./a:b" keeps it in the path.
    if (colon != std::string_view::npos && colon > 0 && text[colon] == ':' &&
        std::isalpha(static_cast<unsigned char>(text[0])) &&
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
    // The fragment is cut off before the query is looked for, so a '?' inside the fragment stays
    // in the fragment.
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

std::string RemoveDotSegments(std::string_view path) {
    std::string input(path);
    std::string output;
    std::string_view in(input);
    // Removes the last output segment with its '/', or the whole output when it holds no '/'.
    const auto dropLastSegment = [&output] {
        const auto slash = output.rfind('/');
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!in.empty()) {
        // For "/a/b/../c/./d" the output grows to "/a", then "/a/b", drops back to "/a" at "/../",
        // skips "/./", and ends as "/a/c/d".
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            // Dropping from an empty output does nothing, so ".." never climbs above the root:
            // "/../x" gives "/x".
            in.remove_prefix(3);
            dropLastSegment();
        } else if (in == "/..") {
            in = "/";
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
            if (r.path.empty()) {
                t.path = b.path;
                t.query = r.query ? r.query : b.query;
            } else {
                t.path = r.path.starts_with('/') ? RemoveDotSegments(r.path)
                                                 : RemoveDotSegments(MergePaths(b, r.path));
                t.query = r.query;
            }
            t.authority = b.authority;
        }
        t.scheme = b.scheme;
    }
    // The fragment always comes from the reference, never from the base.
    t.fragment = r.fragment;
    return JoinUri(t);
}

std::string UriHost(const UriReference& parts) {
    if (!parts.authority) {
        return {};
    }
    std::string_view host(*parts.authority);
    // Userinfo ends at the last '@', so a password that contains '@' is skipped whole.
    const auto at = host.rfind('@');
    if (at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    // A bracketed IPv6 host is returned without its brackets ("[::1]:80" gives "::1"), and an
    // unclosed bracket gives an empty host; any other host ends at its first ':', which drops the
    // port.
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
    const std::string scheme = Lower(*parts.scheme);
    return (scheme == "http" || scheme == "https") && !UriHost(parts).empty();
}

std::string CleanAddressText(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    // Blanks at both ends are gone by now; tabs and line breaks inside are dropped, while inner
    // spaces and form feeds stay.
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
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(address.size());
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        // Controls, space, DEL, non-ASCII bytes and the listed delimiters become uppercase %XX;
        // '%' itself is left as is, so escapes already present are not encoded twice.
        if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}') {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string PathExtension(std::string_view address) {
    const std::string path = SplitUri(address).path;
    const auto slash = path.rfind('/');
    const std::string_view segment =
        std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    const auto dot = segment.rfind('.');
    // No dot in the last segment, or a dot at its very end, gives no extension; only the path is
    // read, so "/v/clip.MP4?x=1.y" gives "mp4".
    if (dot == std::string_view::npos || dot + 1 == segment.size()) {
        return {};
    }
    return Lower(segment.substr(dot + 1));
}

} // namespace vrs
