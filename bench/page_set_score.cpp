// Scores the page set (tests/service/pages/expected.tsv) with the media extraction as it was
// (the first candidate of a fixed order of kinds, bench/legacy) and with page examination and
// ranking (ExaminePage), and prints right / wrong / missing for each, page by page.
//   page_set_score [pages folder]
// A page whose answer is a hop counts as right for ExaminePage when its first hop is the
// expected page and it names no candidate; the old extraction had no hops.
// Exits with 1 when ExaminePage answers any page wrongly.

#include "bench/legacy/LegacyExtract.h"
#include "page/Charset.h"
#include "page/MediaExtract.h"
#include "page/Uri.h"
#include "tests/service/PageSetRows.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kOrigin = "http://127.0.0.1:8080";

using vrs::pageset::ReadText;
using vrs::pageset::SplitTabs;

struct Tally {
    int right = 0;
    int wrong = 0;
    int missing = 0;
};

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : VRS_PAGES_DIR;
    std::istringstream lines(ReadText(folder + "/expected.tsv"));
    std::string line;
    bool header = true;
    std::map<std::string, Tally> oldTally;
    std::map<std::string, Tally> newTally;
    std::printf("%-30s %-7s %-6s %-8s %-8s %s\n", "page", "set", "needs", "old", "new", "new answer");
    while (std::getline(lines, line)) {
        if (line.empty() || line.starts_with("#")) {
            continue;
        }
        if (header) {
            header = false;
            continue;
        }
        const auto f = SplitTabs(line);
        if (f.size() < 6) {
            continue;
        }
        const std::string& page = f[0];
        const std::string contentType = f[1] == "-" ? "text/html" : f[1];
        const std::string& expect = f[2];
        const std::string expected = f[3] == "-" ? "" : kOrigin + f[3];
        const std::string& set = f[4];
        const std::string& needs = f[5];
        const std::string body = ReadText(std::string(folder).append("/").append(page));
        const std::string pageAddress = std::string(kOrigin) + "/pages/" + page;

        // The old service answered with EncodeUnsafeBytes(first candidate), from the raw body.
        const auto old = vrs::legacy::ExtractMediaAddress(body, pageAddress);
        std::string oldVerdict;
        if (expect == "media") {
            oldVerdict = !old ? "missing" : page::EncodeUnsafeBytes(*old) == expected ? "right" : "wrong";
        } else {
            oldVerdict = !old ? (expect == "none" ? "right" : "missing") : "wrong";
        }

        const page::DecodedPage decoded = page::DecodePage(body, contentType);
        const page::PageFindings findings = page::ExaminePage(decoded.text, pageAddress, decoded.encoding);
        std::string newVerdict;
        std::string answer = "(nothing)";
        if (!findings.candidates.empty()) {
            answer = findings.candidates.front().address;
        } else if (!findings.hops.empty()) {
            answer = "hop:" + std::string(page::HopKindName(findings.hops.front().kind)) + " " +
                     findings.hops.front().address;
        }
        if (expect == "media") {
            newVerdict = findings.candidates.empty()                       ? "missing"
                         : findings.candidates.front().address == expected ? "right"
                                                                           : "wrong";
        } else if (expect.starts_with("hop:")) {
            newVerdict = !findings.candidates.empty()                ? "wrong"
                         : findings.hops.empty()                     ? "missing"
                         : answer == (expect + " ").append(expected) ? "right"
                                                                     : "wrong";
        } else {
            newVerdict = findings.candidates.empty() && findings.hops.empty() ? "right" : "wrong";
        }
        const auto count = [](Tally& t, const std::string& verdict) {
            (verdict == "right" ? t.right : verdict == "wrong" ? t.wrong : t.missing) += 1;
        };
        count(oldTally[set], oldVerdict);
        count(newTally[set], newVerdict);
        std::printf("%-30s %-7s %-6s %-8s %-8s %s\n", page.c_str(), set.c_str(), needs.c_str(),
                    oldVerdict.c_str(), newVerdict.c_str(), answer.c_str());
    }
    int wrong = 0;
    for (const auto& [set, tally] : newTally) {
        const Tally& before = oldTally[set];
        std::printf("%s pages: old right %d, wrong %d, missing %d | new right %d, wrong %d, missing %d\n",
                    set.c_str(), before.right, before.wrong, before.missing, tally.right, tally.wrong,
                    tally.missing);
        wrong += tally.wrong;
    }
    return wrong == 0 ? 0 : 1;
}
