// The address policy: which peers are special-purpose (refused in public mode), which
// listening hosts are loopback, and the service's own endpoints (always refused).

#include "service/AddressPolicy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace vrs {
namespace {

// The expected range text names the block and, for IPv6 forms that carry an IPv4 address, also the
// carried IPv4 block it falls in.
struct RangeCase {
    const char* name;
    const char* literal;
    const char* range; // the row that must hold it; "" for a public address
};

// Every row of the tables with an address inside it, the edges of the classic ranges with
// their public neighbours, and each IPv6 form that carries an IPv4 address both ways.
const std::vector<RangeCase> kRangeCases = {
    {"ThisNetworkFirst", "0.0.0.0", "this network 0.0.0.0/8"},
    {"ThisNetworkLast", "0.255.255.255", "this network 0.0.0.0/8"},
    {"AfterThisNetwork", "1.0.0.0", ""},
    {"BeforePrivate10", "9.255.255.255", ""},
    {"Private10First", "10.0.0.0", "private-use 10.0.0.0/8"},
    {"Private10Last", "10.255.255.255", "private-use 10.0.0.0/8"},
    {"AfterPrivate10", "11.0.0.0", ""},
    {"BeforeSharedSpace", "100.63.255.255", ""},
    {"SharedSpaceFirst", "100.64.0.0", "shared address space 100.64.0.0/10"},
    {"SharedSpaceLast", "100.127.255.255", "shared address space 100.64.0.0/10"},
    {"AfterSharedSpace", "100.128.0.0", ""},
    {"BeforeLoopback", "126.255.255.255", ""},
    {"Loopback", "127.0.0.1", "loopback 127.0.0.0/8"},
    {"LoopbackLast", "127.255.255.254", "loopback 127.0.0.0/8"},
    {"AfterLoopback", "128.0.0.0", ""},
    {"BeforeLinkLocal", "169.253.255.255", ""},
    {"LinkLocalMetadata", "169.254.169.254", "link-local 169.254.0.0/16"},
    {"AfterLinkLocal", "169.255.0.0", ""},
    {"BeforePrivate172", "172.15.255.255", ""},
    {"Private172First", "172.16.0.0", "private-use 172.16.0.0/12"},
    {"Private172Last", "172.31.255.255", "private-use 172.16.0.0/12"},
    {"AfterPrivate172", "172.32.0.0", ""},
    {"IetfAssignmentsDsLite", "192.0.0.1", "IETF protocol assignments 192.0.0.0/24"},
    {"IetfAssignmentsPcpAnycast", "192.0.0.9", "IETF protocol assignments 192.0.0.0/24"},
    {"BetweenIetfAndDocumentation", "192.0.1.1", ""},
    {"DocumentationTestNet1", "192.0.2.1", "documentation 192.0.2.0/24"},
    {"AfterTestNet1", "192.0.3.0", ""},
    {"As112v4", "192.31.196.1", "AS112-v4 192.31.196.0/24"},
    {"Amt", "192.52.193.1", "AMT 192.52.193.0/24"},
    {"SixToFourRelayAnycast", "192.88.99.1", "6to4 relay anycast 192.88.99.0/24"},
    {"AfterSixToFourRelay", "192.88.100.0", ""},
    {"BeforePrivate192", "192.167.255.255", ""},
    {"Private192First", "192.168.0.1", "private-use 192.168.0.0/16"},
    {"Private192Last", "192.168.255.255", "private-use 192.168.0.0/16"},
    {"AfterPrivate192", "192.169.0.0", ""},
    {"As112DirectDelegation", "192.175.48.1", "AS112 direct delegation 192.175.48.0/24"},
    {"BeforeBenchmarking", "198.17.255.255", ""},
    {"BenchmarkingFirst", "198.18.0.1", "benchmarking 198.18.0.0/15"},
    {"BenchmarkingLast", "198.19.255.255", "benchmarking 198.18.0.0/15"},
    {"AfterBenchmarking", "198.20.0.0", ""},
    {"DocumentationTestNet2", "198.51.100.7", "documentation 198.51.100.0/24"},
    {"DocumentationTestNet3", "203.0.113.200", "documentation 203.0.113.0/24"},
    {"AfterTestNet3", "203.0.114.0", ""},
    {"BeforeMulticast", "223.255.255.255", ""},
    {"Multicast", "224.0.0.1", "multicast 224.0.0.0/4"},
    {"Reserved", "240.0.0.1", "reserved 240.0.0.0/4"},
    {"LimitedBroadcast", "255.255.255.255", "reserved 240.0.0.0/4"},
    {"PublicV4", "8.8.8.8", ""},
    // IPv6.
    {"Unspecified", "::", "unspecified ::/128"},
    {"LoopbackV6", "::1", "loopback ::1/128"},
    {"IPv4CompatiblePublic", "::8.8.8.8", "IPv4-compatible ::/96"},
    {"IPv4MappedLoopback", "::ffff:127.0.0.1", "IPv4-mapped ::ffff:0:0/96"},
    {"IPv4MappedPublic", "::ffff:8.8.8.8", "IPv4-mapped ::ffff:0:0/96"},
    {"Nat64CarryingLoopback", "64:ff9b::7f00:1",
     "IPv4/IPv6 translation 64:ff9b::/96 carrying loopback 127.0.0.0/8"},
    {"Nat64CarryingDocumentation", "64:ff9b::c000:201",
     "IPv4/IPv6 translation 64:ff9b::/96 carrying documentation 192.0.2.0/24"},
    {"Nat64CarryingPublic", "64:ff9b::808:808", ""},
    {"Nat64LocalUse", "64:ff9b:1::808:808", "local-use IPv4/IPv6 translation 64:ff9b:1::/48"},
    {"DiscardOnly", "100::1", "discard-only 100::/64"},
    {"OtherReservedLowSpace", "100:0:0:1::1", "outside global unicast 2000::/3"},
    {"TeredoClientDocumentation", "2001:0:4136:e378:8000:63bf:3fff:fdd2",
     "Teredo 2001::/32 carrying client documentation 192.0.2.0/24"},
    {"TeredoClientLoopback", "2001:0:4136:e378:8000:63bf:80ff:fffe",
     "Teredo 2001::/32 carrying client loopback 127.0.0.0/8"},
    {"TeredoServerPrivate", "2001:0:a00:1:8000:63bf:f7f7:f7f7",
     "Teredo 2001::/32 carrying server private-use 10.0.0.0/8"},
    {"TeredoPublicEnds", "2001:0:4136:e378:8000:63bf:f7f7:f7f7", ""},
    {"IetfBenchmarkingV6", "2001:2::1", "IETF protocol assignments 2001::/23"},
    {"Orchid", "2001:10::1", "IETF protocol assignments 2001::/23"},
    {"OrchidV2", "2001:20::1", "IETF protocol assignments 2001::/23"},
    {"AfterIetfBlockV6", "2001:200::1", ""},
    {"DocumentationV6", "2001:db8::1", "documentation 2001:db8::/32"},
    {"SixToFourCarryingPrivate", "2002:c0a8:0101::1", "6to4 2002::/16 carrying private-use 192.168.0.0/16"},
    {"SixToFourCarryingLoopback", "2002:7f00:1::1", "6to4 2002::/16 carrying loopback 127.0.0.0/8"},
    {"SixToFourCarryingPublic", "2002:0808:0808::1", ""},
    {"As112DirectDelegationV6", "2620:4f:8000::1", "AS112 direct delegation 2620:4f:8000::/48"},
    {"DocumentationV6New", "3fff:0fff::1", "documentation 3fff::/20"},
    {"AfterDocumentationV6New", "3fff:1000::1", ""},
    {"SegmentRouting", "5f00::1", "segment routing SIDs 5f00::/16"},
    {"UniqueLocalFirst", "fc00::1", "unique-local fc00::/7"},
    {"UniqueLocalLast", "fdff:ffff::1", "unique-local fc00::/7"},
    {"LinkLocalV6", "fe80::1", "link-local fe80::/10"},
    {"LinkLocalV6Last", "febf::1", "link-local fe80::/10"},
    {"SiteLocal", "fec0::1", "site-local fec0::/10"},
    {"MulticastV6", "ff02::1", "multicast ff00::/8"},
    {"UnallocatedBelowUniqueLocal", "fbff::1", "outside global unicast 2000::/3"},
    {"UnallocatedAboveUniqueLocal", "fe00::1", "outside global unicast 2000::/3"},
    {"PublicV6Google", "2001:4860:4860::8888", ""},
    {"PublicV6Cloudflare", "2606:4700::1111", ""},
};

sockaddr_storage SocketAddress(const char* literal, std::uint16_t port) {
    sockaddr_storage storage{};
    // Both views alias the same zeroed storage; only the one whose family gets set below carries
    // meaning.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // inet_pton returns 1 only when the whole text is a valid address of that family.
    if (inet_pton(AF_INET, literal, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
    } else if (inet_pton(AF_INET6, literal, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
    } else {
        ADD_FAILURE() << "not a literal: " << literal;
    }
    return storage;
}

// The pointer is into the caller's storage and is valid only while that storage lives.
const sockaddr* AsSockaddr(const sockaddr_storage& storage) {
    return reinterpret_cast<const sockaddr*>(&storage);
}

// For every case three entry points must agree: the range named from text, the internal verdict
// from text, and the range named from a socket address.
TEST(AddressPolicyTest, EachRangeAndEmbedding) {
    for (const auto& c : kRangeCases) {
        // One test runs all cases, so the trace adds the case name and literal to any failure in
        // this iteration.
        SCOPED_TRACE(std::string(c.name) + " " + c.literal);
        EXPECT_EQ(SpecialPurposeRangeText(c.literal), c.range);
        // An address counts as internal exactly when some special-purpose range holds it, that is
        // when the expected range text is not empty.
        EXPECT_EQ(IsInternalAddressText(c.literal), std::string(c.range) != "");
        // The same through the socket address that the connection check receives.
        const auto address = SocketAddress(c.literal, 443);
        // This call takes the socket address built for port 443, which must name the same range as
        // the text form.
        EXPECT_EQ(SpecialPurposeRange(AsSockaddr(address)), c.range);
    }
}

TEST(AddressPolicyTest, NotIpAddresses) {
    // A socket address of a non-IP family counts as internal, and so does a null pointer.
    sockaddr local{};
    local.sa_family = AF_UNIX;
    EXPECT_TRUE(IsInternalAddress(&local));
    EXPECT_TRUE(IsInternalAddress(nullptr));
    // Text that is not an IP literal, host names and the empty string included, is not judged
    // internal by the text check.
    EXPECT_FALSE(IsInternalAddressText("localhost"));
    EXPECT_FALSE(IsInternalAddressText("example.com"));
    EXPECT_FALSE(IsInternalAddressText(""));
}

TEST(AddressPolicyTest, LoopbackListenHosts) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"127.0.0.1", true},    {"127.1.2.3", true},        {"localhost", true},    {"LOCALHOST", true},
        {"::1", true},          {"::ffff:127.0.0.1", true}, {"0.0.0.0", false},     {"::", false},
        {"192.168.1.5", false}, {"10.0.0.1", false},        {"example.com", false}, {"", false},
    };
    for (const auto& [host, loopback] : cases) {
        // Streaming the host names which pair failed, since all cases share one test.
        EXPECT_EQ(IsLoopbackListenHost(host), loopback) << host;
    }
}

// A peer to judge and whether the policy must allow it; the port matters only for the own-endpoint
// checks.
struct PeerCase {
    const char* name;
    const char* literal;
    std::uint16_t port;
    bool allowed;
};

// On loopback the service fetches loopback pages, but never from its own endpoint, however
// that endpoint is spelled.
TEST(AddressPolicyTest, OwnEndpointRefusedOnLoopback) {
    // Passing false leaves public mode off, so loopback and private peers are allowed unless they
    // match an own endpoint.
    AddressPolicy policy(false);
    const auto own = SocketAddress("127.0.0.1", 8765);
    policy.AddOwnEndpoint(AsSockaddr(own));
    const std::vector<PeerCase> cases = {
        {"Itself", "127.0.0.1", 8765, false},
        {"ItselfMapped", "::ffff:127.0.0.1", 8765, false},
        {"ThisHostUnspecified", "0.0.0.0", 8765, false},
        {"OtherPortSameHost", "127.0.0.1", 8766, true},
        {"OtherLoopbackAddress", "127.0.0.2", 8765, true},
        {"PrivateNetwork", "192.168.1.1", 8765, true},
        {"Public", "8.8.8.8", 8765, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto peer = SocketAddress(c.literal, c.port);
        // The refusal reason is printed only when the expectation fails, to show why a peer was
        // turned away.
        EXPECT_EQ(policy.Allows(AsSockaddr(peer)), c.allowed) << policy.RefusalReason(AsSockaddr(peer));
    }
}

// Listening on every address, any address of this host on the service's port is itself.
TEST(AddressPolicyTest, OwnEndpointOnEveryAddress) {
    AddressPolicy policy(false);
    // The own endpoint here is the wildcard address, so each address of this host on port 8765
    // must be refused.
    const auto own = SocketAddress("0.0.0.0", 8765);
    policy.AddOwnEndpoint(AsSockaddr(own));
    std::vector<std::string> hostAddresses;
    // getifaddrs lists this host's interfaces; only IPv4 entries are collected, and each is
    // checked on the own port and on the next one.
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface entry can have no address, so the pointer is checked before its family is
        // read.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN];
            // INET_ADDRSTRLEN holds the longest dotted quad and its terminator.
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                      sizeof text);
            hostAddresses.emplace_back(text);
        }
    }
    // The list is freed before the next assertion, which can end the test early.
    freeifaddrs(list);
    // With no IPv4 interface the loop below would check nothing, so the test stops here instead.
    ASSERT_FALSE(hostAddresses.empty());
    for (const auto& address : hostAddresses) {
        SCOPED_TRACE(address);
        const auto itself = SocketAddress(address.c_str(), 8765);
        const auto otherPort = SocketAddress(address.c_str(), 8766);
        EXPECT_FALSE(policy.Allows(AsSockaddr(itself)));
        EXPECT_TRUE(policy.Allows(AsSockaddr(otherPort)));
    }
    const auto remote = SocketAddress("8.8.8.8", 8765);
    // A remote public address on the same port is not this host and stays allowed.
    EXPECT_TRUE(policy.Allows(AsSockaddr(remote)));
}

TEST(AddressPolicyTest, PublicModeRefusesSpecialPurposeAndThisHost) {
    // Passing true turns public mode on, refusing every special-purpose peer whatever its port.
    AddressPolicy policy(true);
    // A mapped public address and a Teredo address carrying loopback are refused because their
    // IPv6 forms lie in special-purpose ranges, while plain public IPv4 and IPv6 addresses pass.
    const std::vector<PeerCase> cases = {
        {"Loopback", "127.0.0.1", 80, false},
        {"Documentation", "203.0.113.5", 80, false},
        {"MappedPublic", "::ffff:8.8.8.8", 80, false},
        {"TeredoLoopback", "2001:0:4136:e378:8000:63bf:80ff:fffe", 80, false},
        {"Public", "8.8.8.8", 80, true},
        {"PublicV6", "2606:4700::1111", 443, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto peer = SocketAddress(c.literal, c.port);
        // The refusal reason shows only on a failed expectation.
        EXPECT_EQ(policy.Allows(AsSockaddr(peer)), c.allowed) << policy.RefusalReason(AsSockaddr(peer));
    }
}

} // namespace
} // namespace vrs
