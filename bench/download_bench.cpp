// Download throughput on loopback, each routine beside its baseline in the same run:
//
// - a file: download::FileDownload (".part" file, fsync, rename) beside a plain libcurl download that
//   writes the body to a file with fwrite, both from the same fixture server, once as is and once
//   with an fsync at the end;
// - an HLS stream (made by ffmpeg at the start: H.264 1280x720 and AAC in 2 s MPEG-TS segments,
//   one variant), served by nginx: download::StreamDownload (remuxed to MP4 through libcurl, fsync,
//   rename) beside `ffmpeg -i <master playlist> -c copy` to MP4, run as a child process, once as
//   is and once with an fsync of its output.
//
// Prints each throughput ratio routine / baseline. The file is 256 MiB and the stream 30 s
// (about 36 MB); VR_DOWNLOAD_BENCH_MIB=<n> and VR_DOWNLOAD_BENCH_STREAM_SECONDS=<n> pick other
// sizes (the CTest run uses small ones).

#include "CaseTimes.h"
#include "base/Curl.h"
#include "download/FileDownload.h"
#include "download/StreamDownload.h"
#include "support/ChildProcess.h"
#include "support/FixtureServer.h"
#include "support/NginxServer.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using fixture::FixtureServer;

// Reads the size in MiB from VR_DOWNLOAD_BENCH_MIB. An unset, non-numeric (atol gives 0) or
// non-positive value falls back to 256. For example, "64" gives 64 * 1024 * 1024 = 67108864 bytes.
std::size_t FileSize() {
    const char* mib = std::getenv("VR_DOWNLOAD_BENCH_MIB");
    const long value = mib != nullptr ? std::atol(mib) : 256;
    return static_cast<std::size_t>(value > 0 ? value : 256) * 1024 * 1024;
}

// State shared by the file cases: the body held in memory, the fixture server that serves it at
// /big.bin, and a fresh temporary directory for the downloaded files.
struct Setup {
    // The whole body is built before the server is asked for anything. It is filled byte by byte
    // from FixtureServer::PatternByte, so each byte's value depends only on its offset.
    Setup() : body(FileSize(), '\0') {
        for (std::size_t i = 0; i < body.size(); ++i) {
            body[i] = FixtureServer::PatternByte(i);
        }
        // The handler captures this, so it relies on the Setup staying at one address, which the
        // function-local static in Shared provides. It sends the status line and headers, with a
        // Content-Length equal to the body size, then the whole body. Connection: close asks the
        // client not to reuse the connection.
        server.Handle("/big.bin", [this](const fixture::ReceivedRequest&, fixture::Reply& reply) {
            reply.Send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
            reply.Send(body);
        });
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable
        // array. The directory is taken from it only when the call succeeds.
        char pattern[] = "/tmp/download-bench-XXXXXX";
        directory = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        url = server.Url("/big.bin");
    }
    // Removes the temporary directory and anything left in it when the program exits.
    ~Setup() { fs::remove_all(directory); }

    std::string body;
    FixtureServer server;
    std::string directory;
    std::string url;
};

// Built on first use, so the body and server exist only when a file case runs. Building them
// happens before that case's timed loop starts.
Setup& Shared() {
    static Setup setup;
    return setup;
}

// Returns the number of bytes written, which is items times item size. libcurl treats any count
// different from what it passed as a write error and stops the transfer.
std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// Baseline: libcurl with its defaults, the body written to a file with fwrite; with `sync`
// the file is also flushed to disk (fsync), as FileDownload does before its rename.
void PlainCurlDownload(benchmark::State& state, bool sync) {
    Setup& setup = Shared();
    const std::string path = setup.directory + "/plain.bin";
    for (auto _ : state) {
        // Opening with "wb" truncates the file left by the previous iteration, so every iteration
        // writes the whole body from offset zero.
        FILE* file = std::fopen(path.c_str(), "wb");
        CURLcode code = CURLE_FAILED_INIT;
        {
            // The handle lives in its own block so that it is released before the file is flushed
            // and closed.
            const base::CurlEasy curl(curl_easy_init());
            curl_easy_setopt(curl.get(), CURLOPT_URL, setup.url.c_str());
            curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &WriteToFile);
            curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, file);
            code = curl_easy_perform(curl.get());
        }
        // fflush first moves what stdio still buffers into the file, because an fsync on the
        // descriptor alone would miss those bytes.
        if (sync) {
            std::fflush(file);
            ::fsync(::fileno(file));
        }
        std::fclose(file);
        // The file is already closed when this check runs, so a failed transfer does not leave it
        // open when the loop stops.
        if (code != CURLE_OK) {
            state.SkipWithError(curl_easy_strerror(code));
            break;
        }
    }
    fs::remove(path);
    // Each iteration moves the whole body, so bytes per iteration times the iteration count lets
    // the report show throughput.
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
        const download::DownloadResult result = download::FileDownload(setup.url, path);
        if (result.status != download::DownloadStatus::Ok) {
            state.SkipWithError(result.error.c_str());
            break;
        }
        // Removing the file after each iteration means every FileDownload starts with no file at
        // the destination, like the baseline's truncating open.
        fs::remove(path);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * setup.body.size()));
}
BENCHMARK(BM_FileDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The stream -------------------------------------------------------------------------------

int StreamSeconds() {
    // Uses the same fallback as FileSize: an unset, non-numeric or non-positive value gives 30
    // seconds.
    const char* seconds = std::getenv("VR_DOWNLOAD_BENCH_STREAM_SECONDS");
    const long value = seconds != nullptr ? std::atol(seconds) : 30;
    return static_cast<int>(value > 0 ? value : 30);
}

// State shared by the stream cases: an HLS stream encoded once by ffmpeg into a temporary
// directory, an nginx server serving that directory, and the total size of the stream's files.
struct StreamSetup {
    StreamSetup() {
        char pattern[] = "/tmp/download-bench-stream-XXXXXX";
        directory = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        const std::string site = directory + "/site";
        fs::create_directories(site + "/hls");
        // Both lavfi sources use the same duration so that video and audio end together. With
        // -hls_time 2, a 30 s stream is cut into about fifteen segments.
        const std::string duration = std::to_string(StreamSeconds());
        fixture::ChildProcess ffmpeg({VR_FFMPEG,
                                      "-hide_banner",
                                      "-loglevel",
                                      "error",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "testsrc2=size=1280x720:rate=25:duration=" + duration,
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "sine=frequency=440:duration=" + duration,
                                      "-c:v",
                                      "libx264",
                                      "-preset",
                                      "ultrafast",
                                      "-qp",
                                      "12",
                                      "-g",
                                      "50",
                                      "-c:a",
                                      "aac",
                                      "-b:a",
                                      "128k",
                                      "-f",
                                      "hls",
                                      "-hls_time",
                                      "2",
                                      "-hls_playlist_type",
                                      "vod",
                                      "-hls_segment_filename",
                                      site + "/hls/seg%d.ts",
                                      "-master_pl_name",
                                      "master.m3u8",
                                      site + "/hls/index.m3u8"},
                                     false, directory + "/ffmpeg.log");
        // Waits up to five minutes. If ffmpeg does not exit in that time, or exits abnormally or
        // with a non-zero status, ready stays false and the stream cases skip with an error.
        const auto status = ffmpeg.Wait(std::chrono::minutes(5));
        ready = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
        // Sums the sizes of every file directly in the hls directory, segments and playlists
        // alike. This is the byte count each stream iteration reports, for the routine and for the
        // ffmpeg baseline, so their throughputs use one measure.
        for (const auto& entry : fs::directory_iterator(site + "/hls")) {
            bytes += static_cast<std::int64_t>(entry.file_size());
        }
        // nginx is started even when ffmpeg failed; the cases check ready before they use url.
        nginx = std::make_unique<fixture::NginxServer>(fixture::NginxServer::StaticSite(site));
        url = nginx->Url("/hls/master.m3u8");
    }
    ~StreamSetup() {
        // The server is stopped before its site is deleted, so it is not serving files while they
        // are removed.
        nginx.reset();
        fs::remove_all(directory);
    }

    std::string directory;
    std::unique_ptr<fixture::NginxServer> nginx;
    std::string url;
    std::int64_t bytes = 0;
    bool ready = false;
};

// Built on first use, so the encoding runs once, before the first stream case's timed loop. It
// never runs if only the file cases are selected.
StreamSetup& SharedStream() {
    static StreamSetup setup;
    return setup;
}

// Opens the finished file read-only just to fsync it, because ffmpeg wrote it in another process.
// A file that cannot be opened is left unsynced without any report.
void SyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Baseline: the ffmpeg program copying the same stream into an MP4 file; with `sync` the file
// is also flushed to disk, as StreamDownload does before its rename.
void FfmpegStreamCopy(benchmark::State& state, bool sync) {
    StreamSetup& setup = SharedStream();
    if (!setup.ready) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    const std::string path = setup.directory + "/ffmpeg.mp4";
    for (auto _ : state) {
        // -y lets ffmpeg overwrite an existing output without asking. -c copy remuxes the segments
        // into MP4 without re-encoding them.
        fixture::ChildProcess ffmpeg({VR_FFMPEG, "-hide_banner", "-loglevel", "error", "-y", "-i", setup.url,
                                      "-c", "copy", "-f", "mp4", path},
                                     false, setup.directory + "/copy.log");
        const auto status = ffmpeg.Wait(std::chrono::minutes(5));
        // Any failure stops the case with an error instead of timing a partial copy.
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            state.SkipWithError("ffmpeg -c copy failed");
            break;
        }
        if (sync) {
            SyncFile(path);
        }
        fs::remove(path);
    }
    // Throughput is counted from the HLS files' total size, not from the MP4's size, so both
    // stream routines share one measure.
    state.SetBytesProcessed(state.iterations() * setup.bytes);
}
void BM_FfmpegStreamCopy(benchmark::State& state) {
    FfmpegStreamCopy(state, false);
}
BENCHMARK(BM_FfmpegStreamCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegStreamCopySynced(benchmark::State& state) {
    FfmpegStreamCopy(state, true);
}
BENCHMARK(BM_FfmpegStreamCopySynced)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamDownload(benchmark::State& state) {
    StreamSetup& setup = SharedStream();
    if (!setup.ready) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    const std::string path = setup.directory + "/routine.mp4";
    for (auto _ : state) {
        const download::DownloadResult result = download::StreamDownload(setup.url, path);
        if (result.status != download::DownloadStatus::Ok) {
            state.SkipWithError(result.error.c_str());
            break;
        }
        // Removes the path the result reports as saved rather than the requested path, since that
        // is the file this call reported writing.
        fs::remove(result.savedPath);
    }
    state.SetBytesProcessed(state.iterations() * setup.bytes);
}
BENCHMARK(BM_StreamDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each routine's throughput relative to its baselines.
void PrintRatios(const CaseTimes& times) {
    std::printf("\nThroughput of each routine relative to each baseline (the median of the repetitions when\n"
                "repeated, else the mean):\n");
    // Pairs each routine with both of its baselines, the unsynced and the synced one, and with a
    // label naming the size measured.
    const struct {
        const char* routine;
        const char* baselines[2];
        std::string size;
    } pairs[] = {
        {"BM_FileDownload",
         {"BM_PlainCurlDownload", "BM_PlainCurlDownloadSynced"},
         std::to_string(FileSize() / (std::size_t{1024} * 1024)) + " MiB file"},
        {"BM_StreamDownload",
         {"BM_FfmpegStreamCopy", "BM_FfmpegStreamCopySynced"},
         std::to_string(StreamSeconds()) + " s HLS stream"},
    };
    for (const auto& pair : pairs) {
        const double routine = times.RealTime(std::string(pair.routine) + "/real_time");
        // A routine with no time, because it was filtered out or skipped, prints nothing.
        if (routine <= 0) {
            continue;
        }
        for (const char* baseline : pair.baselines) {
            const double plain = times.RealTime(std::string(baseline) + "/real_time");
            if (plain > 0) {
                // plain / routine is a ratio of times per iteration over equal bytes per
                // iteration, so it equals routine throughput over baseline throughput. A routine
                // taking 200 ms against a baseline's 180 ms prints 0.900; a value above 1 means
                // the routine is faster.
                std::printf("  %-18s vs %-28s %.3f  (%s)\n", pair.routine, baseline, plain / routine,
                            pair.size.c_str());
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // Runs before any benchmark makes an easy handle.
    base::EnsureCurl();
    benchmark::Initialize(&argc, argv);
    // Exits with status 1 when arguments remain that the benchmark library did not consume.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CaseTimes times;
    // times collects each case's real time as the runs finish, and PrintRatios reads them
    // afterwards.
    benchmark::RunSpecifiedBenchmarks(&times);
    PrintRatios(times);
    benchmark::Shutdown();
    return 0;
}
