// The media extraction of the service before pages were examined and ranked: the first
// candidate of a fixed order of kinds, from the markup as fetched. Kept as the baseline of
// parse_bench and page_set_score only; the service does not use it.

#include "bench/legacy/LegacyExtract.h"

#include "page/Uri.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <gumbo.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

namespace vrs::legacy {

using page::CleanAddressText;
using page::IsWebAddress;
using page::PathExtension;
using page::ResolveUri;

namespace {

// The media extensions the fetch layer knew then.
bool IsMediaExtension(std::string_view extension) {
    // The extension is lowered before the lookup, so "MP4" and "Mp4" match as "mp4" does; any text
    // that is not exactly one of the ten after lowering, including an empty extension, is refused.
    static constexpr std::array<std::string_view, 10> kExtensions{"mp4", "m3u8", "mpd", "webm", "mkv",
                                                                  "flv", "mp3",  "m4a", "ogg",  "aac"};
    std::string lower(extension);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(kExtensions.begin(), kExtensions.end(), lower) != kExtensions.end();
}

// The order of the enumerators is the order of preference: ExtractMediaAddress tries every
// candidate of one kind before any of the next, so an og:video:secure_url meta tag wins over a
// <video src> that comes earlier in the page. kKindCount sizes Candidates and must stay last.
enum Kind : std::size_t {
    kOgSecureUrl,
    kOgUrl,
    kOg,
    kTwitterStream,
    kJsonLd,
    kVideoSrc,
    kVideoSource,
    kAudioSrc,
    kAudioSource,
    kMediaLink,
    kScriptString,
    kKindCount,
};

// Raw candidate texts per kind, in document order, resolved only once <base href> is known.
using Candidates = std::array<std::vector<std::string>, kKindCount>;

// These caps bound the work for one page: each kind keeps at most 64 texts, a script literal or
// media text is at most 4096 bytes, and JSON-LD is searched 64 levels deep.
constexpr std::size_t kMaxPerKind = 64;
constexpr std::size_t kMaxScriptString = 4096;
constexpr int kMaxJsonDepth = 64;

// Unequal lengths fail at once, so a prefix never matches; bytes are folded one by one through the
// C locale's tolower, so "OG:Video" equals "og:video".
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Once a kind holds 64 texts, later ones are dropped without being cleaned; a text that cleans to
// empty is not kept and takes no slot.
void Add(Candidates& candidates, Kind kind, std::string_view text) {
    auto& list = candidates[kind];
    if (list.size() < kMaxPerKind) {
        std::string clean = CleanAddressText(text);
        if (!clean.empty()) {
            list.push_back(std::move(clean));
        }
    }
}

// Gives null rather than an empty string when the attribute is absent, so callers can tell a
// missing attribute from an empty one.
const char* Attribute(const GumboElement& element, const char* name) {
    const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
    return attribute ? attribute->value : nullptr;
}

// A text that can stand for a media file's address: no blanks inside, a media extension.
bool NamesMediaFile(std::string_view text) {
    // Any byte at or below 0x20 (space, tab, line breaks, NUL and other control bytes)
    // disqualifies the text, so "my clip.mp4" is refused; texts over 4096 bytes are refused before
    // the scan.
    if (text.empty() || text.size() > kMaxScriptString ||
        std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; })) {
        return false;
    }
    return IsMediaExtension(PathExtension(text));
}

// Only the direct text, CDATA and whitespace children are joined, in order; child elements and the
// text inside them are skipped.
std::string ElementText(const GumboNode& node) {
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

// --- JSON-LD -------------------------------------------------------------------------------

bool IsMediaObjectType(std::string_view type) {
    // "VideoObject", "schema:VideoObject", "https://schema.org/VideoObject"
    const auto cut = type.find_last_of("/:#");
    // With no separator the whole text is the name; a trailing separator leaves an empty name,
    // which fails. The match is case-sensitive, so "videoobject" is not taken.
    const std::string_view name = cut == std::string_view::npos ? type : type.substr(cut + 1);
    return name == "VideoObject" || name == "AudioObject";
}

// A missing @type, or one that is neither a string nor an array, never matches; in an array,
// non-string entries are skipped and one matching string is enough.
bool HasMediaObjectType(const nlohmann::ordered_json& object) {
    const auto type = object.find("@type");
    if (type == object.end()) {
        return false;
    }
    if (type->is_string()) {
        return IsMediaObjectType(type->get_ref<const std::string&>());
    }
    if (type->is_array()) {
        return std::any_of(type->begin(), type->end(), [](const nlohmann::ordered_json& t) {
            return t.is_string() && IsMediaObjectType(t.get_ref<const std::string&>());
        });
    }
    return false;
}

// Strings become JSON-LD candidates, arrays are searched item by item (nested arrays too), objects
// give their string @id; numbers, booleans and null add nothing.
void AddContentUrl(Candidates& candidates, const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        Add(candidates, kJsonLd, value.get_ref<const std::string&>());
    } else if (value.is_array()) {
        for (const auto& item : value) {
            AddContentUrl(candidates, item);
        }
    } else if (value.is_object()) {
        const auto id = value.find("@id");
        if (id != value.end() && id->is_string()) {
            Add(candidates, kJsonLd, id->get_ref<const std::string&>());
        }
    }
}

// Walks every object in document order, so @graph, arrays and nested objects are covered.
void WalkJsonLd(Candidates& candidates, const nlohmann::ordered_json& value, int depth) {
    // The root is depth 0; anything nested deeper than 64 levels is skipped without an error.
    if (depth > kMaxJsonDepth) {
        return;
    }
    if (value.is_object()) {
        // A media object's own contentUrl is added before anything nested inside it, and its
        // members are still walked afterwards, so media objects nested within it follow it in the
        // list.
        if (HasMediaObjectType(value)) {
            const auto url = value.find("contentUrl");
            if (url != value.end()) {
                AddContentUrl(candidates, *url);
            }
        }
        // Iterating an object visits its member values; ordered_json keeps them in the order they
        // were written, which keeps the candidates in document order.
        for (const auto& member : value) {
            WalkJsonLd(candidates, member, depth + 1);
        }
    } else if (value.is_array()) {
        for (const auto& item : value) {
            WalkJsonLd(candidates, item, depth + 1);
        }
    }
}

void CollectJsonLd(Candidates& candidates, const std::string& text) {
    // With exceptions off, malformed JSON yields a discarded value instead of throwing, so a
    // broken block adds nothing and the page walk goes on.
    const auto json = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_discarded()) {
        WalkJsonLd(candidates, json, 0);
    }
}

// --- inline scripts ------------------------------------------------------------------------

int HexValue(char c) {
    // Returns -1 for any character that is not a hex digit, which ReadHex turns into a failure of
    // the whole escape.
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads `digits` hex digits at `pos`; -1 when they are not all there.
long ReadHex(std::string_view text, std::size_t pos, std::size_t digits) {
    // Reading past the end fails rather than taking fewer digits. For example "4a" with two digits
    // gives 4*16+10 = 74; at most six digits are ever read, so the value fits in a long.
    if (pos + digits > text.size()) {
        return -1;
    }
    long value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int digit = HexValue(text[pos + i]);
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
    }
    // Standard UTF-8 lengths of one to four bytes; for example U+00E9 gives 0xC0|3 = 0xC3, then
    // 0x80|0x29 = 0xA9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Scans a script for string literals ('...', "...", `...` without line breaks in the first two)
// and keeps those that name media files once unescaped.
void CollectScriptStrings(Candidates& candidates, std::string_view script) {
    std::size_t pos = 0;
    // Stops as soon as 64 script strings are kept; these texts are pushed directly rather than
    // through Add, so this loop condition is their only cap and they are not passed through
    // CleanAddressText.
    while (pos < script.size() && candidates[kScriptString].size() < kMaxPerKind) {
        const auto open = script.find_first_of("\"'`", pos);
        if (open == std::string_view::npos) {
            return;
        }
        const char quote = script[open];
        std::size_t i = open + 1;
        bool closed = false;
        // A backslash skips the character after it, so \" does not close the literal; the scan
        // gives up 4096 bytes past the opening quote, at the end of the script, or at a line break
        // inside '...' or "...".
        for (; i < script.size() && i - open <= kMaxScriptString; ++i) {
            const char c = script[i];
            if (c == '\\') {
                ++i;
            } else if (c == quote) {
                closed = true;
                break;
            } else if ((c == '\n' || c == '\r') && quote != '`') {
                break;
            }
        }
        // Resuming just past the unmatched quote lets a later quote in the same text still open a
        // literal.
        if (!closed) {
            pos = open + 1; // a stray quote, as in a comment or a regular expression
            continue;
        }
        // The body excludes both quotes and is unescaped before the media test, so
        // "\/media\/a.mp4" is tested as "/media/a.mp4".
        const std::string text = LegacyUnescapeScriptString(script.substr(open + 1, i - open - 1));
        if (NamesMediaFile(text)) {
            candidates[kScriptString].push_back(text);
        }
        // Scanning resumes after the closing quote, so the next literal cannot begin inside this
        // one.
        pos = i + 1;
    }
}

// --- the document walk ---------------------------------------------------------------------

struct Walk {
    // Filled during the walk and read only afterwards: haveBase is set by the first <base> that
    // has an href even when that href cleans to empty.
    Candidates candidates;
    std::string baseHref;
    bool haveBase = false;
};

void VisitMeta(Walk& walk, const GumboElement& element) {
    // A property attribute is used when present and name is then ignored, even if name holds one
    // of the keys.
    const char* key = Attribute(element, "property");
    if (key == nullptr) {
        key = Attribute(element, "name");
    }
    const char* content = Attribute(element, "content");
    if (key == nullptr || content == nullptr) {
        return;
    }
    static constexpr std::array<std::pair<std::string_view, Kind>, 4> kKeys{{
        {"og:video:secure_url", kOgSecureUrl},
        {"og:video:url", kOgUrl},
        {"og:video", kOg},
        {"twitter:player:stream", kTwitterStream},
    }};
    // The key is cleaned and compared ignoring case; the four keys differ, so at most one can
    // match and the content is added once.
    const std::string name = CleanAddressText(key);
    for (const auto& [text, kind] : kKeys) {
        if (EqualsIgnoreCase(name, text)) {
            Add(walk.candidates, kind, content);
        }
    }
}

// Only direct <source> children count, in their order; a <source> nested deeper is not taken here.
void VisitSources(Walk& walk, const GumboNode& media, Kind kind) {
    const GumboVector& children = media.v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_SOURCE) {
            if (const char* src = Attribute(child->v.element, "src")) {
                Add(walk.candidates, kind, src);
            }
        }
    }
}

void VisitElement(Walk& walk, const GumboNode& node) {
    const GumboElement& element = node.v.element;
    switch (element.tag) {
    case GUMBO_TAG_BASE:
        // Only the first <base> with an href is kept; later ones are ignored.
        if (const char* href = Attribute(element, "href"); href != nullptr && !walk.haveBase) {
            walk.haveBase = true;
            walk.baseHref = CleanAddressText(href);
        }
        break;
    case GUMBO_TAG_META:
        VisitMeta(walk, element);
        break;
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_AUDIO: {
        const bool video = element.tag == GUMBO_TAG_VIDEO;
        if (const char* src = Attribute(element, "src")) {
            Add(walk.candidates, video ? kVideoSrc : kAudioSrc, src);
        }
        VisitSources(walk, node, video ? kVideoSource : kAudioSource);
        break;
    }
    case GUMBO_TAG_SCRIPT: {
        const char* type = Attribute(element, "type");
        const std::string text = ElementText(node);
        // The type is cleaned and compared ignoring case; an inline script of any other type, or
        // with no type, is scanned for string literals, while a script with a src has its text
        // ignored.
        if (type != nullptr && EqualsIgnoreCase(CleanAddressText(type), "application/ld+json")) {
            CollectJsonLd(walk.candidates, text);
        } else if (Attribute(element, "src") == nullptr) {
            CollectScriptStrings(walk.candidates, text);
        }
        break;
    }
    default:
        break;
    }
    // Every attribute of every element is checked, including those handled above, so <video
    // src="a.mp4"> adds to both kVideoSrc and kMediaLink.
    const GumboVector& attributes = element.attributes;
    for (unsigned i = 0; i < attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
        const std::string value = CleanAddressText(attribute->value);
        if (NamesMediaFile(value)) {
            Add(walk.candidates, kMediaLink, value);
        }
    }
}

// Memory for one parse. The parser makes many small allocations and frees them one by one
// afterwards; taking them from a few growing blocks and releasing the blocks together makes
// parsing markedly faster. Nothing is freed early, so a parse holds at most about twice what
// the tree needs (the parser's buffers grow by doubling).
class ParseArena {
public:
    // Gumbo calls this with the userdata pointer, which ExtractMediaAddress sets to the arena.
    static void* Allocate(void* arena, std::size_t size) {
        return static_cast<ParseArena*>(arena)->Take(size);
    }
    // Frees nothing: all memory goes back when the arena's blocks are destroyed at the end of
    // ExtractMediaAddress.
    static void Release(void*, void*) {}

private:
    void* Take(std::size_t size) {
        // Rounds up to the alignment of max_align_t, so with a 16-byte alignment a 20-byte request
        // takes 32 bytes and every returned address stays aligned.
        size = (size + kAlign - 1) & ~(kAlign - 1);
        // When the request does not fit, the rest of the current block is abandoned and a new one
        // starts: block sizes go 64 KiB, 128 KiB and so on up to 4 MiB, and a larger request gets
        // a block of exactly its own size.
        if (size > left_) {
            const std::size_t block = std::max(size, nextBlock_);
            nextBlock_ = std::min(nextBlock_ * 2, kMaxBlock);
            // The block is uninitialised storage of max_align_t elements, so it is suitably
            // aligned; block is a multiple of kAlign, so the division is exact.
            blocks_.push_back(std::make_unique_for_overwrite<std::max_align_t[]>(block / kAlign));
            next_ = reinterpret_cast<char*>(blocks_.back().get());
            left_ = block;
        }
        void* memory = next_;
        next_ += size;
        left_ -= size;
        return memory;
    }

    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    static constexpr std::size_t kMaxBlock = 4 * 1024 * 1024;
    std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t nextBlock_ = 64 * 1024;
};

} // namespace

// Decodes JavaScript-style escapes; a backslash at the very end is kept as it is, and an escape
// whose digits are malformed keeps just its letter.
std::string LegacyUnescapeScriptString(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c != '\\' || i + 1 == body.size()) {
            out += c;
            continue;
        }
        const char e = body[++i];
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'v':
            out += '\v';
            break;
        // Appends a NUL byte whatever follows, so a literal containing it later fails
        // NamesMediaFile.
        case '0':
            out += '\0';
            break;
        case 'x': {
            // Exactly two hex digits are needed: "\x41" gives "A", "\xE9" gives two UTF-8 bytes,
            // and "\xZ1" gives "xZ1".
            const long value = ReadHex(body, i + 1, 2);
            if (value < 0) {
                out += 'x';
            } else {
                AppendUtf8(out, static_cast<std::uint32_t>(value));
                i += 2;
            }
            break;
        }
        case 'u': {
            if (i + 1 < body.size() && body[i + 1] == '{') {
                const auto close = body.find('}', i + 2);
                const std::size_t digits = close == std::string_view::npos ? 0 : close - i - 2;
                const long value = digits > 0 && digits <= 6 ? ReadHex(body, i + 2, digits) : -1;
                if (value < 0) {
                    out += 'u';
                } else {
                    AppendUtf8(out, static_cast<std::uint32_t>(value));
                    i = close;
                }
                break;
            }
            long value = ReadHex(body, i + 1, 4);
            if (value < 0) {
                out += 'u';
                break;
            }
            i += 4;
            // A surrogate pair written as two escapes.
            if (value >= 0xD800 && value <= 0xDBFF && i + 2 < body.size() && body[i + 1] == '\\' &&
                body[i + 2] == 'u') {
                const long low = ReadHex(body, i + 3, 4);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
            }
            AppendUtf8(out, static_cast<std::uint32_t>(value));
            break;
        }
        // The backslash and the line break vanish; for "\\\r\n" only the \r is consumed, so the \n
        // is kept.
        case '\r':
        case '\n':
            break; // a line continuation
        default:
            out += e; // \/ \" \' \\ and every other escaped character stand for themselves
            break;
        }
    }
    return out;
}

std::optional<std::string> ExtractMediaAddress(std::string_view html, std::string_view pageAddress) {
    ParseArena arena;
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0; // parse errors are of no use here; recording them costs time
    options.allocator = &ParseArena::Allocate;
    options.deallocator = &ParseArena::Release;
    // The arena pointer is what Gumbo hands back to Allocate on every allocation.
    options.userdata = &arena;
    // The tree lives in the arena and goes with it; gumbo_destroy_output is not needed.
    const GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    // A failed parse gives no address.
    if (output == nullptr) {
        return std::nullopt;
    }
    Walk walk;
    // Iterative pre-order walk: deeply nested pages cannot exhaust the stack.
    std::vector<const GumboNode*> stack{output->document};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        const GumboVector* children = nullptr;
        // Template nodes carry element data too, so their attributes and children are visited like
        // any element's.
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            VisitElement(walk, *node);
            children = &node->v.element.children;
        } else if (node->type == GUMBO_NODE_DOCUMENT) {
            children = &node->v.document.children;
        }
        if (children != nullptr) {
            // Children are pushed last-first so they are popped first-first, keeping every
            // candidate list in document order, which decides which candidate of a kind wins.
            for (unsigned i = children->length; i > 0; --i) {
                stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
            }
        }
    }

    // Resolution waits until the walk is done, so a <base> that appears after a candidate still
    // applies to it; a base that does not resolve to a web address is ignored and the page address
    // is used.
    std::string base(pageAddress);
    if (walk.haveBase) {
        const std::string resolved = ResolveUri(pageAddress, walk.baseHref);
        if (IsWebAddress(resolved)) {
            base = resolved;
        }
    }
    // Kinds are tried in enum order and candidates in document order; one that does not resolve to
    // a web address is skipped and the next is tried. Nothing else is checked.
    for (const auto& list : walk.candidates) {
        for (const auto& text : list) {
            const std::string address = ResolveUri(base, text);
            if (IsWebAddress(address)) {
                return address;
            }
        }
    }
    return std::nullopt;
}

} // namespace vrs::legacy
