#pragma once
// The walk over a parsed page that collects what ExaminePage ranks: every media address with
// the evidence of where and how it was found, and the pages one step away. It visits each
// element once, in document order, keeping what the elements above it pass down (a related or
// advert area, a preview or decorative marker nearby); what it meets is read by element kind:
//   PageWalk.cpp        the walk itself, the context of each element, what it collects, <base>;
//   HeadElements.cpp    <meta> (og:video and og:audio groups, twitter:player, refresh,
//                       microdata), <link>;
//   MediaElements.cpp   <video>/<audio> with their <source>s, <iframe>/<frame>, <embed>,
//                       <object>, <param>;
//   LinksAndScripts.cpp <a>, <script> (configurations, JSON-LD), every other attribute;
//   MediaLists.cpp      afterwards, the media items repeated as a list.

#include "page/MediaExtract.h"

#include <array>
#include <cstddef>
#include <gumbo.h>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace page::html {

// An address as written on the page, before it is resolved.
struct RawCandidate {
    std::string text; // as written on the page
    MediaEvidence evidence;
    int item = -1; // the media item it belongs to (for lists), or -1
};

struct RawHop {
    std::string text;
    HopKind kind;
    int preference = 0; // higher first, within a kind
    std::size_t order = 0;
};

// Ancestors looked at for repeated media items.
inline constexpr std::size_t kListLevels = 5;
// A preview marker counts on its element and this many levels below; a background/GIF class
// this many.
inline constexpr int kPreviewReach = 3;
inline constexpr int kDecorativeReach = 2;

// One element on the path from the root, with what it passes to its descendants.
struct Context {
    const GumboNode* node = nullptr;
    bool related = false;
    bool advert = false;
    int previewDistance = 1000;    // levels up to the nearest preview marker (0: this element)
    int decorativeDistance = 1000; // ... background/GIF class
};

// An element that holds or is media (a <video>, a link to a media file), for list detection.
struct Item {
    const GumboNode* node = nullptr;
    std::array<const GumboNode*, kListLevels> ancestors{}; // [0] is the parent
};

// og:video and og:audio come in groups: a url, then its type and size.
struct OgGroup {
    bool audio = false;
    std::vector<std::pair<FoundIn, std::string>> urls;
    std::string type;
    int height = 0;
    int width = 0;
    std::size_t order = 0;
};

class PageWalk {
public:
    // `order` numbers what is found, in document order.
    PageWalk(std::size_t& order, std::stop_token stop) : m_order(order), m_stop(std::move(stop)) {}

    // Walks the tree; false when it was stopped.
    bool Run(const GumboNode* document);
    // Adds what is known only at the end (og groups, twitter:player:stream) and marks lists.
    void Finish();

    std::vector<RawCandidate> candidates;
    std::vector<RawHop> hops;
    std::string baseHref;
    bool haveBase = false;

private:
    // The walk (PageWalk.cpp).
    Context ContextFor(const GumboNode& node);
    const Context& Here() const { return m_path.back(); }
    std::size_t NextOrder() { return m_order++; }
    MediaEvidence EvidenceHere(FoundIn foundIn);
    int AddItem();
    void AddCandidate(std::string_view text, MediaEvidence evidence, int item = -1);
    void AddHop(std::string_view text, HopKind kind, int preference = 0);
    void AddAddressParameters(std::string_view address, const MediaEvidence& base);
    void TakeConfig(ConfigFindings& findings, const MediaEvidence& place);
    void Visit(const GumboNode& node);
    bool Handled(std::string_view name) const;

    // HeadElements.cpp.
    void VisitMeta(const GumboElement& element);
    void VisitOgProperty(std::string_view name, std::string_view content);
    void VisitLink(const GumboElement& element);
    void AddOgGroup(const OgGroup& group);
    void AddTwitterStream();

    // MediaElements.cpp.
    void VisitMedia(const GumboNode& node);
    void VisitFrame(const GumboElement& element);
    void VisitEmbedded(std::string_view address, std::string_view type);
    void VisitParam(const GumboElement& element);

    // LinksAndScripts.cpp.
    void VisitAnchor(const GumboNode& node);
    void VisitScript(const GumboNode& node);
    void VisitAttributes(const GumboElement& element);
    void VisitAttribute(std::string_view name, std::string_view value);
    MediaEvidence PlaceOfAttribute(std::string_view name);

    // MediaLists.cpp.
    void MarkLists();

    std::size_t& m_order;
    std::stop_token m_stop;
    std::vector<Context> m_path;
    std::vector<Item> m_items;
    const GumboNode* m_currentItemNode = nullptr;
    int m_currentItem = -1;
    const GumboNode* m_inMedia = nullptr;
    MediaEvidence m_mediaPlace;
    std::vector<std::string_view> m_handled;
    std::vector<OgGroup> m_og;
    std::string m_twitterStream;
    std::string m_twitterType;
    std::size_t m_twitterOrder = 0;
};

} // namespace page::html
