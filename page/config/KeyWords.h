#pragma once
// What the name of a configuration member says about the value it holds: an address of the
// video, of a preview or an advert, of a page to embed, a name or text, a list of qualities...
// Names are split into words first ("videoPreviewUrl" is video, preview, url: NameWords.h).

#include <string>
#include <string_view>

namespace page::config {

struct KeyFlags {
    bool name = false;         // a name or text ("fileName", "title"), never an address
    bool preview = false;      // previews, thumbnails, teasers, hover clips
    bool advert = false;       // adverts
    bool related = false;      // related, recommended or next items
    bool notMedia = false;     // posters, images, links, subtitles, ...: not the video
    bool embed = false;        // a page to embed
    bool strongMedia = false;  // a media address on its own ("video", "hls", "playUrl")
    bool generic = false;      // an address in general ("url", "src"): media only in a media context
    bool mediaContext = false; // a container of media ("sources", "player", "qualities")
    bool qualityList = false;  // an array of qualities of one video rather than of several videos
};

// The flags of a member name.
KeyFlags FlagsOfKey(std::string_view key);

// A member name lower-cased with everything but letters and digits taken out ("Mime-Type" ->
// "mimetype"), from its first 64 bytes.
std::string NormalisedKey(std::string_view key);

} // namespace page::config
