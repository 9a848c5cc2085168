// What a configuration member's name says about the value it holds.

#include "page/config/KeyWords.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace page::config {
namespace {

// The flags a key has, written as letters: n name, p preview, a advert, r related, x not media,
// e embed, s strong media, g generic address, c media context, q quality list.
std::string Letters(const KeyFlags& f) {
    std::string out;
    for (const auto& [set, letter] : {std::pair{f.name, 'n'},
                                      {f.preview, 'p'},
                                      {f.advert, 'a'},
                                      {f.related, 'r'},
                                      {f.notMedia, 'x'},
                                      {f.embed, 'e'},
                                      {f.strongMedia, 's'},
                                      {f.generic, 'g'},
                                      {f.mediaContext, 'c'},
                                      {f.qualityList, 'q'}}) {
        if (set) {
            out += letter;
        }
    }
    return out;
}

TEST(KeyWords, FlagsOfKeys) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"videoPreviewUrl", "psgc"}, // preview, video, url
        {"fileName", "ngc"},         // a name; "file" is also a generic address and a media context
        {"poster", "x"},
        {"adTagUrl", "ag"},
        {"hls_src", "sgcq"},
        {"sources", "cq"},
        {"embedUrl", "eg"},
        {"itemListElement", "r"}, // the items of a schema.org ItemList are other videos
        {"upNextVideos", "rc"},
        {"thumbnailUrl", "pg"},
        {"HLS", "scq"},
        {"", ""},
    };
    for (const auto& [key, letters] : cases) {
        EXPECT_EQ(Letters(FlagsOfKey(key)), letters) << key;
    }
}

TEST(KeyWords, NormalisedKey) {
    EXPECT_EQ(NormalisedKey("Mime-Type"), "mimetype");
    EXPECT_EQ(NormalisedKey("file_size_bytes"), "filesizebytes");
    EXPECT_EQ(NormalisedKey(std::string(100, 'A')), std::string(64, 'a'));
}

} // namespace
} // namespace page::config
