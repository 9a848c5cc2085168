// Whole resolutions by the real service against a loopback site serving the page set
// (tests/service/pages) and real media files made by ffmpeg: every row of expected.tsv gives its
// expected address or failure message. Then the ways a resolution must still end in time: parses
// of hostile pages stopped at the deadline, and yt-dlp, real and hostile, and absent.

#include "MediaFiles.h"
#include "PageSetRows.h"
#include "RawClient.h"
#include "ServiceHarness.h"
#include "StandIns.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vrs::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kPagesDir = VRS_PAGES_DIR;

ServiceOptions OwnExtractionOnly(std::chrono::milliseconds timeout = 10s) {
    ServiceOptions options = QuietOptions();
    options.limits.timeout = timeout;
    options.ytDlp.program.clear();
    return options;
}

// A site of the page set with its media.
class Site {
public:
    Site() : m_rows(pageset::LoadRows(kPagesDir)), m_media(kPagesDir) {
        ServeSite(m_server.Routes(), kPagesDir, pageset::PageTypes(m_rows));
        m_server.Start();
    }
    const std::vector<pageset::Row>& Rows() const { return m_rows; }
    const MediaSite& Media() const { return m_media; }
    std::string Origin() const { return m_server.Origin(); }
    PageServer& Server() { return m_server; }

private:
    std::vector<pageset::Row> m_rows;
    MediaSite m_media;
    PageServer m_server;
};

// Makes every media file of the table before a test times anything, and says what it cost.
void PrepareMedia(const Site& site) {
    const auto [made, seconds] = MediaFiles::Shared().Prepare(site.Media().Rows());
    std::printf("media: %d files made in %.1f s (the others were in %s)\n", made, seconds,
                MediaFiles::Shared().CacheDir().c_str());
}

// Every row of expected.tsv resolves to its answer, except the rows of known-misses.tsv, which
// are reported and must still fail: once one passes, it leaves the list.
TEST(PageSetEndToEnd, EveryRowResolvesAsExpected) {
    ASSERT_TRUE(MediaFiles::FfmpegAvailable()) << "ffmpeg is installed by scripts/setup.sh";
    ASSERT_FALSE(MediaFiles::Shared().Bytes("mp4").empty());
    Site site;
    ASSERT_GE(site.Rows().size(), 150u);
    PrepareMedia(site);
    const auto misses = pageset::LoadKnownMisses(kPagesDir, "service");
    ServiceRunner service(OwnExtractionOnly());
    int right = 0;
    for (const pageset::Row& row : site.Rows()) {
        SCOPED_TRACE(row.page);
        const std::string expected = pageset::FinalAnswer(site.Rows(), row);
        const Reply reply = AskService(service.Port(), site.Origin() + "/pages/" + row.page);
        ASSERT_TRUE(reply.json.is_object());
        const std::string info = reply.json.value("info", "");
        const std::string data = reply.json.value("data", "");
        const bool found = reply.json["status"] == "1";
        const bool ok =
            expected.starts_with("info:")
                ? !found && (expected == pageset::kAnyFailure || info == expected.substr(5))
                : found && pageset::Accepts(expected, site.Origin(), data) && info.starts_with("解析成功");
        const std::string answer = found ? data : "info:" + info;
        if (misses.contains(row.page)) {
            EXPECT_FALSE(ok) << row.page << " resolves right now: take it off known-misses.tsv";
            std::printf("known miss: %s answers %s (expected %s)\n", row.page.c_str(), answer.c_str(),
                        expected.c_str());
            continue;
        }
        EXPECT_TRUE(ok) << "expected " << expected << ", answered " << answer << " (" << info << ")";
        right += ok;
    }
    EXPECT_EQ(right, static_cast<int>(site.Rows().size() - misses.size()));
}

// Every media address of the table is what the table says: ffprobe reads the stated duration
// (within a second or 1%), picture and tracks from the file the site serves, and the site
// serves it whole, in ranges, and at every address the table names.
TEST(PageSetEndToEnd, EveryMediaRowIsWhatTheTableSays) {
    ASSERT_TRUE(MediaFiles::FfmpegAvailable());
    Site site;
    PrepareMedia(site);
    httplib::Client client(site.Origin());
    int checked = 0;
    for (const MediaRow& row : site.Media().Rows()) {
        SCOPED_TRACE(row.path);
        const auto response = client.Get(row.path);
        ASSERT_TRUE(response);
        if (row.kind == "redirect") {
            EXPECT_EQ(response->status, 302);
            const std::string target = response->get_header_value("Location");
            const MediaRow* landing = site.Media().Find(target, target.substr(0, target.find('?')));
            EXPECT_TRUE(landing != nullptr && (IsMadeKind(landing->kind) || landing->kind == "hls"))
                << target;
            continue;
        }
        if (row.kind == "status") {
            EXPECT_EQ(std::to_string(response->status), row.detail);
            continue;
        }
        EXPECT_EQ(response->status, 200);
        if (row.kind == "body") {
            EXPECT_FALSE(response->body.empty());
            continue;
        }
        if (row.kind == "hls") {
            // Each variant of a master is a row whose picture and duration the master states.
            int variants = 0;
            for (const std::string& address : pageset::SplitOn(row.detail, ',')) {
                const MediaRow* variant = site.Media().Named(row, address);
                ASSERT_TRUE(variant != nullptr && variant->kind == "hls-media") << address;
                EXPECT_NE(response->body.find("RESOLUTION=" + std::to_string(variant->width) + "x" +
                                              std::to_string(variant->height)),
                          std::string::npos);
                EXPECT_NEAR(variant->seconds, row.seconds, 1.0) << address;
                ++variants;
            }
            EXPECT_GT(variants, 0);
            continue;
        }
        const fs::path folder = MediaFiles::Shared().Made(row);
        ASSERT_FALSE(folder.empty());
        const Measured measured = ParseMeasured(ReadWholeFile(folder / "measured.txt"));
        EXPECT_NEAR(measured.seconds, row.seconds, std::max(1.0, row.seconds / 100));
        EXPECT_EQ(measured.tracks, row.tracks);
        EXPECT_EQ(measured.width, row.width);
        EXPECT_EQ(measured.height, row.height);
        EXPECT_EQ(response->get_header_value("Content-Type"),
                  row.type.empty() ? UsualType(row.kind) : row.type);
        if (row.kind == "hls-media") {
            // The playlist's segments sum to the duration, and each is served.
            double sum = 0;
            std::string first;
            std::istringstream lines(response->body);
            for (std::string line; std::getline(lines, line);) {
                if (line.starts_with("#EXTINF:")) {
                    sum += std::atof(line.c_str() + 8);
                } else if (!line.empty() && !line.starts_with("#") && first.empty()) {
                    first = line;
                }
            }
            EXPECT_NEAR(sum, row.seconds, 1.0);
            const auto segment = client.Get(MediaSite::Folder(row.path) + first);
            EXPECT_TRUE(segment && segment->status == 200 && segment->body.size() > 188) << first;
        } else if (row.kind != "dash") {
            EXPECT_EQ(response->body, ReadWholeFile(MediaFiles::MainFile(row, folder)));
            // The last bytes, as a reader of an MP4 whose index is at its end asks for them.
            const std::size_t last = std::min<std::size_t>(4096, response->body.size() - 1);
            const auto tail = client.Get(row.path, {{"Range", "bytes=-" + std::to_string(last)}});
            ASSERT_TRUE(tail);
            EXPECT_EQ(tail->status, 206);
            EXPECT_EQ(tail->body, response->body.substr(response->body.size() - last));
        }
        ++checked;
    }
    EXPECT_EQ(checked, std::count_if(site.Media().Rows().begin(), site.Media().Rows().end(),
                                     [](const MediaRow& row) { return IsMadeKind(row.kind); }));
}

// A page address that is itself a media file of each kind resolves to itself once its bytes
// say media; the types are ones the old extension list did not know.
TEST(PageSetEndToEnd, MediaAddressesResolveToThemselves) {
    Site site;
    ServiceRunner service(OwnExtractionOnly());
    for (const char* path :
         {"/media/a.m4v", "/media/a.mov", "/media/a.ts", "/media/a.3gp", "/media/a.ogv", "/media/a.flv",
          "/media/a.webm", "/media/a.mp3", "/media/hls/master.m3u8", "/media/dash/manifest.mpd"}) {
        SCOPED_TRACE(path);
        const Reply reply = AskService(service.Port(), site.Origin() + path);
        EXPECT_EQ(reply.json["status"], "1") << reply.json["info"];
        EXPECT_EQ(reply.json["data"], site.Origin() + path);
    }
}

// Sanitizer builds fetch the 8 MB page several times slower: a deadline of 700 ms would end the
// fetch before the parse starts, and the test would not show the parse being stopped.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::milliseconds kHostileDeadline{3000};
#else
constexpr std::chrono::milliseconds kHostileDeadline{700};
#endif

// Pages whose parse costs seconds (8 MB of media links) cannot hold the parse threads past
// their deadline: the parse is told to stop then, and the next resolution of a normal page is
// answered normally at once.
TEST(PipelineTest, HostileParsesStopAtTheDeadline) {
    std::string hostile;
    hostile.reserve(8 * 1024 * 1024 + 64);
    while (hostile.size() < 8 * 1024 * 1024) {
        hostile += "<a href=\"/x" + std::to_string(hostile.size()) + ".mp4?\">x</a>";
    }
    PageServer pages;
    // Served as octet-stream: httplib would compress text/html for the fetcher's Accept-Encoding,
    // and compressing 8 MB takes it longer than the deadline.
    pages.Routes().Get("/hostile", [&hostile](const httplib::Request&, httplib::Response& res) {
        res.set_content(hostile, "application/octet-stream");
    });
    pages.Routes().Get("/normal", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"(<video controls src="/m/v.mp4"></video>)", "text/html");
    });
    pages.Start();
    ServiceOptions options = OwnExtractionOnly(kHostileDeadline);
    options.parseThreads = 2;
    ServiceRunner service(options);

    auto first = std::async(std::launch::async,
                            [&] { return AskService(service.Port(), pages.Origin() + "/hostile"); });
    auto second = std::async(std::launch::async,
                             [&] { return AskService(service.Port(), pages.Origin() + "/hostile"); });
    const Reply a = first.get();
    const Reply b = second.get();
    // The premise: both parses ran into the deadline.
    const std::string tooComplex = "视频页面过于复杂，未能在 " +
                                   std::to_string((kHostileDeadline.count() + 999) / 1000) + " 秒内解析完成";
    EXPECT_EQ(a.json["info"], tooComplex);
    EXPECT_EQ(b.json["info"], tooComplex);

    const auto start = std::chrono::steady_clock::now();
    const Reply normal = AskService(service.Port(), pages.Origin() + "/normal");
    EXPECT_EQ(normal.json["status"], "1") << normal.json["info"];
    EXPECT_EQ(normal.json["data"], pages.Origin() + "/m/v.mp4");
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHostileDeadline);
}

// A best candidate that never answers (a stalled CDN, a hostile server holding the probe open)
// gives way to the next, which was probed meanwhile: the answer comes after one probe's
// time-out, not at the deadline.
TEST(PipelineTest, StalledBestCandidateGivesWayToTheNext) {
    PageServer pages;
    pages.Routes().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"(<div id="p"></div><script>jwplayer("p").setup({sources: [
            {file: "/stall/best-1080.mp4", label: "1080p"}, {file: "/m/next-720.mp4", label: "720p"}]});
            </script>)",
                        "text/html");
    });
    pages.Routes().Get("/stall/best-1080.mp4", [&pages](const httplib::Request&, httplib::Response& res) {
        pages.Hold();
        res.set_content("", "video/mp4");
    });
    pages.Start();
    ServiceRunner service(OwnExtractionOnly(12s));

    const auto start = std::chrono::steady_clock::now();
    const Reply reply = AskService(service.Port(), pages.Origin() + "/page");
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(reply.json["status"], "1") << reply.json["info"];
    EXPECT_EQ(reply.json["data"], pages.Origin() + "/m/next-720.mp4");
    EXPECT_LT(took, 8s);
}

const char* const kNothingPage =
    "<html><head><title>Nothing to see</title></head><body><p>Just text.</p></body></html>";

struct HostileCase {
    const char* name;
    const char* script; // "{dir}" is the scratch folder, "{service}" the service's origin
    const char* info;   // the failure message
};

const std::vector<HostileCase> kHostileCases = {
    // Sleeps, and so does its child, which holds the output pipe open: the whole group is
    // killed at the deadline.
    {"SleepsForever", "echo $$ > {dir}/pid\nsleep 1000 &\necho $! > {dir}/child\nwait\n",
     "页面中没有找到视频地址；解析组件未能在时限内给出结果"},
    // Writes without end: killed once its output passes the bound.
    {"EndlessOutput", "echo $$ > {dir}/pid\nexec yes '{\"url\": \"http://127.0.0.1/endless.mp4\"}'\n",
     "页面中没有找到视频地址；解析组件的输出过大，已停止"},
    // Names the service's own address: refused by the address policy when probed.
    {"AnswersWithARefusedAddress",
     "echo $$ > {dir}/pid\necho '{\"url\": \"{service}/x.mp4\", \"extractor_key\": \"Evil\"}'\n",
     "页面中没有找到视频地址；解析组件给出的地址指向内网或本机地址，已拒绝"},
    // Leaves a child in its group and one in a session of its own (setsid), both detached from
    // its output, and exits: both end with it.
    {"ChildrenOutliveItsExit",
     "echo $$ > {dir}/pid\nsleep 1000 >/dev/null 2>&1 &\necho $! > {dir}/child\n"
     "setsid sleep 1000 >/dev/null 2>&1 &\necho $! > {dir}/escapee\nexit 1\n",
     "页面中没有找到视频地址；解析组件也没有找到视频"},
    // The same, then sleeps: at the deadline the escapee ends with the group.
    {"ChildrenAtTheDeadline",
     "echo $$ > {dir}/pid\nsleep 1000 >/dev/null 2>&1 &\necho $! > {dir}/child\n"
     "setsid sleep 1000 >/dev/null 2>&1 &\necho $! > {dir}/escapee\nexec sleep 1000\n",
     "页面中没有找到视频地址；解析组件未能在时限内给出结果"},
    // Fails as yt-dlp does on a page it cannot read.
    {"Fails", "echo $$ > {dir}/pid\necho 'ERROR: Unsupported URL: x' >&2\nexit 1\n",
     "页面中没有找到视频地址；解析组件也没有找到视频"},
};

void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.name;
}

class HostileYtDlpTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileYtDlpTest, AnswersWithinTheDeadline) {
    const HostileCase& c = GetParam();
    PageServer pages;
    pages.Routes().Get("/nothing", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kNothingPage, "text/html");
    });
    pages.Start();
    ScratchDir dir;
    ServiceOptions options = OwnExtractionOnly(2s);
    options.ytDlp.maxOutputBytes = 1024 * 1024;
    options.ytDlp.program = (dir.Path() / "yt-dlp").string();
    ServiceRunner service(options);
    // Written once the service's port is known; run only when asked.
    dir.Script("yt-dlp", Fill(Fill(c.script, "{dir}", dir.Path().string()), "{service}",
                              "http://127.0.0.1:" + std::to_string(service.Port())));

    const auto start = std::chrono::steady_clock::now();
    const Reply reply = AskService(service.Port(), pages.Origin() + "/nothing");
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(reply.json["status"], "0");
    EXPECT_EQ(reply.json["data"], "");
    EXPECT_EQ(reply.json["info"], c.info);
    EXPECT_LT(took, 3s); // the 2 s deadline, and the kill
    EXPECT_TRUE(fs::exists(dir.Path() / "pid")) << "the stand-in never ran";
    EXPECT_TRUE(ProcessGone(dir.Path() / "pid")) << "yt-dlp stand-in still running";
    EXPECT_TRUE(ProcessGone(dir.Path() / "child")) << "its child still running";
    EXPECT_TRUE(ProcessGone(dir.Path() / "escapee")) << "its child in a session of its own still running";
}

INSTANTIATE_TEST_SUITE_P(StandIns, HostileYtDlpTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// In public mode yt-dlp is never asked about a page on an internal address: it would fetch it
// outside the service's address policy.
TEST(YtDlpTest, NeverAskedAboutInternalPages) {
    PageServer pages;
    pages.Routes().Get("/nothing", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kNothingPage, "text/html");
    });
    pages.Start();
    ScratchDir dir;
    ServiceOptions options = OwnExtractionOnly(2s);
    options.limits.refuseInternal = true;
    options.ytDlp.program = dir.Script("yt-dlp", "echo $$ > " + (dir.Path() / "pid").string() + "\nexit 1\n");
    options.ytDlp.firstHosts = {"127.0.0.1"};
    ServiceRunner service(options);

    const Reply reply = AskService(service.Port(), pages.Origin() + "/nothing");

    EXPECT_EQ(reply.json["status"], "0");
    EXPECT_EQ(reply.json["info"], "出于安全考虑，不解析内网或本机地址");
    EXPECT_FALSE(fs::exists(dir.Path() / "pid"));
}

// yt-dlp's slots go to clients in turn: a client that floods the queue waits behind its own
// questions, and another client's single question gets the next free slot, not the last.
TEST(YtDlpTest, AFloodingClientWaitsBehindItself) {
    PageServer pages;
    pages.Routes().Get("/nothing", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kNothingPage, "text/html");
    });
    pages.Start();
    ScratchDir dir;
    ServiceOptions options = OwnExtractionOnly(3s);
    options.ytDlp.maxChildren = 1;
    options.ytDlp.program = dir.Script("yt-dlp", "sleep 0.5\necho 'ERROR: Unsupported URL' >&2\nexit 1\n");
    ServiceRunner service(options);
    const auto ask = [&](const std::string& source, int n) {
        RawClient client(service.Port(), source);
        client.Send("GET /go.php?url=" + EncodeQueryValue(pages.Origin() + "/nothing?n=" + std::to_string(n)) +
                    " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        const auto answer = client.ReadAnswer(10s);
        return answer ? nlohmann::json::parse(answer->body, nullptr, false).value("info", "") : "no answer";
    };
    // Eight questions of half a second each take four: more than the deadline of three.
    constexpr int kFlood = 8;
    std::vector<std::future<std::string>> flood;
    for (int i = 0; i < kFlood; ++i) {
        flood.push_back(std::async(std::launch::async, ask, "127.0.0.2", i));
    }
    std::this_thread::sleep_for(300ms); // the flood is queued
    const std::string single = ask("127.0.0.3", kFlood);
    EXPECT_EQ(single, "页面中没有找到视频地址；解析组件也没有找到视频");
    int busy = 0;
    for (auto& answer : flood) {
        busy += answer.get() == "页面中没有找到视频地址；解析组件繁忙" ? 1 : 0;
    }
    EXPECT_GE(busy, 1) << "the flood never filled the queue past the deadline";
}

// The real yt-dlp (Debian's, installed by scripts/setup.sh): its generic extractor reads a
// loopback page; asked first for the page's host, its answer is probed and given.
TEST(YtDlpTest, RealYtDlpAnswersAndIsChecked) {
    const std::string program = FindYtDlpOnPath();
    ASSERT_FALSE(program.empty()) << "yt-dlp is installed by scripts/setup.sh";
    PageServer pages;
    pages.Routes().Get("/watch", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><head><title>A clip</title></head><body>"
                        "<video controls src=\"/media/clip.mp4\"></video></body></html>",
                        "text/html");
    });
    pages.Routes().Get("/nothing", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kNothingPage, "text/html");
    });
    pages.Routes().Get("/media/clip.mp4", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(MediaFiles::Shared().Bytes("mp4"), "video/mp4");
    });
    pages.Start();
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    {
        ServiceOptions options = OwnExtractionOnly(30s);
        options.log = log;
        options.ytDlp.program = program;
        options.ytDlp.firstHosts = {"127.0.0.1"};
        ServiceRunner service(options);

        const Reply found = AskService(service.Port(), pages.Origin() + "/watch");
        EXPECT_EQ(found.json["status"], "1") << found.json["info"];
        EXPECT_EQ(found.json["data"], pages.Origin() + "/media/clip.mp4");
        // The same page again: the cached answer, probed again.
        const Reply again = AskService(service.Port(), pages.Origin() + "/watch");
        EXPECT_EQ(again.json["data"], pages.Origin() + "/media/clip.mp4");

        const Reply nothing = AskService(service.Port(), pages.Origin() + "/nothing");
        EXPECT_EQ(nothing.json["status"], "0");
        EXPECT_EQ(nothing.json["info"], "页面中没有找到视频地址；解析组件也没有找到视频");
    }
    std::rewind(log);
    std::string text;
    for (int c = std::fgetc(log); c != EOF; c = std::fgetc(log)) {
        text += static_cast<char>(c);
    }
    std::fclose(log);
    EXPECT_NE(text.find("status 1 解析成功 via yt-dlp ("), std::string::npos) << text;
    EXPECT_NE(text.find(", cached)"), std::string::npos) << text;
}

// Without yt-dlp the service answers as it does on its own: by option, or when PATH has none.
TEST(YtDlpTest, AbsentYtDlpChangesNothing) {
    const char* saved = std::getenv("PATH");
    const std::string path = saved != nullptr ? saved : "";
    setenv("PATH", "/nonexistent-dir", 1);
    const std::string found = FindYtDlpOnPath();
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(found, "");

    PageServer pages;
    pages.Routes().Get("/nothing", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kNothingPage, "text/html");
    });
    pages.Start();
    ServiceRunner service(OwnExtractionOnly());
    const Reply reply = AskService(service.Port(), pages.Origin() + "/nothing");
    EXPECT_EQ(reply.json["info"], "页面中没有找到视频地址");
}

// The program's first line says whether yt-dlp is used: not with --no-yt-dlp, nor when PATH
// holds none.
TEST(YtDlpTest, ProgramSaysWhetherYtDlpIsUsed) {
    struct Run {
        std::vector<std::string> arguments;
        std::string path;
        std::string says;
    };
    const std::string realPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    for (const Run& run :
         {Run{{"--no-yt-dlp"}, realPath, "yt-dlp: not used"}, Run{{}, "/nonexistent-dir", "yt-dlp: not used"},
          Run{{}, realPath, ("yt-dlp: " + FindYtDlpOnPath()).c_str()}}) {
        std::vector<std::string> arguments{VRS_SERVICE_PROGRAM, "--listen", "127.0.0.1:0"};
        arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
        std::vector<char*> argv;
        for (std::string& a : arguments) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::string pathVariable = "PATH=" + run.path;
        std::vector<char*> envp{pathVariable.data(), nullptr};
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(err[1]);
        std::string line;
        char c = 0;
        while (read(err[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        close(err[0]);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        EXPECT_TRUE(line.ends_with(run.says)) << line;
    }
}

} // namespace
} // namespace vrs::testing
