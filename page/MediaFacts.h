#pragma once
// What a media address says of itself: its duration, picture and bitrate, as read from the
// media's own bytes (service/MediaHeader.h, with libavformat) or stated by a streaming manifest
// (an HLS playlist's variants and segments, an MPD's duration and representations). Pure
// functions over text: no I/O.

#include <cstdint>
#include <string>
#include <string_view>

namespace page {

struct MediaFacts {
    bool read = false;  // something was read from the media (the rest may still be 0)
    double seconds = 0; // duration; 0 when not known (a live stream, a truncated read)
    int width = 0;      // of the best picture; 0 when none or not known
    int height = 0;
    std::int64_t bitrate = 0; // bit/s of the best variant or of the whole file; 0 when not known
    bool video = false;       // carries pictures
    bool audio = false;       // carries sound
};

// An HLS playlist as far as ranking goes: a master's best variant (by picture height, then
// bandwidth) and its address as written, or a media playlist's summed segment durations.
struct HlsFacts {
    bool master = false;
    MediaFacts facts;        // master: the best variant's picture and bandwidth
    std::string bestVariant; // master: that variant's playlist address, as written (relative or not)
    bool ended = false;      // media playlist: #EXT-X-ENDLIST (the sum is the whole duration)
};
HlsFacts ReadHlsPlaylist(std::string_view text);

// An MPD's mediaPresentationDuration and the best of its Representations (by height, then
// bandwidth). Representations of sound only count for `audio`.
MediaFacts ReadMpdFacts(std::string_view text);

// "PT1H2M3.5S" (an xs:duration of an MPD) in seconds; 0 when it is not one.
double IsoDurationSeconds(std::string_view text);

} // namespace page
