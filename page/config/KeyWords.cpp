#include "page/config/KeyWords.h"

#include "base/Ascii.h"
#include "page/NameWords.h"

#include <array>

namespace page::config {

namespace {

constexpr std::array<std::string_view, 14> kPreviewWords{
    "preview", "previews", "thumb",  "thumbs",     "thumbnail", "thumbnails", "teaser",
    "teasers", "hover",    "sprite", "storyboard", "gif",       "animated",   "snippet"};
constexpr std::array<std::string_view, 13> kAdvertWords{
    "ad",      "ads",      "advert", "adverts", "advertising", "advertisement", "preroll",
    "midroll", "postroll", "vast",   "vmap",    "sponsor",     "sponsored"};
constexpr std::array<std::string_view, 15> kRelatedWords{
    "related", "recommend", "recommended", "recommendation", "recommendations",
    "suggest", "suggested", "suggestion",  "suggestions",    "similar",
    "next",    "upnext",    "more",        "trending",       "popular"};
// Members whose addresses are never the video (unless they name a media file).
constexpr std::array<std::string_view, 26> kNotMediaWords{
    "poster",   "image",     "images",    "img",   "cover", "avatar", "logo",     "icon",      "link",
    "href",     "permalink", "canonical", "share", "page",  "author", "subtitle", "subtitles", "caption",
    "captions", "track",     "tracks",    "vtt",   "lyric", "lyrics", "api",      "callback"};
constexpr std::array<std::string_view, 3> kEmbedWords{"embed", "iframe", "embedurl"};
// Member names that make an address without a media extension a candidate on their own.
constexpr std::array<std::string_view, 22> kStrongMediaWords{
    "video", "media", "stream", "streams", "hls",      "dash",     "m3u8",     "mpd",
    "mp4",   "flv",   "webm",   "play",    "playback", "playurl",  "manifest", "progressive",
    "audio", "mp3",   "m4a",    "content", "download", "rendition"};
// Member names that are addresses in general; they count inside a media context only.
constexpr std::array<std::string_view, 8> kGenericAddressWords{"url",  "src",    "file",     "uri",
                                                               "path", "source", "location", "address"};
// Container names that make a media context.
constexpr std::array<std::string_view, 30> kMediaContextWords{
    "video",     "videos",     "media", "source", "sources", "stream",    "streams",    "playlist",
    "player",    "hls",        "dash",  "mp4",    "quality", "qualities", "format",     "formats",
    "rendition", "renditions", "level", "levels", "variant", "variants",  "definition", "definitions",
    "bitrates",  "clip",       "file",  "files",  "audio",   "encodings"};
// Array names whose items are qualities of one video rather than several videos.
constexpr std::array<std::string_view, 20> kQualityListWords{
    "sources",   "source",      "qualities",  "quality",  "streams",     "stream",   "formats",
    "format",    "renditions",  "levels",     "variants", "definitions", "bitrates", "files",
    "encodings", "resolutions", "transcodes", "urls",     "hls",         "mp4"};
// Member names whose values are names and texts ("fileName": "VID_0001.mp4"), never addresses.
constexpr std::array<std::string_view, 9> kNameWords{"name", "filename", "title", "label",      "caption",
                                                     "alt",  "text",     "desc",  "description"};

} // namespace

KeyFlags FlagsOfKey(std::string_view key) {
    KeyFlags flags;
    std::string joined;
    ForEachWord(key, [&](std::string_view word) {
        joined += word;
        flags.name = flags.name || OneOf(word, kNameWords);
        flags.preview = flags.preview || OneOf(word, kPreviewWords);
        flags.advert = flags.advert || OneOf(word, kAdvertWords);
        flags.related = flags.related || OneOf(word, kRelatedWords);
        flags.notMedia = flags.notMedia || OneOf(word, kNotMediaWords);
        flags.embed = flags.embed || OneOf(word, kEmbedWords);
        flags.strongMedia = flags.strongMedia || OneOf(word, kStrongMediaWords);
        flags.generic = flags.generic || OneOf(word, kGenericAddressWords);
        flags.mediaContext = flags.mediaContext || OneOf(word, kMediaContextWords);
        flags.qualityList = flags.qualityList || OneOf(word, kQualityListWords);
    });
    // The items of a schema.org ItemList are other videos.
    if (joined == "itemlistelement") {
        flags.related = true;
    }
    return flags;
}

std::string NormalisedKey(std::string_view key) {
    std::string out;
    for (const char c : key.substr(0, 64)) {
        if (base::IsAsciiAlnum(c)) {
            out += base::LowerAscii(c);
        }
    }
    return out;
}

} // namespace page::config
