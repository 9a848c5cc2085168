// Giving up a parse from another thread: the stop token is looked at while gumbo runs.

#include "page/MediaExtract.h"

#include <chrono>
#include <gtest/gtest.h>
#include <stop_token>
#include <string>
#include <thread>

namespace page {
namespace {

constexpr const char* kPage = "http://127.0.0.1:8080/pages/p.html";

// A stop requested while the parser runs abandons the parse (the arena's allocator jumps out of
// it); the page after it is examined as usual.
TEST(Examine, AbandonsAParseInProgress) {
    std::string page;
    for (int i = 0; i < (1 << 20); ++i) {
        page += "<p>x";
    }
    page += "<video src=/m/late.mp4></video>";
    std::stop_source source;
    std::thread stopper([&source] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        source.request_stop();
    });
    const PageFindings findings = ExaminePage(page, kPage, "utf-8", {}, source.get_token());
    stopper.join();
    EXPECT_TRUE(findings.stopped);
    EXPECT_TRUE(findings.candidates.empty());
    const PageFindings next = ExaminePage("<video src=/m/next.mp4></video>", kPage);
    ASSERT_FALSE(next.candidates.empty());
    EXPECT_EQ(next.candidates.front().address, "http://127.0.0.1:8080/m/next.mp4");
}

} // namespace
} // namespace page
