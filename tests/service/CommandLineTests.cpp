// The service's command line: every option, bad values, --help.

#include "service/CommandLine.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vrs {
namespace {

// A case pairs arguments with a predicate over the parsed line, so each case checks just the
// fields it is about.
struct OptionCase {
    const char* name;
    std::vector<std::string> arguments;
    // What the reading must give, said of the parsed line.
    std::function<bool(const CommandLine&)> holds;
};

const std::vector<OptionCase> kOptionCases = {
    {"Defaults",
     {},
     [](const CommandLine& c) {
         return c.listen.host == "127.0.0.1" && c.listen.port == 8765 && !c.service.limits.refuseInternal &&
                c.useYtDlp && c.service.ytDlp.program.empty() && !c.showHelp &&
                c.service.limits.timeout == std::chrono::seconds(15);
     }},
    {"Listen",
     {"--listen", "0.0.0.0:9000"},
     [](const CommandLine& c) {
         // Anything but loopback refuses internal addresses.
         return c.listen.host == "0.0.0.0" && c.listen.port == 9000 && c.service.limits.refuseInternal;
     }},
    {"ListenIpv6FreePort",
     {"--listen", "[::1]:0"},
     [](const CommandLine& c) {
         // Brackets are stripped from the IPv6 host and port 0 is accepted; "::1" is loopback, so
         // internal addresses stay allowed.
         return c.listen.host == "::1" && c.listen.port == 0 && !c.service.limits.refuseInternal;
     }},
    {"Timeout",
     {"--timeout", "3600"},
     [](const CommandLine& c) { return c.service.limits.timeout == std::chrono::seconds(3600); }},
    {"RefuseInternal",
     {"--refuse-internal"},
     [](const CommandLine& c) { return c.service.limits.refuseInternal; }},
    {"MaxConnections",
     {"--max-connections", "10"},
     [](const CommandLine& c) { return c.service.connections.maxConnections == 10; }},
    {"MaxPerClient",
     {"--max-per-client", "1"},
     [](const CommandLine& c) { return c.service.connections.maxPerClient == 1; }},
    {"ParseThreads",
     {"--parse-threads", "3"},
     [](const CommandLine& c) { return c.service.parseThreads == 3; }},
    {"PageMemory",
     {"--page-memory", "64"},
     [](const CommandLine& c) { return c.service.limits.maxHeldBytes == 64u * 1024 * 1024; }},
    {"YtDlpProgram",
     {"--yt-dlp", "/bin/sh"},
     [](const CommandLine& c) { return c.useYtDlp && c.service.ytDlp.program == "/bin/sh"; }},
    {"NoYtDlpWinsOverAProgram",
     {"--yt-dlp", "/bin/sh", "--no-yt-dlp"},
     [](const CommandLine& c) { return !c.useYtDlp && c.service.ytDlp.program.empty(); }},
    {"YtDlpProcesses",
     {"--yt-dlp-processes", "4"},
     [](const CommandLine& c) { return c.service.ytDlp.maxChildren == 4; }},
    {"YtDlpFirstRepeatsLowerCased",
     {"--yt-dlp-first", "Example.COM", "--yt-dlp-first", "b.example"},
     [](const CommandLine& c) {
         // Repeats accumulate in order and each host is lower-cased, so "Example.COM" becomes
         // "example.com".
         return c.service.ytDlp.firstHosts == std::vector<std::string>{"example.com", "b.example"};
     }},
    {"StopWhenUnlocked",
     {"--stop-when-unlocked", "/run/user/1000/video-resolver/service-8765.lock"},
     [](const CommandLine& c) {
         // The lock file path is kept exactly as given.
         return c.stopWhenUnlocked == "/run/user/1000/video-resolver/service-8765.lock";
     }},
    {"TrustedProxiesRepeat",
     {"--trusted-proxy", "127.0.0.1", "--trusted-proxy", "::1"},
     [](const CommandLine& c) {
         // Repeated proxies are kept in the order given.
         return c.service.trustedProxies == std::vector<std::string>{"127.0.0.1", "::1"};
     }},
    {"LastValueWins",
     {"--timeout", "5", "--timeout", "7"},
     [](const CommandLine& c) { return c.service.limits.timeout == std::chrono::seconds(7); }},
    {"HelpEndsReading",
     {"--help", "--bogus"},
     [](const CommandLine& c) { return c.showHelp && c.error.empty(); }},
    {"ShortHelp", {"-h"}, [](const CommandLine& c) { return c.showHelp; }},
};

class OptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTest, Reads) {
    const OptionCase& c = GetParam();
    // Every option case must parse with an empty error before its predicate is checked.
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.error, "");
    EXPECT_TRUE(c.holds(line));
}

INSTANTIATE_TEST_SUITE_P(CommandLine, OptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The error field is the complete message the parse must produce, compared exactly.
struct ErrorCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* error;
};

// Numbers must be whole decimals in range: 0, 3601, "5s", "-1" and 1000001 are each refused for
// their option.
const std::vector<ErrorCase> kErrorCases = {
    {"ListenWithoutPort", {"--listen", "127.0.0.1"}, "bad --listen value '127.0.0.1'"},
    {"ListenWithoutHost", {"--listen", ":80"}, "bad --listen value ':80'"},
    {"ListenPortTooHigh", {"--listen", "127.0.0.1:65536"}, "bad --listen value '127.0.0.1:65536'"},
    {"ListenPortNotANumber", {"--listen", "127.0.0.1:http"}, "bad --listen value '127.0.0.1:http'"},
    {"TimeoutZero", {"--timeout", "0"}, "bad --timeout value '0'"},
    {"TimeoutTooLong", {"--timeout", "3601"}, "bad --timeout value '3601'"},
    {"TimeoutWithUnit", {"--timeout", "5s"}, "bad --timeout value '5s'"},
    {"CountZero", {"--max-connections", "0"}, "bad --max-connections value '0'"},
    {"CountTooLarge", {"--parse-threads", "1000001"}, "bad --parse-threads value '1000001'"},
    {"CountNegative", {"--page-memory", "-1"}, "bad --page-memory value '-1'"},
    {"YtDlpADirectory", {"--yt-dlp", "/tmp"}, "--yt-dlp '/tmp' is not an executable program"},
    {"YtDlpMissing",
     {"--yt-dlp", "/nonexistent/yt-dlp"},
     "--yt-dlp '/nonexistent/yt-dlp' is not an executable program"},
    {"YtDlpEmpty", {"--yt-dlp", ""}, "--yt-dlp '' is not an executable program"},
    {"MissingValue", {"--listen"}, "missing value for --listen"},
    {"TrustedProxyAName",
     {"--trusted-proxy", "localhost"},
     "bad --trusted-proxy value 'localhost' (an IPv4 or IPv6 address)"},
    {"TrustedProxyWithPort",
     {"--trusted-proxy", "127.0.0.1:80"},
     "bad --trusted-proxy value '127.0.0.1:80' (an IPv4 or IPv6 address)"},
    {"TrustedProxyInBrackets",
     {"--trusted-proxy", "[::1]"},
     "bad --trusted-proxy value '[::1]' (an IPv4 or IPv6 address)"},
    {"MissingLockFile", {"--stop-when-unlocked"}, "missing value for --stop-when-unlocked"},
    {"UnknownOption", {"--port", "80"}, "unknown argument '--port'"},
    {"ErrorBeforeHelp", {"--bogus", "--help"}, "unknown argument '--bogus'"},
};

class CommandLineErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CommandLineErrorTest, SaysWhatIsWrong) {
    const ErrorCase& c = GetParam();
    const CommandLine line = ParseCommandLine(c.arguments);
    // A failed parse never asks for help; with "--bogus" before "--help" the error wins, while
    // "HelpEndsReading" shows that "--help" first stops reading before "--bogus".
    EXPECT_EQ(line.error, c.error);
    EXPECT_FALSE(line.showHelp);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, CommandLineErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, YtDlpMustBeExecutable) {
    // mkstemp replaces the six X characters in place, so the name must be a writable array rather
    // than a string literal.
    char path[] = "/tmp/vrs-not-a-program-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    close(file);
    // The file exists but lacks execute permission and is refused; after chmod 0755 the same path
    // parses with no error.
    chmod(path, 0644);
    EXPECT_EQ(ParseCommandLine({"--yt-dlp", path}).error,
              "--yt-dlp '" + std::string(path) + "' is not an executable program");
    chmod(path, 0755);
    EXPECT_EQ(ParseCommandLine({"--yt-dlp", path}).error, "");
    // The temporary file is removed once both checks have run.
    unlink(path);
}

TEST(CommandLine, UsageNamesEveryOption) {
    // Each option is looked up as a substring of the usage text; "--yt-dlp " keeps its trailing
    // space so that "--yt-dlp-processes" or "--yt-dlp-first" cannot match for it.
    const std::string usage = UsageText();
    for (const char* option :
         {"--listen", "--timeout", "--refuse-internal", "--max-connections", "--max-per-client",
          "--parse-threads", "--page-memory", "--yt-dlp ", "--no-yt-dlp", "--yt-dlp-processes",
          "--yt-dlp-first", "--stop-when-unlocked", "--trusted-proxy"}) {
        // Streaming the option names the one the usage text lacks.
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

} // namespace
} // namespace vrs
