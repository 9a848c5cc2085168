#pragma once

// For the libraries whose functions never throw: the work of a function, with any exception (in
// practice only std::bad_alloc) turned into the function's empty value.

#include <utility>

namespace base {

// `work()`, or `fallback` when it throws.
template <typename T, typename Work> T CallNoThrow(T fallback, Work&& work) noexcept {
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        return fallback;
    }
}

// Runs `work`; an exception ends it and goes no further.
template <typename Work> void CallNoThrow(Work&& work) noexcept {
    try {
        std::forward<Work>(work)();
    } catch (...) {
    }
}

} // namespace base
