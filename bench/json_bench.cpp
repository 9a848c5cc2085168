// One resolution's use of a JsonDocument beside two baselines in the same run: a bare
// Duktape heap created and destroyed (the engine's floor), and the same reply parsed by
// nlohmann::json (a native parser). Prints the ratios and the document heap's peak bytes.

#include "json/JsonDocument.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <duktape.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// A typical reply of the parsing service, about 300 bytes.
const std::string kReply =
    R"({"status":1,"info":"\u89e3\u6790\u6210\u529f","data":"http://cdn.example.com/videos/2024/06/07/)"
    R"(7f3a9c2e4b1d/playlist_1080p.mp4?auth_key=1717750000-0-0-5f4dcc3b5aa765d61d8327deb882cf99&)"
    R"(source=web","title":"Example video title","type":"mp4","size":104857600,"expires":1717750000,)"
    R"("quality":["1080p","720p","480p"]})";

// The engine's floor: one default Duktape heap is created and destroyed per iteration.
// DoNotOptimize keeps the pointer from being discarded.
void BareHeap(benchmark::State& state) {
    for (auto _ : state) {
        duk_context* ctx = duk_create_heap_default();
        benchmark::DoNotOptimize(ctx);
        duk_destroy_heap(ctx);
    }
}

// Returns a string member's text, or any other value serialized as JSON (the reply's status 1
// becomes "1"). A missing or null member gives an empty string, so numeric fields come out as
// text.
std::string MemberText(const nlohmann::json& reply, const char* name) {
    const auto member = reply.find(name);
    if (member == reply.end() || member->is_null())
        return {};
    return member->is_string() ? member->get<std::string>() : member->dump();
}

void NativeParse(benchmark::State& state) {
    for (auto _ : state) {
        // With exceptions turned off, malformed input yields a discarded value instead of
        // throwing, so no try block enters the timed loop.
        const nlohmann::json reply = nlohmann::json::parse(kReply, nullptr, false);
        std::string status = MemberText(reply, "status");
        std::string info = MemberText(reply, "info");
        std::string data = MemberText(reply, "data");
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(info);
        benchmark::DoNotOptimize(data);
    }
}

// Reads the same three members as NativeParse, through a JsonDocument. The document is made,
// loaded, read and cleared inside each iteration.
void DocumentCycle(benchmark::State& state) {
    std::size_t peak = 0;
    for (auto _ : state) {
        json::JsonDocument doc;
        doc.Load(kReply);
        std::string status = doc.GetText("status");
        std::string info = doc.GetText("info");
        std::string data = doc.GetText("data");
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(info);
        benchmark::DoNotOptimize(data);
        doc.Clear();
        // The peak is read after Clear and kept as the maximum over all iterations, then reported
        // as the heap_peak_bytes counter.
        peak = std::max(peak, doc.EnginePeakBytes());
    }
    state.counters["heap_peak_bytes"] = static_cast<double>(peak);
}

BENCHMARK(BareHeap)->Unit(benchmark::kMicrosecond);
BENCHMARK(NativeParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(DocumentCycle)->Unit(benchmark::kMicrosecond);

// Keeps each case's time per iteration and its counters for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Prints each run as the console reporter does, then records it.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Single runs, or the median when runs are repeated.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            // The adjusted CPU time is per iteration in the case's display unit (microseconds
            // here). It is keyed by function name so that main can look up cases by their plain
            // names.
            cpuTimes[run.run_name.function_name] = run.GetAdjustedCPUTime();
            const auto peak = run.counters.find("heap_peak_bytes");
            // Only DocumentCycle sets this counter, so peakBytes holds its value.
            if (peak != run.counters.end())
                peakBytes = peak->second.value;
        }
    }
    std::map<std::string, double> cpuTimes;
    double peakBytes = 0;
};

// Bytes a bare heap holds, counted once outside the timed runs for comparison.
std::size_t bareHeld = 0;
std::size_t barePeak = 0;
// Stores the requested size in a header of sizeof(std::max_align_t) bytes before the block, so the
// free can subtract it; the returned pointer keeps malloc's alignment. Where that header is 16
// bytes, a request of 24 takes 40 bytes from malloc.
void* CountingAlloc(void*, duk_size_t size) {
    auto* block = static_cast<std::size_t*>(std::malloc(sizeof(std::max_align_t) + size));
    *block = size;
    bareHeld += size;
    barePeak = std::max(barePeak, bareHeld);
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}
void CountingFree(void*, void* ptr) {
    // A null pointer was never counted, so there is nothing to subtract.
    if (!ptr)
        return;
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(ptr) - sizeof(std::max_align_t));
    bareHeld -= *block;
    std::free(block);
}
// Always moves to a new block, copying the smaller of the old and new sizes. For a moment both
// blocks count toward barePeak.
void* CountingRealloc(void* udata, void* ptr, duk_size_t size) {
    if (!ptr)
        return CountingAlloc(udata, size);
    void* moved = CountingAlloc(udata, size);
    const std::size_t old =
        *reinterpret_cast<std::size_t*>(static_cast<char*>(ptr) - sizeof(std::max_align_t));
    std::copy_n(static_cast<char*>(ptr), std::min(old, size), static_cast<char*>(moved));
    CountingFree(udata, ptr);
    return moved;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The counting heap is made after the timed runs, so the counting allocator never runs during
    // them. Its peak gives the bare heap's holding for comparison.
    duk_context* ctx = duk_create_heap(CountingAlloc, CountingRealloc, CountingFree, nullptr, nullptr);
    duk_destroy_heap(ctx);

    // A case absent from the results, for example filtered out, reads as 0. The ratios print only
    // when all three cases ran.
    const auto time = [&](const char* name) {
        const auto found = reporter.cpuTimes.find(name);
        return found == reporter.cpuTimes.end() ? 0.0 : found->second;
    };
    const double cycle = time("DocumentCycle");
    if (time("BareHeap") > 0 && time("NativeParse") > 0 && cycle > 0) {
        std::printf("\nCPU time ratios (steadier than wall time on a busy machine):\n");
        std::printf("DocumentCycle / BareHeap    = %.2f (goal <= 1.5)\n", cycle / time("BareHeap"));
        std::printf("DocumentCycle / NativeParse = %.1f\n", cycle / time("NativeParse"));
        std::printf("Document heap peak          = %.1f KiB (goal <= 160 KiB); bare heap peak = %.1f KiB\n",
                    reporter.peakBytes / 1024, static_cast<double>(barePeak) / 1024);
    }
    return 0;
}
