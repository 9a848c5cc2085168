/*
 * Walks a parsed HTML tree depth-first and in document order, without recursion, keeping in
 * `m_path` one Context per open element so each element inherits its ancestors' related, advert,
 * preview and decorative state. Visit sends each element to a tag-specific reader, then runs the
 * general attribute pass. Addresses found become RawCandidates or RawHops, capped in number and
 * numbered through the shared order counter. Finish must follow Run, because og groups and
 * twitter:player:stream are only complete once the whole page has been read.
 */
#include "page/html/PageWalk.h"

#include "base/Ascii.h"
#include "base/Percent.h"
#include "page/NameWords.h"
#include "page/QualityLabels.h"
#include "page/Uri.h"
#include "page/html/ClassWords.h"
#include "page/html/GumboTree.h"

#include <algorithm>

namespace page::html {

namespace {

// Both the candidate list and the media item list are capped at kMaxRawCandidates, so AddItem and
// AddCandidate stop growing at the same size.
constexpr std::size_t kMaxRawCandidates = 1024;
constexpr std::size_t kMaxRawHops = 64;
// Counts only the playable addresses taken from one query; pairs that are skipped do not use up
// this limit.
constexpr std::size_t kMaxParametersPerAddress = 8;

} // namespace

// Walks the tree; false when it was stopped.
bool PageWalk::Run(const GumboNode* document) {
    // An explicit stack of steps takes the place of recursion, so a deeply nested page grows a
    // vector rather than the call stack.
    struct Step {
        const GumboNode* node;
        // Index of the next child of `node` still to be looked at.
        unsigned next;
    };
    std::vector<Step> steps{{document, 0}};
    // The root's context is pushed so that `m_path` and `steps` always have the same depth; each
    // pop of a step pops its context too.
    m_path.push_back(Context{document});
    std::size_t visited = 0;
    while (!steps.empty()) {
        Step& step = steps.back();
        const GumboVector* children = ChildrenOf(step.node);
        // Once a node's children are used up (or it has none), it leaves both stacks, so Here() is
        // again the context of the element above it.
        if (children == nullptr || step.next >= children->length) {
            steps.pop_back();
            m_path.pop_back();
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children->data[step.next++]);
        // Text, comment and whitespace nodes get no context and are not visited.
        if (child->type != GUMBO_NODE_ELEMENT && child->type != GUMBO_NODE_TEMPLATE) {
            continue;
        }
        // The stop token is read only once every 4096 elements to keep the check cheap; a stop
        // seen then ends the walk with false.
        if (++visited % 4096 == 0 && m_stop.stop_requested()) {
            return false;
        }
        // The context is pushed before Visit, so Here() inside Visit is the child's own context.
        // The child is then stacked so its subtree is walked before its next sibling.
        m_path.push_back(ContextFor(*child));
        Visit(*child);
        steps.push_back(Step{child, 0});
    }
    return true;
}

void PageWalk::Finish() {
    for (const OgGroup& group : m_og) {
        AddOgGroup(group);
    }
    AddTwitterStream();
    MarkLists();
}

// Class and id are joined with a space so a marker word in either one counts.
Context PageWalk::ContextFor(const GumboNode& node) {
    const Context& parent = m_path.back();
    const GumboElement& element = node.v.element;
    Context context;
    context.node = &node;
    std::string words(AttrView(element, "class"));
    words += ' ';
    words += AttrView(element, "id");
    const ClassMarkers markers = MarkersOf(words);
    bool previewAttribute = false;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        previewAttribute = previewAttribute || AttributeNameMarksPreview(attribute->name);
    }
    // related and advert, once set, hold for every descendant; an <aside> starts a related area.
    context.related = parent.related || markers.related || element.tag == GUMBO_TAG_ASIDE;
    context.advert = parent.advert || markers.advert;
    // A distance resets to 0 at a marker and otherwise grows by one per level, capped at 1000.
    // Example: a marker on a div, then video (1), source (2); with kPreviewReach 3 all of them
    // count as preview, and a fourth level down does not.
    context.previewDistance =
        markers.preview || previewAttribute ? 0 : std::min(parent.previewDistance + 1, 1000);
    context.decorativeDistance = markers.decorative ? 0 : std::min(parent.decorativeDistance + 1, 1000);
    return context;
}

MediaEvidence PageWalk::EvidenceHere(FoundIn foundIn) {
    MediaEvidence evidence;
    evidence.foundIn = foundIn;
    evidence.relatedArea = Here().related;
    evidence.advert = Here().advert;
    evidence.preview = Here().previewDistance <= kPreviewReach;
    evidence.decorative = Here().decorativeDistance <= kDecorativeReach;
    // Each call takes a fresh order number, so evidence made earlier in the document sorts first.
    evidence.order = NextOrder();
    return evidence;
}

// Registers the current element as a media item, for list detection.
int PageWalk::AddItem() {
    // Repeated calls for one element return the same index, so an element with several addresses
    // is a single item.
    if (m_currentItemNode == Here().node) {
        return m_currentItem;
    }
    // -1 is the same "no item" value that RawCandidate uses by default.
    if (m_items.size() >= kMaxRawCandidates) {
        return -1; // past the cap no candidate is kept anyway
    }
    Item item;
    item.node = Here().node;
    // The current element is m_path.back(), so size-2 is its parent. Example: path [document,
    // html, body, div, video] fills levels 0–3 with div, body, html, document; level 4 needs a
    // path of 6 and stays nullptr.
    for (std::size_t level = 0; level < kListLevels && m_path.size() >= level + 2; ++level) {
        item.ancestors[level] = m_path[m_path.size() - 2 - level].node;
    }
    m_items.push_back(item);
    m_currentItemNode = Here().node;
    m_currentItem = static_cast<int>(m_items.size() - 1);
    return m_currentItem;
}

void PageWalk::AddCandidate(std::string_view text, MediaEvidence evidence, int item) {
    const std::string clean = CleanAddressText(text);
    // Text that cleans to nothing is dropped, and so is everything past the cap.
    if (clean.empty() || candidates.size() >= kMaxRawCandidates) {
        return;
    }
    candidates.push_back(RawCandidate{clean, std::move(evidence), item});
}

void PageWalk::AddHop(std::string_view text, HopKind kind, int preference) {
    const std::string clean = CleanAddressText(text);
    if (clean.empty() || hops.size() >= kMaxRawHops) {
        return;
    }
    hops.push_back(RawHop{clean, kind, preference, NextOrder()});
}

// Media addresses passed in another address's query: player.swf?file=/v/a.flv,
// /embed?src=https%3A%2F%2Fcdn%2Fa.mp4.
void PageWalk::AddAddressParameters(std::string_view address, const MediaEvidence& base) {
    const UriReference parts = SplitUri(CleanAddressText(address));
    if (!parts.query) {
        return;
    }
    std::string_view query(*parts.query);
    std::size_t found = 0;
    // The query is split on '&'. A pair without '=' is skipped, and the part after '=' is
    // percent-decoded before it is tested.
    while (!query.empty() && found < kMaxParametersPerAddress) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // When there is no '&', this pair is the last one and the empty remainder ends the loop.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string value = base::PercentDecode(pair.substr(equals + 1));
        if (LooksLikeAddress(value) && IsPlayable(FormatOfExtension(PathExtension(value)))) {
            MediaEvidence evidence = base;
            evidence.foundIn = FoundIn::AddressParameter;
            evidence.format = FormatOfExtension(PathExtension(value));
            evidence.order = NextOrder();
            AddCandidate(value, evidence);
            ++found;
        }
    }
}

// Takes in what a configuration reader found, with the place it was read from.
void PageWalk::TakeConfig(ConfigFindings& findings, const MediaEvidence& place) {
    // Each entry inherits the place's evidence. Its flags are ORed in, so a preview or advert
    // place stays one, and its hints are moved out of the entry.
    for (ConfigEntry& entry : findings.entries) {
        MediaEvidence evidence = place;
        evidence.foundIn = entry.jsonLdMedia ? FoundIn::ContentUrl : FoundIn::PlayerConfig;
        evidence.format = entry.format;
        evidence.typeDeclared = !entry.hints.declaredType.empty();
        evidence.hints = std::move(entry.hints);
        evidence.preview = evidence.preview || entry.preview;
        evidence.advert = evidence.advert || entry.advert;
        evidence.relatedArea = evidence.relatedArea || entry.related;
        evidence.inList = entry.inList;
        evidence.order = NextOrder();
        AddCandidate(entry.address, std::move(evidence));
    }
    for (const ConfigHop& hop : findings.hops) {
        AddHop(hop.address, hop.jsonLdEmbed ? HopKind::EmbedUrl : HopKind::PlayerSource);
    }
    for (const std::string& text : findings.scriptStrings) {
        MediaEvidence evidence = place;
        evidence.foundIn = FoundIn::ScriptString;
        evidence.format = FormatOfExtension(PathExtension(text));
        evidence.order = NextOrder();
        AddCandidate(text, std::move(evidence));
    }
    // Findings are cleared once taken, so the same entries cannot be added twice.
    findings = ConfigFindings{};
}

void PageWalk::Visit(const GumboNode& node) {
    const GumboElement& element = node.v.element;
    // Cleared for each element; tag readers list the attribute names they have already read, and
    // Handled reports them.
    m_handled.clear();
    switch (element.tag) {
    case GUMBO_TAG_BASE:
        // Only the first <base> that has an href sets the base; later ones are ignored.
        if (const char* href = Attr(element, "href"); href != nullptr && !haveBase) {
            haveBase = true;
            baseHref = CleanAddressText(href);
        }
        break;
    case GUMBO_TAG_META:
        VisitMeta(element);
        break;
    case GUMBO_TAG_LINK:
        VisitLink(element);
        break;
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_AUDIO:
        VisitMedia(node);
        break;
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_FRAME:
        VisitFrame(element);
        break;
    case GUMBO_TAG_EMBED:
        VisitEmbedded(AttrView(element, "src"), AttrView(element, "type"));
        m_handled.push_back("src");
        break;
    case GUMBO_TAG_OBJECT:
        VisitEmbedded(AttrView(element, "data"), AttrView(element, "type"));
        m_handled.push_back("data");
        break;
    case GUMBO_TAG_PARAM:
        VisitParam(element);
        break;
    case GUMBO_TAG_SOURCE:
        // A <source> outside the media element being read gets no names marked, so the general
        // attribute pass reads it.
        if (m_inMedia != nullptr && node.parent == m_inMedia) {
            // Read with its <video> or <audio> already.
            m_handled.insert(m_handled.end(),
                             {"src", "data-src", "data-video-src", "data-lazy-src", "data-url"});
        }
        break;
    case GUMBO_TAG_A:
        VisitAnchor(node);
        break;
    case GUMBO_TAG_SCRIPT:
        VisitScript(node);
        break;
    default:
        break;
    }
    VisitAttributes(element);
}

bool PageWalk::Handled(std::string_view name) const {
    return std::find(m_handled.begin(), m_handled.end(), name) != m_handled.end();
}

} // namespace page::html
