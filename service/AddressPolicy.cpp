#include "service/AddressPolicy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <string>

namespace vrs {

namespace {

bool InRange(std::uint32_t address, std::uint32_t network, int prefixLength) {
    const std::uint32_t mask = prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - prefixLength);
    return (address & mask) == (network & mask);
}

// `address` in host byte order.
bool IsInternalV4(std::uint32_t address) {
    struct Range {
        std::uint32_t network;
        int prefixLength;
    };
    static constexpr std::array<Range, 12> kRanges{{
        {0x00000000, 8},  // "this" network, 0.0.0.0
        {0x0A000000, 8},  // private
        {0x64400000, 10}, // shared address space (carrier-grade NAT)
        {0x7F000000, 8},  // loopback
        {0xA9FE0000, 16}, // link-local
        {0xAC100000, 12}, // private
        {0xC0000000, 24}, // IETF protocol assignments
        {0xC0A80000, 16}, // private
        {0xC6120000, 15}, // benchmarking networks
        {0xE0000000, 4},  // multicast
        {0xF0000000, 4},  // reserved and broadcast
        {0xFFFFFFFF, 32}, // broadcast (inside the reserved range, listed for clarity)
    }};
    return std::any_of(kRanges.begin(), kRanges.end(),
                       [address](const Range& r) { return InRange(address, r.network, r.prefixLength); });
}

std::uint32_t V4At(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

bool IsInternalV6(const std::uint8_t (&a)[16]) {
    static constexpr std::uint8_t kZero[16] = {};
    const bool firstTenZero = std::memcmp(a, kZero, 10) == 0;
    // IPv4-mapped ::ffff:0:0/96 and the deprecated IPv4-compatible ::/96 (which includes
    // :: and ::1): judge the IPv4 address they carry; :: and ::1 are internal either way.
    if (firstTenZero && a[10] == 0xFF && a[11] == 0xFF) {
        return IsInternalV4(V4At(a + 12));
    }
    if (firstTenZero && a[10] == 0 && a[11] == 0) {
        return true;
    }
    // NAT64 64:ff9b::/96 carries an IPv4 address in its last 32 bits.
    static constexpr std::uint8_t kNat64[12] = {0x00, 0x64, 0xFF, 0x9B};
    if (std::memcmp(a, kNat64, 12) == 0) {
        return IsInternalV4(V4At(a + 12));
    }
    // 6to4 2002::/16 carries an IPv4 address in bits 16..47.
    if (a[0] == 0x20 && a[1] == 0x02) {
        return IsInternalV4(V4At(a + 2));
    }
    if ((a[0] & 0xFE) == 0xFC) { // unique local fc00::/7
        return true;
    }
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) { // link-local fe80::/10
        return true;
    }
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) { // deprecated site-local fec0::/10
        return true;
    }
    return a[0] == 0xFF; // multicast ff00::/8
}

} // namespace

bool IsInternalAddress(const sockaddr* address) {
    if (address == nullptr) {
        return true;
    }
    if (address->sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        return IsInternalV4(ntohl(v4.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        std::uint8_t bytes[16];
        std::memcpy(bytes, &v6.sin6_addr, sizeof bytes);
        return IsInternalV6(bytes);
    }
    return true; // other families (Unix sockets and the like) never lead to a web page
}

bool IsInternalAddressText(std::string_view literal) {
    const std::string text(literal);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return IsInternalV4(ntohl(v4.s_addr));
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::uint8_t bytes[16];
        std::memcpy(bytes, &v6, sizeof bytes);
        return IsInternalV6(bytes);
    }
    return false;
}

bool IsLoopbackListenHost(std::string_view host) {
    std::string lower(host);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (lower == "localhost") {
        return true;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, lower.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, lower.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
    return false;
}

} // namespace vrs
