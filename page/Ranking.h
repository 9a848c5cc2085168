#pragma once
// Ranking the media candidates of a page: the evidence gathered for each address, and the one
// table of rules (Ranking.cpp, kRankingRules) that turns evidence into a score.

#include "page/MediaFacts.h"
#include "page/MediaSniff.h"
#include "page/PlayerConfig.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace page {

// Where on the page an address was found.
enum class FoundIn : std::uint8_t {
    OgVideoSecureUrl,    // <meta property="og:video:secure_url">
    OgVideoUrl,          // <meta property="og:video:url">
    OgVideo,             // <meta property="og:video">, <link rel="video_src">
    OgAudio,             // <meta property="og:audio*">
    TwitterPlayerStream, // <meta name="twitter:player:stream">
    ContentUrl,          // contentUrl of a schema.org VideoObject/AudioObject (JSON-LD or microdata)
    VideoSrc,            // <video src>
    VideoSource,         // <video><source src>
    AudioSrc,            // <audio src>
    AudioSource,         // <audio><source src>
    PlayerConfig,        // a player's or framework's configuration (script, data-* JSON, flashvars)
    MediaLink,           // <a href>, <link href>, <iframe>/<embed>/<object> naming a media file
    Attribute,           // any other attribute naming a media file (data-video-url, ...)
    AddressParameter,    // a media address inside another address's query (player.swf?file=...)
    ScriptString,        // a string in a script that names a media file
};

// "og:video", "<video src>", "player config", ...
std::string_view FoundInName(FoundIn foundIn);

struct MediaEvidence {
    FoundIn foundIn = FoundIn::ScriptString;
    MediaFormat format = MediaFormat::Unknown; // declared type, else extension, else Unknown
    bool typeDeclared = false;                 // a type attribute or field said what it is
    MediaHints hints;
    bool heightFromAddress = false; // hints.height was only guessed from the file name
    bool audioElement = false;      // found on an <audio> element
    bool controls = false;          // its <video>/<audio> shows the browser's controls
    bool decorative = false;        // muted looping video without controls, or a background/GIF-style class
    bool preview = false;           // marked as a preview, hover or thumbnail clip (attribute, class, key)
    bool advert = false;            // marked as an advert
    bool relatedArea = false;       // inside a related/recommended area (<aside>, class, id, config key)
    bool inList = false;            // one item of a list of several media items
    bool small = false;             // declared at most 320 wide or 180 high
    std::size_t order = 0;          // position in the document (earlier is smaller)
};

struct MediaCandidate {
    std::string address;       // absolute, as a browser would request it
    MediaEvidence evidence;    // that of its best occurrence, with hints from all occurrences
    std::uint32_t foundIn = 0; // every place it was found: a bit per FoundIn
    int score = 0;
    std::string explanation; // the rules that applied: "og:video +1010, 1080 lines +270"
};

// One rule of the ranking: `weight` times `count(evidence)` is added to the score.
struct RankingRule {
    std::string_view name;
    int weight;
    std::string_view why;
    int (*count)(const MediaEvidence&); // 0 when the rule does not apply
};

// The rules, in the order they are listed in Ranking.cpp.
std::span<const RankingRule> RankingRules();

// Bonus per further kind of place an address was found in (at most two count).
inline constexpr int kCorroborationBonus = 15;

// The score of one occurrence, and the rules that made it (appended to `explanation`).
int ScoreEvidence(const MediaEvidence& evidence, std::string* explanation = nullptr);

// Scores every candidate and sorts best first: by score, then larger declared size, then earlier
// in the document.
void RankCandidates(std::vector<MediaCandidate>& candidates);

// ============================================================================================
// Media evidence: what a candidate probed as media says of itself (page/MediaFacts.h). The page
// evidence above orders the candidates; among those the page ranks as its own (score >= 0)
// that the probe found to be media, these rules (Ranking.cpp, kMediaRules) then decide, the
// media's word outweighing the page's hints.
// ============================================================================================
struct ProbedMedia {
    const MediaCandidate* candidate = nullptr;
    MediaFacts facts;
};

struct MediaRule {
    std::string_view name;
    std::string_view why;
};

std::span<const MediaRule> MediaRules();

// Two durations of one video (renditions): within 2 s or 2 %.
bool SameDuration(double a, double b);

// The answer among `probed` (best page rank first, not empty): its index, and in `why` the
// media rule that moved it from the first, if one did.
std::size_t ChooseByMedia(std::span<const ProbedMedia> probed, std::string* why = nullptr);

} // namespace page
