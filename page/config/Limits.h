#pragma once
// The bounds every reader of configurations keeps (PlayerConfig.h): in depth, in what is kept
// of each container, in the length of what is kept, and in nested readings.

#include <cstddef>

namespace page::config {

inline constexpr std::size_t kMaxDepth = 64;                 // containers deeper than this are skipped
inline constexpr std::size_t kMaxScalars = 48;               // scalar members kept per container
inline constexpr std::size_t kMaxAddressLength = 4096;       // longer strings are never addresses
inline constexpr std::size_t kMaxHintLength = 64;            // labels and types kept
inline constexpr std::size_t kMaxDecoded = 16 * 1024 * 1024; // decoded JSON.parse/atob arguments
// Nested readings: a literal's skipped function bodies, JSON inside strings, decoded arguments.
inline constexpr int kMaxLevel = 3;
// Strings that may hold configurations of their own, read after the literal or JSON text
// holding them.
inline constexpr std::size_t kMaxEmbedded = 64;

} // namespace page::config
