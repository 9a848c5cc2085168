#pragma once
// The page address a request names, read once: out of the text the user gave (an address, or
// a share text that holds one), checked for what a URL cannot carry, and serialized once. Every
// later step (the address policy, the fetches, yt-dlp's argv, the log) gets that one string, so
// no step can read a different address than the one that was checked.
//
// Also here: how any text from outside is made safe for a log line.

#include <string>
#include <string_view>

namespace vrs {

enum class AddressVerdict {
    Ok,
    Empty,     // nothing but blanks
    NotWeb,    // no http(s) address
    Unsafe,    // control bytes, or a character that no URL carries (a backslash)
    Malformed, // an http(s) address whose host or port is not valid
};

struct PageAddress {
    AddressVerdict verdict = AddressVerdict::Empty;
    // When Ok: the serialized address (host made ASCII and lower-cased, the rest percent-encoded
    // where a request line cannot carry it).
    std::string address;
    // The address was (or would have been) taken out of a longer text (a share text: "【标题】 https://…
    // 复制此链接").
    bool fromText = false;
};

// Reads the page address out of `text` (the url parameter, decoded).
PageAddress ReadPageAddress(std::string_view text);

// The first http(s) address in a text that holds more than an address: it ends at a blank, at
// CJK or full-width punctuation, quotes and brackets, or an emoji; trailing ASCII punctuation
// (and a closing bracket it does not open) is cut off. "" when there is none.
std::string AddressInText(std::string_view text);

// `text` as it may stand in a log line: control bytes (C0, DEL, C1), backslashes and bytes that
// are not UTF-8 written as escapes ("\n", "\x1b", "\\"), so that nothing from outside can end
// a line, forge one or drive the terminal that shows the log.
std::string LogSafe(std::string_view text);

} // namespace vrs
