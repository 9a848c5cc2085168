// The shared helpers: one table of cases per behaviour.

#include "base/Ascii.h"
#include "base/Curl.h"
#include "base/Http.h"
#include "base/Number.h"
#include "base/Percent.h"
#include "base/Utf8.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace base {
namespace {

// Shorthand for the "not found" result that FindIgnoreCase is expected to return in the table
// below.
constexpr std::size_t kNpos = std::string_view::npos;

// Bytes shown as text in a trace: printable ASCII as it is, anything else as \xNN.
std::string Shown(std::string_view bytes) {
    // Cases hold NULs, CR, LF and non-ASCII bytes that would garble a gtest trace. Each such byte
    // is split into its high and low nibble, and each nibble indexes kUpperHexDigits, so 0xC3
    // becomes \xC3.
    std::string shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            shown += "\\x";
            shown += kUpperHexDigits[byte >> 4];
            shown += kUpperHexDigits[byte & 0x0F];
        }
    }
    return shown;
}

// ---- ASCII ---------------------------------------------------------------------------------------

TEST(Ascii, OnlyAsciiLettersHaveACase) {
    // '@', '[', '`' and '{' sit just outside the A–Z and a–z ranges. The test shows they stay
    // unchanged, so the letter bounds are exact.
    EXPECT_EQ(ToLowerAscii("HeLLo-World 09@[`{Z"), "hello-world 09@[`{z");
    EXPECT_EQ(ToLowerAscii("\xC3\x84"
                           "B"),
              "\xC3\x84"
              "b"); // "Ä" keeps its bytes
    EXPECT_TRUE(EqualsIgnoreCase("Set-Cookie", "SET-cookie"));
    // Only ASCII letters fold, so the UTF-8 bytes for "Ä" and "ä" compare as different bytes.
    EXPECT_FALSE(EqualsIgnoreCase("\xC3\x84", "\xC3\xA4")); // "Ä" and "ä" differ
    EXPECT_FALSE(EqualsIgnoreCase("ab", "abc"));
    EXPECT_TRUE(StartsWithIgnoreCase("HTTPS://x", "https://"));
    EXPECT_FALSE(StartsWithIgnoreCase("http", "https"));
}

TEST(Ascii, TrimRemovesTheBytesOfTheSetAtBothEnds) {
    struct Case {
        std::string text;
        std::string_view set;
        std::string trimmed;
        std::string start;
        std::string end;
    };
    // The sets differ. kBlanks trims space and tab but not CR or LF. kAsciiWhitespace trims CR,
    // LF, FF and space but leaves the trailing \v. kXmlWhitespace trims LF, space and tab.
    const Case cases[] = {
        {"", kBlanks, "", "", ""},
        {" \t ", kBlanks, "", "", ""},
        {" \ta b\t ", kBlanks, "a b", "a b\t ", " \ta b"},
        {"\r\nx\n", kBlanks, "\r\nx\n", "\r\nx\n", "\r\nx\n"}, // line breaks are no blanks
        {"\r\n\f x \v", kAsciiWhitespace, "x \v", "x \v", "\r\n\f x \v"},
        {"\n <MPD>\t", kXmlWhitespace, "<MPD>", "<MPD>\t", "\n <MPD>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + Shown(c.text) + "]");
        EXPECT_EQ(Trim(c.text, c.set), c.trimmed);
        EXPECT_EQ(TrimStart(c.text, c.set), c.start);
        EXPECT_EQ(TrimEnd(c.text, c.set), c.end);
    }
}

TEST(Ascii, FindIgnoreCase) {
    struct Case {
        std::string text;
        std::string needle;
        std::size_t from;
        std::size_t found;
    };
    // An empty needle is found at `from` for any from up to the text size, including exactly at
    // the end, but past the end gives npos. "aaab" with "AAB" at 1 needs the search to resume
    // after the partial match at 0.
    const Case cases[] = {
        {"abcABC", "ABC", 0, 0},
        {"abcABC", "abc", 1, 3},
        {"abcABC", "", 2, 2},
        {"abcABC", "", 6, 6},
        {"abc", "", 4, kNpos}, // from past the end
        {"abc", "abcd", 0, kNpos},
        {"xSET-COOKIE: a", "set-cookie:", 0, 1},
        {"\xC3\x84", "\xC3\xA4", 0, kNpos}, // non-ASCII bytes compare exactly
        {"aaab", "AAB", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.text + "] [" + c.needle + "] from " + std::to_string(c.from));
        EXPECT_EQ(FindIgnoreCase(c.text, c.needle, c.from), c.found);
    }
    EXPECT_TRUE(ContainsIgnoreCase("Accept: */*\r\nuser-agent: x", "User-Agent:"));
    EXPECT_FALSE(ContainsIgnoreCase("User-Agent", "User-Agent:"));
}

TEST(Ascii, HexDigits) {
    EXPECT_EQ(HexValue('0'), 0);
    EXPECT_EQ(HexValue('9'), 9);
    EXPECT_EQ(HexValue('a'), 10);
    EXPECT_EQ(HexValue('F'), 15);
    // '/' and ':' border the digits, '@' and '`' border the letters, and '\xFF' is negative as a
    // plain char. All must give -1.
    for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xFF'}) {
        EXPECT_EQ(HexValue(c), -1) << static_cast<int>(c);
        EXPECT_FALSE(IsHexDigit(c));
    }
    EXPECT_EQ(LowerHex(std::string("\x00\x7F\xAB\xFF", 4)), "007fabff");
    EXPECT_EQ(LowerHex(""), "");

    unsigned char bytes[3] = {};
    // ParseHexBytes needs exactly two digits per output byte, so 6 digits fill 3 bytes. The bad
    // list covers 5 or 7 digits, a non-hex 'G', a leading space, a sign and a 0x prefix.
    ASSERT_TRUE(ParseHexBytes("00aBfF", bytes, 3));
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0xAB);
    EXPECT_EQ(bytes[2], 0xFF);
    for (const std::string_view bad : {"00aBf", "00aBfF0", "00aBfG", " 0aBfF", "+0aBfF", "0xaBfF"}) {
        EXPECT_FALSE(ParseHexBytes(bad, bytes, 3)) << bad;
    }
}

// ---- Percent encoding ------------------------------------------------------------------------------

TEST(Percent, EncodeKeepsOnlyTheUnreservedBytes) {
    struct Case {
        std::string bytes;
        std::string encoded;
    };
    // Every case is also decoded back, so encoding must be reversible. Only letters, digits and
    // -._~ pass through, and everything else becomes %XX with uppercase hex.
    const Case cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b&c=d/e?f#g+h%", "a%20b%26c%3Dd%2Fe%3Ff%23g%2Bh%25"},
        {"http://x/a?b=1", "http%3A%2F%2Fx%2Fa%3Fb%3D1"},
        {"\xE8\xA7\xA3", "%E8%A7%A3"},
        {std::string("\0\r\n\x7F", 4), "%00%0D%0A%7F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Shown(c.bytes));
        EXPECT_EQ(PercentEncode(c.bytes), c.encoded);
        EXPECT_EQ(PercentDecode(c.encoded), c.bytes);
    }
}

TEST(Percent, DecodeTurnsEveryEscapeBackAndLeavesTheRest) {
    struct Case {
        std::string text;
        std::string decoded;
    };
    // A "%" not followed by two hex digits is copied as it is. In "%%41" the first "%" sees "%4",
    // stays, and the second decodes to "A". Lowercase hex is accepted.
    const Case cases[] = {
        {"a%41%4a%4A", "aAJJ"},
        {"%E8%a7%A3", "\xE8\xA7\xA3"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"%%41", "%A"},
        {"%2541", "%41"}, // decoded once only
        {"a+b", "a+b"},   // "+" is no blank here
        {"x%00y", std::string("x\0y", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PercentDecode(c.text), c.decoded);
    }
}

TEST(Percent, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        all += static_cast<char>(byte);
    }
    const std::string encoded = PercentEncode(all);
    // 26 + 26 letters, 10 digits and -._~ give 66 unchanged bytes. The other 190 take three
    // characters each, so 66 + 570 = 636.
    EXPECT_EQ(encoded.size(), 66u + 3u * 190u); // 66 unreserved bytes stay, the rest take three
    EXPECT_EQ(PercentDecode(encoded), all);
}

TEST(Percent, RequestTargetEncodesWhatARequestLineCannotCarry) {
    struct Case {
        std::string target;
        std::string encoded;
    };
    // Reserved delimiters and sub-delims stay, so the target keeps its structure. Only bytes a
    // request line cannot carry are encoded, and so is a "%" that does not start a valid escape.
    const Case cases[] = {
        {"/a/b?c=d&e=f#g", "/a/b?c=d&e=f#g"},
        {"/a b", "/a%20b"},
        {"/a%20b", "/a%20b"},            // an escape stays
        {"/100%", "/100%25"},            // a "%" that starts none does not
        {"/%4", "/%254"},                //
        {"/%zz", "/%25zz"},              //
        {"/\xE8\xA7\xA3", "/%E8%A7%A3"}, // non-ASCII
        {"/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {std::string("/\0\t\r\n\x7F", 6), "/%00%09%0D%0A%7F"},
        {"/:@!$&'()*+,;=~", "/:@!$&'()*+,;=~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Shown(c.target));
        EXPECT_EQ(EncodeRequestTarget(c.target), c.encoded);
        // Encoding an encoded target changes nothing, because every "%" it produced now starts a
        // valid escape, which is kept.
        EXPECT_EQ(EncodeRequestTarget(c.encoded), c.encoded); // encoding twice changes nothing
    }
}

TEST(Percent, RequestTargetCanKeepALonePercent) {
    // Browsers send a "%" that starts no escape as it is; everything else is encoded as before.
    EXPECT_EQ(EncodeRequestTarget("/100% a%zz%4", LonePercent::Keep), "/100%%20a%zz%4");
    EXPECT_EQ(EncodeRequestTarget("/a%20b\xC3\xA9", LonePercent::Keep), "/a%20b%C3%A9");
}

// ---- UTF-8 ---------------------------------------------------------------------------------------------

TEST(Utf8, DecodesOneSequence) {
    struct Case {
        std::string name;
        std::string text;
        Surrogates surrogates;
        char32_t codePoint;
        std::size_t length;
        std::size_t badLength;
    };
    const Surrogates refuse = Surrogates::Refuse;
    const Surrogates decode = Surrogates::Decode;
    // length is 0 whenever the sequence is refused. badLength then counts the bytes the caller
    // should skip: 1 for an invalid lead or range, or the continuation bytes read before the
    // sequence broke.
    const Case cases[] = {
        {"ascii", "A", refuse, U'A', 1, 0},
        {"nul", std::string(1, '\0'), refuse, 0, 1, 0},
        {"two bytes", "\xC3\xA9", refuse, U'\u00E9', 2, 0},
        {"three bytes", "\xE8\xA7\xA3", refuse, U'\u89E3', 3, 0},
        {"four bytes", "\xF0\x9F\x98\x80", refuse, U'\U0001F600', 4, 0},
        {"highest", "\xF4\x8F\xBF\xBF", refuse, U'\U0010FFFF', 4, 0},
        {"overlong two", "\xC0\x80", refuse, 0, 0, 1},
        {"overlong three", "\xE0\x80\xAF", refuse, 0, 0, 1},
        {"overlong four", "\xF0\x8F\xBF\xBF", refuse, 0, 0, 1},
        {"past U+10FFFF", "\xF4\x90\x80\x80", refuse, 0, 0, 1},
        {"no lead F5", "\xF5\x80\x80\x80", refuse, 0, 0, 1},
        {"lone continuation", "\x80", refuse, 0, 0, 1},
        {"truncated at the end", "\xE8\xA7", refuse, 0, 0, 2},
        {"broken by ASCII",
         "\xF0\x9F\x98"
         "A",
         refuse, 0, 0, 3},
        {"surrogate refused", "\xED\xA0\x80", refuse, 0, 0, 1},
        {"surrogate decoded", "\xED\xA0\x80", decode, 0xD800, 3, 0},
        {"low surrogate decoded", "\xED\xBF\xBF", decode, 0xDFFF, 3, 0},
        {"last before surrogates", "\xED\x9F\xBF", refuse, U'\uD7FF', 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Utf8Sequence read = DecodeUtf8(c.text, 0, c.surrogates);
        EXPECT_EQ(read.codePoint, c.codePoint);
        EXPECT_EQ(read.length, c.length);
        EXPECT_EQ(read.badLength, c.badLength);
        // Each text holds one sequence, so it is well formed only when that sequence decodes over
        // the whole text. The decoded surrogate cases must still be rejected, since
        // IsWellFormedUtf8 refuses surrogates.
        EXPECT_EQ(IsWellFormedUtf8(c.text), c.length == c.text.size() && c.surrogates == refuse);
    }
}

TEST(Utf8, DecodesAtAPositionAndAppendsBack) {
    const std::string text = "a\xC3\xA9\xE8\xA7\xA3\xF0\x9F\x98\x80";
    std::string rebuilt;
    // Walks the mixed 1-, 2-, 3- and 4-byte text by each decoded length. The ASSERT stops a zero
    // length from looping forever.
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Sequence read = DecodeUtf8(text, pos);
        ASSERT_GT(read.length, 0u) << pos;
        AppendUtf8(rebuilt, read.codePoint);
        pos += read.length;
    }
    EXPECT_EQ(rebuilt, text);
    // Each pair is the last code point of one encoded length and the first of the next, which
    // checks both sides of every length boundary.
    for (const char32_t codePoint : {U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000'}) {
        std::string one;
        AppendUtf8(one, codePoint);
        EXPECT_TRUE(IsWellFormedUtf8(one)) << static_cast<std::uint32_t>(codePoint);
        EXPECT_EQ(DecodeUtf8(one, 0).codePoint, codePoint);
        EXPECT_EQ(DecodeUtf8(one, 0).length, one.size());
    }
    EXPECT_TRUE(IsWellFormedUtf8(""));
    EXPECT_FALSE(IsWellFormedUtf8("ok\xFF"));
}

// ---- Numbers -------------------------------------------------------------------------------------------

TEST(Number, TheWholeTextIsTheNumber) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> asInt64;
        std::optional<std::uint16_t> asUint16;
    };
    // Leading zeros are accepted and "-" only for signed types. "+", spaces, hex prefixes and
    // empty text are refused. One past INT64_MAX gives nullopt instead of wrapping around.
    const Case cases[] = {
        {"0", 0, 0},
        {"00042", 42, 42},
        {"65535", 65535, 65535},
        {"65536", 65536, std::nullopt}, // too large for 16 bits
        {"-1", -1, std::nullopt},       // a sign only for signed types
        {"+1", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"1x", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"9223372036854775807", INT64_MAX, std::nullopt},
        {"9223372036854775808", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.text + "]");
        EXPECT_EQ(ParseInteger<std::int64_t>(c.text), c.asInt64);
        EXPECT_EQ(ParseInteger<std::uint16_t>(c.text), c.asUint16);
    }
}

TEST(Number, ALeadingNumberAndItsLength) {
    std::size_t length = 0;
    // The length output counts the digits consumed, 4 for "8080", so the caller can continue at
    // "/path".
    EXPECT_EQ(ParseLeadingInteger<int>("8080/path", &length), 8080);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(ParseLeadingInteger<unsigned>("7"), 7u);
    EXPECT_EQ(ParseLeadingInteger<unsigned>("-7"), std::nullopt);
    EXPECT_EQ(ParseLeadingInteger<int>("x7"), std::nullopt);
    // A value too large for int gives nullopt instead of a truncated number.
    EXPECT_EQ(ParseLeadingInteger<int>("99999999999"), std::nullopt);
}

// ---- HTTP pieces
// -------------------------------------------------------------------------------------------

TEST(Http, TokensAreMethodsAndHeaderNames) {
    // Tokens allow the listed punctuation but no spaces, separators such as ":" "/" "(" and
    // quotes, control bytes, DEL or non-ASCII bytes.
    for (const std::string_view token : {"GET", "X-Custom_1", "!#$%&'*+-.^_`|~", "M-SEARCH"}) {
        EXPECT_TRUE(IsToken(token)) << token;
    }
    for (const std::string_view text :
         {"", "BAD VERB", "a:b", "a\r\n", "(x)", "a/b", "\"q\"", "\xC3\xA9", "x\x7F"}) {
        EXPECT_FALSE(IsToken(text)) << Shown(text);
    }
    // Every CR and LF is removed, not only CRLF pairs, so a header value cannot start a new header
    // line.
    EXPECT_EQ(WithoutLineBreaks("a\r\nInjected: 1\nb\r"), "aInjected: 1b");
    EXPECT_STREQ(kDefaultUserAgent, "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
}

TEST(Http, ProxyListChoosesPerSchemeAndRefusesMalformedEntries) {
    struct Case {
        std::string list;
        bool valid;
        std::string forHttp;
        std::string forHttps;
        bool namesOtherSchemes;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", true, "http://127.0.0.1:8080", "http://127.0.0.1:8080", false},
        {"proxy.test", true, "http://proxy.test", "http://proxy.test", false},
        {"http=127.0.0.1:8080", true, "http://127.0.0.1:8080", "", false},
        {"HTTPS=p.test:1 http=q.test:2", true, "http://q.test:2", "http://p.test:1", false},
        {"ftp=f.test:21;all.test:3", true, "http://all.test:3", "http://all.test:3", true},
        {"ftp=f.test:21", true, "", "", true},
        // An entry for one scheme wins over one for every scheme, in either order.
        {"all.test:3;http=q.test:2", true, "http://q.test:2", "http://all.test:3", false},
        {"http=q.test:2;all.test:3", true, "http://q.test:2", "http://all.test:3", false},
        {"a.test:1;b.test:2", true, "http://b.test:2", "http://b.test:2", false},
        {" ;\tsocks5h://s.test:1080 ;", true, "socks5h://s.test:1080", "socks5h://s.test:1080", false},
        {"https=https://[::1]:3128", true, "", "https://[::1]:3128", false},
        {"[::1]", true, "http://[::1]", "http://[::1]", false},
        {"\xE4\xBB\xA3\xE7\x90\x86.test:8", true, "http://\xE4\xBB\xA3\xE7\x90\x86.test:8",
         "http://\xE4\xBB\xA3\xE7\x90\x86.test:8", false},
        {"", false, "", "", false},
        {" ;\t", false, "", "", false},
        {"http=", false, "", "", false},
        {"p.test:0", false, "", "", false},
        {"p.test:65536", false, "", "", false},
        {"p.test:", false, "", "", false},
        {"p.test:008080", false, "", "", false}, // more than five digits
        {"p.test:80x", false, "", "", false},
        {"user@p.test:1", false, "", "", false},
        {"user:secret@p.test:1", false, "", "", false},
        {"p.test:1/path", false, "", "", false},
        {"http=a=b:1", false, "", "", false},
        {"p.te\rst:1", false, "", "", false},
        {"::1", false, "", "", false},
        {"[::1", false, "", "", false},
        {"1bad://p.test:1", false, "", "", false},
        {"://p.test:1", false, "", "", false},
        {"good.test:1;bad.test:99999", false, "", "", false}, // one bad entry spoils the list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + Shown(c.list) + "]");
        const std::optional<ProxyList> list = ParseProxyList(c.list);
        // ASSERT ends the whole test at the first case with the wrong validity, so the fields are
        // never compared on a list that should not exist.
        ASSERT_EQ(list.has_value(), c.valid);
        if (list) {
            EXPECT_EQ(list->forHttp, c.forHttp);
            EXPECT_EQ(list->forHttps, c.forHttps);
            EXPECT_EQ(list->namesOtherSchemes, c.namesOtherSchemes);
        }
    }
}

// ---- libcurl
// -------------------------------------------------------------------------------------------------

TEST(CurlHeaderList, OwnsItsLines) {
    CurlHeaderList list;
    ASSERT_TRUE(AppendHeaderLine(list, "Accept:"));
    // Appending goes to the tail, so the head pointer taken before the second line must still be
    // the list's head afterwards.
    curl_slist* const head = list.get();
    ASSERT_TRUE(AppendHeaderLine(list, "X-Two: 2"));
    EXPECT_EQ(list.get(), head);
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->data, "X-Two: 2");
    // Freed by the list's deleter; the sanitizer runs show any leak.
}

} // namespace
} // namespace base
