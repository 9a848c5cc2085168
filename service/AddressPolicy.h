#pragma once
// Which network addresses the service may fetch pages from when it serves other machines.

#include <string_view>
#include <sys/socket.h>

namespace vrs {

// True for addresses inside the machine or its private networks: unspecified, loopback,
// private, shared (carrier-grade NAT), link-local, multicast and reserved ranges of IPv4 and
// IPv6, and IPv6 forms that carry such an IPv4 address (mapped, compatible, NAT64, 6to4).
bool IsInternalAddress(const sockaddr* address);

// The same test for an address written as an IPv4 or IPv6 literal; false for anything else.
bool IsInternalAddressText(std::string_view literal);

// True when a listening host names only this machine: "localhost", 127.0.0.0/8 or ::1.
// Anything else (0.0.0.0, a LAN address, a host name) may be reached by other machines.
bool IsLoopbackListenHost(std::string_view host);

} // namespace vrs
