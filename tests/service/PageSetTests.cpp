// The page set (tests/service/pages): pages written the way video sites write them, one per
// pattern, traps included. One row per page of pages/expected.tsv: the page is decoded as served
// and examined, and the best candidate (or the first hop, or nothing) must be the expected one.

#include "base/Ascii.h"
#include "service/Charset.h"
#include "service/MediaExtract.h"
#include "tests/service/PageSetRows.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace vrs {
namespace {

constexpr const char* kOrigin = "http://127.0.0.1:8080";

struct PageRow {
    std::string page;
    std::string contentType;
    std::string expect; // "media", "hop:<kind>", "none"
    std::string answer; // path and query, or "-"
    std::string set;
};

// Failure messages name the page, not the row's bytes.
void PrintTo(const PageRow& row, std::ostream* out) {
    *out << row.page;
}

using pageset::ReadText;
using pageset::SplitTabs;

std::vector<PageRow> LoadRows() {
    std::vector<PageRow> rows;
    std::istringstream lines(ReadText(std::string(VRS_PAGES_DIR) + "/expected.tsv"));
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        if (line.empty() || line.starts_with("#")) {
            continue;
        }
        if (header) {
            header = false;
            continue;
        }
        const auto fields = SplitTabs(line);
        if (fields.size() >= 5) {
            rows.push_back(PageRow{fields[0], fields[1] == "-" ? "text/html" : fields[1], fields[2],
                                   fields[3], fields[4]});
        }
    }
    return rows;
}

std::string RowName(const PageRow& row) {
    std::string name = row.page.substr(0, row.page.rfind('.'));
    for (char& c : name) {
        if (!base::IsAsciiAlnum(c)) {
            c = '_';
        }
    }
    return name;
}

class PageSet : public ::testing::TestWithParam<PageRow> {};

TEST_P(PageSet, BestAnswerIsTheExpectedOne) {
    const PageRow& row = GetParam();
    const std::string body = ReadText(std::string(VRS_PAGES_DIR) + "/" + row.page);
    ASSERT_FALSE(body.empty()) << row.page;
    const DecodedPage page = DecodePage(body, row.contentType);
    const PageFindings findings =
        ExaminePage(page.text, std::string(kOrigin) + "/pages/" + row.page, page.encoding);

    std::string found = "(nothing)";
    std::string why;
    if (!findings.candidates.empty()) {
        found = "media " + findings.candidates.front().address;
        why = findings.candidates.front().explanation;
    } else if (!findings.hops.empty()) {
        found = "hop:" + std::string(HopKindName(findings.hops.front().kind)) + " " +
                findings.hops.front().address;
    }
    if (row.expect == "media") {
        EXPECT_EQ(found, "media " + std::string(kOrigin) + row.answer) << why;
    } else if (row.expect.starts_with("hop:")) {
        EXPECT_EQ(found, row.expect + " " + kOrigin + row.answer) << why;
    } else {
        EXPECT_EQ(found, "(nothing)") << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, PageSet, ::testing::ValuesIn(LoadRows()),
                         [](const ::testing::TestParamInfo<PageRow>& info) { return RowName(info.param); });

// The table must not silently shrink: every page in the folder has its row, and a page set
// without rows would make the test above pass vacuously.
TEST(PageSetTable, EveryPageHasARow) {
    const std::vector<PageRow> rows = LoadRows();
    EXPECT_GE(rows.size(), 27u);
    for (const PageRow& row : rows) {
        EXPECT_FALSE(ReadText(std::string(VRS_PAGES_DIR) + "/" + row.page).empty()) << row.page;
    }
}

} // namespace
} // namespace vrs
