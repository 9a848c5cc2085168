/*
 * Rewrites an HTML page so that it stays within MarkupBounds: start tags that would nest deeper
 * than maxDepth, or open one formatting element more than maxOpenFormatting, are cut out together
 * with as many later end tags of that name, and a tag with more than maxAttributes attributes
 * keeps only its first ones. Bounder scans once from one '<' to the next and keeps an approximate
 * stack of open elements, with HTML5's implied end tags, raw-text elements, comments and svg/math
 * content. Output is built only on the first edit: untouched stretches are copied from m_copied up
 * to each edit. When nothing is edited, no string is built and the result is empty.
 */
#include "service/MarkupBound.h"

#include "service/TextUtil.h"

#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace vrs {

namespace {

using text::IsAsciiAlpha;
using text::IsAsciiSpace;

// A linear search, since the name tables are short.
template <std::size_t N>
bool In(std::string_view name, const std::array<std::string_view, N>& names) {
    for (const auto n : names) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

// Elements with no end tag: they are never pushed, so they never count toward depth.
constexpr std::array<std::string_view, 18> kVoid{"area",  "base",  "br",   "col",   "embed",  "hr",
                                                 "img",   "input", "link", "meta",  "param",  "source",
                                                 "track", "wbr",   "keygen", "basefont", "bgsound", "frame"};
// Elements whose content is text up to their end tag.
constexpr std::array<std::string_view, 8> kRawText{"script", "style",    "xmp",   "iframe",
                                                   "noembed", "noframes", "textarea", "title"};
// The order of this table gives each name's slot in m_formattingOpen.
constexpr std::array<std::string_view, 14> kFormatting{"a", "b",      "big",    "code",   "em", "font", "i",
                                                       "nobr", "s", "small", "strike", "strong", "tt", "u"};
// Start tags that close an open <p> (in button scope).
constexpr std::array<std::string_view, 37> kClosesP{
    "address", "article", "aside",   "blockquote", "center",  "details", "dialog", "dir",    "div",  "dl",
    "fieldset", "figcaption", "figure", "footer",  "form",    "h1",      "h2",     "h3",     "h4",   "h5",
    "h6",      "header",  "hgroup",  "hr",         "main",    "menu",    "nav",    "ol",     "p",    "pre",
    "section", "summary", "table",   "ul",         "li",      "dd",      "dt"};

// Single use: it holds a view of the page and a reference to the bounds, so both must outlive
// Run().
class Bounder {
public:
    Bounder(std::string_view html, const MarkupBounds& bounds) : m_html(html), m_bounds(bounds) {}

    std::optional<std::string> Run(MarkupBoundStats* stats) {
        std::size_t pos = 0;
        const std::size_t n = m_html.size();
        while (pos < n) {
            // Jumps straight to the next '<', so text between tags is never examined byte by byte.
            const void* found = std::memchr(m_html.data() + pos, '<', n - pos);
            if (found == nullptr) {
                break;
            }
            pos = static_cast<std::size_t>(static_cast<const char*>(found) - m_html.data());
            // A '<' as the last byte cannot start any construct.
            if (pos + 1 >= n) {
                break;
            }
            const char next = m_html[pos + 1];
            if (next == '!') {
                pos = SkipMarkupDeclaration(pos);
            } else if (next == '/') {
                pos = EndTag(pos);
            } else if (IsAsciiAlpha(next)) {
                pos = StartTag(pos);
            } else if (next == '?') {
                pos = SkipTo(pos + 2, '>');
            } else {
                // A '<' followed by anything else is text, so the scan steps past it alone.
                ++pos;
            }
        }
        if (stats != nullptr) {
            *stats = m_stats;
        }
        // An empty result tells the caller that the page was kept as it is.
        if (!m_changed) {
            return std::nullopt;
        }
        // Appends everything after the last edit.
        m_out.append(m_html.substr(m_copied));
        return std::move(m_out);
    }

private:
    // Returns the position after `c`, or the end when `c` is absent, so an unclosed construct
    // takes the rest of the input.
    std::size_t SkipTo(std::size_t from, char c) const {
        const auto at = m_html.find(c, from);
        return at == std::string_view::npos ? m_html.size() : at + 1;
    }

    // Comments end at "-->" or "--!>", CDATA is recognised only inside svg/math, and anything else
    // (a doctype, a bogus comment) ends at the next '>'.
    std::size_t SkipMarkupDeclaration(std::size_t pos) const {
        if (m_html.substr(pos).starts_with("<!--")) {
            std::size_t at = pos + 4;
            // "<!-->" and "<!--->" end at once.
            if (at < m_html.size() && m_html[at] == '>') {
                return at + 1;
            }
            if (m_html.substr(at).starts_with("->")) {
                return at + 2;
            }
            while (true) {
                const auto dashes = m_html.find("--", at);
                if (dashes == std::string_view::npos) {
                    return m_html.size();
                }
                if (m_html.substr(dashes + 2).starts_with(">")) {
                    return dashes + 3;
                }
                if (m_html.substr(dashes + 2).starts_with("!>")) {
                    return dashes + 4;
                }
                // Advancing by one dash rather than two still finds an end after a run of dashes:
                // in "x--->", the first "--" is followed by "->", and the search from the next
                // dash finds "--" followed by '>'.
                at = dashes + 1;
            }
        }
        if (m_foreignDepth > 0 && m_html.substr(pos).starts_with("<![CDATA[")) {
            const auto end = m_html.find("]]>", pos + 9);
            return end == std::string_view::npos ? m_html.size() : end + 3;
        }
        return SkipTo(pos + 2, '>');
    }

    // Reads a tag name at `pos`, lower-cased and cut to 32 bytes; returns the position after it.
    std::size_t ReadName(std::size_t pos, std::string& name) const {
        // Names longer than 32 bytes compare as their first 32 bytes, but the position still moves
        // past the whole name.
        name.clear();
        while (pos < m_html.size() && !IsAsciiSpace(m_html[pos]) && m_html[pos] != '/' && m_html[pos] != '>') {
            if (name.size() < 32) {
                name += text::LowerAscii(m_html[pos]);
            }
            ++pos;
        }
        return pos;
    }

    // Reads the attributes of a tag from `pos` up to its '>'. Returns the position after the
    // tag; `cut` is where the attribute numbered maxAttributes starts (npos when fewer).
    std::size_t ReadAttributes(std::size_t pos, std::size_t& count, std::size_t& cut, bool& selfClosing) const {
        count = 0;
        cut = std::string_view::npos;
        selfClosing = false;
        const std::size_t n = m_html.size();
        while (pos < n) {
            while (pos < n && (IsAsciiSpace(m_html[pos]) || m_html[pos] == '/')) {
                // Ends up true only when a '/' is the last byte before '>', as in "<br/>". In "<a
                // / href=x>" the attribute after it resets the flag.
                selfClosing = m_html[pos] == '/';
                ++pos;
            }
            if (pos >= n) {
                return n;
            }
            if (m_html[pos] == '>') {
                return pos + 1;
            }
            selfClosing = false;
            // The check is zero-based, so with maxAttributes 2 the cut falls at the start of the
            // third attribute.
            if (count == m_bounds.maxAttributes) {
                cut = pos;
            }
            ++count;
            // The name (a leading '=' belongs to it).
            ++pos;
            while (pos < n && !IsAsciiSpace(m_html[pos]) && m_html[pos] != '/' && m_html[pos] != '>' &&
                   m_html[pos] != '=') {
                ++pos;
            }
            std::size_t after = pos;
            while (after < n && IsAsciiSpace(m_html[after])) {
                ++after;
            }
            // An attribute without a value: the loop resumes at the byte after its name.
            if (after >= n || m_html[after] != '=') {
                continue;
            }
            pos = after + 1;
            while (pos < n && IsAsciiSpace(m_html[pos])) {
                ++pos;
            }
            if (pos >= n) {
                return n;
            }
            if (m_html[pos] == '"' || m_html[pos] == '\'') {
                // An unclosed quote makes the rest of the input part of the tag.
                const auto close = m_html.find(m_html[pos], pos + 1);
                if (close == std::string_view::npos) {
                    return n;
                }
                pos = close + 1;
            } else {
                // An unquoted value ends only at a space or '>', so a '/' inside it is kept.
                while (pos < n && !IsAsciiSpace(m_html[pos]) && m_html[pos] != '>') {
                    ++pos;
                }
            }
        }
        return n;
    }

    // Copies the pending text up to `begin` and skips [begin, end).
    void Drop(std::size_t begin, std::size_t end) {
        m_out.append(m_html.substr(m_copied, begin - m_copied));
        m_copied = end;
        m_changed = true;
        ++m_stats.droppedTags;
    }

    // Pops the stack down to and including the nearest `name` among the top `reach` elements,
    // stopping at any of `barriers`. Returns whether it popped.
    template <std::size_t N>
    bool PopThrough(std::string_view name, std::size_t reach, const std::array<std::string_view, N>& barriers) {
        // m_counts answers "is any element of this name open" without scanning the stack.
        if (Count(name) == 0) {
            return false;
        }
        // Looks at the top `reach` entries only: with reach 2, just the top two.
        for (std::size_t i = m_stack.size(); i > 0 && m_stack.size() - i < reach; --i) {
            const std::string& open = m_stack[i - 1];
            if (open == name) {
                while (m_stack.size() >= i) {
                    Pop();
                }
                return true;
            }
            if (In(open, barriers)) {
                return false;
            }
        }
        return false;
    }

    // m_counts mirrors m_stack name by name, so every change to the stack must go through Push()
    // and Pop().
    int Count(std::string_view name) const {
        const auto found = m_counts.find(std::string(name));
        return found == m_counts.end() ? 0 : found->second;
    }

    void Push(const std::string& name) {
        m_stack.push_back(name);
        ++m_counts[name];
        if (name == "svg" || name == "math") {
            ++m_foreignDepth;
        }
    }

    void Pop() {
        const std::string& name = m_stack.back();
        if (name == "svg" || name == "math") {
            --m_foreignDepth;
        }
        // Names are erased at zero, so a name that is no longer open gives a count of 0 from
        // Count().
        if (--m_counts[name] == 0) {
            m_counts.erase(name);
        }
        m_stack.pop_back();
    }

    // Before an element is pushed, this pops the elements its start tag closes implicitly.
    void ImpliedEndTags(const std::string& name) {
        static constexpr std::array<std::string_view, 6> kButtonScope{"button", "table", "td", "th", "caption",
                                                                      "marquee"};
        static constexpr std::array<std::string_view, 3> kListScope{"ul", "ol", "table"};
        static constexpr std::array<std::string_view, 2> kDlScope{"dl", "table"};
        static constexpr std::array<std::string_view, 1> kTable{"table"};
        static constexpr std::array<std::string_view, 2> kRow{"tr", "table"};
        static constexpr std::array<std::string_view, 1> kSelect{"select"};
        if (In(name, kClosesP)) {
            // A block start closes an open <p> unless a button, table, cell, caption or marquee
            // lies between them.
            PopThrough("p", 16, kButtonScope);
        }
        if (name == "li") {
            PopThrough("li", 16, kListScope);
        } else if (name == "dd" || name == "dt") {
            if (!PopThrough("dd", 16, kDlScope)) {
                PopThrough("dt", 16, kDlScope);
            }
        } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6' && !m_stack.empty() &&
                   m_stack.back().size() == 2 && m_stack.back()[0] == 'h' && m_stack.back()[1] >= '1' &&
                   m_stack.back()[1] <= '6') {
            // Only a heading directly on top of the stack is closed by a new heading.
            Pop();
        } else if (name == "option" || name == "optgroup") {
            // An <option> is looked for only among the top two elements, and never beyond a
            // <select>.
            PopThrough("option", 2, kSelect);
            if (name == "optgroup") {
                PopThrough("optgroup", 2, kSelect);
            }
        } else if (name == "tr") {
            // Closes an open cell (td, else th) and then the open row, never reaching past a
            // table. Both branches end with the row.
            if (!PopThrough("td", 16, kTable) && !PopThrough("th", 16, kTable)) {
                PopThrough("tr", 16, kTable);
            } else {
                PopThrough("tr", 16, kTable);
            }
        } else if (name == "td" || name == "th") {
            if (!PopThrough("td", 16, kRow)) {
                PopThrough("th", 16, kRow);
            }
        } else if (name == "a" || name == "nobr") {
            // The adoption agency closes the open one first.
            static constexpr std::array<std::string_view, 0> kNone{};
            // This reaches the whole stack with no barrier. When an open one is popped, its
            // formatting slot is released so that the new one counts on its own.
            if (PopThrough(name, m_stack.size(), kNone)) {
                CloseFormatting(name);
            }
        }
    }

    // The index of a formatting element's name, or -1.
    static int FormattingIndex(std::string_view name) {
        for (std::size_t i = 0; i < kFormatting.size(); ++i) {
            if (kFormatting[i] == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    std::size_t StartTag(std::size_t pos) {
        std::string& name = m_name;
        const std::size_t at = ReadName(pos + 1, name);
        std::size_t attributes = 0;
        std::size_t cut = 0;
        bool selfClosing = false;
        const std::size_t end = ReadAttributes(at, attributes, cut, selfClosing);
        // Raw-text elements, plaintext, void elements and self-closed tags inside svg/math are
        // never pushed.
        const bool rawText = In(name, kRawText);
        const bool plainText = name == "plaintext";
        const bool opens = !rawText && !plainText && !In(name, kVoid) && !(selfClosing && m_foreignDepth > 0);
        const int formatting = FormattingIndex(name);
        if (opens) {
            // Implied end tags are applied before the limits are checked, so popping can make room
            // for the new element.
            ImpliedEndTags(name);
            // Formatting elements stay on the tree builder's list until their end tag and are
            // reopened after every block that closed them: at most so many may stay open.
            // <a> is exempt: a new one closes the old one.
            if (m_stack.size() >= m_bounds.maxDepth ||
                (formatting >= 0 && name != "a" && m_openFormatting >= m_bounds.maxOpenFormatting)) {
                Drop(pos, end);
                // Records that one later end tag of this name must be dropped as well.
                ++m_dropped[name];
                return end;
            }
        }
        // The cut also applies to kept tags that do not open, such as void or raw-text ones. With
        // 5 attributes and maxAttributes 2, 3 are counted as dropped.
        if (cut != std::string_view::npos) {
            // Keep the tag with its first attributes only.
            m_out.append(m_html.substr(m_copied, cut - m_copied));
            m_out += selfClosing ? "/>" : ">";
            m_copied = end;
            m_changed = true;
            m_stats.droppedAttributes += attributes - m_bounds.maxAttributes;
        }
        if (rawText) {
            // Raw text is skipped up to its end tag, so a '<' inside a script cannot start a tag.
            return SkipRawText(name, end);
        }
        if (plainText) {
            // Everything after <plaintext> is text, so the scan stops.
            return m_html.size();
        }
        if (!opens) {
            return end;
        }
        if (formatting >= 0) {
            ++m_formattingOpen[static_cast<std::size_t>(formatting)];
            ++m_openFormatting;
        }
        Push(name);
        return end;
    }

    std::size_t EndTag(std::size_t pos) {
        // "</" followed by anything but a letter is skipped up to the next '>'.
        if (pos + 2 >= m_html.size() || !IsAsciiAlpha(m_html[pos + 2])) {
            return SkipTo(pos + 2, '>'); // "</>" or a bogus comment
        }
        std::string& name = m_name;
        const std::size_t at = ReadName(pos + 2, name);
        std::size_t attributes = 0;
        std::size_t cut = 0;
        bool selfClosing = false;
        const std::size_t end = ReadAttributes(at, attributes, cut, selfClosing);
        const auto dropped = m_dropped.find(name);
        // End tags are dropped by name, one for each dropped start tag, starting with the first
        // one found.
        if (dropped != m_dropped.end() && dropped->second > 0) {
            if (--dropped->second == 0) {
                m_dropped.erase(dropped);
            }
            Drop(pos, end);
            return end;
        }
        // The formatting slot is released even when nothing of that name is found on the stack.
        CloseFormatting(name);
        static constexpr std::array<std::string_view, 0> kNone{};
        // Without barriers, an end tag pops through any elements above its match, and an end tag
        // that matches nothing pops nothing.
        PopThrough(name, m_stack.size(), kNone);
        return end;
    }

    // An end tag (or the adoption agency) takes one formatting element of that name off the list.
    void CloseFormatting(std::string_view name) {
        const int formatting = FormattingIndex(name);
        if (formatting >= 0 && m_formattingOpen[static_cast<std::size_t>(formatting)] > 0) {
            --m_formattingOpen[static_cast<std::size_t>(formatting)];
            --m_openFormatting;
        }
    }

    // The end tag must be "</name" (in any case) followed by the end of input, a space, '/' or
    // '>'. So "</scripts>" does not end a script.
    std::size_t SkipRawText(const std::string& name, std::size_t from) const {
        std::size_t at = from;
        while (true) {
            const auto open = m_html.find("</", at);
            if (open == std::string_view::npos) {
                return m_html.size();
            }
            const std::size_t nameEnd = open + 2 + name.size();
            if (nameEnd <= m_html.size() && text::EqualsIgnoreCase(m_html.substr(open + 2, name.size()), name) &&
                (nameEnd == m_html.size() || IsAsciiSpace(m_html[nameEnd]) || m_html[nameEnd] == '/' ||
                 m_html[nameEnd] == '>')) {
                // Returns the position of "</", so Run() reads it next through EndTag().
                return open; // the end tag is read as an end tag (it pops nothing)
            }
            at = open + 2;
        }
    }

    std::string_view m_html;
    const MarkupBounds& m_bounds;
    MarkupBoundStats m_stats;
    std::vector<std::string> m_stack;
    std::unordered_map<std::string, int> m_counts;
    // Counts, per name, the end tags still to be dropped for start tags that were dropped.
    std::unordered_map<std::string, std::size_t> m_dropped;
    // How many elements of each formatting name are open. m_openFormatting is their sum.
    std::array<std::size_t, kFormatting.size()> m_formattingOpen{};
    std::size_t m_openFormatting = 0;
    int m_foreignDepth = 0;
    // A buffer reused for the names of successive tags.
    std::string m_name;
    std::string m_out;
    // The first input byte not yet copied to m_out or skipped.
    std::size_t m_copied = 0;
    bool m_changed = false;
};

} // namespace

// Each call gets its own Bounder, so no state is carried from one page to the next.
std::optional<std::string> BoundMarkup(std::string_view html, const MarkupBounds& bounds, MarkupBoundStats* stats) {
    Bounder bounder(html, bounds);
    return bounder.Run(stats);
}

} // namespace vrs
