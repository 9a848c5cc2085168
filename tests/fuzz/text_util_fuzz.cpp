// Fuzzes the header and cookie text utilities: TextBetween against a plain reference search,
// MergeCookies and ExtractResponseCookies against the properties their callers rely on,
// HeaderName/HeaderValue for trimming.
//
// Input: byte 0 holds the switches (bit 0: ignore case; bits 1-2: 0 start from byte 1,
// 1 INT_MAX, 2 INT_MIN, 3 just past the end of the source); byte 1 is the start position
// as a digit ('1' is 1, '0' is 0, '/' is -1, ...). The rest is split at '|' into
//   source | left marker | right marker | cookie text | new cookie text | header block
// and missing fields are empty.

#include "FuzzCheck.h"
#include "base/Ascii.h"
#include "web/TextUtil.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using web::TextList;

std::vector<std::string> Fields(std::string_view text, std::size_t count) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (fields.size() + 1 < count) {
        const std::size_t bar = text.find('|', pos);
        if (bar == std::string_view::npos) {
            break;
        }
        fields.emplace_back(text.substr(pos, bar - pos));
        pos = bar + 1;
    }
    fields.emplace_back(text.substr(std::min(pos, text.size())));
    fields.resize(count);
    return fields;
}

// Plain restatement of TextBetween: the placeholder "#引号" becomes '"', then two searches.
std::string ReferenceTextBetween(std::string_view source, std::string_view left, std::string_view right, int start,
                                 bool ignoreCase) {
    auto unquote = [](std::string_view marker) {
        static const std::string kPlaceholder = "#引号";
        std::string out;
        std::size_t pos = 0;
        for (;;) {
            const std::size_t at = marker.find(kPlaceholder, pos);
            if (at == std::string_view::npos) {
                out.append(marker.substr(pos));
                return out;
            }
            out.append(marker.substr(pos, at - pos));
            out.push_back('"');
            pos = at + kPlaceholder.size();
        }
    };
    const std::string l = unquote(left);
    const std::string r = unquote(right);
    const std::string s = ignoreCase ? base::ToLowerAscii(source) : std::string(source);
    const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    if (from > s.size()) {
        return {};
    }
    const std::size_t p = s.find(ignoreCase ? base::ToLowerAscii(l) : l, from);
    if (p == std::string::npos) {
        return {};
    }
    const std::size_t content = p + l.size();
    const std::size_t q = s.find(ignoreCase ? base::ToLowerAscii(r) : r, content);
    if (q == std::string::npos) {
        return {};
    }
    return std::string(source.substr(content, q - content));
}

bool HasBlank(std::string_view text) {
    return text.find_first_of(" \t") != std::string_view::npos;
}

bool EdgeBlank(std::string_view text) {
    return !text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t');
}

void CheckTextBetween(std::string_view source, std::string_view left, std::string_view right, int start,
                      bool ignoreCase) {
    const std::string got = web::TextBetween(source, left, right, start, ignoreCase);
    const std::string want = ReferenceTextBetween(source, left, right, start, ignoreCase);
    FUZZ_CHECK(got == want, got);
}

void CheckHeaderLine(std::string_view line) {
    const std::string name = web::HeaderName(line);
    const std::string value = web::HeaderValue(line);
    FUZZ_CHECK(!EdgeBlank(name), name);
    FUZZ_CHECK(!EdgeBlank(value), value);
    if (line.find(':') == std::string_view::npos) {
        FUZZ_CHECK(name.empty() && value.empty());
    } else {
        FUZZ_CHECK(name.find(':') == std::string::npos, name);
    }
}

// The properties of a merged cookie text that hold by the merge's construction.
void CheckMerged(const std::string& merged, const std::string& newText) {
    // Pairs are joined with "; " and lose every blank, so the only blanks are those
    // separators. (A trailing empty pair can leave the text ending in "; ".)
    FUZZ_CHECK(merged.find('\t') == std::string::npos, merged);
    for (std::size_t i = 0; i < merged.size(); ++i) {
        if (merged[i] == ' ') {
            FUZZ_CHECK(i > 0 && merged[i - 1] == ';', merged);
        }
    }
    const TextList pairs = web::SplitText(merged, "; ");
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        FUZZ_CHECK(pairs[i].find(';') == std::string::npos, merged);
        FUZZ_CHECK(!pairs[i].ends_with("=deleted"), merged);
        for (std::size_t j = 0; j < i; ++j) {
            FUZZ_CHECK(pairs[i] != pairs[j], merged);
        }
    }
    // Every new pair that is not a deletion is kept, and the new pairs come first in their order.
    std::size_t next = 0;
    for (const std::string& pair : web::SplitText(newText, ";")) {
        if (pair.ends_with("=deleted") || (pair.empty() && merged.empty())) {
            continue; // a text of one empty pair reads as the empty text
        }
        const int at = web::IndexOfText(pairs, pair);
        FUZZ_CHECK(at != -1, pair);
        if (static_cast<std::size_t>(at) > next) {
            FUZZ_CHECK(static_cast<std::size_t>(at) == next + 1, merged);
            next = static_cast<std::size_t>(at);
        }
    }
}

bool NamesUnique(const std::string& merged) {
    const TextList pairs = web::SplitText(merged, "; ");
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (web::CookieName(pairs[i]) == web::CookieName(pairs[j])) {
                return false;
            }
        }
    }
    return true;
}

void CheckMergeCookies(const std::string& oldText, const std::string& newText) {
    std::string cookies = oldText;
    std::string fresh = newText;
    const std::string merged = web::MergeCookies(cookies, fresh);
    FUZZ_CHECK(merged == cookies, cookies);
    FUZZ_CHECK(fresh == web::RemoveAllSpaces(newText), fresh);
    FUZZ_CHECK(!HasBlank(fresh), fresh);
    CheckMerged(merged, fresh);

    // Merging nothing into the result keeps the first pair of each name; from then on the text
    // is stable. (The first merge may keep several new pairs of one name, so it need not be.)
    std::string again = merged;
    std::string none;
    const std::string second = web::MergeCookies(again, none);
    FUZZ_CHECK(none.empty());
    CheckMerged(second, none);
    FUZZ_CHECK(NamesUnique(second), second);
    if (NamesUnique(merged)) {
        FUZZ_CHECK(second == merged, second);
    }
    std::string third = second;
    FUZZ_CHECK(web::MergeCookies(third, none) == second, third);

    // One variable passed as both arguments.
    std::string same = oldText;
    const std::string self = web::MergeCookies(same, same);
    FUZZ_CHECK(self == same, same);
}

void CheckExtractResponseCookies(const std::string& block) {
    std::string rewritten = block;
    const std::string cookies = web::ExtractResponseCookies(rewritten);

    // Only the spelling of "Set-Cookie" changes.
    FUZZ_CHECK(rewritten.size() == block.size(), rewritten);
    FUZZ_CHECK(base::ToLowerAscii(rewritten) == base::ToLowerAscii(block), rewritten);
    for (std::size_t at = web::FindText(rewritten, "set-cookie", 0, true); at != std::string_view::npos;
         at = web::FindText(rewritten, "set-cookie", at + 1, true)) {
        FUZZ_CHECK(std::string_view(rewritten).substr(at, 10) == "Set-Cookie", rewritten);
    }

    // One value per line that names the header, none holding a line break or a ";".
    std::size_t counted = 0;
    for (const std::string& line : web::SplitText(rewritten, "\r\n")) {
        counted += web::ContainsText(line, "Set-Cookie") ? 1 : 0;
    }
    // A lone CR or LF inside a line can meet another once "Set-Cookie:" is cut out of the
    // line, so only a block whose line breaks are all "\r\n" promises values without one.
    const std::string unbroken = web::ReplaceAllText(block, "\r\n", "");
    if (unbroken.find_first_of("\r\n") == std::string::npos) {
        FUZZ_CHECK(cookies.find_first_of("\r\n") == std::string::npos, cookies);
    }
    const TextList values = web::SplitText(cookies, "; ");
    if (counted == 0) {
        FUZZ_CHECK(cookies.empty(), cookies);
    } else if (counted == 1) {
        FUZZ_CHECK(values.size() <= 1, cookies);
    } else {
        FUZZ_CHECK(values.size() == counted, cookies);
    }
    for (const std::string& value : values) {
        FUZZ_CHECK(value.find(';') == std::string::npos, cookies);
        FUZZ_CHECK(!EdgeBlank(value), cookies);
    }

    // What a request routine does next: merge them into its cookie text.
    CheckMergeCookies(std::string(), cookies);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool ignoreCase = (data[0] & 1) != 0;
    const std::vector<std::string> f = Fields(input.substr(2), 6);
    const std::string& source = f[0];

    int start = static_cast<int>(data[1]) - '0';
    switch ((data[0] >> 1) & 3) {
    case 1:
        start = INT_MAX;
        break;
    case 2:
        start = INT_MIN;
        break;
    case 3:
        start = static_cast<int>(source.size()) + 1;
        break;
    default:
        break;
    }

    CheckTextBetween(source, f[1], f[2], start, ignoreCase);
    CheckTextBetween(source, f[1], f[2], 1, !ignoreCase);
    CheckHeaderLine(source);
    CheckMergeCookies(f[3], f[4]);
    CheckExtractResponseCookies(f[5]);
    return 0;
}
