// ExaminePage's rules one at a time, on small fixtures: what is never a candidate, what becomes
// a hop and in which order, quality lists, the bounds and giving up.

#include "page/MediaExtract.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace page {
namespace {

// ExaminePage is run over small HTML fixtures, and each test checks the top candidate or top hop
// it reports, its flattened, truncated and stopped flags, its caps, ExtractMediaAddress and the
// ranking table. The table-driven cases go through RuleTest, which expands "{o}" in each expected
// verdict and compares it with the one-line summary from Verdict. The larger tests build long or
// hostile pages inline. kPage is the address every fixture is examined as, so relative addresses
// resolve against its origin, and "/pages/p.html" is the page itself.
constexpr const char* kPage = "http://127.0.0.1:8080/pages/p.html";

// Builds the long inputs by plain concatenation; a count of zero gives an empty string.
std::string Repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

// What a page comes to: "media <address>", "hop:<kind> <address>" or "(nothing)".
std::string Verdict(const PageFindings& findings) {
    // A candidate takes precedence over any hop, so a hop verdict can only be expected where no
    // candidate is found. The cases treat front() as the winner, e.g. the 1080p link ahead of the
    // 480p and 720p ones.
    if (!findings.candidates.empty()) {
        return "media " + findings.candidates.front().address;
    }
    // HopKindName supplies the label in the expected text, such as "og:video page", "meta
    // refresh", "iframe" or "embed/object".
    if (!findings.hops.empty()) {
        return "hop:" + std::string(HopKindName(findings.hops.front().kind)) + " " +
               findings.hops.front().address;
    }
    return "(nothing)";
}

// One fixture: html is examined as kPage, and verdict is the exact string Verdict must return.
struct RuleCase {
    const char* name;
    std::string html;
    const char* verdict; // "{o}" stands for http://127.0.0.1:8080
};

// Each case isolates one rule, and several pair losing items with the expected winner so that the
// verdict shows the ordering. For example, AdvertIframeIsNoHop puts an advert iframe and a widget
// iframe before the allowfullscreen iframe that must win.
std::vector<RuleCase> RuleCases() {
    return {
        {"PageItselfIsNeverMedia",
         R"(<meta property="og:video" content="/pages/p.html#play"><a href="/m/real.mp4">video</a>)",
         "media {o}/m/real.mp4"},
        {"DownloadFileNameIsNoAddress", R"(<a href="/dl?id=1" download="VID_0001.mp4">download</a>)",
         "(nothing)"},
        {"HtmlOgVideoIsAHopNotACandidate",
         R"(<meta property="og:video:url" content="/embed/9"><meta property="og:video:type" content="text/html">)",
         "hop:og:video page {o}/embed/9"},
        {"OgVideoTypeBelongsToItsOwnGroup",
         R"(<meta property="og:video" content="/embed/9"><meta property="og:video:type" content="text/html">
            <meta property="og:video" content="/m/9.mp4"><meta property="og:video:type" content="video/mp4">)",
         "media {o}/m/9.mp4"},
        {"FlashOgVideoGivesItsFileParameter",
         R"(<meta property="og:video" content="/player.swf?file=%2Fm%2Fold.flv"><meta property="og:video:type" content="application/x-shockwave-flash">)",
         "media {o}/m/old.flv"},
        {"MetaRefreshWithQuotedUrl", R"(<meta http-equiv="Refresh" content="3;URL='/moved/here.html'">)",
         "hop:meta refresh {o}/moved/here.html"},
        {"MicrodataContentUrl",
         R"(<div itemscope itemtype="https://schema.org/VideoObject"><meta itemprop="contentUrl" content="/m/micro.mp4"></div>)",
         "media {o}/m/micro.mp4"},
        {"AdvertIframeIsNoHop",
         R"(<div class="ad-banner"><iframe src="/ads/1.html"></iframe></div><iframe src="/widgets/w.html"></iframe>
            <iframe src="/embed/player.html" allowfullscreen></iframe>)",
         "hop:iframe {o}/embed/player.html"},
        {"PlayerPluginSourceIsAHop",
         R"(<video data-setup='{"techOrder":["youtube"],"sources":[{"type":"video/youtube","src":"/watch?v=x"}]}'></video>)",
         "hop:player source page {o}/watch?v=x"},
        {"QualityLinksAreNoListOfOtherVideos",
         R"(<ul class="downloads"><li><a href="/m/a-480.mp4">480p</a><li><a href="/m/a-1080.mp4">1080p</a>
            <li><a href="/m/a-720.mp4">720p</a></ul><video muted loop autoplay src="/m/bg.mp4"></video>)",
         "media {o}/m/a-1080.mp4"},
        {"SmallPlayerLosesToTheMainOne",
         R"(<video width="160" height="90" src="/m/tiny.mp4"></video><video src="/m/main.mp4"></video>)",
         "media {o}/m/main.mp4"},
        {"AdvertClipLoses",
         R"(<div id="preroll-ad"><video src="/m/ad.mp4"></video></div><a href="/m/film.mp4">film</a>)",
         "media {o}/m/film.mp4"},
        {"DecorativeClipStillAnswersWhenAlone",
         R"(<video autoplay muted loop playsinline src="/m/only.mp4"></video>)", "media {o}/m/only.mp4"},
        {"BackslashesInPathAreSlashes", R"(<video src="\m\win.mp4"></video>)", "media {o}/m/win.mp4"},
        {"InternationalHost",
         "<video src=\"http://b\xC3\xBC"
         "cher.example/v.mp4\"></video>",
         "media http://xn--bcher-kva.example/v.mp4"},
        {"NonWebSchemesSkipped",
         R"html(<video src="javascript:alert(1)"></video><video src="data:video/mp4;base64,AAAA"></video><video src="ftp://h/v.mp4"></video>)html",
         "(nothing)"},
        {"LazyIframeBehindAPlaceholder",
         R"(<iframe src="about:blank" data-src="/embed/lazy.html" allowfullscreen></iframe>)",
         "hop:iframe {o}/embed/lazy.html"},
        {"LazyVideoBehindABlobAddress",
         R"(<video controls src="blob:https://x/1" data-src="/m/lazy.mp4"></video>)", "media {o}/m/lazy.mp4"},
        {"EmbedOfAPageIsAHop", R"(<embed src="/player/page.html" type="text/html">)",
         "hop:embed/object {o}/player/page.html"},
        {"DataAttributeWithoutExtension", R"(<div class="player" data-hls-url="/live/stream?id=4"></div>)",
         "media {o}/live/stream?id=4"},
    };
}

// gtest prints a failing parameter through PrintTo; printing only the name keeps the long HTML out
// of the failure message.
void PrintTo(const RuleCase& c, std::ostream* out) {
    *out << c.name;
}

class RuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleTest, Applies) {
    const RuleCase& c = GetParam();
    std::string expected = c.verdict;
    // Only the first "{o}" is replaced, which is enough because every verdict holds at most one;
    // InternationalHost holds none and is compared as written.
    if (const auto at = expected.find("{o}"); at != std::string::npos) {
        expected.replace(at, 3, "http://127.0.0.1:8080");
    }
    const PageFindings findings = ExaminePage(c.html, kPage);
    // On failure, the top candidate's explanation is streamed so that the ranking reason is
    // visible; it is empty when there is no candidate.
    EXPECT_EQ(Verdict(findings), expected)
        << (findings.candidates.empty() ? std::string() : findings.candidates.front().explanation);
}

// The generator turns each case's name into its test name, so the names must stay unique and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, RuleTest, ::testing::ValuesIn(RuleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// 200000 unclosed divs followed by 20000 runs of misnested inline and table tags: the page must be
// flattened rather than given up on, and both the early video and the link placed after all the
// nesting must survive.
TEST(Examine, FindsTheVideoAfterHostileNesting) {
    const std::string html = Repeat("<div>", 200000) + "<video controls src=/m/deep.mp4></video>" +
                             Repeat("<b><i><table><tr><td><a href=x>", 20000) + "<a href=/m/last.mp4>x</a>";
    const PageFindings findings = ExaminePage(html, kPage);
    // flattened records that the markup bound rewrote the page before it was examined.
    EXPECT_TRUE(findings.flattened);
    // ASSERT stops the test before front() is called on an empty list.
    ASSERT_FALSE(findings.candidates.empty());
    EXPECT_EQ(findings.candidates.front().address, "http://127.0.0.1:8080/m/deep.mp4");
    bool last = false;
    // last.mp4 only has to appear somewhere in the list, because the <video controls> is expected
    // to rank first.
    for (const auto& candidate : findings.candidates) {
        last = last || candidate.address.ends_with("/m/last.mp4");
    }
    EXPECT_TRUE(last);
}

// 3000 videos and 3000 iframes are built; the test relies on that number exceeding both default
// caps, so each list must come back filled exactly to its cap.
TEST(Examine, CapsCandidatesAndHops) {
    std::string html;
    for (int i = 0; i < 3000; ++i) {
        html += "<video src=/m/" + std::to_string(i) + ".mp4></video><iframe src=/e/" + std::to_string(i) +
                ".html></iframe>";
    }
    ExamineLimits limits;
    const PageFindings findings = ExaminePage(html, kPage, "utf-8", limits);
    EXPECT_EQ(findings.candidates.size(), limits.maxCandidates);
    EXPECT_EQ(findings.hops.size(), limits.maxHops);
}

// Only the first 1000 bytes are examined. a.mp4 lies inside them, while the second video starts
// after 2000 spaces, so it is cut off and truncated is set.
TEST(Examine, CutsThePageAtTheSizeBound) {
    ExamineLimits limits;
    limits.maxBytes = 1000;
    const PageFindings findings =
        ExaminePage("<video src=/m/a.mp4></video>" + std::string(2000, ' ') + "<video src=/m/b.mp4></video>",
                    kPage, "utf-8", limits);
    EXPECT_TRUE(findings.truncated);
    ASSERT_EQ(findings.candidates.size(), 1u);
    EXPECT_EQ(findings.candidates.front().address, "http://127.0.0.1:8080/m/a.mp4");
}

// The stop is requested before the call, so even a page with an obvious video must come back
// stopped and with no candidates; {} passes the default limits.
TEST(Examine, GivesUpWhenAsked) {
    std::stop_source source;
    source.request_stop();
    const PageFindings findings =
        ExaminePage("<video src=/m/a.mp4></video>", kPage, "utf-8", {}, source.get_token());
    EXPECT_TRUE(findings.stopped);
    EXPECT_TRUE(findings.candidates.empty());
}

TEST(Examine, ExtractMediaAddressDecodesTheBodyFirst) {
    // "视频.mp4" written in GBK, declared only by the HTTP header.
    const std::string body = "<video src=\"/m/\xCA\xD3\xC6\xB5.mp4?t=\xCA\xD3\xC6\xB5\"></video>";
    // The query's escapes repeat the body's own bytes (%CA%D3%C6%B5 against \xCA\xD3\xC6\xB5),
    // while the path's escapes come from the text decoded with the header's charset, so the two
    // parts are encoded differently.
    EXPECT_EQ(ExtractMediaAddress(body, kPage, "text/html; charset=gbk"),
              "http://127.0.0.1:8080/m/%E8%A7%86%E9%A2%91.mp4?t=%CA%D3%C6%B5");
    // A page with no media gives nullopt when called with only the page and its address.
    EXPECT_EQ(ExtractMediaAddress("<p>nothing</p>", kPage), std::nullopt);
}

TEST(Examine, RankingTableIsComplete) {
    // Every rule has a name, a reason and a weight; the bands hold (the penalties outweigh the
    // best a link can score, the tiers outweigh quality).
    int maxQuality = 0;
    for (const RankingRule& rule : RankingRules()) {
        EXPECT_FALSE(rule.name.empty());
        EXPECT_FALSE(rule.why.empty()) << rule.name;
        // A zero weight would leave a rule with no effect on the ranking.
        EXPECT_NE(rule.weight, 0) << rule.name;
        if (rule.name == "quality") {
            MediaEvidence best;
            // A height far above any real video makes the count the largest the quality rule can
            // give, and weight times that count is the highest score quality can add.
            best.hints.height = 100000;
            maxQuality = rule.weight * rule.count(best);
        }
    }
    EXPECT_GT(maxQuality, 0);
    EXPECT_LT(maxQuality + 200 + 20 + 12, 1000); // a link of any quality stays below a player
}

} // namespace
} // namespace page
