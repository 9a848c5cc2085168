// The DASH manifest reader on its own: manifests written here, no network.

#include "download/stream/DashManifest.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace download::stream {
namespace {

// A static manifest of one period: `sets` holds its adaptation sets; `doctype` goes before <MPD>.
std::string Mpd(const std::string& sets, const std::string& doctype = "",
                const std::string& duration = "PT4S") {
    // The doctype, when given, sits between the XML declaration and <MPD>, the only place a
    // document type declaration may stand.
    return "<?xml version=\"1.0\"?>\n" + doctype +
           "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" mediaPresentationDuration=\"" +
           duration + "\"><Period>" + sets + "</Period></MPD>";
}

std::string Representation(const std::string& id, int bandwidth, const std::string& inside = "") {
    return "<Representation id=\"" + id + "\" bandwidth=\"" + std::to_string(bandwidth) + "\">" + inside +
           "</Representation>";
}

std::string VideoSet(const std::string& representations, const std::string& inside = "") {
    return "<AdaptationSet mimeType=\"video/mp4\"><SegmentTemplate media=\"$RepresentationID$-$Number$.m4s\" "
           "initialization=\"$RepresentationID$-init.mp4\" duration=\"1\"/>" +
           inside + representations + "</AdaptationSet>";
}

// Like VideoSet, but its template has no initialization segment.
std::string AudioSet(const std::string& representations, const std::string& inside = "") {
    return "<AdaptationSet mimeType=\"audio/mp4\"><SegmentTemplate media=\"$RepresentationID$-$Number$.m4s\" "
           "duration=\"1\"/>" +
           inside + representations + "</AdaptationSet>";
}

// kCenc goes in at set level through a set's inside, while kClearKey and kPssh go inside one
// Representation, so protection is checked at both levels.
constexpr char kCenc[] =
    "<ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\" value=\"cenc\"/>";
constexpr char kClearKey[] =
    "<ContentProtection schemeIdUri=\"urn:uuid:e2719d58-a985-b3c9-781a-b030af78d30e\" "
    "value=\"ClearKey1.0\"/>";
constexpr char kPssh[] = "<ContentProtection schemeIdUri=\"urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed\">"
                         "<cenc:pssh xmlns:cenc=\"urn:mpeg:cenc:2013\">AAAAOHBzc2gAAAAA</cenc:pssh>"
                         "</ContentProtection>";

// Representations r0, r1 and so on sit in one video set with bandwidths from 1000 upward; a set of
// 501 is expected to be refused.
std::string ManyRepresentations(int count) {
    std::string representations;
    for (int i = 0; i < count; ++i) {
        representations += Representation("r" + std::to_string(i), 1000 + i);
    }
    return VideoSet(representations);
}

// `count` representations (each better than the one before), each of a timeline of 70000 segments.
std::string LongTimelines(int count) {
    // An S element with r="69999" stands for 1 + 69999 = 70000 segments, so LongTimelines(3) names
    // 210000 segments in all, which the "too many segments in all" case expects to be refused.
    std::string representations;
    for (int i = 0; i < count; ++i) {
        representations += Representation("r" + std::to_string(i), 1000 + i,
                                          "<SegmentTemplate media=\"$Number$.m4s\"><SegmentTimeline>"
                                          "<S d=\"1\" r=\"69999\"/></SegmentTimeline></SegmentTemplate>");
    }
    return "<AdaptationSet mimeType=\"video/mp4\">" + representations + "</AdaptationSet>";
}

// Four nested entities, each made of 16 references to the one before: &d; alone expands to 16 × 16
// × 16 = 4096 copies of a's text, and several &d; multiply that again.
const std::string kBomb = "<!DOCTYPE MPD [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
                          "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                          "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                          "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>\n";

TEST(DashToHls, RefusesWhatAManifestNeverNeeds) {
    struct Case {
        std::string name;
        std::string manifest;
        std::string words; // in the error
        bool isProtected = false;
    };
    const std::string plain = VideoSet(Representation("v", 1000));
    // The bomb is referenced both in element text and in an attribute; the expected error names
    // the document type rather than any size, so the DOCTYPE itself is what is refused.
    const std::string bombed = "<AdaptationSet mimeType=\"video/mp4\"><BaseURL>&d;</BaseURL>"
                               "<SegmentTemplate media=\"&d;$Number$\" duration=\"1\"/>" +
                               Representation("v", 1000) + "</AdaptationSet>";
    // Every DOCTYPE is refused, even a bare one with nothing to expand, and an entity never
    // declared fails as unreadable XML. Each protected case, even one with only the sound
    // protected, must set isProtected so the caller can tell protection from a broken manifest.
    const std::vector<Case> cases = {
        {"an entity bomb", Mpd(bombed, kBomb), "document type"},
        {"an entity bomb in an attribute",
         Mpd(VideoSet(Representation("&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;", 1000)), kBomb), "document type"},
        {"an external entity",
         Mpd(VideoSet(Representation("&e;", 1000)),
             "<!DOCTYPE MPD [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"),
         "document type"},
        {"an external DTD", Mpd(plain, "<!DOCTYPE MPD SYSTEM \"http://127.0.0.1:9/mpd.dtd\">"),
         "document type"},
        {"a bare DOCTYPE", Mpd(plain, "<!DOCTYPE MPD>"), "document type"},
        {"an entity never declared", Mpd(VideoSet(Representation("&nothing;", 1000))), "cannot be read"},
        {"too many representations", Mpd(ManyRepresentations(501)), "too many representations"},
        {"too many segments in all", Mpd(LongTimelines(3)), "too many segments"},
        {"CENC only", Mpd(VideoSet(Representation("v", 1000), kCenc)), "protected", true},
        {"clear key only", Mpd(VideoSet(Representation("v", 1000, kClearKey))), "protected", true},
        {"PSSH only", Mpd(VideoSet(Representation("v", 1000, kPssh))), "protected", true},
        {"clear video, protected sound",
         Mpd(VideoSet(Representation("v", 1000)) + AudioSet(Representation("a", 1), kCenc)), "protected",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DashAsHls out;
        DashProblem problem;
        // The second argument is the manifest's own address, against which segment names are
        // resolved; the null pointer means no cancel flag.
        EXPECT_FALSE(DashToHls(c.manifest, "http://h/m.mpd", "http://made/", nullptr, out, problem));
        EXPECT_NE(problem.error.find(c.words), std::string::npos) << problem.error;
        EXPECT_EQ(problem.isProtected, c.isProtected);
    }
}

TEST(DashToHls, ReadsTheClearRepresentationsAndStopsWhenCancelled) {
    // A protected representation of higher bandwidth beside a clear one: the clear one is kept.
    const std::string manifest =
        Mpd(VideoSet(Representation("clear", 1000) + Representation("locked", 9000, kCenc)) +
            AudioSet(Representation("a", 100)));
    DashAsHls out;
    DashProblem problem;
    // The locked representation has the higher bandwidth but carries kCenc, so it is dropped
    // rather than failing the whole manifest.
    ASSERT_TRUE(DashToHls(manifest, "http://h/m.mpd", "http://made/", nullptr, out, problem))
        << problem.error;
    // Two playlists are expected, the second naming the clear representation's segments.
    ASSERT_EQ(out.playlists.size(), 2u);
    EXPECT_NE(out.playlists[1].second.find("http://h/clear-1.m4s"), std::string::npos)
        << out.playlists[1].second;
    EXPECT_EQ(out.playlists[1].second.find("locked"), std::string::npos);

    // The flag is already set before the call, so the reader stops with the error "cancelled"; out
    // and problem are reused from the first call.
    const std::atomic<bool> cancel{true};
    EXPECT_FALSE(DashToHls(manifest, "http://h/m.mpd", "http://made/", &cancel, out, problem));
    EXPECT_EQ(problem.error, "cancelled");
}

// How many segments the media playlist made from `manifest` names; -1 when it is refused.
int SegmentCount(const std::string& manifest, std::string& error) {
    DashAsHls out;
    DashProblem problem;
    if (!DashToHls(manifest, "http://h/m.mpd", "http://made/", nullptr, out, problem)) {
        error = problem.error;
        return -1;
    }
    // Counts the "#EXTINF" tags in the first playlist, one per segment; playlists.at throws if
    // none were made. Each search starts one past the last hit, so no tag is counted twice.
    const std::string& playlist = out.playlists.at(0).second;
    int count = 0;
    for (std::size_t at = playlist.find("#EXTINF"); at != std::string::npos;
         at = playlist.find("#EXTINF", at + 1)) {
        ++count;
    }
    return count;
}

TEST(DashToHls, ReadsDurationsInTheFormsRealManifestsUse) {
    struct Case {
        std::string presentation; // mediaPresentationDuration
        std::string segment;      // the template's duration, in a timescale of 1000
        int segments;             // -1: refused
    };
    // The segment count is the presentation length divided by the segment length, rounded up.
    // PT0H0M3.5S over 1000 ms gives 3.5, so 4; P1D is 86400 s, which over 2 s gives 43200; PT4S
    // over 500.5 ms gives 7.99, so 8. A comma decimal and surrounding spaces are accepted. A
    // missing P or number, a sign, designators out of order, two points, hex, inf and an exponent
    // are refused.
    const Case cases[] = {
        {"PT4S", "1000", 4},       {"PT4.0S", "1000", 4},    {"P0Y0M0DT0H0M4.000S", "1000", 4},
        {"PT0H0M3.5S", "1000", 4}, {"PT4,0S", "1000", 4},    {" PT4S\n", " 1000 ", 4},
        {"PT1M", "1000", 60},      {"PT1H", "1000", 3600},   {"P1D", "2000", 43200},
        {"PT4S", "2000.0", 2}, // a decimal where an integer was expected
        {"PT4S", "500.5", 8},      {"4", "1000", -1},        {"PT", "1000", -1},
        {"P", "1000", -1},         {"-PT4S", "1000", -1},    {"PTS", "1000", -1},
        {"PT4S3M", "1000", -1},    {"PT1.2.3S", "1000", -1}, {"PT0x10S", "1000", -1},
        {"PTinfS", "1000", -1},    {"PT4S", "1e3", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.presentation + " / " + c.segment);
        // No XML declaration or namespace here, and timescale="1000" makes the template's duration
        // a count of milliseconds.
        const std::string manifest = "<MPD type=\"static\" mediaPresentationDuration=\"" + c.presentation +
                                     "\"><Period><AdaptationSet mimeType=\"video/mp4\"><SegmentTemplate "
                                     "timescale=\"1000\" duration=\"" +
                                     c.segment +
                                     "\" media=\"$Number$.m4s\"/><Representation id=\"v\" bandwidth=\"1\"/>"
                                     "</AdaptationSet></Period></MPD>";
        std::string error;
        EXPECT_EQ(SegmentCount(manifest, error), c.segments) << error;
    }
}

} // namespace
} // namespace download::stream
