// The service's HTTP interface beyond page parsing: the probe, direct media, HTTP failures,
// redirects, size and time limits, refused addresses, concurrency and the log.

#include "ServiceHarness.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vrs::testing {
namespace {

// Sizes bodies on both sides of the service's page limit. /huge and /huge-chunked reach 17 MiB and
// are expected to be refused; /just-under-limit is exactly 16 MiB and is expected to resolve.
constexpr std::size_t kMiB = 1024 * 1024;
// The src is root-relative, so a success answers the page server's origin plus /m/found.mp4. That
// .mp4 path is served by the catch-all that PageServer::Start adds.
const char* const kMediaPage = R"(<video src="/m/found.mp4"></video>)";

// Registers the routes every case below may use.
void AddRoutes(PageServer& pages) {
    // Every route must be added before PageServer::Start, because the media catch-all added there
    // matches only what earlier routes leave.
    auto& r = pages.Routes();
    r.Get("/page",
          [](const httplib::Request&, httplib::Response& res) { res.set_content(kMediaPage, "text/html"); });
    // A playlist with no end marker, recognised by its type alone. The expected data is the
    // address itself.
    r.Get("/live", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("#EXTM3U\n#EXT-X-TARGETDURATION:10\nseg0.ts\n", "application/vnd.apple.mpegurl");
    });
    // The parameters after ';' must not stop the type from being recognised.
    r.Get("/dash", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<MPD/>", "application/dash+xml; charset=utf-8");
    });
    // Bytes of the mkv kind are sent under a generic type, so only the name and the bytes mark
    // this as media.
    r.Get("/clip.mkv", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(MediaStandIn("/clip.mkv").first, "application/octet-stream");
    });
    // Named like media, served as an unknown type: the bytes decide.
    for (const char* name : {"/clip.m4v", "/clip.mov", "/clip.3gp", "/clip.ts"}) {
        // name points at a string literal, so the copy captured by each handler stays valid after
        // the loop.
        r.Get(name, [name](const httplib::Request&, httplib::Response& res) {
            std::string body = MediaStandIn("/clip.mp4").first;
            if (std::string_view(name) == "/clip.ts") {
                // The /clip.ts body becomes 4 packets of 188 bytes, 752 zero bytes in all, with
                // 0x47 at offsets 0, 188, 376 and 564.
                body.assign(188 * 4, '\0');
                for (std::size_t i = 0; i < body.size(); i += 188) {
                    body[i] = 0x47; // MPEG-TS sync bytes
                }
            }
            res.set_content(body, "application/octet-stream");
        });
    }
    // A media name over text bytes; the case expects status "0", so a name alone is not enough.
    r.Get("/not-really.mp4", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("not really a video, only text that says so\n", "application/octet-stream");
    });
    // A video type over HTML bytes; also expected to fail, so a type alone is not enough when the
    // bytes contradict it.
    r.Get("/error-page.mp4", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!DOCTYPE html><html><body>removed</body></html>", "video/mp4");
    });
    r.Get("/song", [](const httplib::Request&, httplib::Response& res) {
        // The mixed-case type must match regardless of letter case.
        res.set_content(MediaStandIn("/song.mp3").first, "Audio/MPEG");
    });
    // A large video: only its headers may be read, or the size limit would refuse it.
    r.Get("/movie", [](const httplib::Request&, httplib::Response& res) {
        // Declares 12 MiB but produces zero bytes lazily, at most 64 KiB per call. The offset can
        // be ignored because every byte is the same, and a false from sink.write ends the transfer
        // once the client goes away.
        res.set_content_provider(12 * kMiB, "video/mp4",
                                 [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     const std::string chunk(std::min<std::size_t>(length, 64 * 1024), '\0');
                                     (void)offset;
                                     return sink.write(chunk.data(), chunk.size());
                                 });
    });
    // A zero-byte body with a video type; the case expects success.
    r.Get("/empty-video",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("", "video/webm"); });
    r.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        // A 404 carrying a page that holds media: the status must decide, and the case expects a
        // failure naming 404.
        res.status = 404;
        res.set_content(kMediaPage, "text/html");
    });
    r.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("oops", "text/plain");
    });
    // /hop/N redirects to /hop/N-1 ... /hop/0, which is a page in another folder.
    r.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        // /hop/9 gives nine redirects down to /hop/0 and one more to the page, 10 in all, which
        // succeeds. /hop/10 needs 11, which is expected to fail.
        const int n = std::stoi(req.matches[1]);
        if (n == 0) {
            res.set_redirect("/final/dir/index.html");
        } else {
            // Odd n sends 301 and even n sends 302, so the chain uses both codes. /hop/0 uses the
            // library's default status.
            res.set_redirect("/hop/" + std::to_string(n - 1), n % 2 ? 301 : 302);
        }
    });
    r.Get("/final/dir/index.html", [](const httplib::Request&, httplib::Response& res) {
        // The relative src must resolve against the final address, giving /final/dir/clip.mp4
        // rather than anything under /hop/.
        res.set_content(R"(<video src="clip.mp4"></video>)", "text/html");
    });
    // The expected data is /live, the address where the redirect ended.
    r.Get("/to-media", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/live"); });
    // A redirect to ftp is expected to fail, like an ftp address given directly.
    r.Get("/to-ftp",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x.mp4"); });
    r.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
        std::string page(17 * kMiB, ' ');
        // The media element sits at the very start, so only a check of the whole size can refuse
        // this page.
        page.replace(0, std::string_view(kMediaPage).size(), kMediaPage);
        res.set_content(page, "text/html");
    });
    r.Get("/huge-chunked", [](const httplib::Request&, httplib::Response& res) {
        // A chunked body sends no Content-Length, so its size is known only by counting. The
        // stream ends at 17 MiB, which is 272 chunks of 64 KiB.
        res.set_chunked_content_provider("text/html", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= 17 * kMiB) {
                sink.done();
                return true;
            }
            const std::string chunk(64 * 1024, ' ');
            return sink.write(chunk.data(), chunk.size());
        });
    });
    r.Get("/just-under-limit", [](const httplib::Request&, httplib::Response& res) {
        std::string page(16 * kMiB, ' ');
        // The element is in the last bytes of a page of exactly 16 MiB, so it is found only if the
        // whole page is read.
        page.replace(page.size() - std::string_view(kMediaPage).size(), std::string_view(kMediaPage).size(),
                     kMediaPage);
        res.set_content(page, "text/html");
    });
    // Blocks in Hold until Release, which the PageServer destructor also calls. The Stall case
    // sets a 500 ms service timeout so that it fails quickly.
    r.Get("/stall", [&pages](const httplib::Request&, httplib::Response& res) {
        pages.Hold();
        res.set_content(kMediaPage, "text/html");
    });
    // Serves media only when the query arrived whole: '&', blanks and non-ASCII included.
    r.Get("/query", [](const httplib::Request& req, httplib::Response& res) {
        // The case's address carries a raw blank, '&', non-ASCII bytes and a fragment. Media is
        // served only if all three values arrive exactly.
        const bool whole = req.get_param_value("a") == "1" && req.get_param_value("b") == "x y" &&
                           req.get_param_value("c") == "\xE4\xB8\xAD";
        res.set_content(whole ? kMediaPage : "<p>query lost</p>", "text/html");
    });
}

struct FetchCase {
    const char* name;
    const char* address;  // "{origin}" is the page server
    const char* status;   // "1" or "0"
    const char* expected; // data when "1"; the info text when "0"
    // The service's fetch timeout for this case; only Stall lowers it.
    long timeoutMs = 20000;
};

// Each case runs against a fresh page server and service in FetchTest.
const std::vector<FetchCase> kCases = {
    {"HlsPlaylistByType", "{origin}/live", "1", "{origin}/live"},
    {"DashByTypeWithParameters", "{origin}/dash", "1", "{origin}/dash"},
    {"MediaByFileName", "{origin}/clip.mkv", "1", "{origin}/clip.mkv"},
    {"M4vByFileName", "{origin}/clip.m4v", "1", "{origin}/clip.m4v"},
    {"MovByFileName", "{origin}/clip.mov", "1", "{origin}/clip.mov"},
    {"ThreeGpByFileName", "{origin}/clip.3gp", "1", "{origin}/clip.3gp"},
    {"MpegTsByFileName", "{origin}/clip.ts", "1", "{origin}/clip.ts"},
    {"MediaNameButTextBytes", "{origin}/not-really.mp4", "0", "该地址的内容不是可播放的视频"},
    {"MediaTypeButHtmlBytes", "{origin}/error-page.mp4", "0", "该地址的内容不是可播放的视频"},
    {"AudioTypeAnyCase", "{origin}/song", "1", "{origin}/song"},
    {"LargeVideoNotRead", "{origin}/movie", "1", "{origin}/movie"},
    {"EmptyVideo", "{origin}/empty-video", "1", "{origin}/empty-video"},
    {"NotFound", "{origin}/missing", "0", "视频页面无法访问（HTTP 404）"},
    {"ServerError", "{origin}/broken", "0", "视频页面无法访问（HTTP 500）"},
    {"RedirectChainResolvesAgainstFinalAddress", "{origin}/hop/9", "1", "{origin}/final/dir/clip.mp4"},
    {"RedirectToMedia", "{origin}/to-media", "1", "{origin}/live"},
    {"TooManyRedirects", "{origin}/hop/10", "0", "视频页面跳转次数过多，无法访问"},
    {"RedirectToOtherSchemeRefused", "{origin}/to-ftp", "0", "视频页面无法访问"},
    {"OversizedPage", "{origin}/huge", "0", "视频页面太大（超过 16 MB），无法解析"},
    {"OversizedChunkedPage", "{origin}/huge-chunked", "0", "视频页面太大（超过 16 MB），无法解析"},
    {"PageAtTheLimit", "{origin}/just-under-limit", "1", "{origin}/m/found.mp4"},
    {"Stall", "{origin}/stall", "0", "视频页面响应超时，请稍后再试", 500},
    {"QueryArrivesWhole", "{origin}/query?a=1&b=x y&c=\xE4\xB8\xAD#fragment", "1", "{origin}/m/found.mp4"},
    {"AddressWithBlanksAround", "  {origin}/page\n", "1", "{origin}/m/found.mp4"},
    {"UpperCaseScheme", "HTTP://127.0.0.1:{port}/page", "1", "{origin}/m/found.mp4"},
    {"Empty", "", "0", "请输入视频页面的地址"},
    {"NotAnAddress", "video page", "0", "只能解析 http 或 https 开头的网页地址"},
    {"FileScheme", "file:///etc/passwd", "0", "只能解析 http 或 https 开头的网页地址"},
    {"FtpScheme", "ftp://127.0.0.1/x.mp4", "0", "只能解析 http 或 https 开头的网页地址"},
    {"NoHost", "http:///page", "0", "只能解析 http 或 https 开头的网页地址"},
    {"ConnectionRefused", "http://127.0.0.1:1/page", "0", "无法连接到视频页面所在的网站"},
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const FetchCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Fill(std::string text, const PageServer& pages) {
    const std::string origin = pages.Origin();
    const std::string port = origin.substr(origin.rfind(':') + 1);
    for (const auto& [key, value] :
         {std::pair{std::string("{origin}"), origin}, std::pair{std::string("{port}"), port}}) {
        for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos)) {
            text.replace(pos, key.size(), value);
        }
    }
    return text;
}

class FetchTest : public ::testing::TestWithParam<FetchCase> {};

// Order matters: routes, then Start, then the service is built with the case's timeout, then the
// request is made.
TEST_P(FetchTest, Answers) {
    const FetchCase& c = GetParam();
    PageServer pages;
    AddRoutes(pages);
    pages.Start();
    ServiceOptions options = QuietOptions();
    options.limits.timeout = std::chrono::milliseconds(c.timeoutMs);
    ServiceRunner service(options);

    const Reply reply = AskService(service.Port(), Fill(c.address, pages));

    // Successes and failures alike arrive as HTTP 200 with JSON, and status is the string "1" or
    // "0", not a number.
    ASSERT_EQ(reply.httpStatus, 200);
    EXPECT_EQ(reply.contentType, "application/json; charset=utf-8");
    ASSERT_TRUE(reply.json.is_object());
    EXPECT_EQ(reply.json["status"], c.status);
    // Success carries the resolved address and the fixed success text. Failure carries an empty
    // data and the expected text.
    if (std::string(c.status) == "1") {
        EXPECT_EQ(reply.json["data"], Fill(c.expected, pages));
        EXPECT_EQ(reply.json["info"], "解析成功");
    } else {
        EXPECT_EQ(reply.json["info"], c.expected);
        EXPECT_EQ(reply.json["data"], "");
    }
}

// The case names become the test names, so each must be unique and a valid test-name suffix.
INSTANTIATE_TEST_SUITE_P(Cases, FetchTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceTest, ProbeNamesTheService) {
    ServiceRunner service(QuietOptions());
    httplib::Client client("127.0.0.1", service.Port());
    const auto response = client.Get("/");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // GET / answers 200 with the service name in the body.
    EXPECT_NE(response->body.find("video-resolver-service"), std::string::npos);
}

TEST(ServiceTest, MissingUrlParameterIsAFailureReply) {
    ServiceRunner service(QuietOptions());
    httplib::Client client("127.0.0.1", service.Port());
    const auto response = client.Get("/go.php");
    ASSERT_TRUE(response);
    // This parse throws on a body that is not JSON, which fails the test.
    const auto json = nlohmann::json::parse(response->body);
    EXPECT_EQ(json["status"], "0");
    EXPECT_NE(json["info"].get<std::string>(), "");
}

// In public mode every connection to an internal address is refused, whatever name leads there.
TEST(ServiceTest, PublicModeRefusesInternalAddresses) {
    PageServer pages;
    AddRoutes(pages);
    pages.Start();
    ServiceOptions options = QuietOptions();
    options.limits.refuseInternal = true;
    ServiceRunner service(options);
    // The same loopback server is reached four ways: by address, by localhost, as an IPv4-mapped
    // IPv6 address, and as one decimal number (127×16777216+1 = 2130706433).
    for (const std::string& address : {pages.Origin() + "/page", Fill("http://localhost:{port}/page", pages),
                                       Fill("http://[::ffff:127.0.0.1]:{port}/page", pages),
                                       Fill("http://2130706433:{port}/page", pages)}) {
        SCOPED_TRACE(address);
        const Reply reply = AskService(service.Port(), address);
        ASSERT_TRUE(reply.json.is_object());
        EXPECT_EQ(reply.json["status"], "0");
        EXPECT_EQ(reply.json["info"], "出于安全考虑，不解析内网或本机地址");
    }
}

// Asked to fetch itself, however its address is spelled and however deeply the request is
// nested, the service refuses at once instead of tying itself up.
TEST(ServiceTest, SelfFetchRefused) {
    ServiceRunner service(QuietOptions());
    const std::string port = std::to_string(service.Port());
    std::string nested;
    // 40 levels, each embedding the next without encoding, end in the service's root; AskService
    // encodes the whole address only once.
    for (int depth = 0; depth < 40; ++depth) {
        nested += "http://127.0.0.1:" + port + "/go.php?url=";
    }
    nested += "http://127.0.0.1:" + port + "/";
    for (const std::string& address :
         {nested, "http://localhost:" + port + "/", "http://[::ffff:127.0.0.1]:" + port + "/",
          "http://0.0.0.0:" + port + "/go.php?url=x", "http://2130706433:" + port + "/"}) {
        SCOPED_TRACE(address.substr(0, 100));
        const Reply reply = AskService(service.Port(), address);
        ASSERT_TRUE(reply.json.is_object());
        EXPECT_EQ(reply.json["status"], "0");
        EXPECT_EQ(reply.json["info"], "出于安全考虑，不解析内网或本机地址");
    }
}

// A page that never answers holds only its own request: another one is answered meanwhile.
TEST(ServiceTest, StalledPageDoesNotBlockOthers) {
    PageServer pages;
    AddRoutes(pages);
    pages.Start();
    ServiceRunner service(QuietOptions());

    auto stalled =
        std::async(std::launch::async, [&] { return AskService(service.Port(), pages.Origin() + "/stall"); });
    // Waiting until the stalled fetch has reached the page server makes sure the second answer
    // really overlaps it.
    pages.WaitForHeld(1);
    const Reply other = AskService(service.Port(), pages.Origin() + "/page");
    EXPECT_EQ(other.json["status"], "1");
    // A zero wait that times out shows the first request is still pending while the second has
    // been answered.
    EXPECT_EQ(stalled.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // Once released, the held handler answers and the first request completes with success.
    pages.Release();
    const Reply late = stalled.get();
    EXPECT_EQ(late.json["status"], "1");
    EXPECT_EQ(late.json["data"], pages.Origin() + "/m/found.mp4");
}

// One line per request: the request line and the outcome, never the page's content, and no
// line breaks smuggled in through the address.
TEST(ServiceTest, LogHoldsRequestLinesAndOutcomesOnly) {
    PageServer pages;
    pages.Routes().Get("/secret", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<p>PAGE-CONTENT-MARKER</p><video src=\"v.mp4\"></video>", "text/html");
    });
    pages.Start();
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    {
        ServiceOptions options;
        options.log = log;
        ServiceRunner service(options);
        AskService(service.Port(), pages.Origin() + "/secret");
        // The CR LF is inside the address. Expecting exactly two '\n' in the log shows it did not
        // add a line.
        AskService(service.Port(), pages.Origin() + "/x\r\nFORGED LINE");
    }
    std::rewind(log);
    std::string text;
    for (int c = std::fgetc(log); c != EOF; c = std::fgetc(log)) {
        text += static_cast<char>(c);
    }
    std::fclose(log);

    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    // The logged request line keeps the query percent-encoded, exactly as it was sent.
    EXPECT_NE(text.find("GET /go.php?url=" + EncodeQueryValue(pages.Origin() + "/secret") + " -> status 1"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("-> status 0"), std::string::npos) << text;
    EXPECT_EQ(text.find("PAGE-CONTENT-MARKER"), std::string::npos) << text;
    EXPECT_EQ(text.find("v.mp4"), std::string::npos) << text;
}

} // namespace
} // namespace vrs::testing
