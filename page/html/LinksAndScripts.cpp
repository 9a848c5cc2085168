/*
 * Handles PageWalk's <a> and <script> elements and the sweep over attributes that no element visit
 * consumed. VisitAttributes skips names in m_handled, names in kNeverAddressAttributes, aria-*
 * names, a meta's content and names whose words mark a text. What is left goes to VisitAttribute,
 * which sorts values into event-handler scripts, configurations and media addresses.
 * PlaceOfAttribute copies the controls, decorative and small flags from m_mediaPlace only when
 * m_inMedia is the current node, which happens only once VisitMedia has run for that same node.
 */
#include "base/Ascii.h"
#include "page/NameWords.h"
#include "page/QualityLabels.h"
#include "page/Uri.h"
#include "page/html/ClassWords.h"
#include "page/html/GumboTree.h"
#include "page/html/PageWalk.h"

#include <array>

namespace page::html {

namespace {

// Attribute names whose value is a name or a text, never an address.
constexpr std::array<std::string_view, 14> kNeverAddressAttributes{
    "download", "title", "alt",  "class", "id",        "style",  "poster",
    "lang",     "rel",   "name", "type",  "integrity", "srcset", "sizes"};

} // namespace

void PageWalk::VisitAnchor(const GumboNode& node) {
    const GumboElement& element = node.v.element;
    const std::string_view href = AttrView(element, "href");
    if (href.empty()) {
        return;
    }
    m_handled.push_back("href");
    const std::string clean = CleanAddressText(href);
    const MediaFormat format = FormatOfExtension(PathExtension(clean));
    // A link to something not playable may still carry a media address in its query, so it goes to
    // AddAddressParameters instead.
    if (!IsPlayable(format)) {
        AddAddressParameters(href, EvidenceHere(FoundIn::AddressParameter));
        return;
    }
    if (!LooksLikeAddress(clean)) {
        return;
    }
    MediaEvidence evidence = EvidenceHere(FoundIn::MediaLink);
    evidence.format = format;
    std::string label;
    // The label is the link's text followed by a space and its title. It is kept, trimmed and cut
    // to 64 bytes, only when HeightFromLabel finds a height in it.
    AppendText(&node, label, 0);
    label += ' ';
    label += AttrView(element, "title");
    if (const int height = HeightFromLabel(label); height > 0) {
        evidence.hints.height = height;
        evidence.hints.label = std::string(base::Trim(label, base::kAsciiWhitespace).substr(0, 64));
    }
    AddCandidate(href, evidence, AddItem());
}

void PageWalk::VisitScript(const GumboNode& node) {
    const GumboElement& element = node.v.element;
    // src is marked handled even when the element has none.
    m_handled.push_back("src");
    if (Attr(element, "src") != nullptr) {
        return; // its text is not run
    }
    const std::string type =
        base::ToLowerAscii(base::Trim(AttrView(element, "type"), base::kAsciiWhitespace));
    const std::string id(AttrView(element, "id"));
    const std::string text = ScriptText(node);
    ConfigFindings findings;
    // The JSON-LD type goes to ReadJsonLd. Any other type ending in "json", or the two framework
    // data ids, goes to ReadJsonText. Everything else, including an empty type or
    // "text/javascript", is read as script.
    if (type == "application/ld+json") {
        ReadJsonLd(text, findings);
    } else if (type.ends_with("json") || id == "__NEXT_DATA__" || id == "__NUXT_DATA__") {
        ReadJsonText(text, findings);
    } else {
        ReadScript(text, findings);
    }
    TakeConfig(findings, EvidenceHere(FoundIn::PlayerConfig));
}

void PageWalk::VisitAttributes(const GumboElement& element) {
    // A meta's content is left to VisitMeta even if m_handled does not list it.
    const bool isMeta = element.tag == GUMBO_TAG_META;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        const std::string_view name = attribute->name;
        const std::string_view value = attribute->value;
        // Empty values and the listed kinds of names are skipped before ForEachWord runs at all.
        if (value.empty() || Handled(name) || OneOf(name, kNeverAddressAttributes) ||
            name.starts_with("aria-") || (isMeta && name == "content")) {
            continue;
        }
        bool nameOnly = false; // data-filename, data-title: names and texts
        // The attribute is passed over if any word of its name is a text word.
        ForEachWord(name, [&](std::string_view word) {
            nameOnly = nameOnly || word == "name" || word == "filename" || word == "title" || word == "alt" ||
                       word == "text" || word == "caption";
        });
        if (!nameOnly) {
            VisitAttribute(name, value);
        }
    }
}

// Where an attribute's configuration or address was found: this element, and on a <video> its
// controls and decoration.
MediaEvidence PageWalk::PlaceOfAttribute(std::string_view name) {
    MediaEvidence place = EvidenceHere(FoundIn::PlayerConfig);
    // Only the attributes of the media element VisitMedia last recorded inherit its flags; other
    // elements keep those of EvidenceHere.
    if (m_inMedia == Here().node) {
        place.decorative = m_mediaPlace.decorative;
        place.controls = m_mediaPlace.controls;
        place.small = m_mediaPlace.small;
    }
    // The preview flag can come from the place or from the attribute's name; neither clears the
    // other.
    place.preview = place.preview || AttributeNameMarksPreview(name);
    return place;
}

// An attribute the element's own visit left: an event handler (a script), a configuration
// (JSON, an object literal, flashvars), or an address of a media file.
void PageWalk::VisitAttribute(std::string_view name, std::string_view value) {
    // Any name starting with "on" is read as a script.
    if (name.starts_with("on")) {
        ConfigFindings findings;
        ReadScript(value, findings);
        TakeConfig(findings, PlaceOfAttribute(name));
        return;
    }
    const std::string_view trimmed = base::Trim(value, base::kAsciiWhitespace);
    // A leading '{' or '[', its URL-encoded form "%7B", or the flashvars name marks a
    // configuration.
    if (trimmed.starts_with("{") || trimmed.starts_with("[") || base::StartsWithIgnoreCase(trimmed, "%7B") ||
        name == "flashvars") {
        ConfigFindings findings;
        ReadAttributeConfig(trimmed, findings);
        TakeConfig(findings, PlaceOfAttribute(name));
        return;
    }
    const std::string clean = CleanAddressText(value);
    if (!LooksLikeAddress(clean)) {
        return;
    }
    const MediaFormat format = FormatOfExtension(PathExtension(clean));
    if (!IsPlayable(format)) {
        // data-hls="/live/stream?id=3": an address the attribute's name says is media.
        if (format == MediaFormat::NotMedia || !name.starts_with("data-") ||
            !(clean.starts_with("/") || base::StartsWithIgnoreCase(clean, "http"))) {
            return;
        }
        bool strong = false;
        ForEachWord(name.substr(5), [&](std::string_view word) {
            strong = strong || word == "video" || word == "hls" || word == "dash" || word == "stream" ||
                     word == "mp4" || word == "m3u8" || word == "media" || word == "play";
        });
        if (!strong) {
            return;
        }
    }
    MediaEvidence evidence = PlaceOfAttribute(name);
    // src and href count as links; any other name counts as an attribute. Unlike anchors, the
    // candidate is the cleaned address.
    evidence.foundIn = name == "href" || name == "src" ? FoundIn::MediaLink : FoundIn::Attribute;
    evidence.format = format;
    AddCandidate(clean, evidence, AddItem());
}

} // namespace page::html
