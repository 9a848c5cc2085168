// The markup bound: ordinary pages pass untouched (implied end tags are counted as the tree
// builder counts them), deep nesting is flattened without losing what follows it, and raw text
// is never rewritten.

#include "page/MarkupBound.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace page {
namespace {

std::string Repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

struct WithinCase {
    const char* name;
    std::string html;
};

// Pages that look deep to a naive counter but not to the tree builder: nothing to change.
TEST(MarkupBound, LeavesOrdinaryPagesAlone) {
    const std::vector<WithinCase> cases = {
        {"UnclosedListItems", "<ul>" + Repeat("<li>item <a href=/x>x</a>", 3000) + "</ul>"},
        {"UnclosedParagraphs", Repeat("<p>text <b>bold</b> <img src=a.jpg>", 3000)},
        {"UnclosedTableCells", "<table>" + Repeat("<tr><td>a<td>b<th>c", 2000) + "</table>"},
        {"UnclosedOptions", "<select>" + Repeat("<option>x", 3000) + "</select>"},
        {"ManyAnchorsWithoutEndTags", Repeat("<a href=/a>link ", 3000)},
        {"SelfClosingInSvg", "<svg>" + Repeat("<path d='M0 0'/>", 3000) + "</svg>"},
        {"RawTextHoldsTags", "<script>" + Repeat("document.write('<div>');", 3000) + "</script><textarea>" +
                                 Repeat("<div>", 3000) + "</textarea>"},
        {"CommentsHoldTags", "<!--" + Repeat("<div>", 3000) + "-->"},
    };
    for (const WithinCase& c : cases) {
        EXPECT_FALSE(BoundMarkup(c.html).has_value()) << c.name;
    }
}

TEST(MarkupBound, FlattensDeepNestingAndKeepsWhatFollows) {
    const std::string html = Repeat("<div class=d>", 5000) + "<video src=/v.mp4></video>" +
                             Repeat("</div>", 5000) + "<p id=after>x</p>";
    MarkupBoundStats stats;
    const auto bounded = BoundMarkup(html, MarkupBounds{}, &stats);
    ASSERT_TRUE(bounded.has_value());
    // Every element is kept; past depth 256 each is closed before the next opens, and the
    // original end tags of those closed early are left out, so the page's own end tags still
    // close the right elements.
    EXPECT_EQ(Count(*bounded, "<div class=d>"), 5000u);
    EXPECT_EQ(Count(*bounded, "</div>"), 5000u);
    EXPECT_EQ(stats.closedEarly, 5000u - 255u);
    EXPECT_EQ(stats.droppedTags, 0u);
    EXPECT_NE(bounded->find("<video src=/v.mp4></video>"), std::string::npos);
    EXPECT_TRUE(bounded->ends_with(Repeat("</div>", 255) + "<p id=after>x</p>"));
}

TEST(MarkupBound, DropsBareTagsPastTheBound) {
    const std::string html = Repeat("<div>", 5000) + "<video src=/v.mp4></video>" + Repeat("</div>", 5000);
    const auto bounded = BoundMarkup(html);
    ASSERT_TRUE(bounded.has_value());
    EXPECT_EQ(Count(*bounded, "<div>"), 256u);
    EXPECT_EQ(Count(*bounded, "</div>"), 256u); // one closed before <video>, its own end tag left out
    EXPECT_NE(bounded->find("<video src=/v.mp4></video>"), std::string::npos);
}

TEST(MarkupBound, MisnestedFormattingCountsAsTheTreeBuilderNestsIt) {
    // Each <a> adopts the <div> opened inside the previous one: the tree keeps deepening.
    const auto bounded = BoundMarkup(Repeat("<a href=x><b class=y><div class=z>", 2000));
    ASSERT_TRUE(bounded.has_value());
}

TEST(MarkupBound, BoundsFormattingLeftOpen) {
    std::string html;
    for (int i = 0; i < 500; ++i) {
        html += "<p><b id=" + std::to_string(i) + ">x";
    }
    html += "<a href=/v.mp4>v</a>";
    const auto bounded = BoundMarkup(html);
    ASSERT_TRUE(bounded.has_value());
    EXPECT_EQ(Count(*bounded, "<b id="), 64u);
    EXPECT_NE(bounded->find("<a href=/v.mp4>v</a>"), std::string::npos); // <a> is never dropped
}

TEST(MarkupBound, CutsAttributesButKeepsTheTag) {
    std::string tag = "<video src=/v.mp4";
    for (int i = 0; i < 1000; ++i) {
        tag += " data-a" + std::to_string(i) + "=\"x>y\"";
    }
    tag += " controls>";
    MarkupBoundStats stats;
    const auto bounded = BoundMarkup(tag + "<p>after</p>", MarkupBounds{}, &stats);
    ASSERT_TRUE(bounded.has_value());
    EXPECT_TRUE(bounded->starts_with("<video src=/v.mp4 data-a0=\"x>y\""));
    EXPECT_EQ(stats.droppedAttributes, 1002u - 64u);
    EXPECT_TRUE(bounded->ends_with("data-a62=\"x>y\" ><p>after</p>"));
    EXPECT_EQ(Count(*bounded, "data-a"), 63u);
}

} // namespace
} // namespace page
