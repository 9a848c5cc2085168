// What the fetcher calls a media response: by its content type, else by the media file name of
// its address.

#include "service/PageFetch.h"

#include <gtest/gtest.h>
#include <tuple>
#include <utility>
#include <vector>

namespace vrs {
namespace {

TEST(PageFetch, MediaExtensions) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"http://h/a.mp4", true},
        {"/a.M3U8?x=1", true},
        {"a.mpd#t=1", true},
        {"a.webm", true},
        {"a.mkv", true},
        {"a.flv", true},
        {"a.mp3", true},
        {"a.m4a", true},
        {"a.ogg", true},
        {"a.aac", true},
        {"a.m4v", true},
        {"a.MOV", true},
        {"a.ts", true},
        {"a.3gp", true},
        {"a.ogv", true},
        {"http://h/a.mp4/", false},
        {"http://h.mp4/", false},
        {"http://h/a.html?f=a.mp4", false},
        {"a.mp4x", false},
        {"mp4", false},
        {"a.", false},
    };
    for (const auto& [address, media] : cases) {
        // An address served without a telling type is media by its extension alone.
        EXPECT_EQ(IsMediaResponse("application/octet-stream", address), media) << address;
    }
}

TEST(PageFetch, MediaResponses) {
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"video/mp4", "http://h/x", true},
        {"Audio/MPEG; charset=x", "http://h/x", true},
        {"application/vnd.apple.mpegurl", "http://h/x", true},
        {"application/x-mpegURL", "http://h/x", true},
        {"application/dash+xml", "http://h/x", true},
        {"application/octet-stream", "http://h/x.mkv?a=b", true},
        {"", "http://h/x.m3u8", true},
        {"text/html; charset=utf-8", "http://h/x.mp4", false},
        {"text/html", "http://h/x", false},
        {"application/json", "http://h/x", false},
    };
    for (const auto& [type, address, media] : cases) {
        EXPECT_EQ(IsMediaResponse(type, address), media) << type << " " << address;
    }
}

} // namespace
} // namespace vrs
