// Whole GET exchanges over loopback, 1 KiB and 16 MiB bodies: each request routine beside a
// plain libcurl GET (a fresh easy handle per request, body appended to a string), measured in
// the same run against the same fixture server. After the run, every case is printed with
// its ratio to the baseline of the same size.
//
//   request_bench [--benchmark_filter=...] [--benchmark_min_time=...]

#include "CaseTimes.h"
#include "base/Curl.h"
#include "support/FixtureServer.h"
#include "web/ConnectionRequest.h"
#include "web/ObjectRequest.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <curl/curl.h>
#include <map>
#include <string>
#include <vector>

namespace {

using fixture::FixtureServer;

FixtureServer& Server() {
    static FixtureServer server;
    return server;
}

std::string BytesUrl(benchmark::State& state) {
    return Server().Url("/bytes?n=" + std::to_string(state.range(0)));
}

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The baseline: the least a libcurl client does for one GET, with room for the whole body
// made up front (as the routines do from Content-Length), so that only the transfer counts.
std::string PlainCurlGet(const std::string& url, std::size_t expected) {
    std::string body;
    body.reserve(expected);
    const base::CurlEasy easy(curl_easy_init());
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_perform(easy.get());
    return body;
}

void CheckSize(benchmark::State& state, std::size_t size) {
    if (size != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("short body");
    }
}

void BM_PlainCurlGet(benchmark::State& state) {
    const std::string url = BytesUrl(state);
    for (auto _ : state) {
        std::string body = PlainCurlGet(url, static_cast<std::size_t>(state.range(0)));
        CheckSize(state, body.size());
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ConnectionRequest(benchmark::State& state) {
    const std::string url = BytesUrl(state);
    for (auto _ : state) {
        web::Bytes body = web::ConnectionRequest(url);
        CheckSize(state, body.size());
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ObjectRequest(benchmark::State& state) {
    const std::string url = BytesUrl(state);
    for (auto _ : state) {
        web::Bytes body = web::ObjectRequest(url);
        CheckSize(state, body.size());
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Sizes every case runs with: 1 KiB and 16 MiB.
void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1 << 10)->Arg(16 << 20)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

// The baseline must keep this name: ratios are taken against "BM_PlainCurlGet/<same arguments>".
BENCHMARK(BM_PlainCurlGet)->Apply(Sizes);
BENCHMARK(BM_ConnectionRequest)->Apply(Sizes);
BENCHMARK(BM_ObjectRequest)->Apply(Sizes);

// Further request routines: add a BM_<Routine> function above and register it here with
// ->Apply(Sizes); its ratio to the baseline is printed with the others.

// Each case's real and CPU time relative to the plain GET with the same arguments.
void PrintRatios(const CaseTimes& times) {
    std::printf("\nRatio of each case to BM_PlainCurlGet with the same arguments (the median of the\n"
                "repetitions when repeated, else the mean). Real time is the goal; the calling thread's\n"
                "CPU time is steadier on a busy machine.\n");
    std::printf("  %-45s %8s %8s\n", "case", "real", "cpu");
    const auto& samples = times.Samples();
    for (const auto& [name, sample] : samples) {
        const std::size_t slash = name.find('/');
        const std::string routine = name.substr(0, slash);
        const std::string arguments = slash == std::string::npos ? std::string() : name.substr(slash);
        const auto baseline = samples.find("BM_PlainCurlGet" + arguments);
        if (routine == "BM_PlainCurlGet" || baseline == samples.end()) {
            continue;
        }
        std::printf("  %-45s %8.3f %8.3f\n", name.c_str(),
                    sample.real.Value() / baseline->second.real.Value(),
                    sample.cpu.Value() / baseline->second.cpu.Value());
    }
}

} // namespace

int main(int argc, char** argv) {
    base::EnsureCurl();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CaseTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    PrintRatios(times);
    benchmark::Shutdown();
    return 0;
}
