#pragma once

// Decimal numbers read with std::from_chars: no locale, no white space, no "+", no base prefix.
// For a signed type a leading "-" is part of the number; read an unsigned type to accept digits
// only.

#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>

namespace base {

// The number that is the whole of `text`; nullopt when `text` holds anything else or the number
// does not fit `Integer`.
template <std::integral Integer> std::optional<Integer> ParseInteger(std::string_view text) {
    Integer value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// The number at the start of `text` and, in `length` when given, the bytes it takes; nullopt
// when `text` does not start with one or the number does not fit `Integer`.
template <std::integral Integer>
std::optional<Integer> ParseLeadingInteger(std::string_view text, std::size_t* length = nullptr) {
    Integer value{};
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc()) {
        return std::nullopt;
    }
    if (length != nullptr) {
        *length = static_cast<std::size_t>(stop - text.data());
    }
    return value;
}

} // namespace base
