// Download throughput on loopback: web::FileDownload (".part" file, fsync, rename) beside a
// plain libcurl download that writes the body to a file with fwrite, both from the same
// loopback server in the same run, once as is and once with an fsync at the end. Prints the
// throughput ratio FileDownload / plain for each.
//
// The file is 256 MiB; VR_DOWNLOAD_BENCH_MIB=<n> picks another size (the CTest run uses a
// small one).

#include "CaseTimes.h"
#include "support/FixtureServer.h"
#include "web/FileDownload.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using web::fixture::FixtureServer;

std::size_t FileSize() {
    const char* mib = std::getenv("VR_DOWNLOAD_BENCH_MIB");
    const long value = mib != nullptr ? std::atol(mib) : 256;
    return static_cast<std::size_t>(value > 0 ? value : 256) * 1024 * 1024;
}

struct Setup {
    Setup() : body(FileSize(), '\0') {
        for (std::size_t i = 0; i < body.size(); ++i) {
            body[i] = FixtureServer::PatternByte(i);
        }
        server.Handle("/big.bin", [this](const web::fixture::ReceivedRequest&, web::fixture::Reply& reply) {
            reply.Send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
            reply.Send(body);
        });
        char pattern[] = "/tmp/download-bench-XXXXXX";
        directory = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        url = server.Url("/big.bin");
    }
    ~Setup() { fs::remove_all(directory); }

    std::string body;
    FixtureServer server;
    std::string directory;
    std::string url;
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// Baseline: libcurl with its defaults, the body written to a file with fwrite; with `sync`
// the file is also flushed to disk (fsync), as FileDownload does before its rename.
void PlainCurlDownload(benchmark::State& state, bool sync) {
    Setup& setup = Shared();
    const std::string path = setup.directory + "/plain.bin";
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "wb");
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, setup.url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
        const CURLcode code = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        if (sync) {
            std::fflush(file);
            ::fsync(::fileno(file));
        }
        std::fclose(file);
        if (code != CURLE_OK) {
            state.SkipWithError(curl_easy_strerror(code));
            break;
        }
    }
    fs::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * setup.body.size()));
}
void BM_PlainCurlDownload(benchmark::State& state) {
    PlainCurlDownload(state, false);
}
BENCHMARK(BM_PlainCurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainCurlDownloadSynced(benchmark::State& state) {
    PlainCurlDownload(state, true);
}
BENCHMARK(BM_PlainCurlDownloadSynced)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileDownload(benchmark::State& state) {
    Setup& setup = Shared();
    const std::string path = setup.directory + "/routine.bin";
    for (auto _ : state) {
        const web::DownloadResult result = web::FileDownload(setup.url, path);
        if (result.status != web::DownloadStatus::Ok) {
            state.SkipWithError(result.error.c_str());
            break;
        }
        fs::remove(path);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * setup.body.size()));
}
BENCHMARK(BM_FileDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

// The routine's throughput relative to each baseline.
void PrintRatios(const CaseTimes& times) {
    const double routine = times.RealTime("BM_FileDownload/real_time");
    if (routine <= 0) {
        return;
    }
    std::printf("\nThroughput of BM_FileDownload relative to each baseline (%zu MiB; the median of the\n"
                "repetitions when repeated, else the mean):\n",
                FileSize() / (1024 * 1024));
    for (const char* baseline : {"BM_PlainCurlDownload", "BM_PlainCurlDownloadSynced"}) {
        const double plain = times.RealTime(std::string(baseline) + "/real_time");
        if (plain > 0) {
            std::printf("  vs %-28s %.3f\n", baseline, plain / routine);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_ALL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CaseTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    PrintRatios(times);
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
