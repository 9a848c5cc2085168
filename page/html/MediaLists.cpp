#include "page/html/PageWalk.h"

#include <unordered_map>
#include <unordered_set>

namespace page::html {

// Three or more media items under as many different children of one element, within a
// few levels, form a list (a related-videos grid, a playlist) unless they carry different
// quality hints (the qualities of one video).
void PageWalk::MarkLists() {
    struct Group {
        std::unordered_set<const GumboNode*> children;
        std::vector<int> items;
    };
    std::unordered_map<const GumboNode*, Group> groups;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const Item& item = m_items[i];
        for (std::size_t level = 0; level < kListLevels && item.ancestors[level] != nullptr; ++level) {
            Group& group = groups[item.ancestors[level]];
            group.children.insert(level == 0 ? item.node : item.ancestors[level - 1]);
            group.items.push_back(static_cast<int>(i));
        }
    }
    // The quality hints of each item's candidates.
    std::vector<std::vector<int>> heights(m_items.size());
    for (const RawCandidate& candidate : candidates) {
        if (candidate.item >= 0 && candidate.evidence.hints.height > 0 &&
            heights[static_cast<std::size_t>(candidate.item)].size() < 8) {
            heights[static_cast<std::size_t>(candidate.item)].push_back(candidate.evidence.hints.height);
        }
    }
    std::vector<char> inList(m_items.size(), 0);
    for (const auto& [ancestor, group] : groups) {
        if (group.children.size() < 3) {
            continue;
        }
        std::unordered_set<int> distinct;
        for (const int item : group.items) {
            distinct.insert(heights[static_cast<std::size_t>(item)].begin(),
                            heights[static_cast<std::size_t>(item)].end());
        }
        if (distinct.size() >= 2) {
            continue;
        }
        for (const int item : group.items) {
            inList[static_cast<std::size_t>(item)] = 1;
        }
    }
    for (RawCandidate& candidate : candidates) {
        if (candidate.item >= 0 && inList[static_cast<std::size_t>(candidate.item)] != 0) {
            candidate.evidence.inList = true;
        }
    }
}

} // namespace page::html
