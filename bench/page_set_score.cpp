// Scores the page set (tests/service/pages/expected.tsv) with the media extraction as it was
// (the first candidate of a fixed order of kinds, bench/legacy) and with page examination and
// ranking (ExaminePage), and prints right / wrong / missing for each, page by page.
//   page_set_score [pages folder]
// A page whose answer is a hop counts as right for ExaminePage when its first hop is the
// expected page and it names no candidate; the old extraction had no hops.
// Rows whose answer only the media can tell ("among") count as right when the answer is among the
// candidates; rows whose page does not name its answer ("beyond") are left out. Exits with 1 when
// ExaminePage answers a page wrongly that known-misses.tsv does not list.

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

struct Tally {
    int right = 0;
    int wrong = 0;
    int missing = 0;
};

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : VRS_PAGES_DIR;
    std::map<std::string, Tally> oldTally;
    std::map<std::string, Tally> newTally;
    const auto misses = vrs::pageset::LoadKnownMisses(folder, "page");
    int unlistedWrong = 0;
    std::printf("%-46s %-11s %-7s %-8s %-8s %s\n", "page", "group", "needs", "old", "new", "new answer");
    for (const vrs::pageset::Row& row : vrs::pageset::LoadRows(folder)) {
        if (row.expect == "beyond") {
            continue; // the page does not name its answer
        }
        const std::string expected = row.answer == "-" ? "" : kOrigin + row.answer;
        const auto accepts = [&row](const std::string& address) {
            return vrs::pageset::Accepts(row.answer, kOrigin, address);
        };
        const std::string group = vrs::pageset::Group(row);
        const std::string body = ReadText(folder + "/" + row.page);
        const std::string pageAddress = std::string(kOrigin) + "/pages/" + row.page;

        // The old service answered with EncodeUnsafeBytes(first candidate), from the raw body.
        const auto old = vrs::legacy::ExtractMediaAddress(body, pageAddress);
        std::string oldVerdict;
        if (row.expect == "media" || row.expect == "among") {
            oldVerdict = !old ? "missing" : accepts(page::EncodeUnsafeBytes(*old)) ? "right" : "wrong";
        } else {
            oldVerdict = !old ? (row.expect == "none" ? "right" : "missing") : "wrong";
        }

        const page::DecodedPage decoded = page::DecodePage(body, row.contentType);
        const page::PageFindings findings = page::ExaminePage(decoded.text, pageAddress, decoded.encoding);
        std::string newVerdict;
        std::string answer = "(nothing)";
        if (!findings.candidates.empty()) {
            answer = findings.candidates.front().address;
        } else if (!findings.hops.empty()) {
            answer = "hop:" + std::string(page::HopKindName(findings.hops.front().kind)) + " " +
                     findings.hops.front().address;
        }
        if (row.expect == "media") {
            newVerdict = findings.candidates.empty()                    ? "missing"
                         : accepts(findings.candidates.front().address) ? "right"
                                                                        : "wrong";
        } else if (row.expect == "among") {
            // Only the media can tell: right when the answer is one of the candidates.
            newVerdict = "missing";
            for (const page::MediaCandidate& candidate : findings.candidates) {
                newVerdict = accepts(candidate.address) ? "right" : newVerdict;
            }
        } else if (row.expect.starts_with("hop:")) {
            newVerdict = !findings.candidates.empty()            ? "wrong"
                         : findings.hops.empty()                 ? "missing"
                         : answer == row.expect + " " + expected ? "right"
                                                                 : "wrong";
        } else {
            // Nothing of the page's own: no hop, and only candidates marked as not the page's
            // video (a decorative loop, an advert).
            bool own = !findings.hops.empty();
            for (const page::MediaCandidate& candidate : findings.candidates) {
                own = own || candidate.score >= 0;
            }
            newVerdict = own ? "wrong" : "right";
        }
        const auto count = [](Tally& t, const std::string& verdict) {
            (verdict == "right" ? t.right : verdict == "wrong" ? t.wrong : t.missing) += 1;
        };
        count(oldTally[group], oldVerdict);
        count(newTally[group], newVerdict);
        unlistedWrong += newVerdict == "wrong" && !misses.contains(row.page) ? 1 : 0;
        std::printf("%-46s %-11s %-7s %-8s %-8s %s\n", row.page.c_str(), group.c_str(), row.needs.c_str(),
                    oldVerdict.c_str(), newVerdict.c_str(), answer.c_str());
    }
    for (const auto& [group, tally] : newTally) {
        const Tally& before = oldTally[group];
        std::printf("%s pages: old right %d, wrong %d, missing %d | new right %d, wrong %d, missing %d\n",
                    group.c_str(), before.right, before.wrong, before.missing, tally.right, tally.wrong,
                    tally.missing);
    }
    return unlistedWrong == 0 ? 0 : 1;
}
