#pragma once

// Invariant checks for the fuzz targets: a broken invariant prints what was expected and
// aborts, which libFuzzer reports as a crash and saves the input for.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    if (!detail.empty()) {
        std::fprintf(stderr, "  value (%zu bytes): \"", detail.size());
        for (unsigned char c : detail) {
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
                std::fputc(c, stderr);
            } else {
                std::fprintf(stderr, "\\x%02X", c);
            }
        }
        std::fprintf(stderr, "\"\n");
    }
    std::abort();
}

} // namespace fuzz

// FUZZ_CHECK(condition) or FUZZ_CHECK(condition, text shown when it fails).
#define FUZZ_CHECK_2(cond, detail)                                                                                    \
    do {                                                                                                              \
        if (!(cond)) {                                                                                                \
            ::fuzz::Fail(__FILE__, __LINE__, #cond, (detail));                                                        \
        }                                                                                                             \
    } while (0)
#define FUZZ_CHECK_1(cond) FUZZ_CHECK_2(cond, std::string_view())
#define FUZZ_CHECK_PICK(_1, _2, name, ...) name
#define FUZZ_CHECK(...) FUZZ_CHECK_PICK(__VA_ARGS__, FUZZ_CHECK_2, FUZZ_CHECK_1, unused)(__VA_ARGS__)
