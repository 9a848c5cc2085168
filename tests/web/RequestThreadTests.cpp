// Both request routines on several threads at once, against a loopback server: what the
// ThreadSanitizer run takes.
//
// Cookies that reach the process-wide jar are set with a Path under /echo/jar-, so no other
// request of this program carries them.

#include "support/FixtureServer.h"
#include "web/ConnectionRequest.h"
#include "web/ObjectRequest.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace web {
namespace {

using fixture::FixtureServer;

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Each test of this fixture gets its own loopback server, built for that test and destroyed after
// it.
class ConnectionRequestTest : public ::testing::Test {
protected:
    FixtureServer m_server;
};

TEST_F(ConnectionRequestTest, TheJarServesConcurrentRequests) {
    constexpr std::size_t kThreads = 4;
    constexpr std::size_t kRounds = 8;
    // There is one slot per thread and round, at t * kRounds + r, so threads never write the same
    // element and need no lock.
    std::vector<std::string> seen(kThreads * kRounds);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t r = 0; r < kRounds; ++r) {
                const std::string path = "/echo/jar-t" + std::to_string(t);
                std::string setCookie = "/respond?h=Set-Cookie:%20t" + std::to_string(t);
                // For t = 1 and r = 3 this builds
                // /respond?h=Set-Cookie:%20t1=3;%20Path=/echo/jar-t1, a cookie scoped to that
                // thread's own path.
                setCookie.append("=").append(std::to_string(r)).append(";%20Path=").append(path);
                ConnectionRequest(m_server.Url(setCookie));
                // The fetch goes under the cookie's Path, so the echoed request should carry
                // exactly the value this thread set just before.
                seen[t * kRounds + r] = Text(ConnectionRequest(m_server.Url(path + "/x")));
            }
        });
    }
    // All threads must finish before seen is read.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < kThreads; ++t) {
        for (std::size_t r = 0; r < kRounds; ++r) {
            // CRLF on both sides makes the match cover the whole Cookie line, so it fails if
            // another thread's cookie or an older round's value is sent alongside.
            const std::string line = "\r\nCookie: t" + std::to_string(t) + "=" + std::to_string(r) + "\r\n";
            EXPECT_NE(seen[t * kRounds + r].find(line), std::string::npos) << seen[t * kRounds + r];
        }
    }
}

TEST(ObjectRequest, CallsOnSeveralThreadsStayApart) {
    FixtureServer server;
    std::vector<std::string> bodies(4);
    std::vector<std::thread> threads;
    threads.reserve(bodies.size());
    for (std::size_t t = 0; t < bodies.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // Each thread appends only to its own element. The body names the thread, so any
                // crossed response shows up as a wrong digit.
                bodies[t] += BodyText(ObjectRequest(server.Url("/respond?body=" + std::to_string(t))));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < bodies.size(); ++t) {
        // For t = 2 this expects "22222", one digit per round; t stays below 10, so '0' + t is a
        // single digit.
        EXPECT_EQ(bodies[t], std::string(5, static_cast<char>('0' + t)));
    }
}

} // namespace
} // namespace web
