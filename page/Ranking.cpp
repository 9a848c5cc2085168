/*
 * Scores each media candidate of a page by summing a table of weighted rules over its evidence,
 * then adds a bonus for an address found in several kinds of place and sorts the candidates best
 * first with a stable sort. Scoring also builds a readable explanation that starts with the place
 * name and lists each rule that applied, with its points. Once the best-ranked candidates have
 * been probed, ChooseByMedia may move the answer from the first of them to a long video standing
 * beside a short clip, and then to the tallest rendition of the same duration. It reports in `why`
 * the rule that moved it. The rule tables are constants, and no function here keeps state between
 * calls.
 */
#include "page/Ranking.h"

#include <algorithm>
#include <array>
#include <bit>

namespace page {

namespace {

// Turns a yes/no rule into a count of 0 or 1, so weight × count is either the whole weight or
// nothing.
int Yes(bool condition) {
    return condition ? 1 : 0;
}

// Together the three place groups cover every FoundIn except ScriptString. Script strings
// therefore get no band bonus and rest on the small rules alone.
bool DeclaredByPage(FoundIn f) {
    return f == FoundIn::OgVideoSecureUrl || f == FoundIn::OgVideoUrl || f == FoundIn::OgVideo ||
           f == FoundIn::OgAudio || f == FoundIn::TwitterPlayerStream || f == FoundIn::ContentUrl;
}

bool PlayedByPlayer(FoundIn f) {
    return f == FoundIn::VideoSrc || f == FoundIn::VideoSource || f == FoundIn::AudioSrc ||
           f == FoundIn::AudioSource || f == FoundIn::PlayerConfig;
}

bool LinkOrAttribute(FoundIn f) {
    return f == FoundIn::MediaLink || f == FoundIn::Attribute || f == FoundIn::AddressParameter;
}

// Within a tier, the order in which the kinds of places have always been trusted.
int PlaceOrder(FoundIn f) {
    // This only orders places within a band, and contentUrl and og:audio share 8. The final return
    // gives 0 to any value outside the enumeration.
    switch (f) {
    case FoundIn::OgVideoSecureUrl:
        return 12;
    case FoundIn::OgVideoUrl:
        return 11;
    case FoundIn::OgVideo:
        return 10;
    case FoundIn::TwitterPlayerStream:
        return 9;
    case FoundIn::ContentUrl:
        return 8;
    case FoundIn::OgAudio:
        return 8;
    case FoundIn::VideoSrc:
    case FoundIn::AudioSrc:
        return 7;
    case FoundIn::VideoSource:
    case FoundIn::AudioSource:
        return 6;
    case FoundIn::PlayerConfig:
        return 5;
    case FoundIn::MediaLink:
        return 4;
    case FoundIn::Attribute:
        return 3;
    case FoundIn::AddressParameter:
        return 2;
    case FoundIn::ScriptString:
        return 0;
    }
    return 0;
}

int QualityLines(const MediaEvidence& e) {
    // A height guessed from the file name is scored by its own half-rate rule instead, so it
    // counts 0 here. The cap makes 4320 lines score like 2160: 2160 / 4 = 540.
    return e.heightFromAddress ? 0 : std::min(e.hints.height, 2160);
}

// ============================================================================================
// The ranking. Every candidate address gets the sum of weight x count over these rules; the
// highest score is the answer, ties go to the larger declared size, then to the earlier one in
// the document. The weights are set in bands so that a rule of a band always outweighs every
// rule of the bands below it together:
//   -2000 .. -3000  not this page's video at all (previews, adverts, decoration, other videos)
//   +1000           the page itself names it as its media, or its player plays it
//   +200            a link or an attribute names a media file
//   up to +540      quality, within a band (1080 lines: +270)
//   up to +20       small preferences and the trusted order of places
// Candidates are never dropped by these rules: a page whose only video is a muted loop still
// answers with it. What is not media at all never becomes a candidate (MediaExtract.cpp:
// og:video of type text/html, the page's own address, download="..." file names, images).
// ============================================================================================
constexpr std::array<RankingRule, 17> kRankingRules{{
    {"declared by the page", 1000,
     "og:video, og:audio, twitter:player:stream and schema.org contentUrl are where a site names the media "
     "of the page",
     [](const MediaEvidence& e) { return Yes(DeclaredByPage(e.foundIn)); }},
    {"played by the page's player", 1000,
     "<video>/<audio> sources and player configurations are what the page actually plays",
     [](const MediaEvidence& e) { return Yes(PlayedByPlayer(e.foundIn)); }},
    {"link or attribute", 200,
     "a link or attribute that names a media file is often the video (a download link) but is weaker than "
     "the player",
     [](const MediaEvidence& e) { return Yes(LinkOrAttribute(e.foundIn)); }},
    {"preview clip", -3000,
     "data-preview/hover/thumbnail attributes, classes or keys mark short excerpts, mostly of other videos",
     [](const MediaEvidence& e) { return Yes(e.preview); }},
    {"advert", -3000, "clips marked as adverts (class, id or configuration key) are not the page's video",
     [](const MediaEvidence& e) { return Yes(e.advert); }},
    {"decorative", -3000,
     "a video that is muted and loops without controls (or has a background/GIF class) decorates the page",
     [](const MediaEvidence& e) { return Yes(e.decorative); }},
    {"related area", -2000,
     "inside <aside> or an element or configuration key named related/recommended/suggested/next: other "
     "videos",
     [](const MediaEvidence& e) { return Yes(e.relatedArea); }},
    {"one of a list", -2000,
     "one of three or more media items repeated in the same container or configuration array: a list of "
     "other videos (qualities of one video are not counted as a list)",
     [](const MediaEvidence& e) { return Yes(e.inList); }},
    {"small player", -500, "a player declared at most 320x180 is a thumbnail-sized clip",
     [](const MediaEvidence& e) { return Yes(e.small); }},
    {"quality", 1,
     "+1 per 4 lines of picture height from a label, resolution or size hint (1080p: +270, capped at 2160)",
     [](const MediaEvidence& e) { return QualityLines(e) / 4; }},
    {"quality from the file name", 1,
     "+1 per 8 lines when only the address suggests a height (clip_720p.mp4)",
     [](const MediaEvidence& e) { return e.heightFromAddress ? std::min(e.hints.height, 2160) / 8 : 0; }},
    {"bitrate", 1, "+1 per 20 kbit/s when no height is known (capped at +270, as 1080 lines)",
     [](const MediaEvidence& e) {
         // Bitrate counts only when no height is known at all, a guessed one included. 2.5 Mbit/s
         // gives 2500000 / 20000 = 125, and 5.4 Mbit/s or more reaches the cap of 270.
         return e.hints.height == 0 ? static_cast<int>(std::min<std::int64_t>(e.hints.bitrate / 20000, 270))
                                    : 0;
     }},
    {"audio only", -100, "on a page with video, a sound-only file (mp3, m4a, <audio>) is not the video",
     [](const MediaEvidence& e) { return Yes(e.format == MediaFormat::AudioFile || e.audioElement); }},
    {"no extension, no type", -50,
     "nothing but its place says it is media: it needs the probe more than the others",
     [](const MediaEvidence& e) { return Yes(e.format == MediaFormat::Unknown); }},
    {"controls", 20, "a player that shows controls is the one meant to be watched",
     [](const MediaEvidence& e) { return Yes(e.controls); }},
    {"trusted order of places", 1,
     "within a band: og:video:secure_url 12 > og:video:url 11 > og:video 10 > twitter:player:stream 9 > "
     "contentUrl 8 > <video src> 7 > <source> 6 > player config 5 > link 4 > attribute 3 > address "
     "parameter 2 > script string 0",
     [](const MediaEvidence& e) { return PlaceOrder(e.foundIn); }},
    {"progressive file", 1, "between equals, a file can be downloaded whole; a manifest cannot",
     [](const MediaEvidence& e) {
         // An audio file also takes this +1, on top of the -100 of the audio-only rule.
         return Yes(e.format == MediaFormat::VideoFile || e.format == MediaFormat::AudioFile);
     }},
}};

// The media evidence, in the order it is weighed.
constexpr double kShortClipSeconds = 30;
// With the 30 s limit above, these set the first media rule: a first clip of 15 s loses to one of
// at least 60 s, and a first clip of 25 s only to one of at least 100 s.
constexpr double kLongerFactor = 4;
constexpr double kMainVideoSeconds = 60;
// ChooseByMedia refers to these rules by position (0 for the short clip, 1 for the renditions), so
// their order must stay.
constexpr std::array<MediaRule, 2> kMediaRules{{
    {"a short clip beside a long video",
     "a clip of at most 30 s loses to a video of the page at least four times (and a minute) longer: "
     "adverts, "
     "bumpers, hover previews and idents are short, whatever the page says of them"},
    {"the same video in a better picture",
     "candidates of one duration (within 2 s or 2 %) are renditions of one video: the tallest picture wins, "
     "an "
     "HLS master or an MPD counting as its best variant, whatever labels the page gives"},
}};

std::string MediaText(const MediaFacts& f) {
    // Seconds are cut to whole ones, and dimensions are added only for a known height: "95 s,
    // 1920x1080" or "12 s".
    std::string text = std::to_string(static_cast<long long>(f.seconds)) + " s";
    if (f.height > 0) {
        text += ", " + std::to_string(f.width) + "x" + std::to_string(f.height);
    }
    return text;
}

} // namespace

std::span<const MediaRule> MediaRules() {
    return kMediaRules;
}

bool SameDuration(double a, double b) {
    // Zero or less means an unknown duration, which matches nothing, not even itself. For example,
    // 100 and 101.9 match (difference 1.9), and 600 and 611 match (11 is within 2 % of 611, which
    // is 12.22), but 600 and 615 do not.
    if (a <= 0 || b <= 0) {
        return false;
    }
    const double difference = a > b ? a - b : b - a;
    return difference <= 2 || difference <= 0.02 * std::max(a, b);
}

std::size_t ChooseByMedia(std::span<const ProbedMedia> probed, std::string* why) {
    std::size_t chosen = 0;
    // note writes the current `chosen` against `from`, so it must run after `chosen` is updated.
    // It does nothing when `why` is null.
    const auto note = [&](const MediaRule& rule, std::size_t from) {
        if (why != nullptr) {
            *why = std::string(rule.name) + ": " + MediaText(probed[chosen].facts) + " over " +
                   MediaText(probed[from].facts);
        }
    };
    // probed[0] is read unchecked, so the list must not be empty. A longer video is looked for
    // only when the page's best candidate is a known short clip, and the first match in page order
    // wins.
    const double lead = probed[0].facts.seconds;
    if (lead > 0 && lead <= kShortClipSeconds) {
        for (std::size_t i = 1; i < probed.size(); ++i) {
            const double seconds = probed[i].facts.seconds;
            if (seconds >= kMainVideoSeconds && seconds >= kLongerFactor * lead) {
                chosen = i;
                note(kMediaRules[0], 0);
                break;
            }
        }
    }
    // Renditions are matched against the duration of the choice made so far, so a long video
    // chosen above is upgraded only among its own renditions. The loop starts at 0, so a rendition
    // the page ranked higher can also win, and the strict > keeps the current choice when heights
    // are equal.
    const std::size_t before = chosen;
    for (std::size_t i = 0; i < probed.size(); ++i) {
        const MediaFacts& f = probed[i].facts;
        if (SameDuration(f.seconds, probed[before].facts.seconds) && f.height > probed[chosen].facts.height) {
            chosen = i;
        }
    }
    if (chosen != before) {
        // note overwrites `why`, so whatever it held before, such as the short-clip note, is saved
        // here and put in front, joined by "; ".
        const std::string first = why != nullptr ? *why : std::string();
        note(kMediaRules[1], before);
        if (why != nullptr && !first.empty()) {
            *why = first + "; " + *why;
        }
    }
    return chosen;
}

std::string_view FoundInName(FoundIn foundIn) {
    // These names begin each candidate's explanation, and the final "" answers any value outside
    // the enumeration.
    switch (foundIn) {
    case FoundIn::OgVideoSecureUrl:
        return "og:video:secure_url";
    case FoundIn::OgVideoUrl:
        return "og:video:url";
    case FoundIn::OgVideo:
        return "og:video";
    case FoundIn::OgAudio:
        return "og:audio";
    case FoundIn::TwitterPlayerStream:
        return "twitter:player:stream";
    case FoundIn::ContentUrl:
        return "contentUrl";
    case FoundIn::VideoSrc:
        return "<video src>";
    case FoundIn::VideoSource:
        return "<video><source>";
    case FoundIn::AudioSrc:
        return "<audio src>";
    case FoundIn::AudioSource:
        return "<audio><source>";
    case FoundIn::PlayerConfig:
        return "player config";
    case FoundIn::MediaLink:
        return "link";
    case FoundIn::Attribute:
        return "attribute";
    case FoundIn::AddressParameter:
        return "address parameter";
    case FoundIn::ScriptString:
        return "script string";
    }
    return "";
}

std::span<const RankingRule> RankingRules() {
    return kRankingRules;
}

int ScoreEvidence(const MediaEvidence& evidence, std::string* explanation) {
    int score = 0;
    // Rules apply in table order, which is also their order in the explanation. For example,
    // og:video with format VideoFile and a height of 1080 not guessed from its name scores 1000 +
    // 270 + 10 + 1 = 1281.
    for (const RankingRule& rule : kRankingRules) {
        const int count = rule.count(evidence);
        // A rule that does not apply adds nothing and is left out of the explanation.
        if (count == 0) {
            continue;
        }
        const int points = rule.weight * count;
        score += points;
        if (explanation != nullptr) {
            // ", " is added only when the text is non-empty, so text the caller already put in
            // `explanation` is continued, not restarted.
            if (!explanation->empty()) {
                *explanation += ", ";
            }
            *explanation += std::string(rule.name) + (points >= 0 ? " +" : " ") + std::to_string(points);
        }
    }
    return score;
}

void RankCandidates(std::vector<MediaCandidate>& candidates) {
    for (MediaCandidate& candidate : candidates) {
        candidate.explanation = std::string(FoundInName(candidate.evidence.foundIn)) + ": ";
        // Rules go into their own string first because `explanation` already holds the place
        // prefix, and ScoreEvidence would otherwise put ", " right after the colon.
        std::string rules;
        candidate.score = ScoreEvidence(candidate.evidence, &rules);
        // foundIn has one bit per kind of place: 2 places add 15, and 3 or more add 30.
        const int places = std::popcount(candidate.foundIn);
        if (places > 1) {
            const int bonus = kCorroborationBonus * std::min(places - 1, 2);
            candidate.score += bonus;
            rules += ", found in " + std::to_string(places) + " places +" + std::to_string(bonus);
        }
        candidate.explanation += rules;
    }
    // stable_sort keeps the incoming order for candidates equal in score, size and order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const MediaCandidate& a, const MediaCandidate& b) {
                         if (a.score != b.score) {
                             return a.score > b.score;
                         }
                         // A size of 0 (unknown) sorts after any known size when scores are equal.
                         if (a.evidence.hints.size != b.evidence.hints.size) {
                             return a.evidence.hints.size > b.evidence.hints.size;
                         }
                         return a.evidence.order < b.evidence.order;
                     });
}

} // namespace page
