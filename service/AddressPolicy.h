#pragma once
// Which network addresses the service may connect to when it fetches pages. Every connection
// the fetcher opens, for the page, each redirect and each probe, is checked here with the
// address it is about to connect to (see Fetcher.h).

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace vrs {

// The row of the special-purpose tables (IANA's IPv4 and IPv6 special-purpose address
// registries, plus multicast, and for IPv6 everything outside global unicast 2000::/3) that
// holds `address`, e.g. "documentation 2001:db8::/32" or, for an IPv6 form that carries an
// IPv4 address, "6to4 2002::/16 carrying private-use 192.168.0.0/16". "" for an ordinary
// public address. Other families than IPv4 and IPv6, and nullptr, are "not an IP address".
std::string SpecialPurposeRange(const sockaddr* address);

// True when SpecialPurposeRange(address) is not "": the addresses refused in public mode.
bool IsInternalAddress(const sockaddr* address);

// The same test for an address written as an IPv4 or IPv6 literal; false for anything else.
bool IsInternalAddressText(std::string_view literal);
std::string SpecialPurposeRangeText(std::string_view literal);

// True when a listening host names only this machine: "localhost", 127.0.0.0/8 or ::1.
// Anything else (0.0.0.0, a LAN address, a host name) may be reached by other machines.
bool IsLoopbackListenHost(std::string_view host);

// The connection policy of one service: its own listening endpoints are always refused (so it
// can never be made to fetch itself, however deeply nested), and in public mode every
// special-purpose address and every address of this host are refused too.
// Thread-safe: the cache of this host's addresses is guarded.
class AddressPolicy {
public:
    explicit AddressPolicy(bool refuseInternal = false);

    // Adds a listening endpoint of the service. An unspecified address (0.0.0.0, ::) stands
    // for every address of this host on that port.
    void AddOwnEndpoint(const sockaddr* endpoint);

    // Why a connection to `peer` is refused ("own listening endpoint", "this host's address",
    // or the special-purpose range); "" when it is allowed.
    std::string RefusalReason(const sockaddr* peer) const;
    bool Allows(const sockaddr* peer) const { return RefusalReason(peer).empty(); }

    bool RefusesInternal() const { return m_refuseInternal; }

private:
    struct Ip {
        int family = 0; // AF_INET (4 bytes used) or AF_INET6
        std::array<std::uint8_t, 16> bytes{};
        bool operator==(const Ip&) const = default;
    };
    struct Endpoint {
        Ip ip;
        std::uint16_t port = 0;
    };
    static bool Read(const sockaddr* address, Ip& ip, std::uint16_t& port);
    static bool IsUnspecified(const Ip& ip);
    static bool IsLoopback(const Ip& ip);
    bool IsHostAddress(const Ip& ip) const;

    bool m_refuseInternal;
    std::vector<Endpoint> m_own;
    mutable std::mutex m_mutex;
    mutable std::vector<Ip> m_hostAddresses;
    mutable std::chrono::steady_clock::time_point m_hostAddressesRead{};
};

} // namespace vrs
