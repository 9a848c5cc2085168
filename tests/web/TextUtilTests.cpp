/*
 * Checks the text helpers the request code builds on: splitting and joining, trimming blanks and
 * tabs, searching with optional ASCII case folding, splitting header lines, cutting text out
 * between markers, and handling lists of cookie pairs. Most tests walk a table of cases under
 * SCOPED_TRACE, so a failure names its input. The cookie tests start with single pairs and move on
 * to MergeCookies, which rewrites both of its arguments. They end by feeding
 * ExtractResponseCookies output into MergeCookies, the way a response would.
 */
#include "web/TextUtil.h"

#include <climits>
#include <gtest/gtest.h>
#include <string>

namespace web {
namespace {

TEST(SplitText, PiecesBetweenSeparators) {
    struct Case {
        std::string text;
        std::string separator;
        TextList pieces;
    };
    // n separators give n + 1 pieces, keeping empty pieces at either end ("a;" gives "a" and "").
    // The exceptions are empty text, which gives no pieces, and an empty separator, which returns
    // the text whole.
    const Case cases[] = {
        {"", ";", {}},
        {"a", ";", {"a"}},
        {"a;b", ";", {"a", "b"}},
        {"a;;b", ";", {"a", "", "b"}},
        {"a;", ";", {"a", ""}},
        {";", ";", {"", ""}},
        {"a; b; c", "; ", {"a", "b", "c"}},
        {"L1\r\nL2\r\n\r\n", "\r\n", {"L1", "L2", "", ""}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text=[" + c.text + "] separator=[" + c.separator + "]");
        EXPECT_EQ(SplitText(c.text, c.separator), c.pieces);
    }
}

TEST(SplitText, JoinRestoresTheText) {
    // Empty pieces, leading or trailing, survive the round trip; each literal is copied into a
    // std::string.
    for (const std::string text : {"a;;b;", ";", "x", "; ; "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(JoinText(SplitText(text, ";"), ";"), text);
    }
}

TEST(Spaces, TrimAndRemoveBlanksAndTabs) {
    struct Case {
        std::string text;
        std::string trimmed;
        std::string removed;
    };
    // Only blanks and tabs count: TrimSpaces cuts them at the ends, RemoveAllSpaces cuts them
    // everywhere, and CR and LF stay in both.
    const Case cases[] = {
        {"", "", ""},
        {"   ", "", ""},
        {" \ta b\t ", "a b", "ab"},
        {"q=a b", "q=a b", "q=ab"},
        {"\r\nx\n", "\r\nx\n", "\r\nx\n"}, // line breaks are not spaces
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.text + "]");
        EXPECT_EQ(TrimSpaces(c.text), c.trimmed);
        EXPECT_EQ(RemoveAllSpaces(c.text), c.removed);
    }
}

TEST(FindText, CaseSwitchStartAndEnd) {
    struct Case {
        std::string source;
        std::string needle;
        std::size_t from;
        bool ignoreCase;
        std::size_t expected;
    };
    constexpr std::size_t kNpos = std::string_view::npos;
    // Positions are 0-based. A from equal to the length still finds an empty needle there, while
    // one past it gives npos. Non-ASCII bytes are compared as they are, even when case is ignored.
    const Case cases[] = {
        {"abcABC", "ABC", 0, false, 3},
        {"abcABC", "ABC", 0, true, 0},
        {"abcABC", "abc", 1, true, 3},
        {"abc", "abcd", 0, true, kNpos},
        {"abc", "c", 3, false, kNpos},
        {"abc", "", 3, true, 3},
        {"abc", "", 4, false, kNpos},
        {"", "", 0, true, 0},
        {"\xC3\x84", "\xC3\xA4", 0, true, kNpos},
        {"Set-Cookie", "set-cookie", 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.source + "] [" + c.needle + "] from " + std::to_string(c.from));
        EXPECT_EQ(FindText(c.source, c.needle, c.from, c.ignoreCase), c.expected);
    }
}

TEST(ReplaceAllText, EveryOccurrenceOnce) {
    EXPECT_EQ(ReplaceAllText("aXbxc", "x", "--", true), "a--b--c");
    // Without the flag the search keeps letter case, so only the lower-case x is replaced.
    EXPECT_EQ(ReplaceAllText("aXbxc", "x", "--"), "aXb--c");
    // The first "aa" becomes "a" and the third "a" is kept as it is, giving "aa"; the new "a" is
    // not searched again.
    EXPECT_EQ(ReplaceAllText("aaa", "aa", "a"), "aa"); // left to right, not repeated
    // An empty needle leaves the text unchanged rather than matching between characters.
    EXPECT_EQ(ReplaceAllText("abc", "", "x"), "abc");
}

TEST(HeaderLine, NameAndValue) {
    struct Case {
        std::string line;
        std::string name;
        std::string value;
    };
    // The line splits at its first colon, so the value keeps any later colons, and both parts are
    // trimmed of blanks and tabs. "NoColon", "" and ":" each give two empty texts.
    const Case cases[] = {
        {"Content-Type : text/html ", "Content-Type", "text/html"},
        {"X-Pair: a:b", "X-Pair", "a:b"},
        {"\tHost:\t127.0.0.1:8080\t", "Host", "127.0.0.1:8080"},
        {"NoColon", "", ""},
        {"", "", ""},
        {":", "", ""},
        {"Empty:", "Empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.line + "]");
        EXPECT_EQ(HeaderName(c.line), c.name);
        EXPECT_EQ(HeaderValue(c.line), c.value);
    }
}

TEST(TextBetween, Markers) {
    struct Case {
        std::string source;
        std::string left;
        std::string right;
        int start;
        bool ignoreCase;
        std::string expected;
    };
    // start is 1-based, and values below 1 act as 1. In "a[1]b[2]", start 4 begins at the first
    // "]", so the next "[" is the second one and gives "2". Past the end, or at the last character
    // with no left marker after it, the result is empty. The marker "#引号" matches a double quote
    // in the source, while that same text written in the source does not match.
    const Case cases[] = {
        {"Set-Cookie: sid=1; path=/", "Set-Cookie:", ";", 1, false, " sid=1"},
        {"a;b", "b", ";", 1, false, ""},    // right marker only before the left one
        {"a;b", "x", ";", 1, false, ""},    // left marker missing
        {"a[b", "[", "]", 1, false, ""},    // right marker missing
        {"[]", "[", "]", 1, false, ""},     // right follows left directly
        {"x[", "[", "]", 1, false, ""},     // left marker at the very end
        {"x[y]", "[", "]", 1, false, "y"},  // right marker at the very end
        {"abxb", "ab", "b", 1, false, "x"}, // right searched after the left marker
        {"{\"id\":\"42\",\"n\":1}", "#引号id#引号:#引号", "#引号", 1, false, "42"},
        {"say \"hi\"", "#引号", "#引号", 1, false, "hi"},
        {"#引号x#引号", "#引号", "#引号", 1, false, ""}, // the source keeps its placeholder text
        {"a[1]b[2]", "[", "]", 4, false, "2"},
        {"a[1]b[2]", "[", "]", 2, false, "1"},
        {"a[1]b[2]", "[", "]", 0, false, "1"},
        {"a[1]b[2]", "[", "]", INT_MIN, false, "1"},
        {"a[1]b[2]", "[", "]", 8, false, ""},
        {"a[1]b[2]", "", "]", 9, false, ""}, // start past the end
        {"a[1]b[2]", "", "]", INT_MAX, false, ""},
        {"<B>bold</b>", "<b>", "</B>", 1, true, "bold"},
        {"<B>bold</b>", "<b>", "</B>", 1, false, ""},
        {"\xC3\x84=1;", "\xC3\xA4=", ";", 1, true, ""}, // only ASCII letters fold
        {"", "", "", 1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.source + "] [" + c.left + "] [" + c.right + "] start " +
                     std::to_string(c.start));
        EXPECT_EQ(TextBetween(c.source, c.left, c.right, c.start, c.ignoreCase), c.expected);
    }
}

TEST(TextBetween, DefaultsAndLongSource) {
    EXPECT_EQ(TextBetween("k=<V>", "<", ">"), "V");
    // A filler of 1 << 20 characters on both sides of the markers checks that the whole span
    // between them comes back.
    const std::string filler(1 << 20, 'x');
    EXPECT_EQ(TextBetween(filler + "<" + filler + ">", "<", ">"), filler);
    // With case folded, the right "X" matches the "x" right after the left marker at position 0.
    // The text between is therefore empty, even though a real "X" ends the source.
    EXPECT_EQ(TextBetween(filler + "X", "x", "X", 1, true), "");
}

TEST(Cookies, CookieName) {
    struct Case {
        std::string pair;
        std::string name;
    };
    // The name is the text before the first "=", trimmed; a pair without "=" is all name, "=v" has
    // an empty name, and letter case is kept.
    const Case cases[] = {
        {" a = 1", "a"}, {"flag", "flag"}, {" flag ", "flag"}, {"", ""},
        {"=v", ""},      {"a=b=c", "a"},   {"A=1", "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.pair + "]");
        EXPECT_EQ(CookieName(c.pair), c.name);
    }
}

TEST(Cookies, ContainsCookieNameAndIndexOfText) {
    // ContainsCookieName compares trimmed names with case kept, never whole pairs.
    const TextList pairs = {"a=1", " b = 2", "", "c"};
    EXPECT_TRUE(ContainsCookieName(pairs, "a"));
    EXPECT_TRUE(ContainsCookieName(pairs, "b"));
    EXPECT_TRUE(ContainsCookieName(pairs, "c"));
    EXPECT_TRUE(ContainsCookieName(pairs, "")); // the empty pair has the empty name
    EXPECT_FALSE(ContainsCookieName(pairs, "A"));
    EXPECT_FALSE(ContainsCookieName(pairs, "a=1"));
    EXPECT_FALSE(ContainsCookieName({}, ""));

    const TextList list = {"x", "y", "x", ""};
    // IndexOfText counts from 1 and gives the first match, so "x" is 1 though it also sits at 3;
    // -1 means not found, also for an empty list.
    EXPECT_EQ(IndexOfText(list, "x"), 1);
    EXPECT_EQ(IndexOfText(list, "y"), 2);
    EXPECT_EQ(IndexOfText(list, ""), 4);
    EXPECT_EQ(IndexOfText(list, "X"), -1);
    EXPECT_EQ(IndexOfText({}, ""), -1);
}

TEST(Cookies, RemoveDuplicatePieces) {
    struct Case {
        std::string text;
        std::string separator;
        std::string expected;
    };
    // Whole pieces are compared and the first of each is kept in order. In "a;;b;" the trailing
    // empty piece repeats the earlier one, so it goes, along with its separator.
    const Case cases[] = {
        {"a; b; a; c; b", "; ", "a; b; c"},
        {"a=1; a=2; a=1", "; ", "a=1; a=2"}, // whole pieces, not cookie names
        {"", "; ", ""},
        {"x,x,x", ",", "x"},
        {"a;;b;", ";", "a;;b"},
        {"only", "; ", "only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.text + "] [" + c.separator + "]");
        EXPECT_EQ(RemoveDuplicatePieces(c.text, c.separator), c.expected);
    }
}

TEST(Cookies, MergeCookies) {
    struct Case {
        std::string cookies;
        std::string newCookies;
        std::string merged;
        std::string newAfter;
    };
    // New pairs come first, then each old pair whose name is not among them: "a=1; b=2" with "b=3;
    // c=4" gives "b=3; c=4; a=1". Blanks and tabs inside pairs are removed, the result joins with
    // "; ", and newCookies is rewritten joined by ";" with its duplicates kept. Pairs valued
    // exactly "deleted" are dropped. Among old pairs sharing a name only the first stays, while
    // new pairs lose only exact repeats.
    const Case cases[] = {
        {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1", "b=3;c=4"},
        {"a=1; b=2", "a=deleted", "b=2", "a=deleted"},
        {"x=1;x=2", "", "x=1", ""},
        {"", "a=1; a=1; a=2", "a=1; a=2", "a=1;a=1;a=2"},
        {"", "", "", ""},
        {"q=a b", "", "q=ab", ""},
        {"a=1;\tb=2", "", "a=1; b=2", ""},
        {"a=1", "a=deleted", "", "a=deleted"},
        {"", "a=deleted", "", "a=deleted"},
        {"a=deleted; b=2", "", "b=2", ""},
        {"a=1; b=deleted; a=1; c = 3", "", "a=1; c=3", ""},
        {"a=deletedx; b=Deleted; deleted", "", "a=deletedx; b=Deleted; deleted", ""},
        {"A=1", "a=2", "a=2; A=1", "a=2"}, // names compare with their letter case
        {";", "", "", ""},                 // one empty pair, which leaves nothing
        {"a=1;", "", "a=1; ", ""},         // a trailing ";" is an empty pair like any other
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("C=[" + c.cookies + "] N=[" + c.newCookies + "]");
        std::string cookies = c.cookies;
        std::string newCookies = c.newCookies;
        // The returned text and the rewritten cookies argument are the same.
        EXPECT_EQ(MergeCookies(cookies, newCookies), c.merged);
        EXPECT_EQ(cookies, c.merged);
        EXPECT_EQ(newCookies, c.newAfter);
    }
}

TEST(Cookies, MergeIntoItselfAndManyPairs) {
    // One variable as both arguments: its pairs are the new pairs, so equal names with other values stay.
    std::string same = "a=1; b=2; a=3; b=2";
    EXPECT_EQ(MergeCookies(same, same), "a=1; b=2; a=3");
    EXPECT_EQ(same, "a=1; b=2; a=3");

    TextList oldPairs;
    TextList newPairs;
    TextList expected;
    // 1000 old pairs, with new values for the 500 even keys. The result lists k0, k2 … k998 with
    // new values, then k1, k3 … k999 with old ones, which checks that the order holds at that
    // size.
    for (int i = 0; i < 1000; ++i) {
        oldPairs.push_back("k" + std::to_string(i) + "=old");
        if (i % 2 == 0) {
            newPairs.push_back("k" + std::to_string(i) + "=new");
            expected.push_back(newPairs.back());
        }
    }
    for (int i = 1; i < 1000; i += 2) {
        expected.push_back("k" + std::to_string(i) + "=old");
    }
    std::string old = JoinText(oldPairs, "; ");
    std::string fresh = JoinText(newPairs, "; ");
    EXPECT_EQ(MergeCookies(old, fresh), JoinText(expected, "; "));
}

TEST(Cookies, ExtractResponseCookies) {
    struct Case {
        std::string block;
        std::string cookies;
        std::string blockAfter;
    };
    // Each Set-Cookie line, its name matched without case, gives its value up to the first ";",
    // and its name is rewritten as "Set-Cookie" in the block. A line with a blank before the colon
    // gives an empty value, so the result starts "; b=2", and its name is left as written. A value
    // without ";" runs to the end of the line, inner and trailing blanks included.
    const Case cases[] = {
        {"Server: x\r\nset-cookie: a=1; path=/\r\nSet-Cookie: b=2", "a=1; b=2",
         "Server: x\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2"},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", "", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n"},
        {"", "", ""},
        {"HTTP/1.1 302 Found\r\nSET-COOKIE: sid=abc; Path=/; HttpOnly\r\nContent-Length: 0\r\n\r\n",
         "sid=abc",
         "HTTP/1.1 302 Found\r\nSet-Cookie: sid=abc; Path=/; HttpOnly\r\nContent-Length: 0\r\n\r\n"},
        {"sEt-CoOkIe:flag", "flag", "Set-Cookie:flag"},
        {"Set-Cookie : a=1; path=/\r\nSet-Cookie: b=2", "; b=2",
         "Set-Cookie : a=1; path=/\r\nSet-Cookie: b=2"},
        {"Set-Cookie: a=deleted; Max-Age=0\r\nSet-Cookie: c = 3 ", "a=deleted; c = 3",
         "Set-Cookie: a=deleted; Max-Age=0\r\nSet-Cookie: c = 3 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.block + "]");
        std::string block = c.block;
        EXPECT_EQ(ExtractResponseCookies(block), c.cookies);
        EXPECT_EQ(block, c.blockAfter);
    }
}

TEST(Cookies, ResponseCookiesMergedIntoCookieText) {
    std::string block = "HTTP/1.1 200 OK\r\nset-cookie: a=deleted; path=/\r\nSet-Cookie: c=3\r\n\r\n";
    std::string fresh = ExtractResponseCookies(block);
    std::string cookies = "a=1; b=2; c=1";
    // "a=deleted; c=3" is extracted. c=3 leads, a=deleted is dropped and also removes a=1, and c=1
    // gives way to c=3, which leaves b=2 at the end.
    EXPECT_EQ(MergeCookies(cookies, fresh), "c=3; b=2");

    std::string none = "HTTP/1.1 200 OK\r\n\r\n";
    std::string nothing = ExtractResponseCookies(none);
    std::string kept = "a = 1; b=deleted; a = 1";
    // With nothing new, the old text alone is cleaned: blanks are removed, b=deleted is dropped
    // and the repeated a=1 is kept once.
    EXPECT_EQ(MergeCookies(kept, nothing), "a=1");
}

} // namespace
} // namespace web
