/*
 * Handles PageWalk's <meta> and <link> elements. VisitMeta sends refresh metas to hops and
 * itemprop contentUrl/embedUrl to a candidate or a hop. Every other meta goes by its property, or
 * else its name, to VisitOgProperty, which builds up og:video/og:audio groups in m_og and the
 * twitter stream fields from many separate tags. AddOgGroup and AddTwitterStream then turn that
 * built-up state into candidates and hops; the type, width and height only count if their tags
 * were seen first. Each visit pushes the attribute it consumed onto m_handled, so VisitAttributes
 * skips it later.
 */
#include "base/Ascii.h"
#include "base/Number.h"
#include "page/NameWords.h"
#include "page/QualityLabels.h"
#include "page/Uri.h"
#include "page/html/ClassWords.h"
#include "page/html/GumboTree.h"
#include "page/html/PageWalk.h"

#include <algorithm>

namespace page::html {

namespace {

using base::EqualsIgnoreCase;

// An og:video:width or og:video:height value: the number it starts with, 0 when none.
int OgDimension(std::string_view content) {
    // Only the first 8 characters are looked at, after leading whitespace is removed; a value that
    // does not start with a number gives 0.
    return base::ParseLeadingInteger<int>(base::TrimStart(content.substr(0, 8), base::kAsciiWhitespace))
        .value_or(0);
}

// The address of <meta http-equiv="refresh" content="5; url='...'">, as browsers read it.
std::string RefreshTarget(std::string_view content) {
    // Skips whitespace, then the delay's digits and dots, then whitespace again. Traced: "5;
    // url='/next'" passes "5; ", drops "url=", strips the quotes and returns "/next".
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
        // Anything after the delay other than ';' or ',' means no address: "5 /next" gives "".
        return {};
    }
    while (i < content.size() && base::IsAsciiWhitespace(content[i])) {
        ++i;
    }
    std::string_view rest = content.substr(i);
    // The "url" prefix is dropped only when '=' follows it (whitespace allowed); otherwise it
    // stays part of the address, so "0; urlpage.html" gives "urlpage.html".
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
        // With no closing quote, find returns npos and the rest of the text is kept.
        rest = rest.substr(0, rest.find(quote));
    }
    // A bare delay such as "5" leaves nothing here, and VisitMeta then adds no hop.
    return std::string(base::Trim(rest, base::kAsciiWhitespace));
}

} // namespace

void PageWalk::VisitMeta(const GumboElement& element) {
    const std::string_view content = AttrView(element, "content");
    // Content is marked handled before any branching, so even metas that return early keep it out
    // of the attribute sweep.
    m_handled.push_back("content");
    // A refresh meta returns whether or not it held an address, so its content never reaches the
    // og handling.
    if (EqualsIgnoreCase(base::Trim(AttrView(element, "http-equiv"), base::kAsciiWhitespace), "refresh")) {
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
    // Property is read first; name is used only when property is missing or empty.
    std::string_view key = AttrView(element, "property");
    if (key.empty()) {
        key = AttrView(element, "name");
    }
    // Lowercased once here, so every comparison in VisitOgProperty is against lowercase names.
    const std::string name = base::ToLowerAscii(base::Trim(key, base::kAsciiWhitespace));
    if (name.empty()) {
        return;
    }
    VisitOgProperty(name, content);
}

// og:video and og:audio groups and their properties; twitter:player and its stream.
void PageWalk::VisitOgProperty(std::string_view name, std::string_view content) {
    if (name == "og:video" || name == "og:video:url" || name == "og:video:secure_url" || name == "og:audio" ||
        name == "og:audio:url" || name == "og:audio:secure_url") {
        const bool audio = name.starts_with("og:audio");
        const FoundIn kind = audio                           ? FoundIn::OgAudio
                             : name == "og:video:secure_url" ? FoundIn::OgVideoSecureUrl
                             : name == "og:video:url"        ? FoundIn::OgVideoUrl
                                                             : FoundIn::OgVideo;
        // A repeated property starts the next group.
        OgGroup* group = m_og.empty() || m_og.back().audio != audio ? nullptr : &m_og.back();
        // A new group starts when there is none, when the last group is of the other media kind,
        // or when the last group already has a URL of this kind. So og:video, og:video:secure_url,
        // og:video makes two groups.
        if (group != nullptr && std::any_of(group->urls.begin(), group->urls.end(),
                                            [kind](const auto& url) { return url.first == kind; })) {
            group = nullptr;
        }
        if (group == nullptr) {
            // At most 16 groups are kept; URLs that would open a 17th are dropped.
            if (m_og.size() >= 16) {
                return;
            }
            // The order is taken when the group opens, so all of its URLs keep the position of its
            // first tag.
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
        // Only one stream is kept; a later tag replaces it and takes a new order.
        m_twitterStream = std::string(content.substr(0, 4096));
        m_twitterOrder = NextOrder();
    } else if (name == "twitter:player:stream:content_type") {
        m_twitterType = std::string(content.substr(0, 64));
    } else if (name == "twitter:player") {
        AddHop(content, HopKind::TwitterPlayer);
    }
}

void PageWalk::AddOgGroup(const OgGroup& group) {
    const bool flash = group.type.find("flash") != std::string::npos;
    for (const auto& [kind, text] : group.urls) {
        // A declared type decides the format; the extension counts only when the type gives
        // Unknown.
        const MediaFormat byType = FormatOfDeclaredType(group.type);
        const MediaFormat byExtension = FormatOfExtension(PathExtension(CleanAddressText(text)));
        const MediaFormat format = byType != MediaFormat::Unknown ? byType : byExtension;
        // A Flash URL is never a candidate itself; only its address parameters are examined.
        if (flash || PathExtension(CleanAddressText(text)) == "swf") {
            MediaEvidence evidence;
            evidence.order = group.order;
            AddAddressParameters(text, evidence);
            continue;
        }
        if (format == MediaFormat::NotMedia) {
            // The third argument is the hop's preference: a secure_url page gets 1 and the other
            // kinds get 0.
            AddHop(text, HopKind::OgVideoPage, kind == FoundIn::OgVideoSecureUrl ? 1 : 0);
            continue;
        }
        MediaEvidence evidence;
        evidence.foundIn = kind;
        evidence.format = format;
        evidence.typeDeclared = !group.type.empty();
        evidence.hints.declaredType = group.type;
        // Heights outside 100 to 4320 are taken as unknown (0).
        evidence.hints.height = group.height >= 100 && group.height <= 4320 ? group.height : 0;
        evidence.order = group.order;
        AddCandidate(text, evidence);
        if (format == MediaFormat::Unknown) {
            // An Unknown format yields both a candidate and a hop.
            AddHop(text, HopKind::OgVideoPage); // no type, no extension: perhaps a player page
        }
    }
}

void PageWalk::AddTwitterStream() {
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
        // A stream whose format is NotMedia is dropped. It is cleared either way, so a second call
        // adds nothing.
        if (evidence.format != MediaFormat::NotMedia) {
            AddCandidate(m_twitterStream, evidence);
        }
        m_twitterStream.clear();
    }
}

void PageWalk::VisitLink(const GumboElement& element) {
    const std::string_view href = AttrView(element, "href");
    // An empty href ends the visit without marking href as handled.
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
    const std::string rel = base::ToLowerAscii(base::Trim(AttrView(element, "rel"), base::kAsciiWhitespace));
    // Treated as og:video evidence, with the format taken from the extension only; a non-media
    // address becomes a page hop.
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
        // AddItem makes the link its own item, which MarkLists counts when it looks for lists of
        // media.
        AddCandidate(href, evidence, AddItem());
    }
}

} // namespace page::html
