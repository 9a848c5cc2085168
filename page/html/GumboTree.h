#pragma once
// Reading gumbo's tree: attributes, children, text; and parsing into an arena of the parse's own
// that a stop token can abandon midway.

#include <csetjmp>
#include <cstddef>
#include <gumbo.h>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace page::html {

// The value of an attribute, or null when the element has none of that name.
const char* Attr(const GumboElement& element, const char* name);
bool HasAttr(const GumboElement& element, const char* name);
// The value of an attribute, or "" when there is none.
std::string_view AttrView(const GumboElement& element, const char* name);

// The children of an element, a template or the document; null for other nodes.
const GumboVector* ChildrenOf(const GumboNode* node);

// The text inside an element (a link's "下载 1080P"), appended to `out` up to 128 bytes and
// three levels down.
void AppendText(const GumboNode* node, std::string& out, int depth);

// The text of a <script> element.
std::string ScriptText(const GumboNode& node);

// A width or height attribute in pixels ("640", "640px"); 0 when it is missing or a percentage.
int DeclaredDimension(const GumboElement& element, const char* name);

// Memory for one parse. The parser makes many small allocations and frees them one by one
// afterwards; taking them from a few growing blocks and releasing the blocks together makes
// parsing markedly faster. Nothing is freed early, so a parse holds at most about twice what
// the tree needs (the parser's buffers grow by doubling).
//
// The allocator is also where a parse can be abandoned: gumbo allocates for every token and
// node, so every 1024th allocation looks at the stop token and, when a stop is requested,
// jumps back out of the parser (AbandonableParse). Only C frames of gumbo lie between, none
// owning anything: all the parser's memory is in the arena, released with it.
class ParseArena {
public:
    explicit ParseArena(std::stop_token stop) : m_stop(std::move(stop)) {}

    static void* Allocate(void* userdata, std::size_t size);
    static void Release(void*, void*) {}

    std::jmp_buf abandon;

private:
    void* Take(std::size_t size);

    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    static constexpr std::size_t kMaxBlock = 4 * 1024 * 1024;
    std::stop_token m_stop;
    std::size_t m_allocations = 0;
    std::vector<std::unique_ptr<std::max_align_t[]>> m_blocks;
    char* m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_nextBlock = 64 * 1024;
};

// Parses `html` into `arena`; nullptr when the stop token stopped it. The tree lives in the
// arena and goes with it (gumbo_destroy_output is not needed).
const GumboOutput* AbandonableParse(ParseArena& arena, std::string_view html);

} // namespace page::html
