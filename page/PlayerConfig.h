#pragma once
// Reading what players are configured with: JSON (in <script type="application/json">, in
// data-* attributes, inside JSON.parse('...'), URL-encoded), JavaScript object literals in
// inline scripts (unquoted keys, single quotes, trailing commas; functions and expressions are
// skipped), framework state blobs, flashvars query strings, and schema.org JSON-LD. Every
// object met is looked at for media addresses and the hints beside them (type, label,
// resolution, bitrate, size). Pure and bounded: linear in the input, capped in depth, in the
// number of results and in the length of what is kept.
//
// The readers live in config/: the script lexer (ScriptLexer), the tolerant literal reader
// (LiteralReader), the strict JSON reader (JsonReader), the script scanner (ScriptReader) with
// the decoder calls and assignments it meets (ScriptCalls) and the parameters of functions
// called at once (BoundParameters), flashvars (Flashvars); all feed one walker (Walker), which
// judges member names by KeyWords and quality labels by QualityLabels.h.

#include "page/MediaSniff.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace page {

// Hints about one media address, from the configuration or the markup around it.
struct MediaHints {
    std::string declaredType; // as written ("video/mp4", "hls", "mp4"); at most 64 bytes
    std::string label;        // a quality label as written ("1080p", "高清"); at most 64 bytes
    int height = 0;           // picture height in lines; 0 when nothing says
    std::int64_t bitrate = 0; // bits per second; 0 when nothing says
    std::int64_t size = 0;    // bytes; 0 when nothing says
};

// One address read from a configuration.
struct ConfigEntry {
    std::string address; // as written (escapes undone), not yet resolved
    std::string key;     // the member that held it ("file", "src", "hls", "contentUrl")
    MediaHints hints;
    MediaFormat format = MediaFormat::Unknown; // declared type, else extension, else Unknown
    bool preview = false;     // under a key naming previews, thumbnails, teasers or hover clips
    bool advert = false;      // under a key naming adverts
    bool related = false;     // under a key naming related, recommended or next items
    bool inList = false;      // one item of a list of several videos (not qualities of one)
    bool jsonLdMedia = false; // the contentUrl of a schema.org VideoObject or AudioObject
    std::size_t order = 0;    // in the order of reading
};

// Pages one step away that a configuration names.
struct ConfigHop {
    std::string address;
    bool jsonLdEmbed = false; // the embedUrl of a VideoObject; else a player plugin's page source
};

// What the readers found; shared by every read of one page, with caps.
struct ConfigFindings {
    std::vector<ConfigEntry> entries;
    std::vector<ConfigHop> hops;
    // String literals of scripts that name media files (by their extension), escapes undone.
    std::vector<std::string> scriptStrings;
    std::size_t nextOrder = 0;

    static constexpr std::size_t kMaxEntries = 256;
    static constexpr std::size_t kMaxHops = 32;
    static constexpr std::size_t kMaxScriptStrings = 128;
};

// Reads a JSON text (an object or array). Falls back to the tolerant object-literal reader when
// it is not strict JSON, and decodes URL-encoded JSON ("%7B%22file%22...") first.
void ReadJsonText(std::string_view text, ConfigFindings& out);

// Reads schema.org JSON-LD: contentUrl of VideoObject/AudioObject (with encodingFormat,
// height, width, bitrate, contentSize) as entries, embedUrl as hops; ItemList members are
// marked as list items. Other objects are ignored.
void ReadJsonLd(std::string_view text, ConfigFindings& out);

// Reads an inline script: object and array literals in value position (after =, (, :, ",",
// return), JSON.parse('...'), decodeURIComponent('...'), unescape('...') and atob('...')
// arguments, the state of "(function(a,b){return {...}}(1,2))" blobs with their parameters
// bound, and every string literal that names a media file.
void ReadScript(std::string_view script, ConfigFindings& out);

// Reads an attribute value that may hold a configuration: JSON or an object literal when it
// starts with { or [, URL-encoded JSON, or a query string (flashvars: "file=...&label=...").
// Returns false when the value holds none of these.
bool ReadAttributeConfig(std::string_view value, ConfigFindings& out);

// True when the text could be an address written in a page or a script: an http(s) or
// protocol-relative address, a rooted or dot-relative path, or a relative path naming a file
// with an extension; no blanks or markup characters.
bool LooksLikeAddress(std::string_view text);

} // namespace page
