// The fetcher that resolutions build on: page fetches and probes on an event loop, against a
// loopback page server. What the service does with a page is tested through its HTTP
// interface (ServiceTests, ResolutionTests); this covers what a later step relies on directly.

#include "ServiceHarness.h"
#include "service/Fetcher.h"
#include "support/FixtureServer.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace vrs::testing {
namespace {

using namespace std::chrono_literals;

// Runs one request on an event loop of its own.
FetchResult FetchOnce(FetchRequest request, const AddressPolicy& policy = AddressPolicy()) {
    asio::io_context io;
    Fetcher fetcher(io, FetchLimits{}, policy);
    FetchResult result;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result = co_await fetcher.Fetch(request); }, asio::detached);
    io.run();
    return result;
}

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

class FetcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& r = m_pages.Routes();
        // Range requests are answered with 206 and the range by the page server.
        r.Get("/clip.mp4", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            m_range = req.get_header_value("Range");
            res.set_content(Pattern(100 * 1024), "video/mp4");
        });
        r.Get("/page100k", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100 * 1024, 'p'), "text/html");
        });
        r.Get("/gbk", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>\xC4\xE3\xBA\xC3</p>", "text/html; Charset=\"GBK\"");
        });
        r.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("gone for good", "text/plain");
        });
        r.Get("/to-clip",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/clip.mp4"); });
        r.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            m_pages.Hold();
            res.set_content("late", "text/html");
        });
        m_pages.Start();
    }

    std::string Range() {
        std::lock_guard lock(m_mutex);
        return m_range;
    }

    PageServer m_pages;
    std::mutex m_mutex;
    std::string m_range; // of the last request for /clip.mp4
};

TEST_F(FetcherTest, ProbeReadsOnlyItsFirstBytes) {
    FetchRequest probe = FetchRequest::Probe(m_pages.Origin() + "/to-clip", Clock::now() + 10s);
    probe.probeBytes = 1000;
    const FetchResult clip = FetchOnce(probe);
    EXPECT_EQ(clip.status, FetchStatus::Media);
    EXPECT_EQ(clip.httpStatus, 206);
    EXPECT_EQ(Range(), "bytes=0-999");
    EXPECT_EQ(clip.finalAddress, m_pages.Origin() + "/clip.mp4");
    EXPECT_EQ(clip.contentType, "video/mp4");
    EXPECT_EQ(clip.firstBytes, Pattern(1000));
    EXPECT_TRUE(clip.body.empty());

    // A server that ignores Range and sends 12 MB: the probe still stops at its first bytes.
    web::fixture::FixtureServer raw;
    probe.address = raw.Url("/bytes?n=12000000");
    const FetchResult stream = FetchOnce(probe);
    EXPECT_EQ(stream.status, FetchStatus::Page); // not media by its type: the caller looks at the bytes
    EXPECT_EQ(stream.httpStatus, 200);
    EXPECT_EQ(stream.firstBytes, Pattern(1000));
}

TEST_F(FetcherTest, PageKeepsCharsetAndFirstBytes) {
    FetchRequest request;
    request.address = m_pages.Origin() + "/gbk";
    const FetchResult page = FetchOnce(request);
    EXPECT_EQ(page.status, FetchStatus::Page);
    EXPECT_EQ(page.charset, "gbk");
    EXPECT_EQ(page.body, "<p>\xC4\xE3\xBA\xC3</p>");
    EXPECT_EQ(page.firstBytes, page.body);

    request.address = m_pages.Origin() + "/missing";
    const FetchResult missing = FetchOnce(request);
    EXPECT_EQ(missing.status, FetchStatus::HttpError);
    EXPECT_EQ(missing.httpStatus, 404);
    EXPECT_EQ(missing.firstBytes, "gone for good");
}

// The caller's overall deadline ends a fetch whose own time-out is far away.
TEST_F(FetcherTest, OverallDeadlineEndsAFetch) {
    FetchRequest request;
    request.address = m_pages.Origin() + "/stall";
    request.timeout = 60s;
    request.deadline = Clock::now() + 300ms;
    const auto start = Clock::now();
    const FetchResult stalled = FetchOnce(request);
    EXPECT_EQ(stalled.status, FetchStatus::TimedOut);
    EXPECT_LT(Clock::now() - start, 30s);
    m_pages.Release();
}

// Page bodies held at once are bounded: a page that would not fit is refused as busy until an
// earlier body's hold (kept by whatever still reads it) is gone.
TEST_F(FetcherTest, HeldPageBodiesAreBounded) {
    asio::io_context io;
    FetchLimits limits;
    limits.maxHeldBytes = 150 * 1024;
    const AddressPolicy policy;
    Fetcher fetcher(io, limits, policy);
    FetchRequest request;
    request.address = m_pages.Origin() + "/page100k";
    std::vector<FetchStatus> statuses;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            FetchResult first = co_await fetcher.Fetch(request);
            statuses.push_back(first.status);
            statuses.push_back((co_await fetcher.Fetch(request)).status);
            first = FetchResult();
            statuses.push_back((co_await fetcher.Fetch(request)).status);
        },
        asio::detached);
    io.run();
    EXPECT_EQ(statuses, (std::vector<FetchStatus>{FetchStatus::Page, FetchStatus::Busy, FetchStatus::Page}));
}

// Probes go through the same address check as pages.
TEST_F(FetcherTest, ProbeRefusedByThePolicy) {
    AddressPolicy policy(true);
    const FetchResult probe =
        FetchOnce(FetchRequest::Probe(m_pages.Origin() + "/clip.mp4", Clock::now() + 10s), policy);
    EXPECT_EQ(probe.status, FetchStatus::Refused);
    EXPECT_TRUE(Range().empty());
}

} // namespace
} // namespace vrs::testing
