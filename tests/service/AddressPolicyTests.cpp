// The address policy of public mode: which peers are internal, which listening hosts are loopback.

#include "service/AddressPolicy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace vrs {
namespace {

struct AddressCase {
    const char* literal;
    bool internal;
};

const std::vector<AddressCase> kAddressCases = {
    // IPv4: every internal range at its edges, and public neighbours just outside them.
    {"0.0.0.0", true},
    {"0.255.255.255", true},
    {"1.0.0.0", false},
    {"9.255.255.255", false},
    {"10.0.0.0", true},
    {"10.255.255.255", true},
    {"11.0.0.0", false},
    {"100.63.255.255", false},
    {"100.64.0.0", true},
    {"100.127.255.255", true},
    {"100.128.0.0", false},
    {"126.255.255.255", false},
    {"127.0.0.1", true},
    {"127.255.255.254", true},
    {"128.0.0.0", false},
    {"169.253.255.255", false},
    {"169.254.169.254", true},
    {"169.255.0.0", false},
    {"172.15.255.255", false},
    {"172.16.0.0", true},
    {"172.31.255.255", true},
    {"172.32.0.0", false},
    {"192.0.0.8", true},
    {"192.0.2.1", false},
    {"192.167.255.255", false},
    {"192.168.0.1", true},
    {"192.168.255.255", true},
    {"192.169.0.0", false},
    {"198.18.0.1", true},
    {"224.0.0.1", true},
    {"255.255.255.255", true},
    {"8.8.8.8", false},
    {"223.255.255.255", false},
    // IPv6.
    {"::", true},
    {"::1", true},
    {"::2", true},
    {"fc00::1", true},
    {"fdff:ffff::1", true},
    {"fe80::1", true},
    {"febf::1", true},
    {"fec0::1", true},
    {"ff02::1", true},
    {"::ffff:127.0.0.1", true},
    {"::ffff:10.1.2.3", true},
    {"::ffff:192.168.1.1", true},
    {"::ffff:8.8.8.8", false},
    {"64:ff9b::7f00:1", true},
    {"64:ff9b::808:808", false},
    {"2002:c0a8:0101::1", true},
    {"2002:0808:0808::1", false},
    {"2001:4860:4860::8888", false},
    {"2606:4700::1111", false},
    {"fbff::1", false},
    {"fe00::1", false},
};

TEST(AddressPolicyTest, ClassifiesLiterals) {
    for (const auto& c : kAddressCases) {
        EXPECT_EQ(IsInternalAddressText(c.literal), c.internal) << c.literal;
    }
}

// The same table through the socket addresses that the connection check receives.
TEST(AddressPolicyTest, ClassifiesSocketAddresses) {
    for (const auto& c : kAddressCases) {
        sockaddr_in v4{};
        sockaddr_in6 v6{};
        const sockaddr* address = nullptr;
        if (inet_pton(AF_INET, c.literal, &v4.sin_addr) == 1) {
            v4.sin_family = AF_INET;
            address = reinterpret_cast<const sockaddr*>(&v4);
        } else {
            ASSERT_EQ(inet_pton(AF_INET6, c.literal, &v6.sin6_addr), 1) << c.literal;
            v6.sin6_family = AF_INET6;
            address = reinterpret_cast<const sockaddr*>(&v6);
        }
        EXPECT_EQ(IsInternalAddress(address), c.internal) << c.literal;
    }
    sockaddr local{};
    local.sa_family = AF_UNIX;
    EXPECT_TRUE(IsInternalAddress(&local));
    EXPECT_TRUE(IsInternalAddress(nullptr));
}

TEST(AddressPolicyTest, NamesAreNotLiterals) {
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
        EXPECT_EQ(IsLoopbackListenHost(host), loopback) << host;
    }
}

} // namespace
} // namespace vrs
