// The script scanner's sense of where a literal is a value (and read) or a block (and walked
// through), and of functions called at once.

#include "page/config/ScriptReader.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace page::config {
namespace {

struct ScanCase {
    const char* name;
    std::string script;
    std::vector<std::string> entries;
};

const std::vector<ScanCase> kScanCases = {
    {"AfterAssignment", "var c = {file: '/a.mp4'};", {"/a.mp4"}},
    {"AsAnArgument", "setup({file: '/b.mp4'})", {"/b.mp4"}},
    {"AfterReturn", "function f() { return {file: '/c.mp4'} }", {"/c.mp4"}},
    {"ABlockIsNoLiteral", "if (ok) { file: '/d.mp4' }", {}},
    {"AnArrowBodyIsABlock", "const f = () => { video: '/e.mp4' }", {}},
    {"AnArrowReturningALiteral", "const f = () => ({video: '/f.mp4'})", {"/f.mp4"}},
    {"RegexWithQuotesAndBraces", "var r = /'{\"/g; var c = {file: '/g.mp4'};", {"/g.mp4"}},
    {"DivisionIsNoRegex", "var x = a / 2; var c = {file: '/h.mp4'}; var y = b / 3;", {"/h.mp4"}},
    {"BoundParameters", "(function(a){return {src: a}}('/i.mp4'))", {"/i.mp4"}},
    {"UnboundNameIsNull", "(function(a){return {src: b}}('/i.mp4'))", {}},
    {"HtmlCommentLines", "<!--\nvar c = {file: '/j.mp4'};\n-->", {"/j.mp4"}},
};

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, Finds) {
    const ScanCase& c = GetParam();
    ConfigFindings findings;
    ScanScript(c.script, findings, 0, nullptr, 0);
    std::vector<std::string> entries;
    for (const ConfigEntry& entry : findings.entries) {
        entries.push_back(entry.address);
    }
    EXPECT_EQ(entries, c.entries);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScanTest, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptReader, NestedCallsAreBounded) {
    // Each "(function(a){" waits for its call: none comes, and nothing is bound.
    std::string script;
    for (int i = 0; i < 2000; ++i) {
        script += "(function(a){";
    }
    script += "return {src: a}";
    ConfigFindings findings;
    ScanScript(script, findings, 0, nullptr, 0);
    EXPECT_TRUE(findings.entries.empty());
}

} // namespace
} // namespace page::config
