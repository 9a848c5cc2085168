// One address, checked once, end to end: the real service asked over HTTP with a page server and
// a yt-dlp stand-in that records its argv, both on loopback. What the policy approved is what
// the fetch, yt-dlp and the log get; what no URL carries is refused before anything is fetched
// or run; nothing from outside reaches the log unescaped.

#include "ServiceHarness.h"
#include "StandIns.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace vrs::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

const char* const kVideoPage = "<html><body><video src=\"/m/a.mp4\"></video></body></html>";

// A stand-in for yt-dlp that writes each argument on a line of {dir}/argv and finds nothing.
const char* const kRecordingYtDlp = "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > {dir}/argv\n"
                                    "echo 'ERROR: Unsupported URL' >&2\nexit 1\n";

std::string ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string ReadLog(std::FILE* log) {
    std::fflush(log);
    std::rewind(log);
    std::string text;
    for (int c = std::fgetc(log); c != EOF; c = std::fgetc(log)) {
        text += static_cast<char>(c);
    }
    return text;
}

// A page server that records the request targets it was asked for.
struct RecordingPages {
    RecordingPages() {
        server.Routes().Get(R"(/(watch|视频|%E8%A7%86%E9%A2%91).*)",
                            [this](const httplib::Request& req, httplib::Response& res) {
                                std::lock_guard lock(mutex);
                                targets.push_back(req.target);
                                res.set_content(kVideoPage, "text/html");
                            });
        server.Start();
    }
    std::vector<std::string> Targets() {
        std::lock_guard lock(mutex);
        return targets;
    }
    PageServer server;
    std::mutex mutex;
    std::vector<std::string> targets;
};

struct AddressRow {
    const char* name;
    std::string text;   // "{pages}" is the page server's origin, "{port}" its port, "{service}" the service's
    std::string status; // of the reply
    std::string info;   // of the reply
    std::string approved; // what the fetch and yt-dlp get; "" when neither may be asked
};

void PrintTo(const AddressRow& row, std::ostream* out) {
    *out << row.name;
}

const std::string kUnsafe = "网页地址中含有控制字符或网址不能包含的字符，已拒绝解析";

const std::vector<AddressRow> kAddressRows = {
    // The policy would see youtube.com; a reader that stops at the NUL would fetch loopback.
    {"NulBeforeUserInformation", "http://127.0.0.1:{port}\0@youtube.com/"s, "0", kUnsafe, ""},
    {"BackslashBeforeUserInformation", "http://127.0.0.1:{port}\\@youtube.com/watch", "0", kUnsafe, ""},
    {"EscapeSequence", "{pages}/watch\x1b[2J", "0", kUnsafe, ""},
    {"LineBreakAndForgedLine", "{pages}/watch\r\n\x01GET /forged", "0", kUnsafe, ""},
    {"PathSerializedOnce", "{pages}/视频?t=猫", "1", "解析成功", "{pages}/%E8%A7%86%E9%A2%91?t=%E7%8C%AB"},
    {"AddressOfAShareText", "【标题-哔哩哔哩】 {pages}/watch?v=1 复制此链接，打开App", "1",
     "解析成功（已从分享的文字中取出网址）", "{pages}/watch?v=1"},
    // The service's own address is refused by its real port: yt-dlp is not asked about it.
    {"ServiceItself", "{service}/watch", "0", "出于安全考虑，不解析内网或本机地址", ""},
};

class OneAddressTest : public ::testing::TestWithParam<AddressRow> {};

TEST_P(OneAddressTest, FetchYtDlpAndLogGetTheApprovedAddress) {
    const AddressRow& row = GetParam();
    RecordingPages pages;
    ScratchDir dir;
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    ServiceOptions options = QuietOptions();
    options.log = log;
    options.limits.timeout = 10s;
    options.ytDlp.program = dir.Script("yt-dlp", Fill(kRecordingYtDlp, "{dir}", dir.Path().string()));
    options.ytDlp.firstHosts = {"127.0.0.1", "youtube.com"};
    Reply reply;
    {
        ServiceRunner service(options);
        const std::string origin = pages.server.Origin();
        const auto fill = [&](const std::string& text) {
            return Fill(Fill(Fill(text, "{pages}", origin), "{port}", origin.substr(origin.rfind(':') + 1)),
                        "{service}", "http://127.0.0.1:" + std::to_string(service.Port()));
        };
        reply = AskService(service.Port(), fill(row.text));
        const std::string approved = fill(row.approved);

        EXPECT_EQ(reply.json["status"], row.status);
        EXPECT_EQ(reply.json["info"], row.info);
        const std::string argv = ReadAll(dir.Path() / "argv");
        const std::vector<std::string> targets = pages.Targets();
        if (approved.empty()) {
            EXPECT_EQ(argv, "") << "yt-dlp was asked";
            EXPECT_TRUE(targets.empty()) << targets.front();
        } else {
            // The address is yt-dlp's last argument, after "--".
            EXPECT_TRUE(argv.ends_with("\n--\n" + approved + "\n")) << argv;
            ASSERT_EQ(targets.size(), 1U);
            EXPECT_EQ(origin + targets.front(), approved);
            EXPECT_NE(ReadLog(log).find(" page " + approved + "\n"), std::string::npos) << ReadLog(log);
        }
    }
    const std::string text = ReadLog(log);
    std::fclose(log);
    // One request, one line, and no control byte in it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.find_first_of("\x1b\r\x01"s + '\0'), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Addresses, OneAddressTest, ::testing::ValuesIn(kAddressRows),
                         [](const auto& info) { return std::string(info.param.name); });

// yt-dlp's answer is outside text too: an extractor and a format that forge a log line and
// clear the terminal are written escaped.
TEST(ServiceLogTest, YtDlpFieldsCannotForgeLines) {
    RecordingPages pages;
    ScratchDir dir;
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    ServiceOptions options = QuietOptions();
    options.log = log;
    options.ytDlp.firstHosts = {"127.0.0.1"};
    options.ytDlp.program = dir.Script(
        "yt-dlp", "printf '%s\\n' '{\"url\": \"" + pages.server.Origin() +
                      "/m/b.mp4\", \"extractor_key\": \"Fake\\u001b[2J\\nGET /forged -> status 1\", "
                      "\"format\": \"18\\r\\u009b2J\"}'\n");
    {
        ServiceRunner service(options);
        const Reply reply = AskService(service.Port(), pages.server.Origin() + "/watch");
        EXPECT_EQ(reply.json["status"], "1");
        EXPECT_EQ(reply.json["data"], pages.server.Origin() + "/m/b.mp4");
    }
    const std::string text = ReadLog(log);
    std::fclose(log);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("yt-dlp (Fake\\x1b[2J\\nGET /forged -> status 1, format 18\\r\\xc2\\x9b2J, "),
              std::string::npos)
        << text;
}

} // namespace
} // namespace vrs::testing
