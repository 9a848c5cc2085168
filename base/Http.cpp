/*
 * Checks HTTP tokens, strips line breaks and parses proxy lists. ParseProxyList splits the text on
 * ";", blanks and tabs, and hands each entry's address part to ProxyAddress. ProxyAddress splits
 * off an optional scheme and port, checks each piece, and returns the address with its scheme in
 * front. Entries naming http or https fill their field directly. Once every entry is read, the
 * last unnamed entry fills whichever of the two no entry named.
 */
#include "base/Http.h"

#include "base/Ascii.h"
#include "base/Number.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace base {

namespace {

bool IsTokenByte(char c) {
    // The 0 test is needed because strchr also finds the terminating null, so '\0' would otherwise
    // pass as a token byte.
    return IsAsciiDigit(c) || IsAsciiAlpha(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// RFC 3986: a letter, then letters, digits, "+", "-" and ".".
bool IsScheme(std::string_view text) {
    return !text.empty() && IsAsciiAlpha(text.front()) && std::all_of(text.begin(), text.end(), [](char c) {
        return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.';
    });
}

bool IsHostName(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    });
}

// "[" hexadecimal digits, ":" and "." (an embedded IPv4 address) "]".
bool IsIpv6Literal(std::string_view host) {
    return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
           std::all_of(host.begin() + 1, host.end() - 1,
                       [](char c) { return IsHexDigit(c) || c == ':' || c == '.'; });
}

// One to five digits naming a port from 1 to 65535.
bool IsPort(std::string_view text) {
    const auto port = ParseInteger<std::uint32_t>(text);
    // from_chars accepts leading zeros, so the length limit is what refuses "000080", while
    // "65536" parses but fails the range.
    return text.size() <= 5 && port && *port >= 1 && *port <= 65535;
}

// "host[:port]" or "scheme://host[:port]" as a proxy address for libcurl; empty when malformed.
std::string ProxyAddress(std::string_view address) {
    std::string_view scheme = "http";
    if (const std::size_t separator = address.find("://"); separator != std::string_view::npos) {
        scheme = address.substr(0, separator);
        address.remove_prefix(separator + 3);
    }
    std::string_view host = address;
    std::string_view port;
    const std::size_t colon = address.rfind(':');
    const bool bracketed = address.starts_with('[');
    // In a bracketed host only a colon after "]" starts a port: "[::1]" has none, while
    // "[::1]:8080" splits into "[::1]" and "8080".
    if (colon != std::string_view::npos && (!bracketed || colon > address.find(']'))) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        if (!IsPort(port)) {
            return {};
        }
    }
    if (!IsScheme(scheme) || !(bracketed ? IsIpv6Literal(host) : IsHostName(host))) {
        return {};
    }
    // The address goes back as written, port included; only the scheme is put in front.
    return std::string(scheme) + "://" + std::string(address);
}

} // namespace

bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenByte);
}

std::string WithoutLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out;
}

std::optional<ProxyList> ParseProxyList(std::string_view text) {
    ProxyList list;
    std::string forEvery;
    bool anyEntry = false;
    bool httpNamed = false;
    bool httpsNamed = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A missing separator gives npos, which min turns into the end. pos then steps past the
        // separator, or past the end for the last entry, which stops the loop. Runs of separators
        // give empty entries, which are skipped.
        const std::size_t end = std::min(text.find_first_of("; \t", pos), text.size());
        const std::string_view entry = text.substr(pos, end - pos);
        pos = end + 1;
        if (entry.empty()) {
            continue;
        }
        const std::size_t equals = entry.find('=');
        std::string address =
            ProxyAddress(equals == std::string_view::npos ? entry : entry.substr(equals + 1));
        // A single malformed entry refuses the whole list, even one for another scheme.
        if (address.empty()) {
            return std::nullopt;
        }
        anyEntry = true;
        if (equals == std::string_view::npos) {
            // A later unnamed entry replaces an earlier one.
            forEvery = std::move(address);
            continue;
        }
        const std::string_view name = entry.substr(0, equals);
        if (EqualsIgnoreCase(name, "http")) {
            list.forHttp = std::move(address);
            httpNamed = true;
        } else if (EqualsIgnoreCase(name, "https")) {
            list.forHttps = std::move(address);
            httpsNamed = true;
        } else {
            list.namesOtherSchemes = true;
        }
    }
    // Text of separators only, or empty text, holds no entry.
    if (!anyEntry) {
        return std::nullopt;
    }
    if (!httpNamed) {
        list.forHttp = forEvery;
    }
    if (!httpsNamed) {
        list.forHttps = forEvery;
    }
    return list;
}

} // namespace base
