// The page set end to end: every page of tests/service/pages served from a loopback site with
// real media files made by ffmpeg, resolved by the real service (in-process, its own extraction,
// probes and hops; yt-dlp not asked), beside a plain fetch of the same page and beside
// `yt-dlp -g` of the same page, in one run. Prints per page the three times and the verdicts
// (right / wrong / missing against the answer expected.tsv leads to), then the totals per group
// (the pages written before kinds were named, "old", and after, "new"; tuned and unseen) and per
// kind, with the service as it was before ranking and checks (the old extraction's first
// candidate, answered unchecked: "legacy") as the baseline, and the median and worst time per
// page of each.
//   page_set_resolve [--short] [--yt-dlp PATH | --no-yt-dlp]
// --short (CTest): yt-dlp -g on three pages only. Exits with 1 when the service answers a page
// wrongly that known-misses.tsv does not list.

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

// Passed to posix_spawn so that yt-dlp inherits this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using vrs::pageset::Row;

// Fractional milliseconds, so times under one millisecond are still shown.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Runs `yt-dlp -g` on a page; its first output line (the address), or "".
std::string YtDlpG(const std::string& program, const std::string& page) {
    // No config or cache, so user settings cannot change the result; the format asks for one
    // stream with both video and audio, else the best available; "--" keeps a page address from
    // being read as an option.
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
    // The pointers refer into arguments, which must outlive the spawn; the list ends with null as
    // exec requires.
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
    // The child writes its stdout into the pipe; its stderr goes to /dev/null.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The write end is closed here before reading, so read sees end of file once the child exits
    // instead of blocking.
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (spawned == 0) {
        // The exit status is not looked at: only the printed output decides the verdict.
        waitpid(pid, nullptr, 0);
    }
    // With no line break the whole output is kept; an empty output gives "".
    return text.substr(0, text.find('\n'));
}

struct Tally {
    int right = 0;
    int wrong = 0;
    int missing = 0;
    void Count(const std::string& verdict) {
        (verdict == "right" ? right : verdict == "wrong" ? wrong : missing) += 1;
    }
    int Pages() const { return right + wrong + missing; }
};

// An answer (address, or "" for none) against the expected one ("/path|/path" or "info:...").
std::string Verdict(const std::string& answer, const std::string& expected, const std::string& origin) {
    // An expected "info:" means the page should give no address, so any address counts as wrong;
    // otherwise no answer is missing and Accepts judges the address.
    if (expected.starts_with("info:")) {
        return answer.empty() ? "right" : "wrong";
    }
    return answer.empty() ? "missing" : vrs::pageset::Accepts(expected, origin, answer) ? "right" : "wrong";
}

// For an even count this takes the upper middle: for 1, 2, 3, 4 it gives values[2] = 3.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Worst(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

std::string Figures(const Tally& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%3d / %3d / %3d", t.right, t.wrong, t.missing);
    return text;
}

// The program's work; main() reports what it throws.
int Main(int argc, char** argv) {
    bool shortRun = false;
    std::string ytDlp = vrs::FindYtDlpOnPath();
    // Unknown arguments are ignored, as is a final --yt-dlp with no path; later flags override
    // earlier ones, so --no-yt-dlp after --yt-dlp turns yt-dlp off.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--short") {
            shortRun = true;
        } else if (arg == "--yt-dlp" && i + 1 < argc) {
            ytDlp = argv[++i];
        } else if (arg == "--no-yt-dlp") {
            ytDlp.clear();
        }
    }
    const std::string folder = VRS_PAGES_DIR;
    const std::vector<Row> rows = vrs::pageset::LoadRows(folder);
    if (!vrs::testing::MediaFiles::FfmpegAvailable()) {
        std::fprintf(stderr, "ffmpeg is needed (scripts/setup.sh installs it)\n");
        return 2;
    }
    // Makes every media file before timing.
    const vrs::testing::MediaSite media(folder);
    // Every file is made before the site starts, so making files never enters the page times.
    const auto [made, madeSeconds] = vrs::testing::MediaFiles::Shared().Prepare(media.Rows());
    std::printf("media: %zu rows, %d files made in %.1f s (the others were in %s)\n", media.Rows().size(),
                made, madeSeconds, vrs::testing::MediaFiles::Shared().CacheDir().c_str());
    vrs::testing::PageServer site;
    vrs::testing::ServeSite(site.Routes(), folder, vrs::pageset::PageTypes(rows));
    site.Start();
    const std::string origin = site.Origin();
    vrs::ServiceOptions options = vrs::testing::QuietOptions();
    // Clearing the program keeps the service from asking yt-dlp.
    options.ytDlp.program.clear();
    vrs::testing::ServiceRunner service(options);
    const auto misses = vrs::pageset::LoadKnownMisses(folder, "service");

    std::printf("%-46s %-11s %-10s %8s %8s %8s  %-7s %-7s %-7s %s\n", "page", "group", "kind", "fetch",
                "service", "yt-dlp", "legacy", "service", "yt-dlp", "service's answer when not right");
    std::map<std::string, Tally> legacy;
    std::map<std::string, Tally> after;
    std::map<std::string, Tally> ytByGroup;
    std::map<std::string, Tally> byKind;
    std::map<std::string, Tally> ytByKind;
    std::vector<double> fetchTimes;
    std::vector<double> resolveTimes;
    std::vector<double> ytTimes;
    int ytRuns = 0;
    int unlistedWrong = 0;
    for (const Row& row : rows) {
        const std::string address = origin + "/pages/" + row.page;
        const std::string expected = vrs::pageset::FinalAnswer(rows, row);
        const std::string group = vrs::pageset::Group(row);

        // The fetch time includes making the client, so it is a fresh connection for each page.
        auto start = Clock::now();
        httplib::Client client(origin);
        const auto fetched = client.Get("/pages/" + row.page);
        const double fetchMs = Ms(Clock::now() - start);

        start = Clock::now();
        const vrs::testing::Reply reply = vrs::testing::AskService(service.Port(), address);
        const double resolveMs = Ms(Clock::now() - start);
        std::string afterVerdict;
        std::string answer;
        // Status "1" carries the address in data; any other reply is turned into "info:" plus its
        // info text, and that failure is right only when it is the expected info or any failure is
        // accepted.
        if (reply.json.is_object() && reply.json["status"] == "1") {
            answer = reply.json["data"].get<std::string>();
            afterVerdict = Verdict(answer, expected, origin);
        } else {
            answer =
                "info:" + (reply.json.is_object() ? reply.json.value("info", "") : std::string("(no reply)"));
            const bool rightFailure = answer == expected || expected == vrs::pageset::kAnyFailure;
            afterVerdict = expected.starts_with("info:") ? (rightFailure ? "right" : "missing") : "missing";
        }
        // Only wrong answers count towards the exit status; a missing answer does not.
        if (afterVerdict == "wrong" && !misses.contains(row.page)) {
            ++unlistedWrong;
        }

        // The service before ranking and checks: the old extraction's first candidate, unchecked.
        const auto old = vrs::legacy::ExtractMediaAddress(fetched ? fetched->body : std::string(), address);
        const std::string legacyVerdict = Verdict(old ? page::EncodeUnsafeBytes(*old) : "", expected, origin);

        std::string ytVerdict = "-";
        double ytMs = 0;
        // In a short run only the first three pages are given to yt-dlp.
        if (!ytDlp.empty() && (!shortRun || ytRuns < 3)) {
            ++ytRuns;
            start = Clock::now();
            const std::string ytAnswer = YtDlpG(ytDlp, address);
            ytMs = Ms(Clock::now() - start);
            ytVerdict = Verdict(ytAnswer, expected, origin);
            ytByGroup[group].Count(ytVerdict);
            ytByKind[row.kind].Count(ytVerdict);
            ytTimes.push_back(ytMs);
        }
        legacy[group].Count(legacyVerdict);
        after[group].Count(afterVerdict);
        byKind[row.kind].Count(afterVerdict);
        fetchTimes.push_back(fetchMs);
        resolveTimes.push_back(resolveMs);
        // A right answer shows nothing; an answer on the loopback site shows only its path.
        const std::string shown = afterVerdict == "right"      ? ""
                                  : answer.starts_with(origin) ? answer.substr(origin.size())
                                                               : answer;
        std::printf("%-46s %-11s %-10s %8.1f %8.1f %8s  %-7s %-7s %-7s %s\n", row.page.c_str(), group.c_str(),
                    row.kind.c_str(), fetchMs, resolveMs,
                    ytMs > 0 ? std::to_string(static_cast<int>(ytMs)).c_str() : "-", legacyVerdict.c_str(),
                    afterVerdict.c_str(), ytVerdict.c_str(), shown.c_str());
    }
    std::printf("\nright / wrong / missing     legacy            service           yt-dlp -g\n");
    Tally legacyAll;
    Tally serviceAll;
    Tally ytAll;
    // Groups come from the service's tallies; indexing the legacy and yt-dlp maps creates empty
    // tallies for groups they lack, which add zero.
    for (const auto& [group, tally] : after) {
        std::printf("%-11s (%3d pages)  %s   %s   %s\n", group.c_str(), tally.Pages(),
                    Figures(legacy[group]).c_str(), Figures(tally).c_str(),
                    ytRuns > 0 ? Figures(ytByGroup[group]).c_str() : "-");
        legacyAll.right += legacy[group].right;
        legacyAll.wrong += legacy[group].wrong;
        legacyAll.missing += legacy[group].missing;
        serviceAll.right += tally.right;
        serviceAll.wrong += tally.wrong;
        serviceAll.missing += tally.missing;
        ytAll.right += ytByGroup[group].right;
        ytAll.wrong += ytByGroup[group].wrong;
        ytAll.missing += ytByGroup[group].missing;
    }
    std::printf("%-11s (%3d pages)  %s   %s   %s\n", "all", serviceAll.Pages(), Figures(legacyAll).c_str(),
                Figures(serviceAll).c_str(), ytRuns > 0 ? Figures(ytAll).c_str() : "-");
    std::printf("\nby kind (new pages)          service           yt-dlp -g\n");
    for (const auto& [kind, tally] : byKind) {
        // Pages whose kind is "-" are left out of the per-kind table.
        if (kind != "-") {
            std::printf("%-11s (%3d pages)  %s   %s\n", kind.c_str(), tally.Pages(), Figures(tally).c_str(),
                        ytRuns > 0 ? Figures(ytByKind[kind]).c_str() : "-");
        }
    }
    if (shortRun && ytRuns > 0) {
        std::printf("(yt-dlp -g asked about %d pages only: --short)\n", ytRuns);
    }
    std::printf("\ntime per page (ms)   median   worst\n");
    std::printf("plain fetch        %8.1f %8.1f\n", Median(fetchTimes), Worst(fetchTimes));
    std::printf("service            %8.1f %8.1f\n", Median(resolveTimes), Worst(resolveTimes));
    if (ytRuns > 0) {
        // yt-dlp times are shown without decimals.
        std::printf("yt-dlp -g          %8.0f %8.0f\n", Median(ytTimes), Worst(ytTimes));
    }
    if (unlistedWrong > 0) {
        std::printf("%d wrong answers not in known-misses.tsv\n", unlistedWrong);
    }
    // Exits with 0 only when every wrong answer is listed in known-misses.tsv; a missing ffmpeg
    // returned 2 earlier.
    return unlistedWrong == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Anything Main throws is reported on stderr and the program exits with 1.
    try {
        return Main(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", "page_set_resolve", error.what());
    } catch (...) {
        std::fprintf(stderr, "%s: failed\n", "page_set_resolve");
    }
    return 1;
}
