#pragma once
// A linear pass over HTML that keeps the HTML5 tree builder's cost linear. The tree builder looks
// through the stack of open elements for most tags, so its cost grows with the nesting depth:
// megabytes of nested <div> take it minutes. This pass estimates that stack the way the tree
// builder would (void elements, raw-text elements, the usual implied end tags, the adoption
// agency), and when a start tag would nest deeper than a bound it first closes the deepest
// element (writing its end tag, and leaving out the original one later): content past the bound
// is flattened into siblings, as browsers do past their own depth limit, and no attribute is
// lost (a tag without attributes past the bound is dropped, its content kept). It also
// bounds the formatting elements left open (which the tree builder reopens after each block;
// start tags past the bound are dropped, <a> never) and the attributes per tag (duplicate
// checks are quadratic in their number).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace page {

struct MarkupBounds {
    std::size_t maxDepth = 256;         // elements open at once
    std::size_t maxOpenFormatting = 64; // formatting elements (b, i, font, ...) not closed
    std::size_t maxAttributes = 64;     // per tag; later ones are dropped
};

struct MarkupBoundStats {
    std::size_t closedEarly = 0;       // elements closed before a too deep start tag (an end tag added)
    std::size_t droppedTags = 0;       // start and end tags removed (formatting past its bound)
    std::size_t droppedAttributes = 0; // attributes removed
};

// The markup with the bounds applied, or nothing when it is within them (parse it as it is).
std::optional<std::string> BoundMarkup(std::string_view html, const MarkupBounds& bounds = {},
                                       MarkupBoundStats* stats = nullptr);

} // namespace page
