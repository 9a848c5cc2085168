/*
 * Reads gumbo's parsed tree (attribute values, child lists, gathered text, pixel sizes) and runs a
 * parse whose memory all comes from one ParseArena. AbandonableParse installs ParseArena::Allocate
 * and the no-op Release as gumbo's allocator pair, then arms the arena's jmp_buf with setjmp
 * before parsing. On every 1024th allocation, Allocate checks the stop token and may longjmp back
 * to that setjmp. The returned tree lives in the arena's blocks, so the arena must outlive every
 * use of it.
 */
#include "page/html/GumboTree.h"

#include "base/Ascii.h"

#include <algorithm>

namespace page::html {

const char* Attr(const GumboElement& element, const char* name) {
    const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
    return attribute ? attribute->value : nullptr;
}

bool HasAttr(const GumboElement& element, const char* name) {
    return gumbo_get_attribute(&element.attributes, name) != nullptr;
}

std::string_view AttrView(const GumboElement& element, const char* name) {
    const char* value = Attr(element, name);
    // A missing attribute and an empty one both come back as an empty view; callers that must tell
    // them apart use HasAttr.
    return value == nullptr ? std::string_view() : std::string_view(value);
}

const GumboVector* ChildrenOf(const GumboNode* node) {
    // Template nodes keep their children in the element member just as elements do; text, comment
    // and whitespace nodes have no children and give null.
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
        return &node->v.element.children;
    }
    if (node->type == GUMBO_NODE_DOCUMENT) {
        return &node->v.document.children;
    }
    return nullptr;
}

// The text inside an element (a link's "下载 1080P"), up to 128 bytes and three levels down.
void AppendText(const GumboNode* node, std::string& out, int depth) {
    const GumboVector* children = ChildrenOf(node);
    // Depth is checked on entry: calls at depths 0 to 3 read their children, and a call at depth 4
    // returns at once.
    if (children == nullptr || depth > 3) {
        return;
    }
    // The 128-byte limit is checked only before each child, so one long text node can carry `out`
    // past it; with 120 bytes already there, a 50-byte text makes 170, and later children are
    // skipped.
    for (unsigned i = 0; i < children->length && out.size() < 128; ++i) {
        const auto* child = static_cast<const GumboNode*>(children->data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) {
            out += child->v.text.text;
        } else if (child->type == GUMBO_NODE_ELEMENT) {
            AppendText(child, out, depth + 1);
        }
    }
}

std::string ScriptText(const GumboNode& node) {
    std::string text;
    const GumboVector& children = node.v.element.children;
    // Only direct text, CDATA and whitespace children are joined, in order; any element children
    // are skipped.
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA ||
            child->type == GUMBO_NODE_WHITESPACE) {
            text += child->v.text.text;
        }
    }
    return text;
}

int DeclaredDimension(const GumboElement& element, const char* name) {
    const std::string_view value = base::Trim(AttrView(element, name), base::kAsciiWhitespace);
    // A percentage gives 0 rather than its leading digits, so "50%" is not read as 50 pixels.
    if (value.empty() || value.find('%') != std::string_view::npos) {
        return 0;
    }
    int number = 0;
    for (const char c : value) {
        // Digits are read from the start up to the first non-digit: "640px" gives 640, "px640"
        // gives 0. The bound is checked before a digit is added, so the result stays at or below
        // 1000009.
        if (!base::IsAsciiDigit(c) || number > 100000) {
            break;
        }
        number = number * 10 + (c - '0');
    }
    return number;
}

void* ParseArena::Allocate(void* userdata, std::size_t size) {
    auto& arena = *static_cast<ParseArena*>(userdata);
    // The check runs on the 1024th, 2048th and later calls, keeping stop_requested out of most
    // allocations. The jump skips gumbo's frames, which is harmless only because Release frees
    // nothing and all memory stays in the arena.
    if ((++arena.m_allocations & 1023) == 0 && arena.m_stop.stop_requested()) {
        std::longjmp(arena.abandon, 1);
    }
    return arena.Take(size);
}

void* ParseArena::Take(std::size_t size) {
    // Rounds the request up to a multiple of kAlign, a power of two: with kAlign 16, a request of
    // 20 takes 32.
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size > m_left) {
        // A request larger than the next block size gets a block of exactly its size. Block sizes
        // double from 64 KiB up to 4 MiB, and whatever is left in the old block is not used again.
        const std::size_t block = std::max(size, m_nextBlock);
        m_nextBlock = std::min(m_nextBlock * 2, kMaxBlock);
        // The memory is left uninitialised, and it is counted in max_align_t elements. Every block
        // is a multiple of kAlign, so the division loses nothing.
        m_blocks.push_back(std::make_unique_for_overwrite<std::max_align_t[]>(block / kAlign));
        m_next = reinterpret_cast<char*>(m_blocks.back().get());
        m_left = block;
    }
    void* memory = m_next;
    m_next += size;
    m_left -= size;
    return memory;
}

const GumboOutput* AbandonableParse(ParseArena& arena, std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0; // parse errors are of no use here; recording them costs time
    options.allocator = &ParseArena::Allocate;
    options.deallocator = &ParseArena::Release;
    options.userdata = &arena;
    // setjmp returns 0 while arming and nonzero when Allocate jumps back. The jump must come while
    // this frame is live, which holds because Allocate runs only inside the gumbo call below.
    if (setjmp(arena.abandon) != 0) {
        return nullptr;
    }
    return gumbo_parse_with_options(&options, html.data(), html.size());
}

} // namespace page::html
