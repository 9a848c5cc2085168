// Decoding pages as served (BOM, HTTP charset, <meta> prescan, defaults, malformed bytes) and
// making addresses the way a browser requests them (IDNA host, UTF-8 path, query in the page's
// encoding).

#include "base/Utf8.h"
#include "page/Charset.h"
#include "page/Uri.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace page {
namespace {

// "视频" (video) in GBK, "動画" in Shift_JIS, "影片" in Big5, "동영상" in EUC-KR.
const std::string kGbkVideo = "\xCA\xD3\xC6\xB5";
// Kept as raw bytes, so the cases feed legacy-encoded input directly.
const std::string kSjisDouga = "\x93\xAE\x89\xE6";
const std::string kBig5Film = "\xBC\x76\xA4\xF9";
const std::string kEucKrVideo = "\xB5\xBF\xBF\xB5\xBB\xF3";

// One page to decode: the body bytes as served and the Content-Type value (empty when absent),
// with the expected canonical encoding name and the rule that chose it.
struct DecodeCase {
    const char* name;
    std::string body;
    const char* contentType;
    const char* encoding;
    EncodingSource source;
    std::string text; // expected UTF-8, or "" to skip the check
};

std::vector<DecodeCase> DecodeCases() {
    // padding puts the late meta tag over 2000 bytes into the body. That case still expects the
    // tag to be found, because the Big5 bytes make the body invalid UTF-8.
    const std::string padding = "<script>" + std::string(2000, 'x') + "</script>";
    // A BOM beats the header, and GB2312 and ISO-8859-1 labels map to wider encodings. An unknown
    // HTTP label falls through to the meta prescan, and a meta utf-16 label means utf-8.
    // Undeclared valid UTF-8 is read as UTF-8, and other undeclared bodies default to gbk. The
    // replacement encoding turns the whole body into one U+FFFD.
    return {
        {"Utf8BomWinsOverHeader", "\xEF\xBB\xBFhi \xC3\xA9", "text/html; charset=gbk", "utf-8",
         EncodingSource::ByteOrderMark, "hi \xC3\xA9"},
        {"Utf16LeBom", std::string("\xFF\xFEh\0i\0", 6), "text/html", "utf-16le",
         EncodingSource::ByteOrderMark, "hi"},
        {"Utf16BeBomSurrogatePair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "", "utf-16be",
         EncodingSource::ByteOrderMark, "\xF0\x9F\x98\x80"},
        {"HttpCharsetGb2312IsGbk", "<p>" + kGbkVideo, "text/html; charset=GB2312", "gbk",
         EncodingSource::HttpHeader, "<p>\xE8\xA7\x86\xE9\xA2\x91"},
        {"HttpCharsetQuotedShiftJis", kSjisDouga, "text/html;charset=\"Shift_JIS\"", "shift_jis",
         EncodingSource::HttpHeader, "\xE5\x8B\x95\xE7\x94\xBB"},
        {"UnknownHttpLabelFallsBackToMeta", "<meta charset=\"big5\">" + kBig5Film,
         "text/html; charset=x-unheard-of", "big5", EncodingSource::MetaPrescan,
         "<meta charset=\"big5\">\xE5\xBD\xB1\xE7\x89\x87"},
        {"MetaHttpEquivContentType",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">" + kEucKrVideo, "",
         "euc-kr", EncodingSource::MetaPrescan, ""},
        {"MetaInsideCommentIgnored", "<!-- <meta charset=\"gbk\"> --><meta charset='utf-8'>\xC3\xA9", "",
         "utf-8", EncodingSource::MetaPrescan, ""},
        {"ContentWithoutHttpEquivIgnored", "<meta content=\"text/html; charset=gbk\">\xC3\xA9", "", "utf-8",
         EncodingSource::ValidUtf8, ""},
        {"MetaUtf16MeansUtf8", "<meta charset=\"utf-16\">\xC3\xA9", "", "utf-8", EncodingSource::MetaPrescan,
         "<meta charset=\"utf-16\">\xC3\xA9"},
        {"Latin1LabelIsWindows1252", "\x80", "text/html; charset=ISO-8859-1", "windows-1252",
         EncodingSource::HttpHeader, "\xE2\x82\xAC"},
        {"Windows1251", "\xC2\xE8\xE4\xE5\xEE", "text/html; charset=windows-1251", "windows-1251",
         EncodingSource::HttpHeader, "\xD0\x92\xD0\xB8\xD0\xB4\xD0\xB5\xD0\xBE"},
        {"UndeclaredValidUtf8", "<p>\xE8\xA7\x86\xE9\xA2\x91</p>", "text/html", "utf-8",
         EncodingSource::ValidUtf8, "<p>\xE8\xA7\x86\xE9\xA2\x91</p>"},
        {"UndeclaredNotUtf8IsGbk", "<p>" + kGbkVideo + "</p>", "text/html", "gbk", EncodingSource::Default,
         "<p>\xE8\xA7\x86\xE9\xA2\x91</p>"},
        {"LateMetaFoundWhenNotUtf8", "<html><head>" + padding + "<meta charset=\"big5\">" + kBig5Film, "",
         "big5", EncodingSource::MetaPrescan, ""},
        {"MalformedGbkBecomesReplacement",
         "a\xFF"
         "b\x81",
         "text/html; charset=gbk", "gbk", EncodingSource::HttpHeader,
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"MalformedUtf8BecomesReplacement", "a\xC3(b\xED\xA0\x80", "text/html; charset=utf-8", "utf-8",
         EncodingSource::HttpHeader, "a\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"ReplacementLabel", "abc", "text/html; charset=iso-2022-kr", "replacement",
         EncodingSource::HttpHeader, "\xEF\xBF\xBD"},
    };
}

// gtest finds this overload by argument lookup, so failures print the case name instead of a byte
// dump of the struct.
void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, PicksTheEncodingAndDecodes) {
    const DecodeCase& c = GetParam();
    const DecodedPage page = DecodePage(c.body, c.contentType);
    EXPECT_EQ(page.encoding, c.encoding);
    EXPECT_EQ(page.source, c.source);
    // An empty expected text skips only the text check. Every decode must still give well-formed
    // UTF-8.
    if (!c.text.empty()) {
        EXPECT_EQ(page.text, c.text);
    }
    EXPECT_TRUE(base::IsWellFormedUtf8(page.text));
}

// Each instantiation is named after its case, so names must stay unique and contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pages, DecodeTest, ::testing::ValuesIn(DecodeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Labels are trimmed and matched without regard to case, and aliases map to canonical names. An
// unknown label gives empty text.
TEST(Charset, MapsWhatwgLabels) {
    EXPECT_EQ(EncodingForLabel(" GBK "), "gbk");
    EXPECT_EQ(EncodingForLabel("x-sjis"), "shift_jis");
    EXPECT_EQ(EncodingForLabel("ks_c_5601-1987"), "euc-kr");
    EXPECT_EQ(EncodingForLabel("latin1"), "windows-1252");
    EXPECT_EQ(EncodingForLabel("GB18030"), "gb18030");
    EXPECT_EQ(EncodingForLabel("no-such-charset"), "");
}

TEST(Charset, EncodesQueriesLikeABrowser) {
    EXPECT_EQ(EncodeFromUtf8("\xE8\xA7\x86\xE9\xA2\x91", "gbk"), kGbkVideo);
    // A character GBK lacks becomes a numeric character reference, as in a browser's form.
    EXPECT_EQ(EncodeFromUtf8("a\xF0\x9F\x98\x80", "gbk"), "a&#128512;");
    EXPECT_EQ(EncodeFromUtf8("\xE5\x8B\x95", "shift_jis"), "\x93\xAE");
    EXPECT_EQ(EncodeFromUtf8("\xC3\xA9", "utf-16le"), "\xC3\xA9"); // the query goes as UTF-8
    EXPECT_EQ(EncodeFromUtf8("\xC3\xA9", "utf-8"), "\xC3\xA9");
}

// An address as written, the page encoding, and the expected request address, or empty text when
// the address must be refused.
struct AddressCase {
    const char* name;
    const char* address;
    const char* encoding;
    const char* expected;
};

// The path and fragment are percent-encoded from UTF-8, while the query uses the page encoding.
// Quotes in the query are escaped, and existing escapes stay as they are. Hosts become lower case
// and punycode, and IPv6 literals pass unchanged. Markup in the host, an invalid international
// name, a port that is not a number or a bad IP literal each give empty text.
const std::vector<AddressCase> kAddressCases = {
    {"PathUtf8QueryGbkFragmentUtf8",
     "http://127.0.0.1:8080/media/\xE8\xA7\x86\xE9\xA2\x91 1.mp4?t=\xE8\xA7\x86\xE9\xA2\x91#\xE8\xA7\x86",
     "gbk", "http://127.0.0.1:8080/media/%E8%A7%86%E9%A2%91%201.mp4?t=%CA%D3%C6%B5#%E8%A7%86"},
    {"QueryUtf8OnUtf8Page", "http://h.example/a?q=\xC3\xA9&r='x'", "utf-8",
     "http://h.example/a?q=%C3%A9&r=%27x%27"},
    {"ExistingEscapesKept", "http://h.example/a%20b?c=%2F", "utf-8", "http://h.example/a%20b?c=%2F"},
    {"IdnHostToPunycode",
     "http://b\xC3\xBC"
     "cher.example/x",
     "utf-8", "http://xn--bcher-kva.example/x"},
    {"ChineseHostWithPortAndUser", "https://user@\xE4\xBE\x8B\xE5\xAD\x90.\xE6\xB5\x8B\xE8\xAF\x95:8443/p",
     "utf-8", "https://user@xn--fsqu00a.xn--0zwm56d:8443/p"},
    {"SchemeAndHostLowerCased", "HTTP://WWW.Example.COM/Path", "utf-8", "http://www.example.com/Path"},
    {"Ipv6LiteralUntouched", "http://[::1]:8080/v.mp4", "utf-8", "http://[::1]:8080/v.mp4"},
    {"InvalidInternationalHostRefused",
     "http://\xCC\x81"
     "a.example/",
     "utf-8", ""},
    {"MarkupInHostRefused", "http://a>b.example/v.mp4", "utf-8", ""},
    {"PortThatIsNoNumberRefused", "http://a.example:8x\xE4\xB8\xAD/v.mp4", "utf-8", ""},
    {"BadIpLiteralRefused", "http://[::1\"]/v.mp4", "utf-8", ""},
};

void PrintTo(const AddressCase& c, std::ostream* out) {
    *out << c.name;
}

class BrowserAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(BrowserAddressTest, MakesTheRequestAddress) {
    const AddressCase& c = GetParam();
    // One equality covers both success and refusal, because a refusal is the empty string.
    EXPECT_EQ(BrowserAddress(c.address, c.encoding), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Addresses, BrowserAddressTest, ::testing::ValuesIn(kAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace page
