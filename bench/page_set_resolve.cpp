// The page set end to end: every page of tests/service/pages served from a loopback site with
// real media files made by ffmpeg, resolved by the real service (in-process, its own extraction,
// probes and hops; yt-dlp not asked), beside a plain fetch of the same page and beside
// `yt-dlp -g` of the same page, in one run. Prints per page the three times and the verdicts
// (right / wrong / missing against the answer expected.tsv leads to), then the totals with the
// service as it was before ranking and checks (the old extraction's first candidate, answered
// unchecked) as the baseline.
//   page_set_resolve [--short] [--yt-dlp PATH]
// --short (CTest): yt-dlp -g on three pages only. Exits with 1 when the service answers any page
// wrongly.

#include "bench/legacy/LegacyExtract.h"
#include "page/Uri.h"
#include "service/ResolverService.h"
#include "service/YtDlp.h"
#include "tests/service/MediaFiles.h"
#include "tests/service/PageSetRows.h"
#include "tests/service/ServiceHarness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using vrs::pageset::Row;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Runs `yt-dlp -g` on a page; its first output line (the address), or "".
std::string YtDlpG(const std::string& program, const std::string& page) {
    std::vector<std::string> arguments{program,
                                       "--no-config",
                                       "--no-cache-dir",
                                       "--no-warnings",
                                       "-g",
                                       "--no-playlist",
                                       "-f",
                                       "b[vcodec!=none][acodec!=none]/b",
                                       "--",
                                       page};
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (spawned == 0) {
        waitpid(pid, nullptr, 0);
    }
    return text.substr(0, text.find('\n'));
}

struct Tally {
    int right = 0;
    int wrong = 0;
    int missing = 0;
    void Count(const std::string& verdict) {
        (verdict == "right" ? right : verdict == "wrong" ? wrong : missing) += 1;
    }
};

// An answer (address, or "" for none) against the expected one ("/path" or "info:...").
std::string Verdict(const std::string& answer, const std::string& expected, const std::string& origin) {
    if (expected.starts_with("info:")) {
        return answer.empty() ? "right" : "wrong";
    }
    return answer.empty() ? "missing" : answer == origin + expected ? "right" : "wrong";
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The program's work; main() reports what it throws.
int Main(int argc, char** argv) {
    bool shortRun = false;
    std::string ytDlp = vrs::FindYtDlpOnPath();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--short") {
            shortRun = true;
        } else if (arg == "--yt-dlp" && i + 1 < argc) {
            ytDlp = argv[++i];
        }
    }
    const std::string folder = VRS_PAGES_DIR;
    const std::vector<Row> rows = vrs::pageset::LoadRows(folder);
    if (!vrs::testing::MediaFiles::FfmpegAvailable()) {
        std::fprintf(stderr, "ffmpeg is needed (scripts/setup.sh installs it)\n");
        return 2;
    }
    vrs::testing::PageServer site;
    vrs::testing::ServeSite(site.Routes(), folder, vrs::pageset::PageTypes(rows),
                            vrs::pageset::ExtensionlessAnswers(rows));
    site.Start();
    const std::string origin = site.Origin();
    vrs::ServiceOptions options = vrs::testing::QuietOptions();
    options.ytDlp.program.clear();
    vrs::testing::ServiceRunner service(options);
    // Makes every media file before timing.
    for (const char* kind : {"mp4", "m4v", "mov", "webm", "ogv", "ts", "3gp", "flv", "mp3", "m4a"}) {
        vrs::testing::MediaFiles::Shared().Bytes(kind);
    }
    vrs::testing::MediaFiles::Shared().Bytes("hls/master.m3u8");
    vrs::testing::MediaFiles::Shared().Bytes("dash/manifest.mpd");

    std::printf("%-28s %-6s %8s %9s %10s  %-7s %-7s %-7s\n", "page", "set", "fetch ms", "service",
                "yt-dlp -g", "before", "after", "yt-dlp");
    std::map<std::string, Tally> before;
    std::map<std::string, Tally> after;
    Tally ytTally;
    std::vector<double> fetchTimes;
    std::vector<double> resolveTimes;
    std::vector<double> ytTimes;
    int ytRuns = 0;
    for (const Row& row : rows) {
        const std::string address = origin + "/pages/" + row.page;
        const std::string expected = vrs::pageset::FinalAnswer(rows, row);

        auto start = Clock::now();
        httplib::Client client(origin);
        const auto fetched = client.Get("/pages/" + row.page);
        const double fetchMs = Ms(Clock::now() - start);

        start = Clock::now();
        const vrs::testing::Reply reply = vrs::testing::AskService(service.Port(), address);
        const double resolveMs = Ms(Clock::now() - start);
        std::string afterVerdict;
        if (reply.json.is_object() && reply.json["status"] == "1") {
            afterVerdict = Verdict(reply.json["data"].get<std::string>(), expected, origin);
        } else if (expected.starts_with("info:")) {
            afterVerdict =
                reply.json.is_object() && reply.json["info"] == expected.substr(5) ? "right" : "missing";
        } else {
            afterVerdict = "missing";
        }

        // The service before: the old extraction's first candidate, unchecked, no hops.
        const auto old = vrs::legacy::ExtractMediaAddress(fetched ? fetched->body : std::string(), address);
        const std::string beforeVerdict = Verdict(old ? page::EncodeUnsafeBytes(*old) : "", expected, origin);

        std::string ytVerdict = "-";
        double ytMs = 0;
        if (!ytDlp.empty() && (!shortRun || ytRuns < 3)) {
            ++ytRuns;
            start = Clock::now();
            const std::string answer = YtDlpG(ytDlp, address);
            ytMs = Ms(Clock::now() - start);
            ytVerdict = Verdict(answer, expected, origin);
            ytTally.Count(ytVerdict);
            ytTimes.push_back(ytMs);
        }
        before[row.set].Count(beforeVerdict);
        after[row.set].Count(afterVerdict);
        fetchTimes.push_back(fetchMs);
        resolveTimes.push_back(resolveMs);
        std::printf("%-28.28s %-6s %8.1f %9.1f %10s  %-7s %-7s %-7s\n", row.page.c_str(), row.set.c_str(),
                    fetchMs, resolveMs, ytMs > 0 ? std::to_string(static_cast<int>(ytMs)).c_str() : "-",
                    beforeVerdict.c_str(), afterVerdict.c_str(), ytVerdict.c_str());
    }
    int wrong = 0;
    for (const auto& [set, tally] : after) {
        const Tally& old = before[set];
        std::printf(
            "%s pages (%d): before right %d, wrong %d, missing %d | after right %d, wrong %d, missing %d\n",
            set.c_str(), tally.right + tally.wrong + tally.missing, old.right, old.wrong, old.missing,
            tally.right, tally.wrong, tally.missing);
        wrong += tally.wrong;
    }
    if (ytRuns > 0) {
        std::printf("yt-dlp -g (%d pages): right %d, wrong %d, missing %d\n", ytRuns, ytTally.right,
                    ytTally.wrong, ytTally.missing);
    }
    std::printf("median ms: plain fetch %.1f, service resolution %.1f, yt-dlp -g %.0f\n", Median(fetchTimes),
                Median(resolveTimes), Median(ytTimes));
    return wrong == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", "page_set_resolve", error.what());
    } catch (...) {
        std::fprintf(stderr, "%s: failed\n", "page_set_resolve");
    }
    return 1;
}
