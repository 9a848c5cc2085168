// The page set (tests/service/pages): pages written the way video sites write them, traps
// included. One row per page of pages/expected.tsv: the page is decoded as served and examined,
// and the best candidate (or the first hop, or nothing) must be the expected one, or, where only
// the media can tell, the answer must be among the candidates. Then the tables themselves: every
// page has its row, every answer is media media.tsv describes, and so is every media address a
// page or a player's answer writes, so that the site serves it.

#include "base/Ascii.h"
#include "page/Charset.h"
#include "page/MediaExtract.h"
#include "tests/service/MediaFiles.h"
#include "tests/service/PageSetRows.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vrs {
namespace {

constexpr const char* kOrigin = "http://127.0.0.1:8080";

using pageset::LoadRows;
using pageset::ReadText;
using pageset::Row;
using page::DecodedPage;
using page::DecodePage;
using page::ExaminePage;
using page::HopKindName;
using page::MediaCandidate;
using page::PageFindings;
using testing::MediaRow;

std::string RowName(const Row& row) {
    std::string name = row.page.substr(0, row.page.rfind('.'));
    for (char& c : name) {
        if (!base::IsAsciiAlnum(c)) {
            c = '_';
        }
    }
    return name;
}

PageFindings Examine(const Row& row) {
    const std::string body = ReadText(std::string(VRS_PAGES_DIR) + "/" + row.page);
    const DecodedPage page = DecodePage(body, row.contentType);
    return ExaminePage(page.text, std::string(kOrigin) + "/pages/" + row.page, page.encoding);
}

class PageSet : public ::testing::TestWithParam<Row> {};

TEST_P(PageSet, BestAnswerIsTheExpectedOne) {
    const Row& row = GetParam();
    if (row.expect == "beyond") {
        GTEST_SKIP() << "the page does not name its answer (a player's request or a redirect leads to it): "
                        "only a whole resolution tells";
    }
    ASSERT_FALSE(ReadText(std::string(VRS_PAGES_DIR) + "/" + row.page).empty()) << row.page;
    const PageFindings findings = Examine(row);

    std::string found = "(nothing)";
    std::string why;
    if (!findings.candidates.empty()) {
        found = "media " + findings.candidates.front().address;
        why = findings.candidates.front().explanation;
    } else if (!findings.hops.empty()) {
        found = "hop:" + std::string(HopKindName(findings.hops.front().kind)) + " " +
                findings.hops.front().address;
    }
    bool ok = false;
    std::string wanted;
    if (row.expect == "media") {
        wanted = "media " + std::string(kOrigin) + row.answer;
        ok = !findings.candidates.empty() &&
             pageset::Accepts(row.answer, kOrigin, findings.candidates.front().address);
    } else if (row.expect == "among") {
        wanted = "among the candidates: " + std::string(kOrigin) + row.answer;
        for (const MediaCandidate& candidate : findings.candidates) {
            ok = ok || pageset::Accepts(row.answer, kOrigin, candidate.address);
        }
    } else if (row.expect.starts_with("hop:")) {
        wanted = row.expect + " " + kOrigin + row.answer;
        ok = found == wanted;
    } else {
        // Nothing the examination takes for the page's video: no hop, and no candidate but ones
        // it marks as not the page's own (score < 0: a decorative loop, an advert).
        wanted = "(nothing of the page's own)";
        ok = findings.hops.empty();
        for (const MediaCandidate& candidate : findings.candidates) {
            ok = ok && candidate.score < 0;
        }
    }
    const auto misses = pageset::LoadKnownMisses(VRS_PAGES_DIR, "page");
    if (misses.contains(row.page)) {
        EXPECT_FALSE(ok) << row.page << " passes now: take its page row off known-misses.tsv";
        GTEST_SKIP() << "known miss: " << found << " (expected " << wanted << ")";
    }
    EXPECT_TRUE(ok) << "found " << found << ", expected " << wanted << "\n" << why;
}

INSTANTIATE_TEST_SUITE_P(Pages, PageSet, ::testing::ValuesIn(LoadRows(VRS_PAGES_DIR)),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

// The table must not silently shrink: every page in the folder has its row and every row its
// page, and each column holds one of the values the README explains.
TEST(PageSetTable, EveryPageHasARow) {
    const std::vector<Row> rows = LoadRows(VRS_PAGES_DIR);
    EXPECT_GE(rows.size(), 150u);
    const std::set<std::string> kNeeds = {"page", "probe", "hop", "media", "player", "redirect"};
    const std::set<std::string> kKinds = {"-",         "renditions", "trailer",  "episodes", "archive",
                                          "preroll",   "quality",    "json-api", "feed",     "relinker",
                                          "microdata", "rtmp",       "control"};
    std::set<std::string> named;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.page);
        EXPECT_TRUE(named.insert(row.page).second) << "two rows";
        EXPECT_FALSE(ReadText(std::string(VRS_PAGES_DIR) + "/" + row.page).empty());
        EXPECT_TRUE(row.set == "tuned" || row.set == "unseen") << row.set;
        EXPECT_TRUE(kNeeds.contains(row.needs)) << row.needs;
        EXPECT_TRUE(kKinds.contains(row.kind)) << row.kind;
        EXPECT_TRUE(row.expect == "media" || row.expect == "among" || row.expect == "beyond" ||
                    row.expect == "none" || row.expect.starts_with("hop:"))
            << row.expect;
    }
    for (const auto& entry : std::filesystem::directory_iterator(VRS_PAGES_DIR)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && (name.ends_with(".html") || name.ends_with(".htm"))) {
            EXPECT_TRUE(named.contains(name)) << name << " has no row in expected.tsv";
        }
    }
}

TEST(PageSetTable, KnownMissesNameRows) {
    std::set<std::string> pages;
    for (const Row& row : LoadRows(VRS_PAGES_DIR)) {
        pages.insert(row.page);
    }
    for (const std::string level : {"page", "service"}) {
        for (const auto& [page, miss] : pageset::LoadKnownMisses(VRS_PAGES_DIR, level)) {
            EXPECT_TRUE(pages.contains(page)) << page;
            EXPECT_NE(miss.today, "-") << page << ": say what it answers today";
        }
    }
}

// Whether the site serves something for a path of the origin: a row of media.tsv, a page, or
// one of the folders whose answers are fixed (404 under /gone/, a soft 404 under /not-video/).
class Described {
public:
    Described() : m_rows(LoadRows(VRS_PAGES_DIR)) {
        std::vector<std::string> errors;
        m_media = testing::LoadMediaTable(VRS_PAGES_DIR, &errors);
        for (const std::string& error : errors) {
            ADD_FAILURE() << "media.tsv: " << error;
        }
        for (const MediaRow& row : m_media) {
            m_byPath[row.path] = &row;
        }
        for (const Row& row : m_rows) {
            m_pages.insert(row.page);
        }
    }
    const std::vector<Row>& Rows() const { return m_rows; }
    const std::vector<MediaRow>& Media() const { return m_media; }

    const MediaRow* Find(const std::string& target) const {
        auto found = m_byPath.find(target);
        if (found == m_byPath.end()) {
            found = m_byPath.find(target.substr(0, target.find('?')));
        }
        return found == m_byPath.end() ? nullptr : found->second;
    }
    // The media row an address leads to, following redirects of the table; nullptr when it
    // leads to none.
    const MediaRow* Media(const std::string& target) const {
        const MediaRow* row = Find(target);
        for (int hops = 0; row != nullptr && row->kind == "redirect" && hops < 5; ++hops) {
            row = Find(row->detail);
        }
        return row != nullptr && (testing::IsMadeKind(row->kind) || row->kind == "hls") ? row : nullptr;
    }
    bool Serves(const std::string& target) const {
        if (target.starts_with("/gone/") || target.starts_with("/not-video/")) {
            return true;
        }
        if (target.starts_with("/pages/")) {
            return m_pages.contains(target.substr(
                7, target.find('?') == std::string::npos ? std::string::npos : target.find('?') - 7));
        }
        return Find(target) != nullptr;
    }

private:
    std::vector<Row> m_rows;
    std::vector<MediaRow> m_media;
    std::map<std::string, const MediaRow*> m_byPath;
    std::set<std::string> m_pages;
};

// Root-relative addresses with a media extension (or a tube site's /get_file/ address) written
// in a page or a body, with JSON-escaped slashes and HTML entities undone; addresses with bytes
// beyond ASCII are left to the examination, which encodes them as a browser does.
std::vector<std::string> WrittenMediaAddresses(std::string text) {
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"\\/", "/"}, {"\\u002F", "/"}, {"&amp;", "&"}, {"&#x2F;", "/"}, {"&quot;", "\""}}) {
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
            text.replace(at, from.size(), to);
        }
    }
    static const std::set<std::string> kExtensions = {"mp4", "m4v",  "mov", "webm", "mkv", "ogv",
                                                      "ogg", "ts",   "3gp", "flv",  "mp3", "m4a",
                                                      "aac", "m3u8", "mpd", "bin"};
    const auto opens = [](char c) {
        return std::string_view("\"'(=,| \t\r\n").find(c) != std::string_view::npos;
    };
    const auto closes = [](char c) {
        return std::string_view("\"'<>)|\\ \t\r\n").find(c) != std::string_view::npos;
    };
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '/' || (i > 0 && !opens(text[i - 1])) || (i + 1 < text.size() && text[i + 1] == '/')) {
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !closes(text[end])) {
            ++end;
        }
        const std::string address = text.substr(i, end - i);
        i = end;
        std::string path = address.substr(0, address.find('?'));
        if (path.ends_with("/")) {
            path.pop_back();
        }
        const std::string last = path.substr(path.rfind('/') + 1);
        const auto dot = last.rfind('.');
        const bool ascii =
            std::all_of(address.begin(), address.end(), [](char c) { return c > ' ' && c < 0x7f; });
        if (ascii &&
            ((dot != std::string::npos && kExtensions.contains(base::ToLowerAscii(last.substr(dot + 1)))) ||
             path.find("/get_file/") != std::string::npos)) {
            addresses.push_back(address);
        }
    }
    return addresses;
}

TEST(PageSetTable, MediaTableIsWhole) {
    const Described site;
    std::set<std::string> paths;
    std::set<std::string> dashFolders;
    std::set<std::string> bodies;
    for (const MediaRow& row : site.Media()) {
        SCOPED_TRACE(row.path);
        EXPECT_TRUE(paths.insert(row.path).second) << "two rows";
        if (row.kind == "hls") {
            for (const std::string& address : pageset::SplitOn(row.detail, ',')) {
                const std::string target =
                    address.starts_with("/") ? address : testing::MediaSite::Folder(row.path) + address;
                const MediaRow* variant = site.Find(target);
                EXPECT_TRUE(variant != nullptr && variant->kind == "hls-media") << address;
            }
        } else if (row.kind == "redirect") {
            EXPECT_NE(site.Media(row.detail), nullptr) << row.detail;
        } else if (row.kind == "body") {
            bodies.insert(row.detail);
            EXPECT_TRUE(
                std::filesystem::is_regular_file(std::string(VRS_PAGES_DIR) + "/bodies/" + row.detail))
                << row.detail;
        } else if (row.kind == "dash") {
            EXPECT_TRUE(dashFolders.insert(testing::MediaSite::Folder(row.path)).second)
                << "two manifests in a folder";
        }
    }
    if (std::filesystem::is_directory(std::string(VRS_PAGES_DIR) + "/bodies")) {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(VRS_PAGES_DIR) + "/bodies")) {
            EXPECT_TRUE(bodies.contains(entry.path().filename().string()))
                << entry.path().filename() << " is served by no row of media.tsv";
        }
    }
    // Every answer is media the table describes.
    for (const Row& row : site.Rows()) {
        const std::string expected = pageset::FinalAnswer(site.Rows(), row);
        if (expected.starts_with("info:")) {
            continue;
        }
        for (const std::string& answer : pageset::SplitOn(expected, '|')) {
            EXPECT_NE(site.Media(answer), nullptr) << row.page << ": " << answer;
        }
    }
}

// Every media address a page or a body writes is served by the site, so that no probe meets a
// 404 the page did not mean. (Other addresses, pages, pictures, APIs the table does not name,
// answer 404: not media either way.)
TEST(PageSetTable, EveryMediaAddressWrittenIsDescribed) {
    const Described site;
    for (const Row& row : site.Rows()) {
        SCOPED_TRACE(row.page);
        for (const std::string& target :
             WrittenMediaAddresses(ReadText(std::string(VRS_PAGES_DIR) + "/" + row.page))) {
            EXPECT_TRUE(site.Serves(target)) << target;
        }
    }
    for (const MediaRow& row : site.Media()) {
        if (row.kind == "body") {
            SCOPED_TRACE(row.detail);
            for (const std::string& target :
                 WrittenMediaAddresses(ReadText(std::string(VRS_PAGES_DIR) + "/bodies/" + row.detail))) {
                EXPECT_TRUE(site.Serves(target)) << target;
            }
        }
    }
}

} // namespace
} // namespace vrs
