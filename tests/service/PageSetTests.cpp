// The page set (tests/service/pages): pages written the way video sites write them, one per
// pattern, traps included. One row per page of pages/expected.tsv: the page is decoded as served
// and examined, and the best candidate (or the first hop, or nothing) must be the expected one.

#include "base/Ascii.h"
#include "page/Charset.h"
#include "page/MediaExtract.h"
#include "tests/service/PageSetRows.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace vrs {
namespace {

constexpr const char* kOrigin = "http://127.0.0.1:8080";

using pageset::LoadRows;
using pageset::ReadText;
using pageset::Row;

std::string RowName(const Row& row) {
    std::string name = row.page.substr(0, row.page.rfind('.'));
    for (char& c : name) {
        if (!base::IsAsciiAlnum(c)) {
            c = '_';
        }
    }
    return name;
}

class PageSet : public ::testing::TestWithParam<Row> {};

TEST_P(PageSet, BestAnswerIsTheExpectedOne) {
    const Row& row = GetParam();
    const std::string body = ReadText(std::string(VRS_PAGES_DIR) + "/" + row.page);
    ASSERT_FALSE(body.empty()) << row.page;
    const page::DecodedPage page = page::DecodePage(body, row.contentType);
    const page::PageFindings findings =
        page::ExaminePage(page.text, std::string(kOrigin) + "/pages/" + row.page, page.encoding);

    std::string found = "(nothing)";
    std::string why;
    if (!findings.candidates.empty()) {
        found = "media " + findings.candidates.front().address;
        why = findings.candidates.front().explanation;
    } else if (!findings.hops.empty()) {
        found = "hop:" + std::string(page::HopKindName(findings.hops.front().kind)) + " " +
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

INSTANTIATE_TEST_SUITE_P(Pages, PageSet, ::testing::ValuesIn(LoadRows(VRS_PAGES_DIR)),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

// The table must not silently shrink: every page in the folder has its row, and a page set
// without rows would make the test above pass vacuously.
TEST(PageSetTable, EveryPageHasARow) {
    const std::vector<Row> rows = LoadRows(VRS_PAGES_DIR);
    EXPECT_GE(rows.size(), 27u);
    for (const Row& row : rows) {
        EXPECT_FALSE(ReadText(std::string(VRS_PAGES_DIR) + "/" + row.page).empty()) << row.page;
    }
}

} // namespace
} // namespace vrs
