// RFC 3986 reference resolution and the address helpers.

#include "page/MediaExtract.h"
#include "page/Uri.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace page {
namespace {

// A base, a reference, and the address resolving one against the other must give.
struct ResolveCase {
    const char* base;
    const char* reference;
    const char* expected;
};

// The normal and abnormal examples of RFC 3986 section 5.4, then a few of our own.
const std::vector<ResolveCase> kResolveCases = {
    {"http://a/b/c/d;p?q", "g:h", "g:h"},
    {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
    {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
    {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
    {"http://a/b/c/d;p?q", "/g", "http://a/g"},
    {"http://a/b/c/d;p?q", "//g", "http://g"},
    {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
    {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
    {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
    {"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g#s"},
    {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
    {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
    {"http://a/b/c/d;p?q", "g;x", "http://a/b/c/g;x"},
    {"http://a/b/c/d;p?q", "g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
    {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
    {"http://a/b/c/d;p?q", "./", "http://a/b/c/"},
    {"http://a/b/c/d;p?q", "..", "http://a/b/"},
    {"http://a/b/c/d;p?q", "../", "http://a/b/"},
    {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
    {"http://a/b/c/d;p?q", "../..", "http://a/"},
    {"http://a/b/c/d;p?q", "../../", "http://a/"},
    {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
    {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
    {"http://a/b/c/d;p?q", ".g", "http://a/b/c/.g"},
    {"http://a/b/c/d;p?q", "g..", "http://a/b/c/g.."},
    {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
    {"http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
    {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
    {"http://a/b/c/d;p?q", "g/./h", "http://a/b/c/g/h"},
    {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
    {"http://a/b/c/d;p?q", "g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
    {"http://a/b/c/d;p?q", "g?y/./x", "http://a/b/c/g?y/./x"},
    {"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
    {"http://a/b/c/d;p?q", "g#s/./x", "http://a/b/c/g#s/./x"},
    {"http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g#s/../x"},
    {"http://a/b/c/d;p?q", "http:g", "http:g"},
};

// Our own: bases without a path, empty queries kept, the base's fragment dropped.
const std::vector<ResolveCase> kOwnResolveCases = {
    {"http://a", "g", "http://a/g"},
    {"http://a", "?q", "http://a?q"},
    {"https://a/b?x#frag", "", "https://a/b?x"},
    {"https://a/b?x", "?", "https://a/b?"},
    {"https://user@a:8080/b/c", "//cdn.example:81/v.mp4", "https://cdn.example:81/v.mp4"},
    {"https://a/b/c", "HTTPS://Other/x/../y", "HTTPS://Other/y"},
};

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

// Both inputs are streamed, so a failure shows the pair as well as the two results.
TEST_P(ResolveTest, Resolves) {
    const auto& c = GetParam();
    EXPECT_EQ(ResolveUri(c.base, c.reference), c.expected) << c.base << " + " << c.reference;
}

// The reference spelled out as a test name, a word per run of letters and digits and per
// delimiter: "../g" is "Dot_Dot_Slash_g", "g;x=1" is "g_Semicolon_x_Equals_1", "" is "Empty".
std::string ReferenceName(const ::testing::TestParamInfo<ResolveCase>& info) {
    // Delimiters that have a word. Any other character that is not a letter or digit fails the
    // instantiation, because gtest names allow only letters, digits and underscores.
    static constexpr std::pair<char, const char*> kWords[] = {
        {'.', "Dot"},   {'/', "Slash"}, {':', "Colon"}, {';', "Semicolon"},
        {'?', "Query"}, {'#', "Hash"},  {'=', "Equals"}};
    std::string name;
    // Tracks whether the previous character was a letter or digit, so runs stay one word: "g;x=1"
    // gives g, Semicolon, x, Equals, 1.
    bool inWord = false;
    for (const char c : std::string_view(info.param.reference)) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum && inWord) {
            name += c;
            continue;
        }
        const auto* word =
            std::find_if(std::begin(kWords), std::end(kWords), [c](const auto& w) { return w.first == c; });
        // The unnamed character is skipped after the failure, so a name is still returned.
        if (!alnum && word == std::end(kWords)) {
            ADD_FAILURE() << "no name for '" << c << "' in " << info.param.reference;
            continue;
        }
        // An underscore goes between words but not before the first.
        name += name.empty() ? "" : "_";
        name += alnum ? std::string(1, c) : std::string(word->second);
        inWord = alnum;
    }
    // gtest rejects empty test names, so the empty reference is named "Empty".
    return name.empty() ? "Empty" : name;
}

// The two suites have different prefixes, so a reference in both lists, like "g" or "", gives no
// name clash.
INSTANTIATE_TEST_SUITE_P(Rfc3986, ResolveTest, ::testing::ValuesIn(kResolveCases), ReferenceName);
INSTANTIATE_TEST_SUITE_P(Own, ResolveTest, ::testing::ValuesIn(kOwnResolveCases), ReferenceName);

TEST(UriTest, SplitKeepsAbsentApartFromEmpty) {
    const UriReference full = SplitUri("http://h:1/p?#");
    EXPECT_EQ(full.scheme, "http");
    EXPECT_EQ(full.authority, "h:1");
    EXPECT_EQ(full.path, "/p");
    EXPECT_EQ(full.query, "");
    EXPECT_EQ(full.fragment, "");
    const UriReference bare = SplitUri("p");
    EXPECT_FALSE(bare.scheme || bare.authority || bare.query || bare.fragment);
    EXPECT_EQ(JoinUri(full), "http://h:1/p?#");
}

struct WebAddressCase {
    const char* address;
    bool web;
    const char* host;
};

// Only http and https, in any case, with a non-empty host count as web addresses. The host drops
// user info and port, and IPv6 brackets are removed. A scheme-relative address has a host but is
// not web. A scheme must start with a letter, so "1http" has none.
const std::vector<WebAddressCase> kWebAddressCases = {
    {"http://example.com/", true, "example.com"},
    {"HTTPS://user:pw@Example.com:8443/x", true, "Example.com"},
    {"http://[::1]:80/", true, "::1"},
    {"http://127.0.0.1:8080", true, "127.0.0.1"},
    {"http:///path", false, ""},
    {"http:path", false, ""},
    {"//example.com/x", false, "example.com"},
    {"ftp://example.com/", false, "example.com"},
    {"javascript:alert(1)", false, ""},
    {"1http://example.com", false, ""},
};

TEST(UriTest, WebAddressesAndHosts) {
    for (const auto& c : kWebAddressCases) {
        EXPECT_EQ(IsWebAddress(c.address), c.web) << c.address;
        EXPECT_EQ(UriHost(SplitUri(c.address)), c.host) << c.address;
    }
}

// CleanAddressText trims the ends and removes inner tabs and line breaks. EncodeUnsafeBytes
// percent-encodes space, DEL, the quote, <>\^`{|} and each byte of é. It leaves the existing "%41"
// and the ? & = # delimiters as they are.
TEST(UriTest, CleansAndEncodesAddresses) {
    EXPECT_EQ(CleanAddressText(" \t\nhttp://h/a\nb\tc \r\n"), "http://h/abc");
    EXPECT_EQ(EncodeUnsafeBytes("http://h/a b\x7F\"<>\\^`{|}\xC3\xA9%41?q=1&r=2#f"),
              "http://h/a%20b%7F%22%3C%3E%5C%5E%60%7B%7C%7D%C3%A9%41?q=1&r=2#f");
}

} // namespace
} // namespace page
