/*
 * Picks the encoding of a fetched page and converts between that encoding and UTF-8. DecodePage
 * tries a byte order mark, then the Content-Type charset (CharsetParameter, then
 * EncodingForLabel), then the meta prescan (PrescanEncoding, built on GetAttribute and
 * CharsetFromContent), then a UTF-8 validity check, a deeper prescan and finally GBK. It hands the
 * bytes to DecodeUtf16, RepairUtf8 or DecodeToUtf8. Labels resolve through kLabels to WHATWG
 * names, which kIconvNames maps to glibc iconv names. Converter takes descriptors from a
 * per-thread cache, and Convert drives iconv, grows the output and lets a callback choose what
 * replaces a byte it cannot convert.
 */
#include "page/Charset.h"

#include "base/Ascii.h"
#include "base/Utf8.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <utility>
#include <vector>

namespace page {

namespace {

using base::IsAsciiWhitespace;
using base::LowerAscii;

// The UTF-8 bytes of U+FFFD, appended for every byte or unit that cannot be decoded.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One entry per label; several labels map to the same encoding, and the label side is already
// lower-case because EncodingForLabel compares it with a lower-cased key.
struct Label {
    std::string_view label;
    std::string_view encoding;
};

// The labels of the WHATWG Encoding Standard for the encodings the service decodes.
constexpr auto kLabels = std::to_array<Label>({
    {"unicode-1-1-utf-8", "utf-8"},
    {"unicode11utf8", "utf-8"},
    {"unicode20utf8", "utf-8"},
    {"utf-8", "utf-8"},
    {"utf8", "utf-8"},
    {"x-unicode20utf8", "utf-8"},
    {"866", "ibm866"},
    {"cp866", "ibm866"},
    {"csibm866", "ibm866"},
    {"ibm866", "ibm866"},
    {"csisolatin2", "iso-8859-2"},
    {"iso-8859-2", "iso-8859-2"},
    {"iso-ir-101", "iso-8859-2"},
    {"iso8859-2", "iso-8859-2"},
    {"iso88592", "iso-8859-2"},
    {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"},
    {"l2", "iso-8859-2"},
    {"latin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"},
    {"iso-8859-3", "iso-8859-3"},
    {"iso-ir-109", "iso-8859-3"},
    {"iso8859-3", "iso-8859-3"},
    {"iso88593", "iso-8859-3"},
    {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"},
    {"l3", "iso-8859-3"},
    {"latin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"},
    {"iso-8859-4", "iso-8859-4"},
    {"iso-ir-110", "iso-8859-4"},
    {"iso8859-4", "iso-8859-4"},
    {"iso88594", "iso-8859-4"},
    {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"},
    {"l4", "iso-8859-4"},
    {"latin4", "iso-8859-4"},
    {"csisolatincyrillic", "iso-8859-5"},
    {"cyrillic", "iso-8859-5"},
    {"iso-8859-5", "iso-8859-5"},
    {"iso-ir-144", "iso-8859-5"},
    {"iso8859-5", "iso-8859-5"},
    {"iso88595", "iso-8859-5"},
    {"iso_8859-5", "iso-8859-5"},
    {"iso_8859-5:1988", "iso-8859-5"},
    {"arabic", "iso-8859-6"},
    {"asmo-708", "iso-8859-6"},
    {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"},
    {"csisolatinarabic", "iso-8859-6"},
    {"ecma-114", "iso-8859-6"},
    {"iso-8859-6", "iso-8859-6"},
    {"iso-8859-6-e", "iso-8859-6"},
    {"iso-8859-6-i", "iso-8859-6"},
    {"iso-ir-127", "iso-8859-6"},
    {"iso8859-6", "iso-8859-6"},
    {"iso88596", "iso-8859-6"},
    {"iso_8859-6", "iso-8859-6"},
    {"iso_8859-6:1987", "iso-8859-6"},
    {"csisolatingreek", "iso-8859-7"},
    {"ecma-118", "iso-8859-7"},
    {"elot_928", "iso-8859-7"},
    {"greek", "iso-8859-7"},
    {"greek8", "iso-8859-7"},
    {"iso-8859-7", "iso-8859-7"},
    {"iso-ir-126", "iso-8859-7"},
    {"iso8859-7", "iso-8859-7"},
    {"iso88597", "iso-8859-7"},
    {"iso_8859-7", "iso-8859-7"},
    {"iso_8859-7:1987", "iso-8859-7"},
    {"sun_eu_greek", "iso-8859-7"},
    {"csiso88598e", "iso-8859-8"},
    {"csisolatinhebrew", "iso-8859-8"},
    {"hebrew", "iso-8859-8"},
    {"iso-8859-8", "iso-8859-8"},
    {"iso-8859-8-e", "iso-8859-8"},
    {"iso-ir-138", "iso-8859-8"},
    {"iso8859-8", "iso-8859-8"},
    {"iso88598", "iso-8859-8"},
    {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"},
    {"visual", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"},
    {"iso-8859-8-i", "iso-8859-8-i"},
    {"logical", "iso-8859-8-i"},
    {"csisolatin6", "iso-8859-10"},
    {"iso-8859-10", "iso-8859-10"},
    {"iso-ir-157", "iso-8859-10"},
    {"iso8859-10", "iso-8859-10"},
    {"iso885910", "iso-8859-10"},
    {"l6", "iso-8859-10"},
    {"latin6", "iso-8859-10"},
    {"iso-8859-13", "iso-8859-13"},
    {"iso8859-13", "iso-8859-13"},
    {"iso885913", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"},
    {"iso8859-14", "iso-8859-14"},
    {"iso885914", "iso-8859-14"},
    {"csisolatin9", "iso-8859-15"},
    {"iso-8859-15", "iso-8859-15"},
    {"iso8859-15", "iso-8859-15"},
    {"iso885915", "iso-8859-15"},
    {"iso_8859-15", "iso-8859-15"},
    {"l9", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"cskoi8r", "koi8-r"},
    {"koi", "koi8-r"},
    {"koi8", "koi8-r"},
    {"koi8-r", "koi8-r"},
    {"koi8_r", "koi8-r"},
    {"koi8-ru", "koi8-u"},
    {"koi8-u", "koi8-u"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "gbk"},
    {"csgb2312", "gbk"},
    {"csiso58gb231280", "gbk"},
    {"gb2312", "gbk"},
    {"gb_2312", "gbk"},
    {"gb_2312-80", "gbk"},
    {"gbk", "gbk"},
    {"iso-ir-58", "gbk"},
    {"x-gbk", "gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5"},
    {"big5-hkscs", "big5"},
    {"cn-big5", "big5"},
    {"csbig5", "big5"},
    {"x-x-big5", "big5"},
    {"cseucpkdfmtjapanese", "euc-jp"},
    {"euc-jp", "euc-jp"},
    {"x-euc-jp", "euc-jp"},
    {"csiso2022jp", "iso-2022-jp"},
    {"iso-2022-jp", "iso-2022-jp"},
    {"csshiftjis", "shift_jis"},
    {"ms932", "shift_jis"},
    {"ms_kanji", "shift_jis"},
    {"shift-jis", "shift_jis"},
    {"shift_jis", "shift_jis"},
    {"sjis", "shift_jis"},
    {"windows-31j", "shift_jis"},
    {"x-sjis", "shift_jis"},
    {"cseuckr", "euc-kr"},
    {"csksc56011987", "euc-kr"},
    {"euc-kr", "euc-kr"},
    {"iso-ir-149", "euc-kr"},
    {"korean", "euc-kr"},
    {"ks_c_5601-1987", "euc-kr"},
    {"ks_c_5601-1989", "euc-kr"},
    {"ksc5601", "euc-kr"},
    {"ksc_5601", "euc-kr"},
    {"windows-949", "euc-kr"},
    {"csiso2022kr", "replacement"},
    {"hz-gb-2312", "replacement"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-kr", "replacement"},
    {"replacement", "replacement"},
    {"unicodefffe", "utf-16be"},
    {"utf-16be", "utf-16be"},
    {"csunicode", "utf-16le"},
    {"iso-10646-ucs-2", "utf-16le"},
    {"ucs-2", "utf-16le"},
    {"unicode", "utf-16le"},
    {"unicodefeff", "utf-16le"},
    {"utf-16", "utf-16le"},
    {"utf-16le", "utf-16le"},
    {"x-user-defined", "x-user-defined"},
});

// Keyed by the WHATWG name that kLabels produces; a name with no entry here is not run through
// iconv at all.
struct IconvName {
    std::string_view encoding;
    const char* decoder; // glibc iconv name used to decode
    const char* encoder; // ... and to encode a query; nullptr: the query is sent as UTF-8
};

// WHATWG's decoders are supersets of the historical ones (gbk decodes all of GB18030, big5
// includes HKSCS, shift_jis is Microsoft's code page 932, euc-kr is code page 949).
constexpr auto kIconvNames = std::to_array<IconvName>({
    {"ibm866", "IBM866", "IBM866"},
    {"iso-8859-2", "ISO-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8", "ISO-8859-8"},
    {"iso-8859-10", "ISO-8859-10", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16", "ISO-8859-16"},
    {"koi8-r", "KOI8-R", "KOI8-R"},
    {"koi8-u", "KOI8-U", "KOI8-U"},
    {"macintosh", "MACINTOSH", "MACINTOSH"},
    {"windows-874", "CP874", "CP874"},
    {"windows-1250", "CP1250", "CP1250"},
    {"windows-1251", "CP1251", "CP1251"},
    {"windows-1252", "CP1252", "CP1252"},
    {"windows-1253", "CP1253", "CP1253"},
    {"windows-1254", "CP1254", "CP1254"},
    {"windows-1255", "CP1255", "CP1255"},
    {"windows-1256", "CP1256", "CP1256"},
    {"windows-1257", "CP1257", "CP1257"},
    {"windows-1258", "CP1258", "CP1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC", "MAC-CYRILLIC"},
    {"gbk", "GB18030", "GBK"},
    {"gb18030", "GB18030", "GB18030"},
    {"big5", "BIG5-HKSCS", "BIG5"},
    {"euc-jp", "EUC-JP-MS", "EUC-JP"},
    {"iso-2022-jp", "ISO-2022-JP", "ISO-2022-JP"},
    {"shift_jis", "CP932", "CP932"},
    {"euc-kr", "CP949", "CP949"},
    {"x-user-defined", "CP1252", "CP1252"},
});

// Linear search by exact name. It yields nullptr for "utf-8", the two UTF-16 names and
// "replacement", which have no entry, so callers treat them separately.
const IconvName* FindIconvName(std::string_view encoding) {
    for (const auto& entry : kIconvNames) {
        if (entry.encoding == encoding) {
            return &entry;
        }
    }
    return nullptr;
}

// An iconv descriptor from a per-thread cache: opening one loads the conversion tables, which
// costs more than converting a page's addresses.
class Converter {
public:
    // A descriptor from iconv_open may be (iconv_t)-1 on failure; that value is cached too, so a
    // failing pair is not reopened on the same thread.
    Converter(const char* to, const char* from) : m_cd(Cached(to, from)) {
        if (Valid()) {
            // Resetting matters because the cached descriptor may keep the shift state a previous
            // conversion left. Converters for the same pair on one thread share one descriptor, so
            // one conversion must end before another with that pair starts.
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr); // the initial shift state
        }
    }

    // False when iconv_open failed; callers then fall back to RepairUtf8 instead of converting.
    bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t Handle() const { return m_cd; }

private:
    // Owns every descriptor opened on its thread and closes the real ones when the thread ends;
    // Converter itself never closes its handle.
    struct Cache {
        std::vector<std::pair<std::string, iconv_t>> entries;
        ~Cache() {
            for (const auto& [name, cd] : entries) {
                if (cd != reinterpret_cast<iconv_t>(-1)) {
                    iconv_close(cd);
                }
            }
        }
    };

    // Linear lookup, which suits the small number of encoding pairs a thread meets.
    static iconv_t Cached(const char* to, const char* from) {
        thread_local Cache cache;
        // The key joins target and source, e.g. "UTF-8<CP1252", so each direction of a pair is
        // cached separately.
        const std::string key = std::string(to) + '<' + from;
        for (const auto& [name, cd] : cache.entries) {
            if (name == key) {
                return cd;
            }
        }
        const iconv_t cd = iconv_open(to, from);
        cache.entries.emplace_back(key, cd);
        return cd;
    }

    // Borrowed from the thread's cache; valid for the life of the thread.
    iconv_t m_cd;
};

// Runs iconv over `in`; on a byte it cannot convert, calls `onError(out, position)`, which
// appends a replacement and returns how many input bytes to skip (0 to stop).
template <typename OnError>
std::string Convert(const Converter& converter, std::string_view in, OnError onError) {
    std::string out;
    // A first guess at the output size: 1.5 bytes per input byte plus 64, e.g. 79 bytes for a
    // 10-byte input; E2BIG below grows it.
    out.resize(in.size() + in.size() / 2 + 64);
    std::size_t written = 0;
    std::size_t position = 0;
    while (position < in.size()) {
        // iconv takes char** for its input but does not write through it.
        char* inPtr = const_cast<char*>(in.data() + position);
        std::size_t inLeft = in.size() - position;
        char* outPtr = out.data() + written;
        std::size_t outLeft = out.size() - written;
        // iconv advances both pointers and counters as it converts, even when it stops with an
        // error.
        const std::size_t result = iconv(converter.Handle(), &inPtr, &inLeft, &outPtr, &outLeft);
        const int error = result == static_cast<std::size_t>(-1) ? errno : 0;
        // Recomputing from the counters keeps position and written right for every outcome,
        // including partial progress before an error.
        position = in.size() - inLeft;
        written = out.size() - outLeft;
        // Output full: double it plus 64 (79 becomes 222) and continue from where iconv stopped.
        if (error == E2BIG) {
            out.resize(out.size() * 2 + 64);
            continue;
        }
        // EILSEQ is a byte sequence iconv cannot convert; EINVAL is an incomplete sequence at the
        // end of the input, reported to the callback as its third argument.
        if (error == EILSEQ || error == EINVAL) {
            out.resize(written);
            // The output is trimmed to what iconv wrote so the callback appends right after it,
            // then the buffer is regrown with room for the remaining input.
            const std::size_t skip = onError(out, position, error == EINVAL);
            written = out.size();
            out.resize(written + (in.size() - position) * 2 + 64);
            if (skip == 0) {
                break;
            }
            position += skip;
            // After a skipped byte the descriptor may be mid-sequence, so it is reset before
            // conversion resumes.
            iconv(converter.Handle(), nullptr, nullptr, nullptr, nullptr); // back to the initial state
            continue;
        }
        // Any other errno ends conversion and keeps what was converted so far.
        if (error != 0) {
            break;
        }
    }
    // Flush a stateful encoder (ISO-2022-JP returns to ASCII at the end).
    while (true) {
        char* outPtr = out.data() + written;
        std::size_t outLeft = out.size() - written;
        // With no input, iconv writes whatever sequence returns a stateful encoding to its initial
        // state; the output grows by 64 bytes while it reports E2BIG.
        const std::size_t result = iconv(converter.Handle(), nullptr, nullptr, &outPtr, &outLeft);
        written = out.size() - outLeft;
        if (result == static_cast<std::size_t>(-1) && errno == E2BIG) {
            out.resize(out.size() + 64);
            continue;
        }
        break;
    }
    out.resize(written);
    return out;
}

// Decodes UTF-16 by hand rather than through iconv, combining surrogate pairs and replacing lone
// surrogates and a trailing odd byte with U+FFFD.
std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    // Builds one 16-bit code unit from the two bytes at `at`, taking the high byte first for
    // big-endian.
    const auto unit = [&](std::size_t at) {
        const auto hi = static_cast<unsigned char>(bytes[bigEndian ? at : at + 1]);
        const auto lo = static_cast<unsigned char>(bytes[bigEndian ? at + 1 : at]);
        return static_cast<std::uint32_t>(hi << 8 | lo);
    };
    std::size_t at = 0;
    // Stops once fewer than two bytes remain, so `at` ends one short of the size when the length
    // is odd.
    for (; at + 1 < bytes.size(); at += 2) {
        const std::uint32_t u = unit(at);
        // A high surrogate needs four bytes from `at` to pair with the next unit; otherwise it
        // falls through to the lone-surrogate case.
        if (u >= 0xD800 && u <= 0xDBFF && at + 3 < bytes.size()) {
            const std::uint32_t low = unit(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra
                // step past the low unit joins the loop's own step.
                base::AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        // A low surrogate with no high one before it, or a high one with no low one after it,
        // becomes one U+FFFD.
        if (u >= 0xD800 && u <= 0xDFFF) {
            out += kReplacement;
        } else {
            base::AppendUtf8(out, u);
        }
    }
    if (at < bytes.size()) {
        out += kReplacement; // an odd byte at the end
    }
    return out;
}

// --- the WHATWG prescan --------------------------------------------------------------------

struct Attribute {
    std::string name;
    std::string value;
};

// "Get an attribute" of the prescan; false when the tag ends.
bool GetAttribute(std::string_view s, std::size_t& pos, Attribute& attribute) {
    // Cleared first because the same Attribute is reused across calls; a tag end leaves it empty.
    attribute.name.clear();
    attribute.value.clear();
    // Slashes between attributes are skipped like whitespace, as in "<meta/charset=gbk>".
    while (pos < s.size() && (IsAsciiWhitespace(s[pos]) || s[pos] == '/')) {
        ++pos;
    }
    if (pos >= s.size() || s[pos] == '>') {
        return false;
    }
    // The name.
    while (pos < s.size()) {
        const char c = s[pos];
        // A '=' before any name character is kept as part of the name, as the prescan requires.
        if (c == '=' && !attribute.name.empty()) {
            ++pos;
            goto value;
        }
        // Whitespace ends the name; a '=' may still follow after more whitespace.
        if (IsAsciiWhitespace(c)) {
            break;
        }
        // The attribute ends with no value; pos stays on '/' or '>' so the next call sees it.
        if (c == '/' || c == '>') {
            return true;
        }
        attribute.name += LowerAscii(c);
        ++pos;
    }
    while (pos < s.size() && IsAsciiWhitespace(s[pos])) {
        ++pos;
    }
    // No '=' after the name: an attribute without value, unless the input ran out, which reports
    // the tag end.
    if (pos >= s.size() || s[pos] != '=') {
        return pos < s.size();
    }
    ++pos;
// Entered from the '=' inside the name loop or from a '=' after whitespace; pos is past the '='
// either way.
value:
    while (pos < s.size() && IsAsciiWhitespace(s[pos])) {
        ++pos;
    }
    if (pos >= s.size()) {
        return false;
    }
    // Quoted values are lower-cased like names, so later comparisons with "content-type" or
    // "charset" need no case folding.
    if (s[pos] == '"' || s[pos] == '\'') {
        const char quote = s[pos++];
        while (pos < s.size() && s[pos] != quote) {
            attribute.value += LowerAscii(s[pos++]);
        }
        // An unclosed quote ends the scan: the attribute and the tag are both dropped.
        if (pos >= s.size()) {
            return false;
        }
        ++pos;
        return true;
    }
    // "name=>" gives an empty value; the '>' is left for the next call to report the tag end.
    if (s[pos] == '>') {
        return true;
    }
    while (pos < s.size() && !IsAsciiWhitespace(s[pos]) && s[pos] != '>') {
        attribute.value += LowerAscii(s[pos++]);
    }
    // An unquoted value that reaches the end of the input counts as a tag end and is discarded.
    return pos < s.size();
}

// "Extract a character encoding from a meta element" (the content attribute).
std::string CharsetFromContent(std::string_view content) {
    // The value has been lower-cased by GetAttribute, so this case-sensitive search finds
    // "Charset" written in any case.
    std::size_t pos = 0;
    while (true) {
        // Each "charset" not followed by optional whitespace and '=' is passed over, and the
        // search goes on after it.
        pos = content.find("charset", pos);
        if (pos == std::string_view::npos) {
            return {};
        }
        pos += 7;
        while (pos < content.size() && IsAsciiWhitespace(content[pos])) {
            ++pos;
        }
        // Example: "text/html; charset = gbk" leaves pos on the '=', and the result below is
        // "gbk".
        if (pos < content.size() && content[pos] == '=') {
            break;
        }
    }
    ++pos;
    while (pos < content.size() && IsAsciiWhitespace(content[pos])) {
        ++pos;
    }
    if (pos >= content.size()) {
        return {};
    }
    // A quoted value needs its closing quote; without one there is no encoding.
    if (content[pos] == '"' || content[pos] == '\'') {
        const char quote = content[pos];
        const auto close = content.find(quote, pos + 1);
        if (close == std::string_view::npos) {
            return {};
        }
        return std::string(content.substr(pos + 1, close - pos - 1));
    }
    // An unquoted value ends at whitespace or ';', as in "charset=gbk; x=y".
    std::size_t end = pos;
    while (end < content.size() && !IsAsciiWhitespace(content[end]) && content[end] != ';') {
        ++end;
    }
    return std::string(content.substr(pos, end - pos));
}

// A declaration of UTF-16 in a document that was read as ASCII cannot be true: UTF-8 then.
std::string_view MetaEncoding(std::string_view encoding) {
    // The meta was read by a scan that treats the bytes as ASCII-compatible, so UTF-16 cannot hold
    // and UTF-8 is used instead.
    if (encoding == "utf-16le" || encoding == "utf-16be") {
        return "utf-8";
    }
    // x-user-defined is also replaced by windows-1252 when it comes from a meta tag.
    if (encoding == "x-user-defined") {
        return "windows-1252";
    }
    return encoding;
}

// Finds the first parameter after the media type whose name is "charset" in any case, e.g.
// `text/html; Charset="GB2312"` gives GB2312; the result is "" when there is none.
std::string CharsetParameter(std::string_view contentType) {
    std::size_t pos = contentType.find(';');
    while (pos != std::string_view::npos) {
        ++pos;
        const auto next = contentType.find(';', pos);
        const std::string_view parameter = base::Trim(
            contentType.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos),
            base::kAsciiWhitespace);
        const auto equals = parameter.find('=');
        // Parameters with no '=' or another name are skipped; the loop ends when no ';' follows.
        if (equals != std::string_view::npos &&
            base::EqualsIgnoreCase(base::Trim(parameter.substr(0, equals), base::kAsciiWhitespace),
                                   "charset")) {
            std::string_view value = base::Trim(parameter.substr(equals + 1), base::kAsciiWhitespace);
            // Only one pair of surrounding double quotes is stripped; a value with a single quote
            // mark is kept as is.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(value);
        }
        pos = next;
    }
    return {};
}

} // namespace

// Example: " Latin1 " is trimmed and lower-cased to "latin1", which gives "windows-1252".
std::string_view EncodingForLabel(std::string_view label) {
    const std::string key = base::ToLowerAscii(base::Trim(label, base::kAsciiWhitespace));
    for (const auto& entry : kLabels) {
        if (entry.label == key) {
            return entry.encoding;
        }
    }
    return {};
}

std::string PrescanEncoding(std::string_view head, std::size_t limit) {
    // substr clamps the limit, so a body shorter than the limit is scanned whole.
    const std::string_view s = head.substr(0, limit);
    std::size_t pos = 0;
    Attribute attribute;
    while (pos < s.size()) {
        const std::string_view rest = s.substr(pos);
        if (rest.starts_with("<!--")) {
            // Searching from pos + 2 lets "<!-->" count as a whole comment; an unclosed comment
            // ends the prescan with no encoding.
            const auto close = s.find("-->", pos + 2);
            if (close == std::string_view::npos) {
                return {};
            }
            pos = close + 3;
            continue;
        }
        // The character after "<meta" must be whitespace or '/', so "<metadata" is not taken for a
        // meta tag.
        if (rest.size() >= 6 && base::StartsWithIgnoreCase(rest, "<meta") &&
            (IsAsciiWhitespace(rest[5]) || rest[5] == '/')) {
            pos += 5;
            bool gotPragma = false;
            // needPragma stays -1 until a charset is found, 1 when it came from content, 0 when
            // from a charset attribute.
            int needPragma = -1; // -1 null, 0 false, 1 true
            std::string charset;
            bool haveCharset = false;
            bool seenHttpEquiv = false;
            bool seenContent = false;
            bool seenCharset = false;
            while (GetAttribute(s, pos, attribute)) {
                // Only the first of each attribute name counts; later duplicates are ignored.
                if (attribute.name == "http-equiv" && !seenHttpEquiv) {
                    seenHttpEquiv = true;
                    gotPragma = attribute.value == "content-type";
                } else if (attribute.name == "content" && !seenContent) {
                    seenContent = true;
                    // A content charset is taken only when none was found before in this tag.
                    if (!haveCharset) {
                        const std::string label = CharsetFromContent(attribute.value);
                        if (!label.empty()) {
                            charset = label;
                            haveCharset = true;
                            needPragma = 1;
                        }
                    }
                } else if (attribute.name == "charset" && !seenCharset) {
                    // A charset attribute replaces a charset found in content earlier in the tag
                    // and removes the need for http-equiv.
                    seenCharset = true;
                    charset = attribute.value;
                    haveCharset = true;
                    needPragma = 0;
                }
            }
            // A content charset counts only with http-equiv="content-type" in the same tag;
            // otherwise scanning goes on after the tag.
            if (needPragma == -1 || (needPragma == 1 && !gotPragma) || !haveCharset) {
                continue;
            }
            const std::string_view encoding = EncodingForLabel(charset);
            // An unknown label, or one that maps to "replacement", is ignored and the scan goes on
            // to later tags.
            if (encoding.empty() || encoding == "replacement") {
                continue;
            }
            return std::string(MetaEncoding(encoding));
        }
        // Other tags: the name is skipped and their attributes are parsed, so a '>' inside a
        // quoted value does not end the tag early.
        if (rest.size() >= 2 && rest[0] == '<' &&
            (base::IsAsciiAlpha(rest[1]) ||
             (rest[1] == '/' && rest.size() >= 3 && base::IsAsciiAlpha(rest[2])))) {
            pos += 2;
            while (pos < s.size() && !IsAsciiWhitespace(s[pos]) && s[pos] != '>') {
                ++pos;
            }
            // The attributes are read only to move pos past them.
            while (GetAttribute(s, pos, attribute)) {
            }
            continue;
        }
        // Markup declarations, processing instructions and end tags not followed by a letter end
        // at the next '>'; if there is none, the prescan stops.
        if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
            const auto close = s.find('>', pos + 2);
            if (close == std::string_view::npos) {
                return {};
            }
            pos = close + 1;
            continue;
        }
        // Text between tags is passed over one byte at a time.
        ++pos;
    }
    return {};
}

std::string RepairUtf8(std::string_view bytes) {
    // Well-formed input is copied unchanged, which is the common case.
    if (base::IsWellFormedUtf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + 16);
    std::size_t at = 0;
    while (at < bytes.size()) {
        // A length of 0 marks a byte that does not start a valid sequence: it becomes one U+FFFD
        // and decoding resumes at the next byte.
        const std::size_t length = base::DecodeUtf8(bytes, at).length;
        if (length == 0) {
            out += kReplacement;
            ++at;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string DecodeToUtf8(std::string_view bytes, std::string_view encoding) {
    // UTF-16 goes through the hand-written decoder, since it is not in kIconvNames.
    if (encoding == "utf-16le" || encoding == "utf-16be") {
        return DecodeUtf16(bytes, encoding == "utf-16be");
    }
    // The replacement encoding turns a non-empty body into a single U+FFFD and an empty body into
    // "".
    if (encoding == "replacement") {
        return bytes.empty() ? std::string() : std::string(kReplacement);
    }
    // "utf-8" and any unknown name have no iconv entry and are decoded as UTF-8 with repair.
    const IconvName* name = FindIconvName(encoding);
    if (name == nullptr) {
        return RepairUtf8(bytes);
    }
    // A decoder that cannot be opened also falls back to UTF-8 with repair.
    const Converter converter("UTF-8", name->decoder);
    if (!converter.Valid()) {
        return RepairUtf8(bytes);
    }
    // A byte iconv rejects becomes one U+FFFD and is skipped; an incomplete sequence at the end
    // gets one U+FFFD and ends decoding.
    return Convert(converter, bytes, [](std::string& out, std::size_t, bool cutShort) -> std::size_t {
        out += kReplacement;
        return cutShort ? 0 : 1;
    });
}

// Names without an iconv encoder, such as "utf-8" and the UTF-16 names, give repaired UTF-8.
std::string EncodeFromUtf8(std::string_view utf8, std::string_view encoding) {
    const IconvName* name = FindIconvName(encoding);
    if (name == nullptr || name->encoder == nullptr) {
        return RepairUtf8(utf8);
    }
    // Repairing first means iconv sees only well-formed UTF-8, so it stops only at characters the
    // target lacks.
    const std::string valid = RepairUtf8(utf8);
    const Converter converter(name->encoder, "UTF-8");
    if (!converter.Valid()) {
        return valid;
    }
    // The callback reads from `valid`, the same text Convert runs on, so `at` is a byte offset
    // into it.
    return Convert(converter, valid, [&valid](std::string& out, std::size_t at, bool) -> std::size_t {
        const base::Utf8Sequence sequence = base::DecodeUtf8(valid, at);
        if (sequence.length == 0) {
            return 0; // cannot happen: the text was repaired
        }
        // A character the target lacks becomes its decimal reference, e.g. U+20AC gives "&#8364;",
        // and its whole UTF-8 sequence is skipped.
        out += "&#" + std::to_string(static_cast<std::uint32_t>(sequence.codePoint)) + ";";
        return sequence.length;
    });
}

// The order of the checks below sets precedence: a byte order mark beats the header, which beats
// any meta declaration.
DecodedPage DecodePage(std::string_view body, std::string_view contentType) {
    DecodedPage page;
    // The UTF-8 byte order mark is stripped; the rest is repaired rather than trusted.
    if (body.starts_with("\xEF\xBB\xBF")) {
        page.encoding = "utf-8";
        page.source = EncodingSource::ByteOrderMark;
        page.text = RepairUtf8(body.substr(3));
        return page;
    }
    // The two-byte mark picks the byte order and is stripped before decoding.
    if (body.starts_with("\xFE\xFF") || body.starts_with("\xFF\xFE")) {
        page.encoding = body.starts_with("\xFE\xFF") ? "utf-16be" : "utf-16le";
        page.source = EncodingSource::ByteOrderMark;
        page.text = DecodeUtf16(body.substr(2), page.encoding == "utf-16be");
        return page;
    }
    // A header label is used as the lookup gives it, without the UTF-16 and x-user-defined mapping
    // the prescan applies.
    std::string encoding(EncodingForLabel(CharsetParameter(contentType)));
    page.source = EncodingSource::HttpHeader;
    // No known label in the header: the first 1024 bytes are prescanned.
    if (encoding.empty()) {
        encoding = PrescanEncoding(body);
        page.source = EncodingSource::MetaPrescan;
    }
    // Only an undeclared page is checked for valid UTF-8; a declared encoding is used even when
    // the bytes would be valid UTF-8.
    if (encoding.empty()) {
        if (base::IsWellFormedUtf8(body)) {
            page.encoding = "utf-8";
            page.source = EncodingSource::ValidUtf8;
            page.text = std::string(body);
            return page;
        }
        // A declaration further down than the prescan looks (browsers switch encodings when
        // their parser meets one), else what a zh-CN browser assumes.
        encoding = PrescanEncoding(body, 64 * 1024);
        // The deeper prescan covers the first 64 KiB of the body; if it finds nothing, GBK is
        // assumed.
        page.source = EncodingSource::MetaPrescan;
        if (encoding.empty()) {
            encoding = "gbk";
            page.source = EncodingSource::Default;
        }
    }
    page.encoding = encoding;
    // UTF-8 is repaired directly; every other encoding goes through DecodeToUtf8.
    page.text = encoding == "utf-8" ? RepairUtf8(body) : DecodeToUtf8(body, encoding);
    return page;
}

} // namespace page
