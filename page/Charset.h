#pragma once
// Turning a fetched page into UTF-8 the way a browser picks its encoding: a byte order mark,
// then the charset parameter of the HTTP Content-Type, then a <meta charset> or <meta
// http-equiv="Content-Type"> in the first bytes (the WHATWG prescan), then UTF-8 when the bytes
// are valid UTF-8, else GBK (what a browser in the zh-CN locale assumes). Decoding uses glibc's
// iconv; malformed bytes become U+FFFD and decoding never fails.

#include <string>
#include <string_view>

namespace page {

enum class EncodingSource {
    ByteOrderMark,
    HttpHeader,
    MetaPrescan, // <meta charset> or <meta http-equiv="Content-Type"> in the first bytes
    ValidUtf8,   // nothing declared, and the bytes are valid UTF-8
    Default,     // nothing declared, and the bytes are not UTF-8: GBK
};

struct DecodedPage {
    std::string text;     // UTF-8
    std::string encoding; // the WHATWG name of the encoding used ("utf-8", "gbk", "shift_jis", ...)
    EncodingSource source = EncodingSource::ValidUtf8;
};

// Decodes a page body as served; `contentType` is the HTTP Content-Type value ("" if none).
DecodedPage DecodePage(std::string_view body, std::string_view contentType);

// The WHATWG encoding name for a label ("GB2312" -> "gbk", "latin1" -> "windows-1252",
// "x-sjis" -> "shift_jis"), or "" for a label this service does not know.
std::string_view EncodingForLabel(std::string_view label);

// The label found by the WHATWG prescan of the start of a page (up to `limit` bytes), already
// mapped to an encoding name; "" when there is none. A declared UTF-16 means UTF-8 here.
std::string PrescanEncoding(std::string_view head, std::size_t limit = 1024);

// Decodes `bytes` from the encoding named `encoding` (a WHATWG name) to UTF-8, replacing what
// cannot be decoded by U+FFFD. Unknown names decode as UTF-8.
std::string DecodeToUtf8(std::string_view bytes, std::string_view encoding);

// Encodes UTF-8 text into `encoding`, the way a browser encodes the query of an address on a
// page in that encoding: characters the encoding lacks become "&#N;" (decimal code point).
// UTF-8, UTF-16 and unknown encodings give UTF-8 (the query is then sent as UTF-8).
std::string EncodeFromUtf8(std::string_view utf8, std::string_view encoding);

// Replaces every malformed UTF-8 sequence by U+FFFD; valid text is returned unchanged.
std::string RepairUtf8(std::string_view bytes);

} // namespace page
