/*
 * Turns a static, single-period DASH manifest into HLS playlists that the stream code reads
 * instead. DashToHls parses the XML with a push parser that stops at any document type
 * declaration. It then walks Period, AdaptationSet and Representation, keeping the best video
 * track and the best audio track by bandwidth and then by pixel count. Only a representation that
 * beats the current best has its segments expanded by SegmentReader, from a template, a timeline,
 * a list or the whole file. The chosen tracks become VOD media playlists, plus a master playlist
 * that names them under playlistPrefix.
 */
#include "download/stream/DashManifest.h"

#include "base/Ascii.h"
#include "base/Number.h"
#include "download/DownloadSupport.h"
#include "web/TextUtil.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace download::stream {

namespace {

// The most segments one track may hold; SegmentReader checks this on every Add and before
// expanding a repeat or a count.
constexpr std::int64_t kMaxSegments = 100000;
// Every representation read costs its segments; these bound the work one manifest can ask for.
constexpr int kMaxRepresentations = 500;
// The total over all representations whose segments were read in one manifest.
constexpr std::int64_t kMaxSegmentsRead = 200000;
// The manifest is handed to the parser in pieces of this size, cancel checked between them.
constexpr std::size_t kParseChunk = std::size_t{64} * 1024;

// ---- XML -----------------------------------------------------------------------------------------

struct DocumentFree {
    // Deleters, so unique_ptr frees libxml2 objects on every return path, including the early
    // ones.
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

struct ParserFree {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// A manifest never needs a document type declaration; one is where entity bombs and external
// entities live. The parser is stopped at its first sign (before any declaration inside is read).
void RefuseDoctype(void* context, const xmlChar* /*name*/, const xmlChar* /*externalId*/,
                   const xmlChar* /*systemId*/) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    // _private is set to null before parsing, so after parsing a non-null value can only have come
    // from this handler.
    parser->_private = parser; // marks the refusal
    xmlStopParser(parser);
}

void RefuseEntity(void* context, const xmlChar* /*name*/, int /*type*/, const xmlChar* /*publicId*/,
                  const xmlChar* /*systemId*/, xmlChar* /*content*/) {
    // An entity declaration counts as a document type sign too, and is stopped the same way.
    RefuseDoctype(context, nullptr, nullptr, nullptr);
}

// The manifest as a document: no network, no DTD, no entities but XML's five, read in pieces
// with `cancel` checked between them. Null with `error` set when it cannot be read.
std::unique_ptr<xmlDoc, DocumentFree> ParseManifest(const std::string& manifest,
                                                    const std::atomic<bool>* cancel, std::string& error) {
    static std::once_flag once;
    // xmlInitParser runs once per process, and call_once guards it against two first calls at the
    // same time.
    std::call_once(once, [] { xmlInitParser(); });
    std::unique_ptr<xmlParserCtxt, ParserFree> parser(
        xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr));
    // The refusal handlers are installed through parser->sax, so a context without a SAX table
    // cannot be used.
    if (!parser || parser->sax == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    // NONET keeps libxml2 from loading anything over the network; NOERROR and NOWARNING keep its
    // messages quiet.
    xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    parser->sax->internalSubset = RefuseDoctype;
    parser->sax->externalSubset = RefuseDoctype;
    parser->sax->entityDecl = RefuseEntity;
    parser->_private = nullptr;
    std::size_t at = 0;
    bool failed = false;
    // A do-while loop, so an empty manifest still sends one zero-byte chunk with the terminate
    // flag set, and the parser reports it as malformed.
    do {
        if (cancel != nullptr && cancel->load()) {
            error = "cancelled";
            return nullptr;
        }
        // Example: a 150 KiB manifest goes in as pieces of 64, 64 and 22 KiB, and only the last
        // has the terminate flag.
        const std::size_t size = std::min(kParseChunk, manifest.size() - at);
        const bool last = at + size == manifest.size();
        failed = xmlParseChunk(parser.get(), manifest.data() + at, static_cast<int>(size), last ? 1 : 0) != 0;
        at += size;
    } while (!failed && at < manifest.size());
    // The document is taken over before any return, so it is freed even when the parse is refused.
    std::unique_ptr<xmlDoc, DocumentFree> document(parser->myDoc);
    parser->myDoc = nullptr;
    // The refusal is checked first, so its message wins over the generic one when xmlStopParser
    // has also made the parse fail.
    if (parser->_private != nullptr) {
        error = "the DASH manifest holds a document type declaration, which manifests never need";
        return nullptr;
    }
    if (failed || parser->wellFormed == 0 || !document) {
        error = "the DASH manifest cannot be read";
        return nullptr;
    }
    return document;
}

bool IsElement(const xmlNode* node, std::string_view name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           name == reinterpret_cast<const char*>(node->name);
}

// Collects direct element children with exactly this name; text, comments and deeper descendants
// are skipped.
std::vector<const xmlNode*> Children(const xmlNode* node, std::string_view name) {
    std::vector<const xmlNode*> found;
    for (const xmlNode* child = node != nullptr ? node->children : nullptr; child != nullptr;
         child = child->next) {
        if (IsElement(child, name)) {
            found.push_back(child);
        }
    }
    return found;
}

// Returns the first matching child, or null when there is none or `node` is null.
const xmlNode* Child(const xmlNode* node, std::string_view name) {
    const auto found = Children(node, name);
    return found.empty() ? nullptr : found.front();
}

std::optional<std::string> Attribute(const xmlNode* node, const char* name) {
    if (node == nullptr) {
        return std::nullopt;
    }
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) {
        return std::nullopt;
    }
    // The value is copied before xmlFree releases libxml2's buffer.
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// Returns the element's text content with spaces trimmed, as BaseURL elements need; a null node
// gives an empty string.
std::string Text(const xmlNode* node) {
    if (node == nullptr) {
        return {};
    }
    xmlChar* value = xmlNodeGetContent(node);
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return web::TrimSpaces(text);
}

// The first of `nodes` (most specific first) that has the attribute.
std::optional<std::string> Inherited(const std::vector<const xmlNode*>& nodes, const char* name) {
    // A null node is passed over, since Attribute gives nullopt for it.
    for (const xmlNode* node : nodes) {
        if (auto value = Attribute(node, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Digits with an optional fraction ("2000000", "2000000.0", "3.5", ".5"); ISO 8601 also allows a
// comma for the point. Null when `text` is not one.
std::optional<double> ParseDecimal(std::string_view text) {
    // Builds a plain copy for strtod, with a comma turned into '.'; a second point or any other
    // character refuses the whole text, so "1.2.3" and "-1" are both null.
    bool digits = false;
    bool point = false;
    std::string plain;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits = true;
            plain += c;
        } else if ((c == '.' || c == ',') && !point) {
            point = true;
            plain += '.';
        } else {
            return std::nullopt;
        }
    }
    // An input with no digit, such as ".", is refused, and so is one longer than 64 characters.
    if (!digits || plain.size() > 64) {
        return std::nullopt;
    }
    const double value = std::strtod(plain.c_str(), nullptr);
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// A decimal attribute (XML white space around it allowed); `fallback` when absent or not one.
double Decimal(const std::optional<std::string>& text, double fallback) {
    if (!text) {
        return fallback;
    }
    return ParseDecimal(base::Trim(*text, base::kXmlWhitespace)).value_or(fallback);
}

// An integer attribute (XML white space around it allowed; a decimal such as "2000000.0", which
// real manifests carry, rounded); `fallback` when absent, not a number or too large.
std::int64_t Number(const std::optional<std::string>& text, std::int64_t fallback) {
    if (!text) {
        return fallback;
    }
    const std::string_view trimmed = base::Trim(*text, base::kXmlWhitespace);
    // A whole integer is read exactly; only otherwise does the decimal path round, so "2000000.0"
    // gives 2000000.
    if (const auto whole = base::ParseInteger<std::int64_t>(trimmed)) {
        return *whole;
    }
    const auto decimal = ParseDecimal(trimmed);
    // The 9e18 bound keeps llround within the range of int64.
    return decimal && *decimal < 9e18 ? std::llround(*decimal) : fallback;
}

// An xs:duration ("PT1M4.5S", "P1DT2H", "P0Y0M0DT0H0M4.000S", "PT1,5S") in seconds; -1 when it
// is not one, or is negative. A year counts 365 days, a month 30.
double DurationSeconds(const std::optional<std::string>& text) {
    if (!text) {
        return -1;
    }
    std::string_view rest = base::Trim(*text, base::kXmlWhitespace);
    // Anything not starting with 'P', including a leading minus sign, is refused, so a negative
    // duration is never returned.
    if (!rest.starts_with('P')) {
        return -1;
    }
    rest.remove_prefix(1);
    // The designators in their order: date part, then time part after 'T'.
    constexpr std::string_view kDate = "YMWD";
    constexpr std::string_view kTime = "HMS";
    constexpr double kDateSeconds[] = {365.0 * 86400, 30.0 * 86400, 7.0 * 86400, 86400};
    constexpr double kTimeSeconds[] = {3600, 60, 1};
    double seconds = 0;
    bool inTime = false;
    bool any = false;
    std::size_t next = 0; // the first designator still allowed
    while (!rest.empty()) {
        if (rest.front() == 'T') {
            // A second 'T', or a 'T' with nothing after it (for example "PT"), has no usable time
            // part and is refused.
            if (inTime || rest.size() == 1) {
                return -1;
            }
            inTime = true;
            next = 0;
            rest.remove_prefix(1);
            continue;
        }
        // No designator after the number (for example "PT5") is refused, and so is a designator
        // with no number before it.
        const std::size_t end = rest.find_first_not_of("0123456789.,");
        if (end == 0 || end == std::string_view::npos) {
            return -1;
        }
        const auto value = ParseDecimal(rest.substr(0, end));
        const std::string_view designators = inTime ? kTime : kDate;
        // Searching from `next` enforces order and forbids repeats: "PT4S1M" fails, because 'M' is
        // searched for after 'S'. 'M' means months in the date part and minutes in the time part.
        const std::size_t which = designators.find(rest[end], next);
        if (!value || which == std::string_view::npos) {
            return -1;
        }
        // Example: "PT1M4.5S" gives 60 + 4.5 = 64.5 seconds; "P1DT2H" gives 86400 + 7200 = 93600
        // seconds.
        seconds += *value * (inTime ? kTimeSeconds[which] : kDateSeconds[which]);
        next = which + 1;
        any = true;
        rest.remove_prefix(end + 1);
    }
    // "P" alone contains no part, so `any` stays false and the result is -1.
    return any && std::isfinite(seconds) ? seconds : -1;
}

// ---- Addresses -----------------------------------------------------------------------------------

// A segment template with $Identifier$ and $Identifier%0Nd$ filled in; "$$" is "$".
std::string FillTemplate(const std::string& pattern, const std::string& representationId,
                         std::int64_t bandwidth, std::int64_t number, std::int64_t time) {
    std::string out;
    std::size_t i = 0;
    // Example: "seg-$Number%05d$.m4s" with number 42 gives "seg-00042.m4s";
    // "$RepresentationID$/init.mp4" with id "v1" gives "v1/init.mp4".
    while (i < pattern.size()) {
        const std::size_t open = pattern.find('$', i);
        if (open == std::string::npos) {
            out.append(pattern, i, std::string::npos);
            break;
        }
        out.append(pattern, i, open - i);
        const std::size_t close = pattern.find('$', open + 1);
        // A '$' with no closing '$' is copied as it stands, together with the rest of the pattern.
        if (close == std::string::npos) {
            out.append(pattern, open, std::string::npos);
            break;
        }
        const std::string tag = pattern.substr(open + 1, close - open - 1);
        i = close + 1;
        // An empty tag, written "$$", becomes one "$".
        if (tag.empty()) {
            out += '$';
            continue;
        }
        const std::size_t percent = tag.find('%');
        const std::string name = tag.substr(0, percent);
        int width = 1;
        if (percent != std::string::npos) {
            // "%0Nd" (or "%Nd"): a minimum width, padded with zeros.
            std::string format = tag.substr(percent + 1);
            if (!format.empty() && format.back() == 'd') {
                format.pop_back();
                // The width is clamped to 1..20; "%d", or a width that cannot be read, gives 1,
                // which means no padding.
                width = std::clamp(base::ParseLeadingInteger<int>(format).value_or(1), 1, 20);
            }
        }
        auto padded = [width](std::int64_t value) {
            std::string digits = std::to_string(value);
            if (static_cast<int>(digits.size()) < width) {
                digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
            }
            return digits;
        };
        if (name == "RepresentationID") {
            out += representationId;
        } else if (name == "Number") {
            out += padded(number);
        } else if (name == "Bandwidth") {
            out += padded(bandwidth);
        } else if (name == "Time") {
            out += padded(time);
        } else {
            out += "$" + tag + "$"; // unknown: left as written
        }
    }
    return out;
}

// ---- Representations -----------------------------------------------------------------------------

enum class Kind { Other, Video, Audio };

struct Segment {
    std::string url;
    double seconds = 0;
    std::string range; // HLS byte range "length@offset"; empty for the whole resource
};

// One representation being read; `pixels` is width times height and serves only to break ties
// between equal bandwidths.
struct Track {
    Kind kind = Kind::Other;
    std::int64_t bandwidth = 0;
    std::int64_t pixels = 0;
    std::string initUrl;
    std::string initRange;
    std::vector<Segment> segments;
};

// "first-last" as an HLS byte range; empty when it is not one.
std::string ByteRange(const std::optional<std::string>& range) {
    if (!range) {
        return {};
    }
    const std::size_t dash = range->find('-');
    if (dash == std::string::npos) {
        return {};
    }
    const std::int64_t first = Number(range->substr(0, dash), -1);
    const std::int64_t last = Number(range->substr(dash + 1), -1);
    if (first < 0 || last < first) {
        return {};
    }
    // DASH ranges are inclusive first-last, and HLS wants length@offset: "0-499" gives "500@0".
    return std::to_string(last - first + 1) + "@" + std::to_string(first);
}

// contentType and mimeType decide first, with the representation's value winning over the set's.
// Codec prefixes are the fallback, so "avc1.64001f" is video. Text and image tracks come out as
// Other, and the caller skips them.
Kind KindOf(const std::vector<const xmlNode*>& levels) {
    const std::string contentType = base::ToLowerAscii(Inherited(levels, "contentType").value_or(""));
    const std::string mimeType = base::ToLowerAscii(Inherited(levels, "mimeType").value_or(""));
    if (contentType == "video" || mimeType.starts_with("video/")) {
        return Kind::Video;
    }
    if (contentType == "audio" || mimeType.starts_with("audio/")) {
        return Kind::Audio;
    }
    const std::string codecs = base::ToLowerAscii(Inherited(levels, "codecs").value_or(""));
    for (const char* video : {"avc", "hev", "hvc", "vp8", "vp9", "vp09", "av01"}) {
        if (codecs.starts_with(video)) {
            return Kind::Video;
        }
    }
    for (const char* audio : {"mp4a", "opus", "vorbis", "ac-3", "ec-3", "flac", "mp3"}) {
        if (codecs.starts_with(audio)) {
            return Kind::Audio;
        }
    }
    return Kind::Other;
}

// Reads the segments of one representation into its track: from a SegmentTemplate (with or
// without a SegmentTimeline), a SegmentList, or else the representation as one whole file.
// Each step returns false with `error` set when the manifest cannot be used.
class SegmentReader {
public:
    // The reader keeps references to the caller's track, base, id and error, so it must not
    // outlive the call that makes it.
    SegmentReader(Track& track, const std::string& baseUrl, const std::string& id, double periodSeconds,
                  std::string& error)
        : m_track(track), m_baseUrl(baseUrl), m_id(id), m_periodSeconds(periodSeconds), m_error(error) {}

    // `templates` and `lists` hold the element of that name at each level, most specific first.
    bool Read(const std::vector<const xmlNode*>& templates, const std::vector<const xmlNode*>& lists) {
        // A template at any level takes precedence over a list at any level.
        if (!templates.empty()) {
            return FromTemplate(templates);
        }
        if (!lists.empty()) {
            return FromList(lists);
        }
        // SegmentBase, or nothing at all: the representation is one whole file.
        if (m_periodSeconds <= 0) {
            return Fail("the manifest gives no duration");
        }
        // The whole file becomes one segment lasting the whole period, addressed through the base
        // alone.
        return Add({}, m_periodSeconds, {});
    }

private:
    bool Fail(const char* error) {
        m_error = error;
        return false;
    }

    bool Add(const std::string& reference, double seconds, std::string range) {
        const std::string url = ResolveAddress(m_baseUrl, reference);
        if (url.empty()) {
            return Fail("a segment address of the manifest cannot be read");
        }
        // The cap is checked before each push, so a track never holds more than kMaxSegments
        // segments.
        if (static_cast<std::int64_t>(m_track.segments.size()) >= kMaxSegments) {
            return Fail("the manifest names too many segments");
        }
        m_track.segments.push_back({url, seconds, std::move(range)});
        return true;
    }

    bool FromTemplate(const std::vector<const xmlNode*>& templates) {
        // A timescale of zero or below is raised to 1, which keeps the divisions below defined.
        m_timescale = std::max<std::int64_t>(Number(Inherited(templates, "timescale"), 1), 1);
        m_startNumber = Number(Inherited(templates, "startNumber"), 1);
        m_media = Inherited(templates, "media").value_or("");
        // The initialization template is filled with the start number and time 0.
        if (auto initialization = Inherited(templates, "initialization")) {
            m_track.initUrl = ResolveAddress(
                m_baseUrl, FillTemplate(*initialization, m_id, m_track.bandwidth, m_startNumber, 0));
            if (m_track.initUrl.empty()) {
                return Fail("the initialization address of the manifest cannot be read");
            }
        }
        if (m_media.empty()) {
            return Fail("a segment template without a media address");
        }
        // The most specific level that holds a SegmentTimeline is used, and the duration path is
        // skipped.
        for (const xmlNode* node : templates) {
            if (const xmlNode* timeline = Child(node, "SegmentTimeline")) {
                return FromTimeline(timeline);
            }
        }
        return FromDuration(Decimal(Inherited(templates, "duration"), 0));
    }

    // A template's segments as its timeline lists them: each entry a start time, a duration and
    // a number of repeats (negative: up to the next entry, or the end of the period).
    bool FromTimeline(const xmlNode* timeline) {
        std::int64_t number = m_startNumber;
        std::int64_t time = 0;
        const auto entries = Children(timeline, "S");
        for (std::size_t e = 0; e < entries.size(); ++e) {
            // An entry without "t" continues from where the previous entry ended.
            time = Number(Attribute(entries[e], "t"), time);
            const std::int64_t duration = Number(Attribute(entries[e], "d"), 0);
            std::int64_t repeat = Number(Attribute(entries[e], "r"), 0);
            if (duration <= 0) {
                return Fail("a segment timeline entry without a duration");
            }
            // Example: t=0, d=2000, r=-1 and the next entry's t=9000 give (9000 + 1999) / 2000 - 1
            // = 4, so five segments, covering up to 10000. A next entry without "t" gives an end
            // of -1, and then a single segment.
            if (repeat < 0) {
                const std::int64_t end = e + 1 < entries.size()
                                             ? Number(Attribute(entries[e + 1], "t"), -1)
                                             : static_cast<std::int64_t>(std::llround(
                                                   m_periodSeconds * static_cast<double>(m_timescale)));
                repeat = end > time ? (end - time + duration - 1) / duration - 1 : 0;
            }
            // The cap is checked before the loop, so a huge "r" is refused before anything is
            // added.
            if (repeat >= kMaxSegments) {
                return Fail("the manifest names too many segments");
            }
            for (std::int64_t r = 0; r <= repeat; ++r) {
                // Each segment lasts d / timescale seconds, and `number` and `time` advance
                // together for $Number$ and $Time$.
                if (!Add(FillTemplate(m_media, m_id, m_track.bandwidth, number, time),
                         static_cast<double>(duration) / static_cast<double>(m_timescale), {})) {
                    return false;
                }
                ++number;
                time += duration;
            }
        }
        return true;
    }

    // A template's segments of one `duration` each, as many as fill the period.
    bool FromDuration(double duration) {
        if (duration <= 0 || m_periodSeconds <= 0) {
            return Fail("a segment template without a segment duration or a stream duration");
        }
        const double segmentSeconds = duration / static_cast<double>(m_timescale);
        // The epsilon keeps an exact multiple from gaining a segment through rounding. Example: a
        // 10 s period with duration 4 at timescale 1 gives ceil(2.5) = 3 segments.
        const auto count = static_cast<std::int64_t>(std::ceil(m_periodSeconds / segmentSeconds - 1e-9));
        if (count > kMaxSegments) {
            return Fail("the manifest names too many segments");
        }
        for (std::int64_t k = 0; k < count; ++k) {
            // Only the last segment is shortened to the period's remainder: 4, 4, then 2 seconds
            // in the example above.
            const double seconds =
                std::min(segmentSeconds, m_periodSeconds - static_cast<double>(k) * segmentSeconds);
            // $Time$ is k times duration, in timescale units, starting from 0.
            if (!Add(FillTemplate(m_media, m_id, m_track.bandwidth, m_startNumber + k,
                                  std::llround(static_cast<double>(k) * duration)),
                     seconds, {})) {
                return false;
            }
        }
        return true;
    }

    // The segments a SegmentList names, with their byte ranges.
    bool FromList(const std::vector<const xmlNode*>& lists) {
        // Only the most specific SegmentList's children are read; timescale and duration may still
        // come from any level.
        const xmlNode* list = lists.front();
        const std::int64_t timescale = std::max<std::int64_t>(Number(Inherited(lists, "timescale"), 1), 1);
        const double duration = Decimal(Inherited(lists, "duration"), 0);
        if (const xmlNode* initialization = Child(list, "Initialization")) {
            // An Initialization element without sourceURL resolves against the base alone.
            m_track.initUrl = ResolveAddress(m_baseUrl, Attribute(initialization, "sourceURL").value_or(""));
            m_track.initRange = ByteRange(Attribute(initialization, "range"));
        }
        const auto urls = Children(list, "SegmentURL");
        // Without a duration, the period is split evenly among the listed segments; the max with 1
        // avoids a division by zero when the list is empty, which then fails below.
        const double each =
            duration > 0 ? duration / static_cast<double>(timescale)
                         : m_periodSeconds / static_cast<double>(std::max<std::size_t>(urls.size(), 1));
        for (const xmlNode* segment : urls) {
            if (!Add(Attribute(segment, "media").value_or(""), each,
                     ByteRange(Attribute(segment, "mediaRange")))) {
                return false;
            }
        }
        if (m_track.segments.empty()) {
            return Fail("a segment list without segments");
        }
        return true;
    }

    Track& m_track;
    const std::string& m_baseUrl;
    const std::string& m_id;
    double m_periodSeconds;
    std::string& m_error;
    // Of a SegmentTemplate.
    std::int64_t m_timescale = 1;
    std::int64_t m_startNumber = 1;
    std::string m_media;
};

// The segments of one representation. `templates` and `lists` hold the element of that name at
// each level, most specific first (null where a level has none).
bool ReadSegments(Track& track, const std::string& baseUrl, const std::string& id, double periodSeconds,
                  const std::vector<const xmlNode*>& templates, const std::vector<const xmlNode*>& lists,
                  std::string& error) {
    // Null levels are dropped, so SegmentReader sees only elements that exist, still most specific
    // first.
    auto present = [](const std::vector<const xmlNode*>& nodes) {
        std::vector<const xmlNode*> kept;
        std::copy_if(nodes.begin(), nodes.end(), std::back_inserter(kept),
                     [](const xmlNode* node) { return node != nullptr; });
        return kept;
    };
    return SegmentReader(track, baseUrl, id, periodSeconds, error).Read(present(templates), present(lists));
}

// Writes a VOD media playlist: EXT-X-TARGETDURATION is the ceiling of the longest segment, at
// least 1 because `longest` starts there, and the playlist ends with EXT-X-ENDLIST.
std::string MediaPlaylist(const Track& track) {
    double longest = 1;
    for (const Segment& segment : track.segments) {
        longest = std::max(longest, segment.seconds);
    }
    std::string text = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:" +
                       std::to_string(static_cast<long long>(std::ceil(longest))) +
                       "\n#EXT-X-MEDIA-SEQUENCE:0\n";
    if (!track.initUrl.empty()) {
        text += "#EXT-X-MAP:URI=\"" + track.initUrl + "\"";
        if (!track.initRange.empty()) {
            text += ",BYTERANGE=\"" + track.initRange + "\"";
        }
        text += "\n";
    }
    char seconds[64];
    for (const Segment& segment : track.segments) {
        // Six decimals keep durations such as 3.2 s from timescale-based tracks without visible
        // rounding.
        std::snprintf(seconds, sizeof seconds, "%.6f", segment.seconds);
        text += "#EXTINF:" + std::string(seconds) + ",\n";
        if (!segment.range.empty()) {
            text += "#EXT-X-BYTERANGE:" + segment.range + "\n";
        }
        text += segment.url + "\n";
    }
    return text + "#EXT-X-ENDLIST\n";
}

// Addresses go into playlist lines and quoted attributes: no line breaks, no quotes.
bool FitsPlaylist(const Track& track) {
    // Any CR, LF or double quote in an address would break a playlist line or a quoted URI
    // attribute.
    auto fits = [](const std::string& url) { return url.find_first_of("\r\n\"") == std::string::npos; };
    return fits(track.initUrl) && std::all_of(track.segments.begin(), track.segments.end(),
                                              [&](const Segment& s) { return fits(s.url); });
}

// Higher bandwidth wins, then more pixels; on a full tie the earlier track stays.
bool Better(const Track& candidate, const Track& best) {
    if (candidate.bandwidth != best.bandwidth) {
        return candidate.bandwidth > best.bandwidth;
    }
    return candidate.pixels > best.pixels;
}

} // namespace

bool DashToHls(const std::string& manifest, const std::string& manifestUrl, const std::string& playlistPrefix,
               const std::atomic<bool>* cancel, DashAsHls& out, DashProblem& problem) {
    std::string& error = problem.error;
    try {
        const std::unique_ptr<xmlDoc, DocumentFree> document = ParseManifest(manifest, cancel, error);
        if (!document) {
            return false;
        }
        const xmlNode* root = xmlDocGetRootElement(document.get());
        if (!IsElement(root, "MPD")) {
            error = "the DASH manifest cannot be read";
            return false;
        }
        // A missing type counts as static.
        if (base::ToLowerAscii(Attribute(root, "type").value_or("static")) == "dynamic") {
            error = "a live stream cannot be saved as a file";
            return false;
        }
        const auto periods = Children(root, "Period");
        // Exactly one Period is accepted.
        if (periods.size() != 1) {
            error = periods.empty() ? "the DASH manifest has no period"
                                    : "DASH manifests with several periods are not supported";
            return false;
        }
        const xmlNode* period = periods.front();
        double periodSeconds = DurationSeconds(Attribute(period, "duration"));
        // When the period has no duration, the whole presentation's duration is used; if neither
        // exists the value stays -1, and paths that need it fail.
        if (periodSeconds <= 0) {
            periodSeconds = DurationSeconds(Attribute(root, "mediaPresentationDuration"));
        }

        // Each level's BaseURL is resolved against the level above it, from the manifest's own
        // address down to the representation.
        const std::string mpdBase = ResolveAddress(manifestUrl, Text(Child(root, "BaseURL")));
        const std::string periodBase = ResolveAddress(mpdBase, Text(Child(period, "BaseURL")));
        std::optional<Track> video;
        std::optional<Track> audio;
        bool protectedVideo = false;
        bool protectedAudio = false;
        int representations = 0;
        std::int64_t segmentsRead = 0;
        for (const xmlNode* set : Children(period, "AdaptationSet")) {
            const std::string setBase = ResolveAddress(periodBase, Text(Child(set, "BaseURL")));
            for (const xmlNode* representation : Children(set, "Representation")) {
                if (cancel != nullptr && cancel->load()) {
                    error = "cancelled";
                    return false;
                }
                if (++representations > kMaxRepresentations) {
                    error = "the DASH manifest names too many representations (more than " +
                            std::to_string(kMaxRepresentations) + ")";
                    return false;
                }
                // The representation comes before its set, so attributes on the representation
                // win.
                const std::vector<const xmlNode*> levels = {representation, set};
                Track track;
                track.kind = KindOf(levels);
                if (track.kind == Kind::Other) {
                    continue;
                }
                // Any ContentProtection means encrypted media (CENC and the DRM systems over
                // it), which cannot be decrypted here: such a representation is never chosen.
                if (Child(representation, "ContentProtection") != nullptr ||
                    Child(set, "ContentProtection") != nullptr) {
                    (track.kind == Kind::Video ? protectedVideo : protectedAudio) = true;
                    // Protected representations are only noted here; the flags matter only when no
                    // clear track of that kind is found.
                    continue;
                }
                // The bandwidth is read from the representation only, never inherited from the
                // set.
                track.bandwidth = Number(Attribute(representation, "bandwidth"), 0);
                track.pixels = Number(Inherited(levels, "width"), 0) * Number(Inherited(levels, "height"), 0);
                std::optional<Track>& best = track.kind == Kind::Video ? video : audio;
                // Checked before reading segments, so only a representation that beats the current
                // best pays for its segments.
                if (best && !Better(track, *best)) {
                    continue;
                }
                const std::string base = ResolveAddress(setBase, Text(Child(representation, "BaseURL")));
                // The id fills $RepresentationID$; a missing id gives an empty string.
                const std::string id = Attribute(representation, "id").value_or("");
                if (base.empty() ||
                    !ReadSegments(track, base, id, periodSeconds,
                                  {Child(representation, "SegmentTemplate"), Child(set, "SegmentTemplate"),
                                   Child(period, "SegmentTemplate")},
                                  {Child(representation, "SegmentList"), Child(set, "SegmentList"),
                                   Child(period, "SegmentList")},
                                  error)) {
                    // When the base is empty, ReadSegments is not called and no message is set, so
                    // a generic one is given.
                    if (error.empty()) {
                        error = "an address of the manifest cannot be read";
                    }
                    return false;
                }
                // Only representations whose segments were read count toward the total.
                segmentsRead += static_cast<std::int64_t>(track.segments.size());
                if (segmentsRead > kMaxSegmentsRead) {
                    error = "the DASH manifest names too many segments";
                    return false;
                }
                if (!FitsPlaylist(track)) {
                    error = "an address of the manifest holds a line break or a quote";
                    return false;
                }
                best = std::move(track);
            }
        }
        // Example: clear video with only protected audio is refused as protected, because the
        // audio kind has no clear track.
        if ((!video && protectedVideo) || (!audio && protectedAudio)) {
            problem.isProtected = true;
            error = "the video is protected (encrypted, ContentProtection in the DASH manifest)";
            return false;
        }
        if (!video && !audio) {
            error = "the DASH manifest has neither video nor audio";
            return false;
        }

        // `out` is reset, so nothing from an earlier call remains.
        out = DashAsHls();
        out.master = "#EXTM3U\n#EXT-X-VERSION:7\n";
        const std::string videoUrl = playlistPrefix + "video.m3u8";
        const std::string audioUrl = playlistPrefix + "audio.m3u8";
        std::int64_t bandwidth = 0;
        // The audio playlist is listed first when both exist.
        if (audio) {
            out.playlists.emplace_back(audioUrl, MediaPlaylist(*audio));
            bandwidth += audio->bandwidth;
        }
        if (video) {
            out.playlists.emplace_back(videoUrl, MediaPlaylist(*video));
            bandwidth += video->bandwidth;
        }
        // With both tracks, audio becomes an EXT-X-MEDIA rendition, and the stream entry refers to
        // it through AUDIO="audio".
        if (video && audio) {
            out.master += "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"audio\",DEFAULT=YES,AUTOSELECT="
                          "YES,URI=\"" +
                          audioUrl + "\"\n";
        }
        // BANDWIDTH is the sum of both tracks, at least 1, and the stream entry's address is the
        // video playlist, or the audio one when there is no video.
        out.master += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(std::max<std::int64_t>(bandwidth, 1)) +
                      (video && audio ? ",AUDIO=\"audio\"" : "") + "\n" + (video ? videoUrl : audioUrl) +
                      "\n";
        return true;
    } catch (...) {
        error = "out of memory";
        return false;
    }
}

} // namespace download::stream
