// The download routines in a process of their own, for tests that kill or confine them:
//
//   download_driver file|stream <url> <target> [--pause-at <n>] [--small-disk <bytes>]
//
// Runs download::FileDownload or download::StreamDownload and prints one line:
//   result status=<name> http=<n> resumed=<n> received=<n> errno=<n> saved=<path> error=<text>
// and then "peak <kilobytes>", the most memory the process held (its peak resident set).
// --pause-at <n>: once the file holds n bytes (a stream: n microseconds are saved), prints
//   "paused <amount>" and waits to be killed (the test's kill -9 interrupts a running transfer).
// --small-disk <bytes>: first mounts a tmpfs of that size on the target's directory, in a mount
//   namespace of this process's own (a full disk); prints "no-small-disk <why>" and ends when the
//   system allows none. After the download it prints "left <name>..." with what the directory
//   holds, since the directory goes with the process.

#include "download/FileDownload.h"
#include "download/StreamDownload.h"
#include "support/SmallFilesystem.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const char* StatusName(download::DownloadStatus status) {
    switch (status) {
    case download::DownloadStatus::Ok:
        return "Ok";
    case download::DownloadStatus::Cancelled:
        return "Cancelled";
    case download::DownloadStatus::HttpError:
        return "HttpError";
    case download::DownloadStatus::WriteError:
        return "WriteError";
    case download::DownloadStatus::NetworkError:
        return "NetworkError";
    case download::DownloadStatus::StreamManifest:
        return "StreamManifest";
    case download::DownloadStatus::StreamError:
        return "StreamError";
    case download::DownloadStatus::Protected:
        return "Protected";
    }
    return "?";
}

[[noreturn]] void Pause(long long amount) {
    std::printf("paused %lld\n", amount);
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(
            stderr,
            "usage: download_driver file|stream <url> <target> [--pause-at n] [--small-disk bytes]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string url = argv[2];
    const std::string target = argv[3];
    long long pauseAt = -1;
    long long smallDisk = -1;
    for (int i = 4; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--pause-at") {
            pauseAt = std::atoll(argv[i + 1]);
        } else if (option == "--small-disk") {
            smallDisk = std::atoll(argv[i + 1]);
        }
    }
    if (smallDisk > 0) {
        std::string why;
        if (!fixture::MountSmallFilesystem(DirectoryOf(target), static_cast<std::size_t>(smallDisk), why)) {
            std::printf("no-small-disk %s\n", why.c_str());
            return 0;
        }
    }

    download::DownloadOptions options;
    options.progress = [pauseAt](std::int64_t received, std::int64_t) {
        if (pauseAt >= 0 && received >= pauseAt) {
            Pause(received);
        }
    };
    options.streamProgress = [pauseAt](const download::StreamProgressInfo& progress) {
        if (pauseAt >= 0 && progress.doneMicroseconds >= pauseAt) {
            Pause(progress.doneMicroseconds);
        }
    };
    const download::DownloadResult result = mode == "stream" ? download::StreamDownload(url, target, options)
                                                             : download::FileDownload(url, target, options);
    std::printf("result status=%s http=%d resumed=%lld received=%lld errno=%d saved=%s error=%s\n",
                StatusName(result.status), result.httpStatus, static_cast<long long>(result.resumedFrom),
                static_cast<long long>(result.bytesReceived), result.systemError, result.savedPath.c_str(),
                result.error.c_str());
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak %ld\n", usage.ru_maxrss);
    if (smallDisk > 0) {
        std::string left = "left";
        if (DIR* directory = ::opendir(DirectoryOf(target).c_str())) {
            while (const dirent* entry = ::readdir(directory)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    left += " " + name;
                }
            }
            ::closedir(directory);
        }
        std::printf("%s\n", left.c_str());
    }
    return 0;
}
