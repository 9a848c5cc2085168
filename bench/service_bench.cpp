// Resolutions per second of the parsing service on a typical 60 KB page on loopback, with 1 and
// with 8 concurrent clients, beside the same page fetched by a plain libcurl client that does
// not parse it. The ratio of the two is what parsing and the service hop cost.

#include "tests/service/ServiceHarness.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <curl/curl.h>
#include <map>
#include <memory>
#include <string>

namespace {

using vrs::testing::EncodeQueryValue;

// A page of the usual shape: head metadata, navigation, article text, comments, a player
// configuration script, and the media address in a <video><source> half-way down.
std::string TypicalPage() {
    std::string page = R"(<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8">
<title>一段视频 - 示例站</title><meta name="description" content="示例视频页面">
<meta property="og:title" content="一段视频"><meta property="og:image" content="/img/cover.jpg">
<link rel="stylesheet" href="/css/site.css"><script src="/js/vendor.js"></script></head><body>
<header><nav><ul>)";
    for (int i = 0; i < 40; ++i) {
        page += "<li class=\"nav-item\"><a href=\"/channel/" + std::to_string(i) + "\">频道 " +
                std::to_string(i) + "</a></li>";
    }
    page += "</ul></nav></header><main><article><h1>一段视频</h1>";
    int paragraph = 0;
    while (page.size() < 28 * 1024) {
        ++paragraph;
        page += "<p class=\"text\">第 " + std::to_string(paragraph) +
                " 段：Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
                "incididunt ut labore et dolore magna aliqua. <a href=\"/tag/" +
                std::to_string(paragraph) + "\">标签</a> <img src=\"/img/" + std::to_string(paragraph) +
                ".jpg\" alt=\"\"></p>\n";
    }
    page += R"(<div class="player"><video controls poster="/img/cover.jpg">
<source src="/media/clip-720p.mp4" type="video/mp4"></video></div></article><section class="comments">)";
    int comment = 0;
    while (page.size() < 54 * 1024) {
        ++comment;
        page += "<div class=\"comment\"><span class=\"user\">用户" + std::to_string(comment) +
                "</span><p>评论内容，评论内容，评论内容。Nice video, thanks for sharing!</p>"
                "<button data-id=\"" +
                std::to_string(comment) + "\">回复</button></div>\n";
    }
    page += "</section></main><script>window.__config = {\"user\":null,\"items\":[";
    while (page.size() < 60 * 1024 - 64) {
        page +=
            "{\"id\":" + std::to_string(++comment) + ",\"title\":\"related\",\"cover\":\"\\/img\\/r.jpg\"},";
    }
    page += "{}]};</script></body></html>\n";
    return page;
}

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
    CURL* curl = curl_easy_init();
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
    curl_easy_cleanup(curl);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ServiceResolve)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PlainCurlFetch)->Threads(1)->Threads(8)->UseRealTime();

// Prints the usual table, then each thread count's ratio of resolutions to plain fetches.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("items_per_second");
            if (rate == run.counters.end() || run.error_occurred) {
                continue;
            }
            const bool service = run.benchmark_name().starts_with("BM_ServiceResolve");
            (service ? resolve_ : fetch_)[run.threads] = rate->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [threads, resolves] : resolve_) {
            const auto fetch = fetch_.find(threads);
            if (fetch != fetch_.end() && fetch->second > 0) {
                std::printf("%d client(s): %.0f resolutions/s vs %.0f plain fetches/s, ratio %.2f\n", threads,
                            resolves, fetch->second, resolves / fetch->second);
            }
        }
    }

private:
    std::map<int, double> resolve_;
    std::map<int, double> fetch_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    vrs::EnsureCurlInitialised();
    Fixture f;
    const std::string page = TypicalPage();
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

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fixture = nullptr;
    return 0;
}
