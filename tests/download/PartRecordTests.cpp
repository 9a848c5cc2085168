// What FileDownload trusts when it resumes a ".part": the Content-Range of a 206 and the record
// kept beside the ".part". Both come from outside (a server, a file anyone may have edited).

#include "download/PartRecord.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace download {
namespace {

TEST(PartRecord, ContentRangeIsReadOnlyWhenItFits) {
    struct Case {
        const char* value;
        bool valid;
        std::int64_t first;
        std::int64_t total;
    };
    const Case cases[] = {
        {"bytes 100-199/200", true, 100, 200},
        {"  BYTES 0-0/1 ", true, 0, 1},
        {"bytes 0-9223372036854775806/9223372036854775807", true, 0, INT64_MAX},
        {"bytes 0-1/9223372036854775808", false, 0, -1},  // past 63 bits
        {"bytes 0-18446744073709551617/3", false, 0, -1}, // wraps 64 bits
        {"bytes 100-199/*", false, 100, -1},              // total unknown
        {"bytes 200-100/300", false, 200, -1},            // backwards
        {"bytes 100-200/200", false, 100, 200},           // past the end
        {"bytes 100-199/200x", false, 100, 200},          // trailing bytes
        {"bytes -1-5/10", false, -1, -1},
        {"bytes 1-5", false, 1, -1},
        {"items 1-5/10", false, -1, -1},
        {"", false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const ContentRange range = ParseContentRange(c.value);
        EXPECT_EQ(range.valid, c.valid);
        EXPECT_EQ(range.first, c.first);
        EXPECT_EQ(range.total, c.total);
    }
}

TEST(PartRecord, ARecordReadsBackAndAnEditedOneIsRefused) {
    const PartRecord written{AddressDigest("http://h/clip.mp4?token=secret"), "\"etag-1\"", 12345};
    EXPECT_EQ(written.address.find("secret"), std::string::npos);
    EXPECT_EQ(written.address, AddressDigest("http://h/clip.mp4?token=secret"));
    EXPECT_NE(written.address, AddressDigest("http://h/clip.mp4?token=other"));

    PartRecord read;
    ASSERT_TRUE(PartRecord::Parse(written.Text(), read));
    EXPECT_EQ(read.address, written.address);
    EXPECT_EQ(read.validator, written.validator);
    EXPECT_EQ(read.length, written.length);

    const std::string text = written.Text();
    const std::string edited[] = {
        "",
        text.substr(0, text.size() - 1),                                        // no last line end
        text + "extra\n",                                                       // a line too many
        "video-resolver part 2" + text.substr(text.find('\n')),                 // another heading
        PartRecord{written.address, "", 12345}.Text(),                          // no validator
        PartRecord{written.address, "\"e\"", 0}.Text(),                         // no length
        PartRecord{"", "\"e\"", 5}.Text(),                                      // no address
        text.substr(0, text.rfind("length")) + "length 12a\n",                  // not a number
        text.substr(0, text.rfind("length")) + "length 99999999999999999999\n", // too large
    };
    for (const std::string& bad : edited) {
        SCOPED_TRACE(bad);
        PartRecord refused;
        EXPECT_FALSE(PartRecord::Parse(bad, refused));
    }
}

TEST(PartRecord, OnlyStrongTagsAndDatesAreValidators) {
    EXPECT_EQ(ValidatorOf("\"abc\"", "Tue, 01 Jan 2030 00:00:00 GMT"), "\"abc\"");
    EXPECT_EQ(ValidatorOf("W/\"abc\"", "Tue, 01 Jan 2030 00:00:00 GMT"), "Tue, 01 Jan 2030 00:00:00 GMT");
    EXPECT_EQ(ValidatorOf("\"", ""), "");
    EXPECT_EQ(ValidatorOf("", ""), "");
}

} // namespace
} // namespace download
