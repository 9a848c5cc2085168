#include "page/MarkupBound.h"

#include "base/Ascii.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace page {

namespace {

using base::IsAsciiAlpha;
using base::IsAsciiWhitespace;

template <std::size_t N> bool In(std::string_view name, const std::array<std::string_view, N>& names) {
    for (const auto n : names) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

constexpr std::array<std::string_view, 18> kVoid{"area",  "base",  "br",     "col",      "embed",   "hr",
                                                 "img",   "input", "link",   "meta",     "param",   "source",
                                                 "track", "wbr",   "keygen", "basefont", "bgsound", "frame"};
// Elements whose content is text up to their end tag.
constexpr std::array<std::string_view, 8> kRawText{"script",  "style",    "xmp",      "iframe",
                                                   "noembed", "noframes", "textarea", "title"};
constexpr std::array<std::string_view, 14> kFormatting{"a",    "b", "big",   "code",   "em",     "font", "i",
                                                       "nobr", "s", "small", "strike", "strong", "tt",   "u"};
// Start tags that close an open <p> (in button scope).
constexpr std::array<std::string_view, 37> kClosesP{
    "address",  "article",    "aside",  "blockquote", "center", "details", "dialog", "dir", "div", "dl",
    "fieldset", "figcaption", "figure", "footer",     "form",   "h1",      "h2",     "h3",  "h4",  "h5",
    "h6",       "header",     "hgroup", "hr",         "main",   "menu",    "nav",    "ol",  "p",   "pre",
    "section",  "summary",    "table",  "ul",         "li",     "dd",      "dt"};

// What the bound needs to know of a tag name, looked up once per tag.
struct TagInfo {
    bool isVoid = false;
    bool rawText = false;
    bool closesP = false;
    int formatting = -1; // index into kFormatting
};

const TagInfo& InfoOf(std::string_view name) {
    static const std::unordered_map<std::string_view, TagInfo> kInfo = [] {
        std::unordered_map<std::string_view, TagInfo> info;
        for (const auto n : kVoid) {
            info[n].isVoid = true;
        }
        for (const auto n : kRawText) {
            info[n].rawText = true;
        }
        for (const auto n : kClosesP) {
            info[n].closesP = true;
        }
        for (std::size_t i = 0; i < kFormatting.size(); ++i) {
            info[kFormatting[i]].formatting = static_cast<int>(i);
        }
        return info;
    }();
    static const TagInfo kOther;
    const auto found = kInfo.find(name);
    return found == kInfo.end() ? kOther : found->second;
}

class Bounder {
public:
    Bounder(std::string_view html, const MarkupBounds& bounds) : m_html(html), m_bounds(bounds) {}

    std::optional<std::string> Run(MarkupBoundStats* stats) {
        std::size_t pos = 0;
        const std::size_t n = m_html.size();
        while (pos < n) {
            const void* found = std::memchr(m_html.data() + pos, '<', n - pos);
            if (found == nullptr) {
                break;
            }
            pos = static_cast<std::size_t>(static_cast<const char*>(found) - m_html.data());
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
                ++pos;
            }
        }
        if (stats != nullptr) {
            *stats = m_stats;
        }
        if (!m_changed) {
            return std::nullopt;
        }
        m_out.append(m_html.substr(m_copied));
        return std::move(m_out);
    }

private:
    struct Open {
        std::string name;
        std::uint64_t sequence; // order of opening
    };
    struct NameState {
        std::vector<std::size_t> open;          // stack positions of the open elements of this name
        std::vector<std::uint64_t> closedEarly; // elements closed early to flatten, by sequence
        std::size_t dropped = 0;                // start tags dropped, whose end tags go too
    };

    std::size_t SkipTo(std::size_t from, char c) const {
        const auto at = m_html.find(c, from);
        return at == std::string_view::npos ? m_html.size() : at + 1;
    }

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
                at = dashes + 1;
            }
        }
        if (m_foreignDepth > 0 && m_html.substr(pos).starts_with("<![CDATA[")) {
            const auto end = m_html.find("]]>", pos + 9);
            return end == std::string_view::npos ? m_html.size() : end + 3;
        }
        return SkipTo(pos + 2, '>');
    }

    // Reads a tag name at `pos`, lower-cased; returns the position after it. Names longer than
    // kMaxName are cut (such an element is never closed early: its end tag could not be written).
    std::size_t ReadName(std::size_t pos, std::string& name, bool& cut) const {
        name.clear();
        cut = false;
        while (pos < m_html.size() && !IsAsciiWhitespace(m_html[pos]) && m_html[pos] != '/' &&
               m_html[pos] != '>') {
            if (name.size() < kMaxName) {
                name += base::LowerAscii(m_html[pos]);
            } else {
                cut = true;
            }
            ++pos;
        }
        return pos;
    }

    // Reads the attributes of a tag from `pos` up to its '>'. Returns the position after the
    // tag; `cut` is where the attribute numbered maxAttributes starts (npos when fewer).
    std::size_t ReadAttributes(std::size_t pos, std::size_t& count, std::size_t& cut,
                               bool& selfClosing) const {
        count = 0;
        cut = std::string_view::npos;
        selfClosing = false;
        const std::size_t n = m_html.size();
        while (pos < n) {
            while (pos < n && (IsAsciiWhitespace(m_html[pos]) || m_html[pos] == '/')) {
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
            if (count == m_bounds.maxAttributes) {
                cut = pos;
            }
            ++count;
            // The name (a leading '=' belongs to it).
            ++pos;
            while (pos < n && !IsAsciiWhitespace(m_html[pos]) && m_html[pos] != '/' && m_html[pos] != '>' &&
                   m_html[pos] != '=') {
                ++pos;
            }
            std::size_t after = pos;
            while (after < n && IsAsciiWhitespace(m_html[after])) {
                ++after;
            }
            if (after >= n || m_html[after] != '=') {
                continue;
            }
            pos = after + 1;
            while (pos < n && IsAsciiWhitespace(m_html[pos])) {
                ++pos;
            }
            if (pos >= n) {
                return n;
            }
            if (m_html[pos] == '"' || m_html[pos] == '\'') {
                const auto close = m_html.find(m_html[pos], pos + 1);
                if (close == std::string_view::npos) {
                    return n;
                }
                pos = close + 1;
            } else {
                while (pos < n && !IsAsciiWhitespace(m_html[pos]) && m_html[pos] != '>') {
                    ++pos;
                }
            }
        }
        return n;
    }

    // Copies the input up to `at` and leaves out what lies between `at` and `resume`.
    void Skip(std::size_t at, std::size_t resume) {
        m_out.append(m_html.substr(m_copied, at - m_copied));
        m_copied = resume;
        m_changed = true;
    }

    NameState& State(const std::string& name) { return m_names[name]; }

    void Push(const std::string& name) {
        State(name).open.push_back(m_stack.size());
        m_stack.push_back(Open{name, ++m_sequence});
        if (name == "svg" || name == "math") {
            ++m_foreignDepth;
        }
    }

    void Pop() {
        const Open& top = m_stack.back();
        if (top.name == "svg" || top.name == "math") {
            --m_foreignDepth;
        }
        State(top.name).open.pop_back();
        m_stack.pop_back();
    }

    // Pops down to and including the stack entry at `index`.
    void PopTo(std::size_t index) {
        while (m_stack.size() > index) {
            Pop();
        }
    }

    // Pops through the nearest `name` among the top `reach` elements, unless one of `barriers`
    // comes first. Returns whether it popped.
    template <std::size_t N>
    bool PopThrough(std::string_view name, std::size_t reach,
                    const std::array<std::string_view, N>& barriers) {
        const auto state = m_names.find(std::string(name));
        if (state == m_names.end() || state->second.open.empty()) {
            return false;
        }
        for (std::size_t i = m_stack.size(); i > 0 && m_stack.size() - i < reach; --i) {
            const std::string& open = m_stack[i - 1].name;
            if (open == name) {
                PopTo(i - 1);
                return true;
            }
            if (In(open, barriers)) {
                return false;
            }
        }
        return false;
    }

    // An end tag (or the adoption agency) takes one formatting element of that name off the list.
    void CloseFormatting(std::string_view name) {
        const int formatting = InfoOf(name).formatting;
        if (formatting >= 0 && m_formattingOpen[static_cast<std::size_t>(formatting)] > 0) {
            --m_formattingOpen[static_cast<std::size_t>(formatting)];
            --m_openFormatting;
        }
    }

    void ImpliedEndTags(const std::string& name, const TagInfo& info) {
        static constexpr std::array<std::string_view, 6> kButtonScope{"button", "table",   "td",
                                                                      "th",     "caption", "marquee"};
        static constexpr std::array<std::string_view, 3> kListScope{"ul", "ol", "table"};
        static constexpr std::array<std::string_view, 2> kDlScope{"dl", "table"};
        static constexpr std::array<std::string_view, 1> kTable{"table"};
        static constexpr std::array<std::string_view, 2> kRow{"tr", "table"};
        static constexpr std::array<std::string_view, 1> kSelect{"select"};
        if (info.closesP) {
            PopThrough("p", 16, kButtonScope);
        }
        if (name == "li") {
            PopThrough("li", 16, kListScope);
        } else if (name == "dd" || name == "dt") {
            if (!PopThrough("dd", 16, kDlScope)) {
                PopThrough("dt", 16, kDlScope);
            }
        } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6' &&
                   !m_stack.empty() && m_stack.back().name.size() == 2 && m_stack.back().name[0] == 'h' &&
                   m_stack.back().name[1] >= '1' && m_stack.back().name[1] <= '6') {
            Pop();
        } else if (name == "option" || name == "optgroup") {
            PopThrough("option", 2, kSelect);
            if (name == "optgroup") {
                PopThrough("optgroup", 2, kSelect);
            }
        } else if (name == "tr") {
            PopThrough("td", 16, kTable) || PopThrough("th", 16, kTable);
            PopThrough("tr", 16, kTable);
        } else if (name == "td" || name == "th") {
            if (!PopThrough("td", 16, kRow)) {
                PopThrough("th", 16, kRow);
            }
        } else if (name == "a" || name == "nobr") {
            // The adoption agency closes the open one first.
            const auto state = m_names.find(name);
            if (state != m_names.end() && !state->second.open.empty()) {
                AdoptionAgency(state->second.open.back(), name);
            }
        }
    }

    std::size_t StartTag(std::size_t pos) {
        std::string& name = m_name;
        bool longName = false;
        const std::size_t at = ReadName(pos + 1, name, longName);
        std::size_t attributes = 0;
        std::size_t cut = 0;
        bool selfClosing = false;
        const std::size_t end = ReadAttributes(at, attributes, cut, selfClosing);
        const TagInfo& info = InfoOf(name);
        const bool plainText = name == "plaintext";
        const bool opens =
            !info.rawText && !plainText && !info.isVoid && !(selfClosing && m_foreignDepth > 0);
        if (opens) {
            ImpliedEndTags(name, info);
            // Formatting elements stay on the tree builder's list until their end tag and are
            // reopened after every block that closed them: at most so many may stay open.
            // <a> is exempt: a new one closes the old one.
            const bool tooMuchFormatting =
                info.formatting >= 0 && name != "a" && m_openFormatting >= m_bounds.maxOpenFormatting;
            // Past the depth bound, a tag without attributes carries nothing but its nesting:
            // it goes (its content stays). Others are kept by closing the deepest element first.
            const bool tooDeep = m_stack.size() >= m_bounds.maxDepth;
            const bool cannotClose = tooDeep && (attributes == 0 || longName || m_stack.empty() ||
                                                 m_stack.back().name.size() >= kMaxName);
            if (tooMuchFormatting || cannotClose) {
                Skip(pos, end);
                ++m_stats.droppedTags;
                ++State(name).dropped;
                return end;
            }
            if (m_stack.size() >= m_bounds.maxDepth) {
                // Too deep: close the deepest element first, so that this one becomes its
                // sibling. Nothing of the page is lost; its later end tag is left out.
                const Open top = m_stack.back();
                m_out.append(m_html.substr(m_copied, pos - m_copied));
                m_out += "</" + top.name + ">";
                m_copied = pos;
                m_changed = true;
                ++m_stats.closedEarly;
                Pop();
                CloseFormatting(top.name);
                State(top.name).closedEarly.push_back(top.sequence);
            }
        }
        if (cut != std::string_view::npos) {
            // Keep the tag with its first attributes only.
            m_out.append(m_html.substr(m_copied, cut - m_copied));
            m_out += selfClosing ? "/>" : ">";
            m_copied = end;
            m_changed = true;
            m_stats.droppedAttributes += attributes - m_bounds.maxAttributes;
        }
        if (info.rawText) {
            return SkipRawText(name, end);
        }
        if (plainText) {
            return m_html.size();
        }
        if (!opens) {
            return end;
        }
        if (info.formatting >= 0) {
            ++m_formattingOpen[static_cast<std::size_t>(info.formatting)];
            ++m_openFormatting;
        }
        Push(name);
        return end;
    }

    std::size_t EndTag(std::size_t pos) {
        if (pos + 2 >= m_html.size() || !IsAsciiAlpha(m_html[pos + 2])) {
            return SkipTo(pos + 2, '>'); // "</>" or a bogus comment
        }
        std::string& name = m_name;
        bool longName = false;
        const std::size_t at = ReadName(pos + 2, name, longName);
        std::size_t attributes = 0;
        std::size_t cut = 0;
        bool selfClosing = false;
        const std::size_t end = ReadAttributes(at, attributes, cut, selfClosing);
        const auto found = m_names.find(name);
        if (found == m_names.end()) {
            return end;
        }
        NameState& state = found->second;
        if (state.dropped > 0) {
            --state.dropped;
            Skip(pos, end);
            ++m_stats.droppedTags;
            return end;
        }
        // The end tag belongs to the most recently opened element of its name: an open one, or
        // one closed early (then the end tag was written already).
        const std::uint64_t openSequence = state.open.empty() ? 0 : m_stack[state.open.back()].sequence;
        const std::uint64_t earlySequence = state.closedEarly.empty() ? 0 : state.closedEarly.back();
        if (earlySequence > openSequence) {
            state.closedEarly.pop_back();
            Skip(pos, end);
            return end;
        }
        if (state.open.empty()) {
            return end;
        }
        if (InfoOf(name).formatting >= 0) {
            AdoptionAgency(state.open.back(), name);
        } else {
            PopTo(state.open.back());
        }
        return end;
    }

    // A formatting element closed by an end tag (or by a new <a>): with only formatting elements
    // above it, they are popped with it. With any other element above it, the tree builder's
    // adoption agency keeps the stack as deep (the element is replaced by a clone below that
    // element), and so does this estimate; it must never be shallower than the real stack.
    void AdoptionAgency(std::size_t index, std::string_view name) {
        for (std::size_t i = index + 1; i < m_stack.size(); ++i) {
            if (InfoOf(m_stack[i].name).formatting < 0) {
                return;
            }
        }
        PopTo(index);
        CloseFormatting(name);
    }

    std::size_t SkipRawText(const std::string& name, std::size_t from) const {
        std::size_t at = from;
        while (true) {
            const auto open = m_html.find("</", at);
            if (open == std::string_view::npos) {
                return m_html.size();
            }
            const std::size_t nameEnd = open + 2 + name.size();
            if (nameEnd <= m_html.size() &&
                base::EqualsIgnoreCase(m_html.substr(open + 2, name.size()), name) &&
                (nameEnd == m_html.size() || IsAsciiWhitespace(m_html[nameEnd]) || m_html[nameEnd] == '/' ||
                 m_html[nameEnd] == '>')) {
                return open; // the end tag is read as an end tag (it pops nothing)
            }
            at = open + 2;
        }
    }

    static constexpr std::size_t kMaxName = 64;

    std::string_view m_html;
    const MarkupBounds& m_bounds;
    MarkupBoundStats m_stats;
    std::vector<Open> m_stack;
    std::unordered_map<std::string, NameState> m_names;
    std::uint64_t m_sequence = 0;
    std::array<std::size_t, kFormatting.size()> m_formattingOpen{};
    std::size_t m_openFormatting = 0;
    int m_foreignDepth = 0;
    std::string m_name;
    std::string m_out;
    std::size_t m_copied = 0;
    bool m_changed = false;
};

} // namespace

std::optional<std::string> BoundMarkup(std::string_view html, const MarkupBounds& bounds,
                                       MarkupBoundStats* stats) {
    Bounder bounder(html, bounds);
    return bounder.Run(stats);
}

} // namespace page
