#pragma once
// What class names, ids and attribute names say about the media inside an element: a preview,
// a decorative loop, a related-videos area, an advert. Names are split into words first
// (NameWords.h): "video-thumb", "relatedVideos".

#include <string_view>

namespace page::html {

struct ClassMarkers {
    bool preview = false;
    bool decorative = false;
    bool related = false;
    bool advert = false;
};

// The markers of an element's class and id, joined by a blank.
ClassMarkers MarkersOf(std::string_view text);

// True for an attribute that belongs to a preview: a hover handler (onmouseover, ...), or a
// name with preview, hover, thumb, teaser or thumbnail in it (data-preview-src).
bool AttributeNameMarksPreview(std::string_view name);

} // namespace page::html
