// Flashvars: a player's configuration as a query string.

#include "page/config/Flashvars.h"
#include "page/config/Limits.h"

#include <gtest/gtest.h>
#include <string>

namespace page::config {
namespace {

// These tests cover the flashvars helpers. LooksLikeQueryString decides whether text is taken as
// key=value pairs, rejecting a missing key, spaces in a key, markup, text without pairs and an
// oversized value. FormDecode undoes form escaping, turning '+' into a space and %XX into its
// byte. ReadFlashvars reads all the pairs as one configuration, giving a single entry in
// ConfigFindings, and reads no further than kMaxScalars pairs.
TEST(Flashvars, QueryStrings) {
    EXPECT_TRUE(LooksLikeQueryString("file=%2Fv.flv&autostart=false"));
    EXPECT_TRUE(LooksLikeQueryString("config.file=x"));
    EXPECT_FALSE(LooksLikeQueryString("=x"));
    EXPECT_FALSE(LooksLikeQueryString("a b=c"));
    EXPECT_FALSE(LooksLikeQueryString("<a href=x>"));
    EXPECT_FALSE(LooksLikeQueryString("no pairs"));
    EXPECT_FALSE(LooksLikeQueryString("a=" + std::string(64 * 1024, 'x')));
    EXPECT_EQ(FormDecode("a+b%2Bc%20d"), "a b+c d");
}

TEST(Flashvars, ReadsPairsAsOneConfiguration) {
    ConfigFindings findings;
    // Empty pairs, "=x" and the valueless "autostart" are all tolerated: file gives the address,
    // label's 720p becomes the entry's height, and image does not produce a second entry.
    EXPECT_TRUE(ReadFlashvars("file=%2Fv%2Fd.flv&label=720p&&=x&image=%2Fp.jpg&autostart", findings));
    ASSERT_EQ(findings.entries.size(), 1u);
    EXPECT_EQ(findings.entries[0].address, "/v/d.flv");
    EXPECT_EQ(findings.entries[0].key, "file");
    EXPECT_EQ(findings.entries[0].hints.height, 720);
    // Text that is no query string makes ReadFlashvars return false.
    EXPECT_FALSE(ReadFlashvars("just words", findings));
}

TEST(Flashvars, PairsPastTheCapAreLeft) {
    std::string text;
    for (std::size_t i = 0; i < kMaxScalars; ++i) {
        text += "k" + std::to_string(i) + "=1&";
    }
    text += "file=%2Flate.mp4";
    ConfigFindings findings;
    EXPECT_TRUE(ReadFlashvars(text, findings));
    // file comes after kMaxScalars pairs, so it is never read, even though the call still returns
    // true.
    EXPECT_TRUE(findings.entries.empty());
}

} // namespace
} // namespace page::config
