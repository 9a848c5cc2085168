#include "page/MediaExtract.h"

#include "base/Ascii.h"
#include "base/Number.h"
#include "base/Percent.h"
#include "page/Charset.h"
#include "page/MarkupBound.h"
#include "page/NameWords.h"
#include "page/QualityLabels.h"
#include "page/Uri.h"
#include "page/config/ScriptLexer.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <gumbo.h>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace page {

namespace {

using base::EqualsIgnoreCase;

// An og:video:width or og:video:height value: the number it starts with, 0 when none.
int OgDimension(std::string_view content) {
    return base::ParseLeadingInteger<int>(base::TrimStart(content.substr(0, 8), base::kAsciiWhitespace))
        .value_or(0);
}

constexpr std::size_t kMaxRawCandidates = 1024;
constexpr std::size_t kMaxRawHops = 64;
constexpr std::size_t kMaxParametersPerAddress = 8;
constexpr int kPreviewReach = 3;       // a preview marker counts on the element and this many levels below
constexpr int kDecorativeReach = 2;    // ... a background/GIF class
constexpr std::size_t kListLevels = 5; // ancestors looked at for repeated media items

// --- words in class names and ids -------------------------------------------------------------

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
// Attribute names whose value is a name or a text, never an address.
constexpr std::array<std::string_view, 14> kNeverAddressAttributes{
    "download", "title", "alt",  "class", "id",        "style",  "poster",
    "lang",     "rel",   "name", "type",  "integrity", "srcset", "sizes"};

struct ClassMarkers {
    bool preview = false;
    bool decorative = false;
    bool related = false;
    bool advert = false;
};

ClassMarkers MarkersOf(std::string_view text) {
    ClassMarkers markers;
    ForEachWord(text, [&](std::string_view word) {
        markers.preview = markers.preview || OneOf(word, kPreviewClassWords);
        markers.decorative = markers.decorative || OneOf(word, kDecorativeClassWords);
        markers.related = markers.related || OneOf(word, kRelatedClassWords);
        markers.advert = markers.advert || OneOf(word, kAdvertClassWords);
    });
    return markers;
}

bool AttributeNameMarksPreview(std::string_view name) {
    if (name.starts_with("on")) {
        return name == "onmouseover" || name == "onmouseenter" || name == "onmouseleave" ||
               name == "onmouseout";
    }
    bool preview = false;
    ForEachWord(name, [&](std::string_view word) {
        preview = preview || word == "preview" || word == "hover" || word == "thumb" || word == "teaser" ||
                  word == "thumbnail";
    });
    return preview;
}

// --- gumbo helpers ----------------------------------------------------------------------------

const char* Attr(const GumboElement& element, const char* name) {
    const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
    return attribute ? attribute->value : nullptr;
}

bool HasAttr(const GumboElement& element, const char* name) {
    return gumbo_get_attribute(&element.attributes, name) != nullptr;
}

std::string_view AttrView(const GumboElement& element, const char* name) {
    const char* value = Attr(element, name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

const GumboVector* ChildrenOf(const GumboNode* node) {
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
        return &node->v.element.children;
    }
    if (node->type == GUMBO_NODE_DOCUMENT) {
        return &node->v.document.children;
    }
    return nullptr;
}

// The text inside an element (a link's "下载 1080P"), up to 128 bytes and three levels down.
void AppendText(const GumboNode* node, std::string& out, int depth) {
    const GumboVector* children = ChildrenOf(node);
    if (children == nullptr || depth > 3) {
        return;
    }
    for (unsigned i = 0; i < children->length && out.size() < 128; ++i) {
        const auto* child = static_cast<const GumboNode*>(children->data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) {
            out += child->v.text.text;
        } else if (child->type == GUMBO_NODE_ELEMENT) {
            AppendText(child, out, depth + 1);
        }
    }
}

std::string ScriptText(const GumboNode& node) {
    std::string text;
    const GumboVector& children = node.v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA ||
            child->type == GUMBO_NODE_WHITESPACE) {
            text += child->v.text.text;
        }
    }
    return text;
}

int DeclaredDimension(const GumboElement& element, const char* name) {
    const std::string_view value = base::Trim(AttrView(element, name), base::kAsciiWhitespace);
    if (value.empty() || value.find('%') != std::string_view::npos) {
        return 0;
    }
    int number = 0;
    for (const char c : value) {
        if (!base::IsAsciiDigit(c) || number > 100000) {
            break;
        }
        number = number * 10 + (c - '0');
    }
    return number;
}

// Memory for one parse. The parser makes many small allocations and frees them one by one
// afterwards; taking them from a few growing blocks and releasing the blocks together makes
// parsing markedly faster. Nothing is freed early, so a parse holds at most about twice what
// the tree needs (the parser's buffers grow by doubling).
//
// The allocator is also where a parse can be abandoned: gumbo allocates for every token and
// node, so every 1024th allocation looks at the stop token and, when a stop is requested,
// jumps back out of the parser (AbandonableParse). Only C frames of gumbo lie between, none
// owning anything: all the parser's memory is in the arena, released with it.
class ParseArena {
public:
    explicit ParseArena(std::stop_token stop) : m_stop(std::move(stop)) {}

    static void* Allocate(void* userdata, std::size_t size) {
        auto& arena = *static_cast<ParseArena*>(userdata);
        if ((++arena.m_allocations & 1023) == 0 && arena.m_stop.stop_requested()) {
            std::longjmp(arena.abandon, 1);
        }
        return arena.Take(size);
    }
    static void Release(void*, void*) {}

    std::jmp_buf abandon;

private:
    void* Take(std::size_t size) {
        size = (size + kAlign - 1) & ~(kAlign - 1);
        if (size > m_left) {
            const std::size_t block = std::max(size, m_nextBlock);
            m_nextBlock = std::min(m_nextBlock * 2, kMaxBlock);
            m_blocks.push_back(std::make_unique_for_overwrite<std::max_align_t[]>(block / kAlign));
            m_next = reinterpret_cast<char*>(m_blocks.back().get());
            m_left = block;
        }
        void* memory = m_next;
        m_next += size;
        m_left -= size;
        return memory;
    }

    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    static constexpr std::size_t kMaxBlock = 4 * 1024 * 1024;
    std::stop_token m_stop;
    std::size_t m_allocations = 0;
    std::vector<std::unique_ptr<std::max_align_t[]>> m_blocks;
    char* m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_nextBlock = 64 * 1024;
};

// Parses `html` into `arena`; nullptr when the stop token stopped it. The tree lives in the
// arena and goes with it (gumbo_destroy_output is not needed).
const GumboOutput* AbandonableParse(ParseArena& arena, std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0; // parse errors are of no use here; recording them costs time
    options.allocator = &ParseArena::Allocate;
    options.deallocator = &ParseArena::Release;
    options.userdata = &arena;
    if (setjmp(arena.abandon) != 0) {
        return nullptr;
    }
    return gumbo_parse_with_options(&options, html.data(), html.size());
}

// --- what the walk collects -------------------------------------------------------------------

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

// One element on the path from the root, with what it passes to its descendants.
struct Context {
    const GumboNode* node = nullptr;
    bool related = false;
    bool advert = false;
    int previewDistance = 1000;    // levels up to the nearest preview marker (0: this element)
    int decorativeDistance = 1000; // ... background/GIF class
    bool inForm = false;
};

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
    PageWalk(std::size_t& order, std::stop_token stop) : m_order(order), m_stop(std::move(stop)) {}

    // Walks the tree; false when it was stopped.
    bool Run(const GumboNode* document) {
        struct Step {
            const GumboNode* node;
            unsigned next;
        };
        std::vector<Step> steps{{document, 0}};
        m_path.push_back(Context{document});
        std::size_t visited = 0;
        while (!steps.empty()) {
            Step& step = steps.back();
            const GumboVector* children = ChildrenOf(step.node);
            if (children == nullptr || step.next >= children->length) {
                steps.pop_back();
                m_path.pop_back();
                continue;
            }
            const auto* child = static_cast<const GumboNode*>(children->data[step.next++]);
            if (child->type != GUMBO_NODE_ELEMENT && child->type != GUMBO_NODE_TEMPLATE) {
                continue;
            }
            if (++visited % 4096 == 0 && m_stop.stop_requested()) {
                return false;
            }
            m_path.push_back(ContextFor(*child));
            Visit(*child);
            steps.push_back(Step{child, 0});
        }
        return true;
    }

    void Finish() {
        for (const OgGroup& group : m_og) {
            AddOgGroup(group);
        }
        AddTwitterStream();
        MarkLists();
    }

    std::vector<RawCandidate> candidates;
    std::vector<RawHop> hops;
    std::string baseHref;
    bool haveBase = false;

private:
    Context ContextFor(const GumboNode& node) {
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
        context.related = parent.related || markers.related || element.tag == GUMBO_TAG_ASIDE;
        context.advert = parent.advert || markers.advert;
        context.previewDistance =
            markers.preview || previewAttribute ? 0 : std::min(parent.previewDistance + 1, 1000);
        context.decorativeDistance = markers.decorative ? 0 : std::min(parent.decorativeDistance + 1, 1000);
        return context;
    }

    const Context& Here() const { return m_path.back(); }

    std::size_t NextOrder() { return m_order++; }

    MediaEvidence EvidenceHere(FoundIn foundIn) {
        MediaEvidence evidence;
        evidence.foundIn = foundIn;
        evidence.relatedArea = Here().related;
        evidence.advert = Here().advert;
        evidence.preview = Here().previewDistance <= kPreviewReach;
        evidence.decorative = Here().decorativeDistance <= kDecorativeReach;
        evidence.order = NextOrder();
        return evidence;
    }

    // Registers the current element as a media item, for list detection.
    int AddItem() {
        if (m_currentItemNode == Here().node) {
            return m_currentItem;
        }
        if (m_items.size() >= kMaxRawCandidates) {
            return -1; // past the cap no candidate is kept anyway
        }
        Item item;
        item.node = Here().node;
        for (std::size_t level = 0; level < kListLevels && m_path.size() >= level + 2; ++level) {
            item.ancestors[level] = m_path[m_path.size() - 2 - level].node;
        }
        m_items.push_back(item);
        m_currentItemNode = Here().node;
        m_currentItem = static_cast<int>(m_items.size() - 1);
        return m_currentItem;
    }

    void AddCandidate(std::string_view text, MediaEvidence evidence, int item = -1) {
        const std::string clean = CleanAddressText(text);
        if (clean.empty() || candidates.size() >= kMaxRawCandidates) {
            return;
        }
        candidates.push_back(RawCandidate{clean, std::move(evidence), item});
    }

    void AddHop(std::string_view text, HopKind kind, int preference = 0) {
        const std::string clean = CleanAddressText(text);
        if (clean.empty() || hops.size() >= kMaxRawHops) {
            return;
        }
        hops.push_back(RawHop{clean, kind, preference, NextOrder()});
    }

    // Media addresses passed in another address's query: player.swf?file=/v/a.flv,
    // /embed?src=https%3A%2F%2Fcdn%2Fa.mp4.
    void AddAddressParameters(std::string_view address, const MediaEvidence& base) {
        const UriReference parts = SplitUri(CleanAddressText(address));
        if (!parts.query) {
            return;
        }
        std::string_view query(*parts.query);
        std::size_t found = 0;
        while (!query.empty() && found < kMaxParametersPerAddress) {
            const auto amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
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
    void TakeConfig(ConfigFindings& findings, const MediaEvidence& place) {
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
        findings = ConfigFindings{};
    }

    void Visit(const GumboNode& node) {
        const GumboElement& element = node.v.element;
        m_handled.clear();
        switch (element.tag) {
        case GUMBO_TAG_BASE:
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

    bool Handled(std::string_view name) const {
        return std::find(m_handled.begin(), m_handled.end(), name) != m_handled.end();
    }

    void VisitMeta(const GumboElement& element) {
        const std::string_view content = AttrView(element, "content");
        m_handled.push_back("content");
        if (EqualsIgnoreCase(base::Trim(AttrView(element, "http-equiv"), base::kAsciiWhitespace),
                             "refresh")) {
            const std::string target = RefreshTarget(content);
            if (!target.empty()) {
                AddHop(target, HopKind::MetaRefresh);
            }
            return;
        }
        const std::string_view itemprop = base::Trim(AttrView(element, "itemprop"), base::kAsciiWhitespace);
        if (itemprop == "contentUrl") {
            AddCandidate(content, EvidenceHere(FoundIn::ContentUrl));
            return;
        }
        if (itemprop == "embedUrl") {
            AddHop(content, HopKind::EmbedUrl);
            return;
        }
        std::string_view key = AttrView(element, "property");
        if (key.empty()) {
            key = AttrView(element, "name");
        }
        const std::string name = base::ToLowerAscii(base::Trim(key, base::kAsciiWhitespace));
        if (name.empty()) {
            return;
        }
        if (name == "og:video" || name == "og:video:url" || name == "og:video:secure_url" ||
            name == "og:audio" || name == "og:audio:url" || name == "og:audio:secure_url") {
            const bool audio = name.starts_with("og:audio");
            const FoundIn kind = audio                           ? FoundIn::OgAudio
                                 : name == "og:video:secure_url" ? FoundIn::OgVideoSecureUrl
                                 : name == "og:video:url"        ? FoundIn::OgVideoUrl
                                                                 : FoundIn::OgVideo;
            // A repeated property starts the next group.
            OgGroup* group = m_og.empty() || m_og.back().audio != audio ? nullptr : &m_og.back();
            if (group != nullptr && std::any_of(group->urls.begin(), group->urls.end(),
                                                [kind](const auto& url) { return url.first == kind; })) {
                group = nullptr;
            }
            if (group == nullptr) {
                if (m_og.size() >= 16) {
                    return;
                }
                m_og.push_back(OgGroup{audio, {}, {}, 0, 0, NextOrder()});
                group = &m_og.back();
            }
            group->urls.emplace_back(kind, std::string(content.substr(0, 4096)));
        } else if ((name == "og:video:type" || name == "og:audio:type") && !m_og.empty() &&
                   m_og.back().type.empty()) {
            m_og.back().type = std::string(content.substr(0, 64));
        } else if (name == "og:video:height" && !m_og.empty()) {
            m_og.back().height = OgDimension(content);
        } else if (name == "og:video:width" && !m_og.empty()) {
            m_og.back().width = OgDimension(content);
        } else if (name == "twitter:player:stream") {
            m_twitterStream = std::string(content.substr(0, 4096));
            m_twitterOrder = NextOrder();
        } else if (name == "twitter:player:stream:content_type") {
            m_twitterType = std::string(content.substr(0, 64));
        } else if (name == "twitter:player") {
            AddHop(content, HopKind::TwitterPlayer);
        }
    }

    // The address of <meta http-equiv="refresh" content="5; url='...'">, as browsers read it.
    static std::string RefreshTarget(std::string_view content) {
        std::size_t i = 0;
        while (i < content.size() && base::IsAsciiWhitespace(content[i])) {
            ++i;
        }
        while (i < content.size() && (base::IsAsciiDigit(content[i]) || content[i] == '.')) {
            ++i;
        }
        while (i < content.size() && base::IsAsciiWhitespace(content[i])) {
            ++i;
        }
        if (i < content.size() && (content[i] == ';' || content[i] == ',')) {
            ++i;
        } else if (i < content.size()) {
            return {};
        }
        while (i < content.size() && base::IsAsciiWhitespace(content[i])) {
            ++i;
        }
        std::string_view rest = content.substr(i);
        if (base::StartsWithIgnoreCase(rest, "url")) {
            std::string_view after = rest.substr(3);
            while (!after.empty() && base::IsAsciiWhitespace(after.front())) {
                after.remove_prefix(1);
            }
            if (after.starts_with("=")) {
                after.remove_prefix(1);
                while (!after.empty() && base::IsAsciiWhitespace(after.front())) {
                    after.remove_prefix(1);
                }
                rest = after;
            }
        }
        if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
            const char quote = rest.front();
            rest.remove_prefix(1);
            rest = rest.substr(0, rest.find(quote));
        }
        return std::string(base::Trim(rest, base::kAsciiWhitespace));
    }

    void AddOgGroup(const OgGroup& group) {
        const bool flash = group.type.find("flash") != std::string::npos;
        for (const auto& [kind, text] : group.urls) {
            const MediaFormat byType = FormatOfDeclaredType(group.type);
            const MediaFormat byExtension = FormatOfExtension(PathExtension(CleanAddressText(text)));
            const MediaFormat format = byType != MediaFormat::Unknown ? byType : byExtension;
            if (flash || PathExtension(CleanAddressText(text)) == "swf") {
                MediaEvidence evidence;
                evidence.order = group.order;
                AddAddressParameters(text, evidence);
                continue;
            }
            if (format == MediaFormat::NotMedia) {
                AddHop(text, HopKind::OgVideoPage, kind == FoundIn::OgVideoSecureUrl ? 1 : 0);
                continue;
            }
            MediaEvidence evidence;
            evidence.foundIn = kind;
            evidence.format = format;
            evidence.typeDeclared = !group.type.empty();
            evidence.hints.declaredType = group.type;
            evidence.hints.height = group.height >= 100 && group.height <= 4320 ? group.height : 0;
            evidence.order = group.order;
            AddCandidate(text, evidence);
            if (format == MediaFormat::Unknown) {
                AddHop(text, HopKind::OgVideoPage); // no type, no extension: perhaps a player page
            }
        }
    }

    void AddTwitterStream() {
        if (!m_twitterStream.empty()) {
            MediaEvidence evidence;
            evidence.foundIn = FoundIn::TwitterPlayerStream;
            evidence.hints.declaredType = m_twitterType;
            evidence.typeDeclared = !m_twitterType.empty();
            const MediaFormat byType = FormatOfDeclaredType(m_twitterType);
            evidence.format = byType != MediaFormat::Unknown
                                  ? byType
                                  : FormatOfExtension(PathExtension(CleanAddressText(m_twitterStream)));
            evidence.order = m_twitterOrder;
            if (evidence.format != MediaFormat::NotMedia) {
                AddCandidate(m_twitterStream, evidence);
            }
            m_twitterStream.clear();
        }
    }

    void VisitLink(const GumboElement& element) {
        const std::string_view href = AttrView(element, "href");
        if (href.empty()) {
            return;
        }
        m_handled.push_back("href");
        const std::string_view itemprop = base::Trim(AttrView(element, "itemprop"), base::kAsciiWhitespace);
        if (itemprop == "contentUrl") {
            AddCandidate(href, EvidenceHere(FoundIn::ContentUrl));
            return;
        }
        if (itemprop == "embedUrl") {
            AddHop(href, HopKind::EmbedUrl);
            return;
        }
        const std::string rel =
            base::ToLowerAscii(base::Trim(AttrView(element, "rel"), base::kAsciiWhitespace));
        if (rel == "video_src" || rel == "audio_src") {
            MediaEvidence evidence = EvidenceHere(FoundIn::OgVideo);
            const MediaFormat format = FormatOfExtension(PathExtension(CleanAddressText(href)));
            if (format == MediaFormat::NotMedia) {
                AddHop(href, HopKind::OgVideoPage);
                return;
            }
            evidence.format = format;
            AddCandidate(href, evidence);
            return;
        }
        // A <link> to a media file (preload, alternate): a link candidate; stylesheets and
        // icons never name media files, so the extension check below is enough.
        const MediaFormat format = FormatOfExtension(PathExtension(CleanAddressText(href)));
        if (IsPlayable(format) && LooksLikeAddress(CleanAddressText(href))) {
            MediaEvidence evidence = EvidenceHere(FoundIn::MediaLink);
            evidence.format = format;
            AddCandidate(href, evidence, AddItem());
        }
    }

    static MediaHints HintsOfSource(const GumboElement& element) {
        MediaHints hints;
        hints.declaredType =
            std::string(base::Trim(AttrView(element, "type"), base::kAsciiWhitespace).substr(0, 64));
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
            hints.bitrate = value < 100000 ? value * 1000 : value;
        }
        return hints;
    }

    static MediaFormat FormatOf(std::string_view text, const std::string& declaredType) {
        const MediaFormat byType = FormatOfDeclaredType(declaredType);
        const MediaFormat byExtension = FormatOfExtension(PathExtension(CleanAddressText(text)));
        if (byType != MediaFormat::Unknown && !(IsPlayable(byExtension) && byType != MediaFormat::NotMedia &&
                                                (declaredType == "video" || declaredType == "audio"))) {
            return byType;
        }
        return byExtension;
    }

    // The address an element loads: src, or the attribute a lazy loader keeps it in while src
    // holds a placeholder (about:blank, a blob: or data: address).
    static std::string_view SourceOf(const GumboElement& element, const char** used) {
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

    void VisitMedia(const GumboNode& node) {
        const GumboElement& element = node.v.element;
        const bool video = element.tag == GUMBO_TAG_VIDEO;
        const bool controls = HasAttr(element, "controls");
        const bool silentLoop = HasAttr(element, "muted") && HasAttr(element, "loop") && !controls;
        const int width = DeclaredDimension(element, "width");
        const int height = DeclaredDimension(element, "height");
        const bool small = (width > 0 && width <= 320) || (height > 0 && height <= 180);
        const int item = AddItem();
        const auto evidenceFor = [&](FoundIn foundIn, MediaHints hints, std::string_view text) {
            MediaEvidence evidence = EvidenceHere(foundIn);
            evidence.controls = controls;
            evidence.decorative = evidence.decorative || silentLoop;
            evidence.small = small;
            evidence.audioElement = !video;
            evidence.typeDeclared = !hints.declaredType.empty();
            evidence.format = FormatOf(text, hints.declaredType);
            evidence.hints = std::move(hints);
            return evidence;
        };
        m_mediaPlace = evidenceFor(video ? FoundIn::VideoSrc : FoundIn::AudioSrc, {}, {});
        const char* used = nullptr;
        const std::string_view src = SourceOf(element, &used);
        if (used != nullptr) {
            m_handled.push_back(used);
            MediaEvidence evidence =
                evidenceFor(video ? FoundIn::VideoSrc : FoundIn::AudioSrc, HintsOfSource(element), src);
            if (evidence.format != MediaFormat::NotMedia) {
                AddCandidate(src, evidence, item);
            }
        }
        const GumboVector& children = element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(children.data[i]);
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
        m_inMedia = &node;
    }

    void VisitFrame(const GumboElement& element) {
        const char* used = nullptr;
        const std::string_view src = SourceOf(element, &used);
        if (used == nullptr) {
            return;
        }
        m_handled.push_back(used);
        const std::string clean = CleanAddressText(src);
        const MediaFormat format = FormatOfExtension(PathExtension(clean));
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
        int preference =
            HasAttr(element, "allowfullscreen") || HasAttr(element, "webkitallowfullscreen") ? 2 : 0;
        ForEachWord(clean, [&](std::string_view word) {
            if (word == "player" || word == "embed" || word == "video" || word == "play" || word == "vod") {
                preference = std::max(preference, 1);
            }
        });
        if (Here().related || Here().previewDistance <= kPreviewReach) {
            preference -= 3;
        }
        AddHop(src, HopKind::Iframe, preference);
        AddAddressParameters(src, EvidenceHere(FoundIn::AddressParameter));
    }

    void VisitEmbedded(std::string_view address, std::string_view type) {
        const std::string clean = CleanAddressText(address);
        if (clean.empty()) {
            return;
        }
        const MediaFormat byType = FormatOfDeclaredType(type);
        const MediaFormat byExtension = FormatOfExtension(PathExtension(clean));
        if (IsPlayable(byExtension) || IsPlayable(byType)) {
            MediaEvidence evidence = EvidenceHere(FoundIn::MediaLink);
            evidence.format = IsPlayable(byType) ? byType : byExtension;
            evidence.typeDeclared = IsPlayable(byType);
            AddCandidate(address, evidence, AddItem());
            return;
        }
        const std::string extension = PathExtension(clean);
        const bool flash = extension == "swf" || type.find("flash") != std::string_view::npos;
        const bool page = byExtension == MediaFormat::Unknown || extension == "html" || extension == "htm" ||
                          extension == "shtml" || extension == "php" || extension == "asp" ||
                          extension == "aspx" || extension == "jsp";
        if (!flash && page && !Here().advert) {
            AddHop(address, HopKind::EmbedElement);
        }
        AddAddressParameters(address, EvidenceHere(FoundIn::AddressParameter));
    }

    void VisitParam(const GumboElement& element) {
        const std::string name =
            base::ToLowerAscii(base::Trim(AttrView(element, "name"), base::kAsciiWhitespace));
        const std::string_view value = AttrView(element, "value");
        if (value.empty()) {
            return;
        }
        m_handled.push_back("value");
        if (name == "flashvars") {
            ConfigFindings findings;
            ReadAttributeConfig(value, findings);
            TakeConfig(findings, EvidenceHere(FoundIn::PlayerConfig));
        } else if (name == "movie" || name == "src" || name == "url" || name == "file" ||
                   name == "filename" || name == "video") {
            VisitEmbedded(value, {});
        }
    }

    void VisitAnchor(const GumboNode& node) {
        const GumboElement& element = node.v.element;
        const std::string_view href = AttrView(element, "href");
        if (href.empty()) {
            return;
        }
        m_handled.push_back("href");
        const std::string clean = CleanAddressText(href);
        const MediaFormat format = FormatOfExtension(PathExtension(clean));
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
        AppendText(&node, label, 0);
        label += ' ';
        label += AttrView(element, "title");
        if (const int height = HeightFromLabel(label); height > 0) {
            evidence.hints.height = height;
            evidence.hints.label = std::string(base::Trim(label, base::kAsciiWhitespace).substr(0, 64));
        }
        AddCandidate(href, evidence, AddItem());
    }

    void VisitScript(const GumboNode& node) {
        const GumboElement& element = node.v.element;
        m_handled.push_back("src");
        if (Attr(element, "src") != nullptr) {
            return; // its text is not run
        }
        const std::string type =
            base::ToLowerAscii(base::Trim(AttrView(element, "type"), base::kAsciiWhitespace));
        const std::string id(AttrView(element, "id"));
        const std::string text = ScriptText(node);
        ConfigFindings findings;
        if (type == "application/ld+json") {
            ReadJsonLd(text, findings);
        } else if (type.ends_with("json") || id == "__NEXT_DATA__" || id == "__NUXT_DATA__") {
            ReadJsonText(text, findings);
        } else {
            ReadScript(text, findings);
        }
        TakeConfig(findings, EvidenceHere(FoundIn::PlayerConfig));
    }

    void VisitAttributes(const GumboElement& element) {
        const bool isMeta = element.tag == GUMBO_TAG_META;
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
            const std::string_view name = attribute->name;
            const std::string_view value = attribute->value;
            if (value.empty() || Handled(name) || OneOf(name, kNeverAddressAttributes) ||
                name.starts_with("aria-") || (isMeta && name == "content")) {
                continue;
            }
            bool nameOnly = false; // data-filename, data-title: names and texts
            ForEachWord(name, [&](std::string_view word) {
                nameOnly = nameOnly || word == "name" || word == "filename" || word == "title" ||
                           word == "alt" || word == "text" || word == "caption";
            });
            if (nameOnly) {
                continue;
            }
            const auto placeHere = [&]() {
                MediaEvidence place = EvidenceHere(FoundIn::PlayerConfig);
                if (m_inMedia == Here().node) {
                    // Configurations on a <video>: they share its controls and decoration.
                    place.decorative = m_mediaPlace.decorative;
                    place.controls = m_mediaPlace.controls;
                    place.small = m_mediaPlace.small;
                }
                place.preview = place.preview || AttributeNameMarksPreview(name);
                return place;
            };
            if (name.starts_with("on")) {
                ConfigFindings findings;
                ReadScript(value, findings);
                TakeConfig(findings, placeHere());
                continue;
            }
            const std::string_view trimmed = base::Trim(value, base::kAsciiWhitespace);
            if (trimmed.starts_with("{") || trimmed.starts_with("[") ||
                base::StartsWithIgnoreCase(trimmed, "%7B") || name == "flashvars") {
                ConfigFindings findings;
                ReadAttributeConfig(trimmed, findings);
                TakeConfig(findings, placeHere());
                continue;
            }
            const std::string clean = CleanAddressText(value);
            if (!LooksLikeAddress(clean)) {
                continue;
            }
            const MediaFormat format = FormatOfExtension(PathExtension(clean));
            bool strong = false;
            if (!IsPlayable(format)) {
                // data-hls="/live/stream?id=3": an address the attribute's name says is media.
                if (format == MediaFormat::NotMedia || !name.starts_with("data-") ||
                    !(clean.starts_with("/") || base::StartsWithIgnoreCase(clean, "http"))) {
                    continue;
                }
                ForEachWord(name.substr(5), [&](std::string_view word) {
                    strong = strong || word == "video" || word == "hls" || word == "dash" ||
                             word == "stream" || word == "mp4" || word == "m3u8" || word == "media" ||
                             word == "play";
                });
                if (!strong) {
                    continue;
                }
            }
            MediaEvidence evidence = placeHere();
            evidence.foundIn = name == "href" || name == "src" ? FoundIn::MediaLink : FoundIn::Attribute;
            evidence.format = format;
            AddCandidate(clean, evidence, AddItem());
        }
    }

    // Three or more media items under as many different children of one element, within a
    // few levels, form a list (a related-videos grid, a playlist) unless they carry different
    // quality hints (the qualities of one video).
    void MarkLists() {
        struct Group {
            std::unordered_set<const GumboNode*> children;
            std::vector<int> items;
        };
        std::unordered_map<const GumboNode*, Group> groups;
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            const Item& item = m_items[i];
            for (std::size_t level = 0; level < kListLevels && item.ancestors[level] != nullptr; ++level) {
                Group& group = groups[item.ancestors[level]];
                group.children.insert(level == 0 ? item.node : item.ancestors[level - 1]);
                group.items.push_back(static_cast<int>(i));
            }
        }
        // The quality hints of each item's candidates.
        std::vector<std::vector<int>> heights(m_items.size());
        for (const RawCandidate& candidate : candidates) {
            if (candidate.item >= 0 && candidate.evidence.hints.height > 0 &&
                heights[static_cast<std::size_t>(candidate.item)].size() < 8) {
                heights[static_cast<std::size_t>(candidate.item)].push_back(candidate.evidence.hints.height);
            }
        }
        std::vector<char> inList(m_items.size(), 0);
        for (const auto& [ancestor, group] : groups) {
            if (group.children.size() < 3) {
                continue;
            }
            std::unordered_set<int> distinct;
            for (const int item : group.items) {
                distinct.insert(heights[static_cast<std::size_t>(item)].begin(),
                                heights[static_cast<std::size_t>(item)].end());
            }
            if (distinct.size() >= 2) {
                continue;
            }
            for (const int item : group.items) {
                inList[static_cast<std::size_t>(item)] = 1;
            }
        }
        for (RawCandidate& candidate : candidates) {
            if (candidate.item >= 0 && inList[static_cast<std::size_t>(candidate.item)] != 0) {
                candidate.evidence.inList = true;
            }
        }
    }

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

// "http://h/a#x" and "http://h/a" are the same document.
std::string_view WithoutFragment(std::string_view address) {
    return address.substr(0, address.find('#'));
}

// An address written on the page, made absolute and as a browser would request it; "" if it
// is not an http(s) address.
std::string MakeAddress(std::string_view base, std::string text, std::string_view encoding) {
    // Browsers read a backslash in an http(s) address's path as a slash.
    const auto end = text.find_first_of("?#");
    std::replace(text.begin(),
                 end == std::string::npos ? text.end() : text.begin() + static_cast<std::ptrdiff_t>(end),
                 '\\', '/');
    const std::string resolved = ResolveUri(base, text);
    if (!IsWebAddress(resolved)) {
        return {};
    }
    return BrowserAddress(resolved, encoding);
}

int HopKindOrder(HopKind kind) {
    return static_cast<int>(kind);
}

} // namespace

std::string_view HopKindName(HopKind kind) {
    switch (kind) {
    case HopKind::MetaRefresh:
        return "meta refresh";
    case HopKind::OgVideoPage:
        return "og:video page";
    case HopKind::TwitterPlayer:
        return "twitter:player";
    case HopKind::EmbedUrl:
        return "embedUrl";
    case HopKind::PlayerSource:
        return "player source page";
    case HopKind::Iframe:
        return "iframe";
    case HopKind::EmbedElement:
        return "embed/object";
    }
    return "";
}

PageFindings ExaminePage(std::string_view utf8Html, std::string_view pageAddress,
                         std::string_view pageEncoding, const ExamineLimits& limits, std::stop_token stop) {
    PageFindings findings;
    if (utf8Html.size() > limits.maxBytes) {
        utf8Html = utf8Html.substr(0, limits.maxBytes);
        findings.truncated = true;
    }
    MarkupBounds bounds;
    bounds.maxDepth = limits.maxDepth;
    bounds.maxOpenFormatting = limits.maxOpenFormatting;
    bounds.maxAttributes = limits.maxAttributes;
    const std::optional<std::string> bounded = BoundMarkup(utf8Html, bounds);
    if (bounded) {
        utf8Html = *bounded;
        findings.flattened = true;
    }
    if (stop.stop_requested()) {
        findings.stopped = true;
        return findings;
    }

    const auto arena = std::make_unique<ParseArena>(stop);
    const GumboOutput* output = AbandonableParse(*arena, utf8Html);
    if (output == nullptr || stop.stop_requested()) {
        findings.stopped = true;
        return findings;
    }
    std::size_t order = 0;
    // One budget for the lexing of every script and configuration on the page.
    const config::ScanBudget scriptBudget(utf8Html.size());
    PageWalk walk(order, stop);
    findings.stopped = !walk.Run(output->document);
    walk.Finish();

    const std::string pageOwn = BrowserAddress(CleanAddressText(pageAddress), pageEncoding);
    std::string base(pageAddress);
    if (walk.haveBase) {
        const std::string resolved = ResolveUri(pageAddress, walk.baseHref);
        if (IsWebAddress(resolved)) {
            base = resolved;
        }
    }

    std::unordered_map<std::string, std::size_t> index;
    std::vector<MediaCandidate>& candidates = findings.candidates;
    for (RawCandidate& raw : walk.candidates) {
        const std::string address = MakeAddress(base, raw.text, pageEncoding);
        if (address.empty() || WithoutFragment(address) == WithoutFragment(pageOwn) ||
            raw.evidence.format == MediaFormat::NotMedia) {
            continue;
        }
        MediaEvidence& evidence = raw.evidence;
        if (evidence.hints.height == 0) {
            if (const int height = HeightFromAddress(address); height > 0) {
                evidence.hints.height = height;
                evidence.heightFromAddress = true;
            }
        }
        const auto bit = 1u << static_cast<unsigned>(evidence.foundIn);
        const auto found = index.find(address);
        if (found == index.end()) {
            index.emplace(address, candidates.size());
            candidates.push_back(MediaCandidate{address, evidence, bit, 0, {}});
            continue;
        }
        // The same address found again: keep the better occurrence, and every hint.
        MediaCandidate& known = candidates[found->second];
        known.foundIn |= bit;
        MediaEvidence& kept = known.evidence;
        if (ScoreEvidence(evidence) > ScoreEvidence(kept)) {
            std::swap(kept, evidence);
            kept.order = std::min(kept.order, evidence.order);
        }
        if ((kept.hints.height == 0 || kept.heightFromAddress) && evidence.hints.height > 0 &&
            !evidence.heightFromAddress) {
            kept.hints.height = evidence.hints.height;
            kept.hints.label = evidence.hints.label;
            kept.heightFromAddress = false;
        }
        if (kept.hints.bitrate == 0) {
            kept.hints.bitrate = evidence.hints.bitrate;
        }
        if (kept.hints.size == 0) {
            kept.hints.size = evidence.hints.size;
        }
        if (kept.format == MediaFormat::Unknown && evidence.format != MediaFormat::Unknown) {
            kept.format = evidence.format;
            kept.typeDeclared = evidence.typeDeclared;
            kept.hints.declaredType = evidence.hints.declaredType;
        }
    }
    RankCandidates(candidates);
    if (candidates.size() > limits.maxCandidates) {
        candidates.resize(limits.maxCandidates);
    }

    std::stable_sort(walk.hops.begin(), walk.hops.end(), [](const RawHop& a, const RawHop& b) {
        if (a.kind != b.kind) {
            return HopKindOrder(a.kind) < HopKindOrder(b.kind);
        }
        if (a.preference != b.preference) {
            return a.preference > b.preference;
        }
        return a.order < b.order;
    });
    std::unordered_set<std::string> seen;
    for (const RawHop& hop : walk.hops) {
        const std::string address = MakeAddress(base, hop.text, pageEncoding);
        if (address.empty() || WithoutFragment(address) == WithoutFragment(pageOwn) ||
            !seen.insert(std::string(WithoutFragment(address))).second) {
            continue;
        }
        if (findings.hops.size() >= limits.maxHops) {
            break;
        }
        findings.hops.push_back(PageHop{address, hop.kind});
    }
    return findings;
}

std::optional<std::string> ExtractMediaAddress(std::string_view html, std::string_view pageAddress,
                                               std::string_view contentType) {
    const DecodedPage page = DecodePage(html, contentType);
    const PageFindings findings = ExaminePage(page.text, pageAddress, page.encoding);
    if (findings.candidates.empty()) {
        return std::nullopt;
    }
    return findings.candidates.front().address;
}

} // namespace page
