#include "service/AddressPolicy.h"

#include "base/Ascii.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <optional>

namespace vrs {

namespace {

// IPv4 special-purpose ranges: IANA's IPv4 Special-Purpose Address Registry, plus multicast.
// Every row is refused in public mode, the few marked "globally reachable" by IANA included:
// they hold anycast relays and AS112 name servers, never a web page.
struct V4Range {
    const char* name;
    std::uint32_t network;
    int prefixLength;
};
constexpr V4Range kV4Ranges[] = {
    {"this network 0.0.0.0/8", 0x00000000, 8},
    {"private-use 10.0.0.0/8", 0x0A000000, 8},
    {"shared address space 100.64.0.0/10", 0x64400000, 10},
    {"loopback 127.0.0.0/8", 0x7F000000, 8},
    {"link-local 169.254.0.0/16", 0xA9FE0000, 16},
    {"private-use 172.16.0.0/12", 0xAC100000, 12},
    // DS-Lite, PCP and TURN anycast, NAT64 discovery and the rest of the IETF's block.
    {"IETF protocol assignments 192.0.0.0/24", 0xC0000000, 24},
    {"documentation 192.0.2.0/24", 0xC0000200, 24},
    {"AS112-v4 192.31.196.0/24", 0xC01FC400, 24},
    {"AMT 192.52.193.0/24", 0xC034C100, 24},
    {"6to4 relay anycast 192.88.99.0/24", 0xC0586300, 24},
    {"private-use 192.168.0.0/16", 0xC0A80000, 16},
    {"AS112 direct delegation 192.175.48.0/24", 0xC0AF3000, 24},
    {"benchmarking 198.18.0.0/15", 0xC6120000, 15},
    {"documentation 198.51.100.0/24", 0xC6336400, 24},
    {"documentation 203.0.113.0/24", 0xCB007100, 24},
    {"multicast 224.0.0.0/4", 0xE0000000, 4},
    // Includes the limited broadcast address 255.255.255.255.
    {"reserved 240.0.0.0/4", 0xF0000000, 4},
};

// IPv6 special-purpose ranges: IANA's IPv6 Special-Purpose Address Registry, plus the
// deprecated site-local and IPv4-compatible ranges and multicast. The first matching row
// decides. Forms that carry an IPv4 address (NAT64, 6to4, Teredo) are refused when that
// address is special-purpose; elsewhere they reach the public IPv4 address they carry.
// Anything that matches no row and lies outside global unicast 2000::/3 is refused too.
enum class V6Rule { Refuse, CheckV4At12, CheckV4At2, CheckTeredo };
struct V6Range {
    const char* name;
    std::array<std::uint8_t, 16> network;
    int prefixLength;
    V6Rule rule;
};
constexpr V6Range kV6Ranges[] = {
    {"unspecified ::/128", {}, 128, V6Rule::Refuse},
    {"loopback ::1/128", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, V6Rule::Refuse},
    {"IPv4-compatible ::/96", {}, 96, V6Rule::Refuse},
    {"IPv4-mapped ::ffff:0:0/96", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 96, V6Rule::Refuse},
    {"IPv4/IPv6 translation 64:ff9b::/96", {0, 0x64, 0xFF, 0x9B}, 96, V6Rule::CheckV4At12},
    {"local-use IPv4/IPv6 translation 64:ff9b:1::/48", {0, 0x64, 0xFF, 0x9B, 0, 1}, 48, V6Rule::Refuse},
    {"discard-only 100::/64", {0x01, 0x00}, 64, V6Rule::Refuse},
    // Teredo is part of the IETF block below and is matched first.
    {"Teredo 2001::/32", {0x20, 0x01}, 32, V6Rule::CheckTeredo},
    // Benchmarking 2001:2::/48, AMT 2001:3::/32, AS112-v6 2001:4:112::/48, ORCHID
    // 2001:10::/28, ORCHIDv2 2001:20::/28, drone remote ID 2001:30::/28, PCP and TURN anycast.
    {"IETF protocol assignments 2001::/23", {0x20, 0x01}, 23, V6Rule::Refuse},
    {"documentation 2001:db8::/32", {0x20, 0x01, 0x0D, 0xB8}, 32, V6Rule::Refuse},
    {"6to4 2002::/16", {0x20, 0x02}, 16, V6Rule::CheckV4At2},
    {"AS112 direct delegation 2620:4f:8000::/48", {0x26, 0x20, 0x00, 0x4F, 0x80, 0x00}, 48, V6Rule::Refuse},
    {"documentation 3fff::/20", {0x3F, 0xFF}, 20, V6Rule::Refuse},
    {"segment routing SIDs 5f00::/16", {0x5F, 0x00}, 16, V6Rule::Refuse},
    {"unique-local fc00::/7", {0xFC}, 7, V6Rule::Refuse},
    {"link-local fe80::/10", {0xFE, 0x80}, 10, V6Rule::Refuse},
    {"site-local fec0::/10", {0xFE, 0xC0}, 10, V6Rule::Refuse},
    {"multicast ff00::/8", {0xFF}, 8, V6Rule::Refuse},
};

bool InV4Range(std::uint32_t address, std::uint32_t network, int prefixLength) {
    const std::uint32_t mask = prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - prefixLength);
    return (address & mask) == (network & mask);
}

bool InV6Range(const std::uint8_t* a, const std::array<std::uint8_t, 16>& network, int prefixLength) {
    for (int bit = 0; bit < prefixLength; bit += 8) {
        const int bits = std::min(8, prefixLength - bit);
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits));
        if ((a[bit / 8] & mask) != (network[static_cast<std::size_t>(bit / 8)] & mask)) {
            return false;
        }
    }
    return true;
}

std::uint32_t V4At(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// `address` in host byte order.
std::string V4Range(std::uint32_t address) {
    for (const auto& range : kV4Ranges) {
        if (InV4Range(address, range.network, range.prefixLength)) {
            return range.name;
        }
    }
    return {};
}

std::string Carrying(const char* outer, const std::string& inner) {
    return inner.empty() ? std::string() : std::string(outer) + " carrying " + inner;
}

std::string V6Range(const std::uint8_t* a) {
    for (const auto& range : kV6Ranges) {
        if (!InV6Range(a, range.network, range.prefixLength)) {
            continue;
        }
        switch (range.rule) {
        case V6Rule::Refuse:
            return range.name;
        case V6Rule::CheckV4At12:
            return Carrying(range.name, V4Range(V4At(a + 12)));
        case V6Rule::CheckV4At2:
            return Carrying(range.name, V4Range(V4At(a + 2)));
        case V6Rule::CheckTeredo: {
            // 2001:0:SSSS:SSSS:flags:port:CCCC:CCCC, server address S, client address C
            // stored with every bit inverted.
            const std::string server = V4Range(V4At(a + 4));
            if (!server.empty()) {
                return Carrying(range.name, "server " + server);
            }
            const std::string client = V4Range(~V4At(a + 12));
            return client.empty() ? std::string() : Carrying(range.name, "client " + client);
        }
        }
    }
    if ((a[0] & 0xE0) != 0x20) {
        return "outside global unicast 2000::/3";
    }
    return {};
}

} // namespace

std::string SpecialPurposeRange(const sockaddr* address) {
    if (address == nullptr) {
        return "not an IP address";
    }
    if (address->sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        return V4Range(ntohl(v4.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        std::uint8_t bytes[16];
        std::memcpy(bytes, &v6.sin6_addr, sizeof bytes);
        return V6Range(bytes);
    }
    return "not an IP address"; // Unix sockets and the like never lead to a web page
}

bool IsInternalAddress(const sockaddr* address) {
    return !SpecialPurposeRange(address).empty();
}

std::string SpecialPurposeRangeText(std::string_view literal) {
    const std::string text(literal);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return V4Range(ntohl(v4.s_addr));
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::uint8_t bytes[16];
        std::memcpy(bytes, &v6, sizeof bytes);
        return V6Range(bytes);
    }
    return {};
}

bool IsInternalAddressText(std::string_view literal) {
    return !SpecialPurposeRangeText(literal).empty();
}

bool IsLoopbackListenHost(std::string_view host) {
    const std::string lower = base::ToLowerAscii(host);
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

AddressPolicy::AddressPolicy(bool refuseInternal) : m_refuseInternal(refuseInternal) {}

// Reads an IPv4 or IPv6 socket address; an IPv4-mapped IPv6 address is read as the IPv4
// address it is, so both spellings of one peer compare equal.
bool AddressPolicy::Read(const sockaddr* address, Ip& ip, std::uint16_t& port) {
    if (address == nullptr) {
        return false;
    }
    if (address->sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        ip.family = AF_INET;
        std::memcpy(ip.bytes.data(), &v4.sin_addr, 4);
        port = ntohs(v4.sin_port);
        return true;
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        port = ntohs(v6.sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            ip.family = AF_INET;
            std::memcpy(ip.bytes.data(), v6.sin6_addr.s6_addr + 12, 4);
        } else {
            ip.family = AF_INET6;
            std::memcpy(ip.bytes.data(), &v6.sin6_addr, 16);
        }
        return true;
    }
    return false;
}

bool AddressPolicy::IsUnspecified(const Ip& ip) {
    const std::size_t size = ip.family == AF_INET ? 4 : 16;
    return std::all_of(ip.bytes.begin(), ip.bytes.begin() + static_cast<std::ptrdiff_t>(size),
                       [](std::uint8_t b) { return b == 0; });
}

bool AddressPolicy::IsLoopback(const Ip& ip) {
    if (ip.family == AF_INET) {
        return ip.bytes[0] == 127;
    }
    static constexpr std::array<std::uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return ip.bytes == kLoopback;
}

void AddressPolicy::AddOwnEndpoint(const sockaddr* endpoint) {
    Endpoint own;
    if (Read(endpoint, own.ip, own.port)) {
        m_own.push_back(own);
    }
}

// This host's interface addresses, read again at most every few seconds (they change when a
// network comes or goes).
bool AddressPolicy::IsHostAddress(const Ip& ip) const {
    constexpr auto kReread = std::chrono::seconds(5);
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (m_hostAddressesRead == std::chrono::steady_clock::time_point{} ||
        now - m_hostAddressesRead > kReread) {
        m_hostAddressesRead = now;
        m_hostAddresses.clear();
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
                Ip address;
                std::uint16_t port = 0;
                if (Read(entry->ifa_addr, address, port)) {
                    m_hostAddresses.push_back(address);
                }
            }
            freeifaddrs(list);
        }
    }
    return std::find(m_hostAddresses.begin(), m_hostAddresses.end(), ip) != m_hostAddresses.end();
}

std::string AddressPolicy::RefusalReason(const sockaddr* peer) const {
    Ip ip;
    std::uint16_t port = 0;
    if (!Read(peer, ip, port)) {
        return "not an IP address";
    }
    // A connection to the unspecified address reaches this host.
    const bool thisHost = IsUnspecified(ip) || IsLoopback(ip);
    for (const Endpoint& own : m_own) {
        if (own.port != port) {
            continue;
        }
        const bool sameFamily = own.ip.family == ip.family;
        if ((sameFamily && own.ip == ip) || (sameFamily && IsUnspecified(ip) && IsLoopback(own.ip)) ||
            (IsUnspecified(own.ip) && (thisHost || IsHostAddress(ip)))) {
            return "own listening endpoint";
        }
    }
    if (!m_refuseInternal) {
        return {};
    }
    std::string range = SpecialPurposeRange(peer);
    if (!range.empty()) {
        return range;
    }
    if (IsHostAddress(ip)) {
        return "this host's address";
    }
    return {};
}

} // namespace vrs
