/*
 * Handles PageWalk's <video>/<audio> elements with their <source> children, plus frames, embedded
 * objects and params. VisitMedia builds evidence shared by the whole element from its controls,
 * its silent looping and its declared size. It applies that evidence to the element's own address
 * and to each <source> under one item, then stores it in m_mediaPlace and sets m_inMedia for
 * PlaceOfAttribute. VisitFrame and VisitEmbedded sort addresses into playable candidates, hops to
 * pages, and address parameters. VisitParam sends flashvars to the configuration reader and
 * address-bearing params to VisitEmbedded.
 */
#include "base/Ascii.h"
#include "page/NameWords.h"
#include "page/QualityLabels.h"
#include "page/Uri.h"
#include "page/html/ClassWords.h"
#include "page/html/GumboTree.h"
#include "page/html/PageWalk.h"

#include <algorithm>
#include <cstdint>

namespace page::html {

namespace {

MediaHints HintsOfSource(const GumboElement& element) {
    MediaHints hints;
    hints.declaredType =
        std::string(base::Trim(AttrView(element, "type"), base::kAsciiWhitespace).substr(0, 64));
    // The attributes are tried in this order. The first one from which HeightFromLabel gets a
    // height sets both the height and the label, and the search stops. A plain label or data-label
    // is kept as the label until then, and values longer than 64 bytes are ignored.
    for (const char* name : {"label", "data-label", "res", "data-res", "data-quality", "quality", "size",
                             "data-size", "data-height", "title", "data-title"}) {
        const std::string_view value = AttrView(element, name);
        if (value.empty() || value.size() > 64) {
            continue;
        }
        const int height = HeightFromLabel(value);
        if (height > 0) {
            hints.height = height;
            hints.label = std::string(value);
            break;
        }
        if (hints.label.empty() &&
            (std::string_view(name) == "label" || std::string_view(name) == "data-label")) {
            hints.label = std::string(value);
        }
    }
    const std::string_view bitrate = AttrView(element, "data-bitrate");
    if (!bitrate.empty()) {
        std::int64_t value = 0;
        for (const char c : bitrate.substr(0, 12)) {
            if (!base::IsAsciiDigit(c)) {
                break;
            }
            value = value * 10 + (c - '0');
        }
        // Up to 12 leading digits are read, so the value fits in int64. Values under 100000 are
        // multiplied by 1000: "2500" gives 2500000, while "2500000" stays as it is.
        hints.bitrate = value < 100000 ? value * 1000 : value;
    }
    return hints;
}

MediaFormat FormatOf(std::string_view text, const std::string& declaredType) {
    const MediaFormat byType = FormatOfDeclaredType(declaredType);
    const MediaFormat byExtension = FormatOfExtension(PathExtension(CleanAddressText(text)));
    // A declared type decides the format unless it is just "video" or "audio", is not NotMedia,
    // and the extension is playable; then the extension decides.
    if (byType != MediaFormat::Unknown && !(IsPlayable(byExtension) && byType != MediaFormat::NotMedia &&
                                            (declaredType == "video" || declaredType == "audio"))) {
        return byType;
    }
    return byExtension;
}

// The address an element loads: src, or the attribute a lazy loader keeps it in while src
// holds a placeholder (about:blank, a blob: or data: address).
std::string_view SourceOf(const GumboElement& element, const char** used) {
    // Tried in order. Placeholder values are skipped, so a lazy loader's data-src wins when src is
    // about:blank. *used names the attribute taken, so the caller can mark it handled; it is null
    // when none qualified.
    for (const char* name : {"src", "data-src", "data-video-src", "data-lazy-src", "data-url"}) {
        const std::string_view value = base::Trim(AttrView(element, name), base::kAsciiWhitespace);
        if (value.empty() || base::StartsWithIgnoreCase(value, "about:") ||
            base::StartsWithIgnoreCase(value, "blob:") || base::StartsWithIgnoreCase(value, "data:") ||
            base::StartsWithIgnoreCase(value, "javascript:")) {
            continue;
        }
        *used = name;
        return value;
    }
    *used = nullptr;
    return {};
}

} // namespace

void PageWalk::VisitMedia(const GumboNode& node) {
    const GumboElement& element = node.v.element;
    const bool video = element.tag == GUMBO_TAG_VIDEO;
    const bool controls = HasAttr(element, "controls");
    // Muted and looping without controls counts as decoration.
    const bool silentLoop = HasAttr(element, "muted") && HasAttr(element, "loop") && !controls;
    const int width = DeclaredDimension(element, "width");
    const int height = DeclaredDimension(element, "height");
    // A missing or percentage size is 0 and counts as unknown, not small; either width 320 or less
    // or height 180 or less is enough.
    const bool small = (width > 0 && width <= 320) || (height > 0 && height <= 180);
    // One item covers the element's own address and all its sources, so MarkLists counts them as
    // one.
    const int item = AddItem();
    const auto evidenceFor = [&](FoundIn foundIn, MediaHints hints, std::string_view text) {
        MediaEvidence evidence = EvidenceHere(foundIn);
        evidence.controls = controls;
        // The lambda only adds to any decorative flag that EvidenceHere already set; it never
        // clears it.
        evidence.decorative = evidence.decorative || silentLoop;
        evidence.small = small;
        evidence.audioElement = !video;
        evidence.typeDeclared = !hints.declaredType.empty();
        evidence.format = FormatOf(text, hints.declaredType);
        evidence.hints = std::move(hints);
        return evidence;
    };
    // Built with no hints or text, this place is stored for PlaceOfAttribute, so attributes the
    // sweep finds on this element inherit its flags.
    m_mediaPlace = evidenceFor(video ? FoundIn::VideoSrc : FoundIn::AudioSrc, {}, {});
    const char* used = nullptr;
    const std::string_view src = SourceOf(element, &used);
    if (used != nullptr) {
        m_handled.push_back(used);
        MediaEvidence evidence =
            evidenceFor(video ? FoundIn::VideoSrc : FoundIn::AudioSrc, HintsOfSource(element), src);
        // Only NotMedia is dropped; an Unknown format is still a candidate.
        if (evidence.format != MediaFormat::NotMedia) {
            AddCandidate(src, evidence, item);
        }
    }
    const GumboVector& children = element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        // Only direct <source> children are read; sources nested deeper are not.
        if (child->type != GUMBO_NODE_ELEMENT || child->v.element.tag != GUMBO_TAG_SOURCE) {
            continue;
        }
        const char* sourceUsed = nullptr;
        const std::string_view source = SourceOf(child->v.element, &sourceUsed);
        if (sourceUsed == nullptr) {
            continue;
        }
        MediaEvidence evidence = evidenceFor(video ? FoundIn::VideoSource : FoundIn::AudioSource,
                                             HintsOfSource(child->v.element), source);
        if (evidence.format != MediaFormat::NotMedia) {
            AddCandidate(source, evidence, item);
        }
    }
    // Set last, so the attribute sweep of this same node sees it as the current media element.
    m_inMedia = &node;
}

void PageWalk::VisitFrame(const GumboElement& element) {
    const char* used = nullptr;
    const std::string_view src = SourceOf(element, &used);
    if (used == nullptr) {
        return;
    }
    m_handled.push_back(used);
    const std::string clean = CleanAddressText(src);
    const MediaFormat format = FormatOfExtension(PathExtension(clean));
    // A frame that loads a media file directly becomes a candidate and nothing more.
    if (IsPlayable(format)) {
        MediaEvidence evidence = EvidenceHere(FoundIn::MediaLink);
        evidence.format = format;
        AddCandidate(src, evidence, AddItem());
        return;
    }
    if (Here().advert || clean.starts_with("about:") || clean.starts_with("javascript:")) {
        return;
    }
    // Player pages first: allowfullscreen, or "player"/"embed"/"video" in the address.
    int preference = HasAttr(element, "allowfullscreen") || HasAttr(element, "webkitallowfullscreen") ? 2 : 0;
    ForEachWord(clean, [&](std::string_view word) {
        if (word == "player" || word == "embed" || word == "video" || word == "play" || word == "vod") {
            preference = std::max(preference, 1);
        }
    });
    if (Here().related || Here().previewDistance <= kPreviewReach) {
        preference -= 3;
    }
    AddHop(src, HopKind::Iframe, preference);
    // Address parameters are read for every frame that reaches here, as well as adding the hop.
    AddAddressParameters(src, EvidenceHere(FoundIn::AddressParameter));
}

void PageWalk::VisitEmbedded(std::string_view address, std::string_view type) {
    const std::string clean = CleanAddressText(address);
    if (clean.empty()) {
        return;
    }
    const MediaFormat byType = FormatOfDeclaredType(type);
    const MediaFormat byExtension = FormatOfExtension(PathExtension(clean));
    // A playable type or extension is enough; the type decides the format when it is playable, and
    // only then does typeDeclared hold.
    if (IsPlayable(byExtension) || IsPlayable(byType)) {
        MediaEvidence evidence = EvidenceHere(FoundIn::MediaLink);
        evidence.format = IsPlayable(byType) ? byType : byExtension;
        evidence.typeDeclared = IsPlayable(byType);
        AddCandidate(address, evidence, AddItem());
        return;
    }
    const std::string extension = PathExtension(clean);
    // A hop needs a page-like address (Unknown format or a server-page extension), must not be
    // Flash, and must not be in an advert. Address parameters are read in every case, Flash and
    // adverts included.
    const bool flash = extension == "swf" || type.find("flash") != std::string_view::npos;
    const bool page = byExtension == MediaFormat::Unknown || extension == "html" || extension == "htm" ||
                      extension == "shtml" || extension == "php" || extension == "asp" ||
                      extension == "aspx" || extension == "jsp";
    if (!flash && page && !Here().advert) {
        AddHop(address, HopKind::EmbedElement);
    }
    AddAddressParameters(address, EvidenceHere(FoundIn::AddressParameter));
}

void PageWalk::VisitParam(const GumboElement& element) {
    const std::string name =
        base::ToLowerAscii(base::Trim(AttrView(element, "name"), base::kAsciiWhitespace));
    const std::string_view value = AttrView(element, "value");
    // A param with an empty value is ignored and its value is not marked handled.
    if (value.empty()) {
        return;
    }
    m_handled.push_back("value");
    if (name == "flashvars") {
        ConfigFindings findings;
        ReadAttributeConfig(value, findings);
        TakeConfig(findings, EvidenceHere(FoundIn::PlayerConfig));
    } else if (name == "movie" || name == "src" || name == "url" || name == "file" || name == "filename" ||
               name == "video") {
        // The address is passed with no type, so only its extension can decide the format.
        VisitEmbedded(value, {});
    }
}

} // namespace page::html
