// Resolution through the service's HTTP interface: fixture pages of every shape on a loopback
// page server, asked for by a plain HTTP client, one table row per behaviour.

#include "ServiceHarness.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace vrs::testing {
namespace {

// Replaces every occurrence of `from` and resumes the search just past the inserted text, so text
// inside a replacement is never scanned again; for example, Replace("a{port}b{port}", "{port}",
// "80") yields "a80b80".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// An HTML page served at `path`; the expected media address, or "" when none must be found.
// "{origin}" stands for the page server's http://127.0.0.1:PORT and "{port}" for its port; the
// page server also serves a media file (its first bytes) at every media file name, so each
// answer passes the service's probe.
struct PageCase {
    // Suffix of the generated test name, so it must be unique across kPages and use only letters,
    // digits and underscores.
    const char* name;
    // Route the page server answers, and the page address the service is asked to resolve;
    // relative media addresses resolve against it, so "ld.mp3" on /p/a.html becomes
    // {origin}/p/ld.mp3.
    const char* path;
    // Only "{port}" is substituted in this markup before it is served; "{origin}" here would reach
    // the service unchanged.
    const char* html;
    // Both "{origin}" and "{port}" are substituted here; an empty value selects the not-found
    // checks instead of the success checks.
    const char* expected;
    // Compared with the answer's info only when a media address is expected; rows where several
    // items compete pass kFirstOfList instead.
    const char* info = "解析成功";
};

// The page lists several media items: the answer is the first, and says so.
constexpr const char* kFirstOfList = "解析成功（页面列出了多个视频，这是排在最前的一个）";

// Each row becomes one test instance with its own page server and service, so rows share no state
// and their order does not matter.
const std::vector<PageCase> kPages = {
    // The order of kinds decides, not the order in the document.
    {"OgSecureUrlFirst", "/p/a.html", R"(<html><head>
        <meta property="og:video" content="/m/og.mp4">
        <meta property="og:video:url" content="/m/og-url.mp4">
        <meta name="twitter:player:stream" content="/m/tw.mp4">
        <meta property="og:video:secure_url" content="/m/secure.mp4">
        </head><body><video src="/m/tag.mp4"></video></body></html>)",
     "{origin}/m/secure.mp4"},
    {"OgVideoUrl", "/p/a.html", R"(<meta property="og:video" content="/m/og.mp4">
        <meta property="og:video:url" content="/m/og-url.mp4">)",
     "{origin}/m/og-url.mp4"},
    {"OgVideo", "/p/a.html", R"(<meta name="twitter:player:stream" content="/m/tw.mp4">
        <meta property="OG:Video" content="/m/og.mp4">)",
     "{origin}/m/og.mp4"},
    {"TwitterStream", "/p/a.html", R"(<video src="/m/tag.mp4"></video>
        <meta name="twitter:player:stream" content="http://127.0.0.1:{port}/tw.m3u8">)",
     "{origin}/tw.m3u8"},
    {"JsonLdGraph", "/p/a.html", R"(<video src="/m/tag.mp4"></video>
        <script type="application/ld+json">{"@context":"https://schema.org","@graph":[
          {"@type":"WebPage","contentUrl":"/m/not-media-object.mp4"},
          {"@type":"VideoObject","name":"x","contentUrl":"/m/ld.mp4"}]}</script>)",
     "{origin}/m/ld.mp4"},
    {"JsonLdArrayAudioTypeList", "/p/a.html", R"(<script type="application/ld+json">
        [{"@type":"Person"},{"@type":["CreativeWork","AudioObject"],"contentUrl":"ld.mp3"}]</script>)",
     "{origin}/p/ld.mp3"},
    {"JsonLdNestedObject", "/p/a.html", R"(<script type="application/ld+json">
        {"@type":"Article","video":{"@type":"http://schema.org/VideoObject",
         "contentUrl":"http:\/\/127.0.0.1:{port}\/nested.mp4"}}</script>)",
     "{origin}/nested.mp4"},
    {"JsonLdBrokenIsSkipped", "/p/a.html", R"(<script type="application/ld+json">{"@type":"VideoObject",
        "contentUrl":</script><video src="/m/tag.webm"></video>)",
     "{origin}/m/tag.webm"},
    {"VideoSrc", "/p/a.html", R"(<audio src="/m/a.mp3"></audio>
        <video><source src="/m/source.mp4"></video><video src="/m/tag.mp4"></video>)",
     "{origin}/m/tag.mp4", kFirstOfList},
    {"VideoSource", "/p/a.html", R"(<audio src="/m/a.mp3"></audio>
        <video controls><source src="/m/source.webm" type="video/webm"><source src="/m/2.mp4"></video>)",
     "{origin}/m/source.webm"},
    {"AudioSrc", "/p/a.html", R"(<a href="/m/link.mp4">x</a><audio><source src="/m/s.ogg"></audio>
        <audio src="/m/a.m4a"></audio>)",
     "{origin}/m/a.m4a", kFirstOfList},
    {"AudioSource", "/p/a.html", R"(<a href="/m/link.mp4">x</a><audio><source src="/m/s.aac"></audio>)",
     "{origin}/m/s.aac"},
    {"VideoWithoutAddressFallsThrough", "/p/a.html", R"(<video></video><a href="/m/link.flv">x</a>)",
     "{origin}/m/link.flv"},
    {"LinkWithQueryString", "/p/dir/a.html", R"(<script>var u = "/m/script.mp4";</script>
        <a href="clip.m3u8?token=a%20b&amp;x=1">play</a>)",
     "{origin}/p/dir/clip.m3u8?token=a%20b&x=1"},
    {"DataAttributeUpperCaseExtension", "/p/a.html", R"(<div data-video-url=" /v/clip.MKV "></div>)",
     "{origin}/v/clip.MKV"},
    {"EmbedSrc", "/p/a.html", R"(<embed src="//127.0.0.1:{port}/player/movie.flv">)",
     "{origin}/player/movie.flv"},
    {"ScriptSlashEscapes", "/p/a.html",
     R"(<script>window.cfg = {"hls":"http:\/\/127.0.0.1:{port}\/live\/index.m3u8?t=1"};</script>)",
     "{origin}/live/index.m3u8?t=1"},
    {"ScriptUnicodeEscapes", "/p/a.html", R"(<script>// it's a comment with a stray quote
        var s = '\u002Fmedia\u002Fmanifest.mpd', other = "not media";</script>)",
     "{origin}/media/manifest.mpd"},
    {"ScriptHexEscapesAndTemplate", "/p/a.html", R"(<script>let a = `\x2Fm\x2Fclip.mp4`;</script>)",
     "{origin}/m/clip.mp4"},
    {"ExternalScriptTextIgnored", "/p/a.html",
     R"(<script src="/app.js">"/m/ignored.mp4"</script><script>f('/m/inline.mp4')</script>)",
     "{origin}/m/inline.mp4"},
    {"BaseHref", "/p/a/b.html", R"(<head><base href="/assets/sub/"></head>
        <video src="../m/clip.mp4"></video>)",
     "{origin}/assets/m/clip.mp4"},
    {"BaseHrefAbsoluteOnlyFirstCounts", "/p/a.html", R"(<base href="http://127.0.0.1:{port}/x/">
        <base href="/other/"><video src="v.mp4"></video>)",
     "{origin}/x/v.mp4"},
    {"DotSegments", "/p/deep/dir/page.html", R"(<video src="./../../clip.mp4?q=1#t=5"></video>)",
     "{origin}/p/clip.mp4?q=1#t=5"},
    {"NonWebCandidatesSkipped", "/p/a.html",
     R"html(<meta property="og:video:secure_url" content="javascript:alert(1)">
        <meta property="og:video" content="data:video/mp4;base64,AAAA">
        <video src="blob:https://x/y"></video><video src="ftp://x/y.mp4"></video>
        <video src="/m/ok.mp4"></video>)html",
     "{origin}/m/ok.mp4", kFirstOfList},
    {"EntitiesDecoded", "/p/a.html", R"(<meta property="og:video" content="/m/v.mp4?a=1&amp;b=2">)",
     "{origin}/m/v.mp4?a=1&b=2"},
    {"SpacesAndNonAsciiEncoded", "/p/a.html",
     "<meta charset=utf-8><video src=\"/m/my clip \xE8\xA7\x86\xE9\xA2\x91.mp4\"></video>",
     "{origin}/m/my%20clip%20%E8%A7%86%E9%A2%91.mp4"},
    {"UnclosedMarkup", "/p/a.html", R"(<div><p><span><video src=/m/unquoted.mp4><table><tr><td>)",
     "{origin}/m/unquoted.mp4"},
    {"NoMedia", "/p/a.html", R"(<html><body><img src="/i/a.jpg"><a href="/page.html">x</a>
        <script>var s = "mp4"; var t = "file.mp4 with blanks";</script></body></html>)",
     ""},
};

// Empty fixture; each instance gets its row through GetParam().
class ResolutionTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(ResolutionTest, ResolvesPage) {
    const PageCase& page = GetParam();
    PageServer pages;
    std::mutex htmlMutex;
    std::string html; // known once the server has its port
    // The handler captures html by reference and runs on the page server's thread, so it reads
    // html only under htmlMutex; the route must be registered before Start.
    pages.Routes().Get(page.path, [&](const httplib::Request&, httplib::Response& res) {
        const std::lock_guard lock(htmlMutex);
        res.set_content(html, "text/html; charset=utf-8");
    });
    // The port is known only after Start, which is why the route is set up first and html is
    // filled in afterwards.
    pages.Start();
    const std::string port = pages.Origin().substr(pages.Origin().rfind(':') + 1);
    {
        const std::lock_guard lock(htmlMutex);
        // Set before the service exists, so the page is complete before any request for it can be
        // sent.
        html = Replace(page.html, "{port}", port);
    }
    ServiceRunner service(QuietOptions());

    // One resolution request through the service's HTTP interface; the assertions below need only
    // its HTTP status and the parsed JSON.
    const Reply reply = AskService(service.Port(), pages.Origin() + page.path);

    // ASSERT stops the test here, because indexing a reply that is not a JSON object would make
    // the field checks below meaningless.
    ASSERT_EQ(reply.httpStatus, 200);
    ASSERT_TRUE(reply.json.is_object());
    // {origin} is substituted first, then {port}; rows such as TwitterStream expect an address the
    // page names with an explicit port.
    const std::string expected = Replace(Replace(page.expected, "{origin}", pages.Origin()), "{port}", port);
    // An empty expectation means the page must yield nothing: status "0", the not-found text, and
    // empty data.
    if (expected.empty()) {
        EXPECT_EQ(reply.json["status"], "0");
        EXPECT_EQ(reply.json["info"], "页面中没有找到视频地址");
        EXPECT_EQ(reply.json["data"], "");
    } else {
        EXPECT_EQ(reply.json["status"], "1");
        EXPECT_EQ(reply.json["data"], expected);
        EXPECT_EQ(reply.json["info"], page.info);
    }
}

// The generator turns each row's name into the instance name, such as
// Pages/ResolutionTest.ResolvesPage/OgSecureUrlFirst, so a failing row can be run on its own with
// a filter.
INSTANTIATE_TEST_SUITE_P(Pages, ResolutionTest, ::testing::ValuesIn(kPages),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vrs::testing
