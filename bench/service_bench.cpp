// Resolutions per second of the parsing service on a typical 60 KB page on loopback, with 1 and
// with 8 concurrent clients, beside the same page fetched by a plain libcurl client that does
// not parse it. The ratio of the two is what parsing and the service hop cost; the parse alone
// is measured too, as the part of a resolution that is CPU work.

#include "CaseTimes.h"
#include "ServicePages.h"
#include "base/Curl.h"
#include "page/MediaExtract.h"
#include "tests/service/ServiceHarness.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <curl/curl.h>
#include <exception>
#include <map>
#include <memory>
#include <string>

namespace {

using vrs::testing::EncodeQueryValue;

struct Fixture {
    vrs::testing::PageServer pages;
    std::unique_ptr<vrs::testing::ServiceRunner> service;
    std::string pageAddress;
    std::string apiPath;
};

Fixture* fixture = nullptr;

void BM_ServiceResolve(benchmark::State& state) {
    httplib::Client client("127.0.0.1", fixture->service->Port());
    client.set_keep_alive(true);
    for (auto _ : state) {
        const auto response = client.Get(fixture->apiPath);
        if (!response || response->body.find("\"status\":\"1\"") == std::string::npos) {
            state.SkipWithError("the service did not resolve the page");
            break;
        }
        benchmark::DoNotOptimize(response->body.data());
    }
    state.SetItemsProcessed(state.iterations());
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* userdata) {
    static_cast<std::string*>(userdata)->append(data, size * count);
    return size * count;
}

void BM_PlainCurlFetch(benchmark::State& state) {
    const base::CurlEasy handle(curl_easy_init());
    CURL* curl = handle.get();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, fixture->pageAddress.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(curl) != CURLE_OK || body.size() < 60 * 1024 - 64) {
            state.SkipWithError("the plain fetch failed");
            break;
        }
        benchmark::DoNotOptimize(body.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// The parse alone (gumbo and the search for the media address), on the calling thread: the
// part of a resolution that is CPU work.
void BM_ExtractMediaAddress(benchmark::State& state) {
    const std::string page = vrs::bench::TypicalPage();
    for (auto _ : state) {
        const auto found = page::ExtractMediaAddress(page, "http://127.0.0.1/watch/1.html");
        if (!found) {
            state.SkipWithError("no media address found");
            break;
        }
        benchmark::DoNotOptimize(found->data());
    }
}

BENCHMARK(BM_ServiceResolve)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ExtractMediaAddress)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCurlFetch)->Threads(1)->Threads(8)->UseRealTime();

// Each client count's resolutions and plain fetches per second, from the real time per
// iteration (the median of the repetitions when repeated, else the mean): with several threads
// that time is the wall time over the iterations of all threads, so its inverse is the rate.
void PrintRatios(const CaseTimes& times) {
    std::map<int, std::pair<double, double>> rates; // clients -> (resolutions/s, fetches/s)
    for (const auto& [name, sample] : times.Samples()) {
        const auto threads = name.find("threads:");
        if (threads == std::string::npos || sample.real.Value() <= 0) {
            continue;
        }
        const int clients = std::stoi(name.substr(threads + 8));
        const double perSecond = 1e9 / sample.real.Value();
        (name.starts_with("BM_ServiceResolve") ? rates[clients].first : rates[clients].second) = perSecond;
    }
    std::printf("\nThroughput on the page above (median of the repetitions when repeated):\n");
    for (const auto& [clients, rate] : rates) {
        if (rate.first > 0 && rate.second > 0) {
            std::printf("  %d client(s): %.1f resolutions/s vs %.1f plain fetches/s, ratio %.3f\n", clients,
                        rate.first, rate.second, rate.first / rate.second);
        }
    }
}

// The program's work; main() reports what it throws.
int Main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    base::EnsureCurl();
    Fixture f;
    const std::string page = vrs::bench::TypicalPage();
    f.pages.Routes().set_keep_alive_max_count(1000);
    // Served with a known length through a content provider, which the page server sends as
    // is: both clients get the same identity-encoded bytes, and no compression work by the
    // page server (a cost of this fixture, not of either client) blurs the comparison.
    f.pages.Routes().Get("/watch/1.html", [&page](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(page.size(), "text/html; charset=utf-8",
                                 [&page](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(page.data() + offset, length);
                                 });
    });
    f.pages.Start();
    f.service = std::make_unique<vrs::testing::ServiceRunner>(vrs::testing::QuietOptions());
    f.pageAddress = f.pages.Origin() + "/watch/1.html";
    f.apiPath = "/go.php?url=" + EncodeQueryValue(f.pageAddress);
    std::printf("page: %zu bytes\n", page.size());
    fixture = &f;

    CaseTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    PrintRatios(times);
    benchmark::Shutdown();
    fixture = nullptr;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", "service_bench", error.what());
    } catch (...) {
        std::fprintf(stderr, "%s: failed\n", "service_bench");
    }
    return 1;
}
