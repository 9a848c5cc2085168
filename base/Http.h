#pragma once

// Small pieces of HTTP shared by the request layers: the default user agent, the token rule of
// methods and header names, header values kept on one line, and proxy lists.
//
// Functions that build a string may throw std::bad_alloc; nothing else throws.

#include <optional>
#include <string>
#include <string_view>

namespace base {

// The user agents of the program, one per kind of traffic.
// Both request routines, unless the caller's header block names another.
inline constexpr char kDefaultUserAgent[] = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
// Media downloads (files and streams): they name the program, not a browser.
inline constexpr char kDownloadUserAgent[] = "video-resolver";
// The parsing service's page and media fetches.
inline constexpr char kServiceUserAgent[] = "Mozilla/5.0 (X11; Linux x86_64) video-resolver-service/0.1";

// True when `text` is an RFC 9110 token: one or more of the letters, digits and
// "!#$%&'*+-.^_`|~" that a method or a header name consists of.
bool IsToken(std::string_view text);

// `text` without its CR and LF bytes: a value that must not start a header line of its own.
std::string WithoutLineBreaks(std::string_view text);

// A proxy list: entries separated by ";", blanks or tabs. An entry is "host[:port]" or
// "scheme://host[:port]" for every scheme, or "name=" followed by either for the scheme `name`
// alone (its letter case does not matter). The host is a name (letters, digits, "-", ".", "_"
// and bytes from 0x80 up, for international names) or an IPv6 address in brackets; the port is 1
// to 65535. An entry for one scheme wins over an entry for every scheme, whatever their order;
// of two entries of the same kind the later one wins.
struct ProxyList {
    // The proxy of plain http and of https requests, "scheme://host[:port]" (the scheme "http"
    // when the entry names none); empty: direct.
    std::string forHttp;
    std::string forHttps;
    // True when some entry is for another scheme ("ftp=..."); such entries are checked and
    // otherwise left out.
    bool namesOtherSchemes = false;
};

// The proxy list `text`; nullopt when it holds no entry or a malformed one.
std::optional<ProxyList> ParseProxyList(std::string_view text);

} // namespace base
