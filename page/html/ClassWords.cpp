/*
 * Reads media markers from element names. MarkersOf splits a class-and-id text into words and
 * turns each of its four flags on when any word is found in that flag's list, so one text can set
 * several. AttributeNameMarksPreview does the same for a single attribute name with a shorter
 * preview list, except that names starting with "on" are judged only as mouse handlers.
 */
#include "page/html/ClassWords.h"

#include "page/NameWords.h"

#include <array>

namespace page::html {

namespace {

// Each list is checked against every word ForEachWord yields.
constexpr std::array<std::string_view, 11> kPreviewClassWords{"preview",   "previews",   "thumb",  "thumbs",
                                                              "thumbnail", "thumbnails", "teaser", "teasers",
                                                              "hover",     "snippet",    "sprite"};
constexpr std::array<std::string_view, 7> kDecorativeClassWords{"bg",  "background", "backdrop",  "ambient",
                                                                "gif", "gifv",       "decoration"};
constexpr std::array<std::string_view, 15> kRelatedClassWords{
    "related", "recommend", "recommended", "recommendation", "recommendations",
    "suggest", "suggested", "suggestions", "similar",        "sidebar",
    "upnext",  "rec",       "tuijian",     "xiangguan",      "more"};
constexpr std::array<std::string_view, 9> kAdvertClassWords{
    "ad", "ads", "advert", "adverts", "advertising", "advertisement", "sponsor", "sponsored", "guanggao"};

} // namespace

ClassMarkers MarkersOf(std::string_view text) {
    ClassMarkers markers;
    // Flags only turn on: a later word never clears one already set.
    ForEachWord(text, [&](std::string_view word) {
        markers.preview = markers.preview || OneOf(word, kPreviewClassWords);
        markers.decorative = markers.decorative || OneOf(word, kDecorativeClassWords);
        markers.related = markers.related || OneOf(word, kRelatedClassWords);
        markers.advert = markers.advert || OneOf(word, kAdvertClassWords);
    });
    return markers;
}

bool AttributeNameMarksPreview(std::string_view name) {
    // Every name starting with "on" returns here, so only the four mouse handlers count and word
    // matching is never tried for them.
    if (name.starts_with("on")) {
        return name == "onmouseover" || name == "onmouseenter" || name == "onmouseleave" ||
               name == "onmouseout";
    }
    bool preview = false;
    // Plurals, "snippet" and "sprite" do not count here, unlike in kPreviewClassWords.
    ForEachWord(name, [&](std::string_view word) {
        preview = preview || word == "preview" || word == "hover" || word == "thumb" || word == "teaser" ||
                  word == "thumbnail";
    });
    return preview;
}

} // namespace page::html
