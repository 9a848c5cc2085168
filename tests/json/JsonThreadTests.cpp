// Documents on several threads at once: each engine is its own (what the ThreadSanitizer run
// takes).

#include "json/JsonDocument.h"
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace json {
namespace {

// Four threads each build and discard twenty documents. The probe must read undefined in every
// round, so the variable seen, set by the mark expression, may never outlive its own document or
// reach one on another thread.
TEST(JsonDocumentThreads, DocumentsOnSeparateThreadsShareNothing) {
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    threads.reserve(results.size());
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &results] {
            for (int round = 0; round < 20; ++round) {
                JsonDocument doc;
                doc.Load(R"({"status":1,"data":"http://v/)" + std::to_string(t) + R"("})");
                doc.SetMemberExpression("probe", "typeof seen");
                doc.SetMemberExpression("mark", "(seen=1)");
                // Each thread writes only its own slot of results, so the vector needs no lock.
                results[t] = doc.GetText("probe") + " " + doc.GetText("data");
            }
        });
    }
    // Joining every thread before the checks makes each thread's last write visible to the main
    // thread.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(results[t], "undefined http://v/" + std::to_string(t));
}

} // namespace
} // namespace json
