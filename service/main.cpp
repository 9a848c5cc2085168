// video-resolver-service: the local parsing service of video-resolver.
//
//   video-resolver-service [--listen HOST:PORT] [--timeout SECONDS] [--refuse-internal] ...
//
// (CommandLine.h reads the options.) Listens on 127.0.0.1:8765 unless told otherwise and stops on SIGINT or
// SIGTERM, or, started by video-resolver with --stop-when-unlocked, once no video-resolver is left. When
// it listens on anything but loopback, or is told to with --refuse-internal (behind a reverse proxy), it
// refuses pages on internal and special-purpose addresses and on this host.

#include "service/CommandLine.h"
#include "service/ResolverService.h"
#include "service/YtDlp.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Each connection holds a descriptor, and each fetch of its resolution another: raises the
// descriptor limit to what the caps need when allowed, else lowers the caps to fit.
void FitConnectionsToDescriptors(vrs::ConnectionLimits& limits) {
    constexpr rlim_t kSpare = 64; // the listener, the log, libcurl's cache of connections
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) {
        return;
    }
    const rlim_t wanted = static_cast<rlim_t>(limits.maxConnections) * 2 + kSpare;
    if (files.rlim_cur < wanted) {
        files.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur < wanted) {
        const auto fit =
            static_cast<std::size_t>(files.rlim_cur > 2 * kSpare ? (files.rlim_cur - kSpare) / 2 : 32);
        std::fprintf(stderr, "video-resolver-service: %zu descriptors allowed, so at most %zu connections\n",
                     static_cast<std::size_t>(files.rlim_cur), fit);
        limits.maxConnections = fit;
        limits.maxPerClient = std::min(limits.maxPerClient, fit);
    }
}

} // namespace

int main(int argc, char** argv) {
    const vrs::CommandLine line = vrs::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (line.showHelp) {
        std::fputs(vrs::UsageText().c_str(), stdout);
        return 0;
    }
    if (!line.error.empty()) {
        std::fprintf(stderr, "video-resolver-service: %s\n%s", line.error.c_str(), vrs::UsageText().c_str());
        return 2;
    }
    int instancesLock = -1;
    if (!line.stopWhenUnlocked.empty()) {
        instancesLock = open(line.stopWhenUnlocked.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (instancesLock < 0) {
            std::fprintf(stderr, "video-resolver-service: cannot open --stop-when-unlocked '%s': %s\n",
                         line.stopWhenUnlocked.c_str(), std::strerror(errno));
            return 2;
        }
    }
    const vrs::ListenEndpoint& endpoint = line.listen;
    vrs::ServiceOptions options = line.service;
    if (line.useYtDlp && options.ytDlp.program.empty()) {
        options.ytDlp.program = vrs::FindYtDlpOnPath();
    }
    FitConnectionsToDescriptors(options.connections);

    // SIGINT and SIGTERM are taken by a thread of their own (blocked everywhere else), which
    // stops the server; the server's threads inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    vrs::ResolverService service(options);
    const int port = service.Bind(endpoint.host, endpoint.port);
    if (port < 0) {
        std::fprintf(stderr, "video-resolver-service: cannot listen on %s:%d\n", endpoint.host.c_str(),
                     endpoint.port);
        return 1;
    }
    // One line: the port on it is read by whoever started the service.
    std::fprintf(stderr, "video-resolver-service: listening on http://%s%s%s:%d/%s; yt-dlp: %s\n",
                 endpoint.host.find(':') != std::string::npos ? "[" : "", endpoint.host.c_str(),
                 endpoint.host.find(':') != std::string::npos ? "]" : "", port,
                 options.limits.refuseInternal ? " (internal addresses refused)" : "",
                 options.ytDlp.program.empty() ? "not used" : options.ytDlp.program.c_str());

    if (instancesLock >= 0) {
        // The exclusive lock is granted once no video-resolver holds its shared one any more.
        std::thread([instancesLock] {
            int locked = -1;
            while ((locked = flock(instancesLock, LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (locked == 0) {
                std::fputs("video-resolver-service: no video-resolver left; stopping\n", stderr);
                kill(getpid(), SIGTERM);
            } else {
                std::fprintf(stderr, "video-resolver-service: cannot wait on the lock: %s\n",
                             std::strerror(errno));
            }
        }).detach();
    }
    std::thread signalWaiter([&service, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        service.Stop();
    });
    const bool served = service.Run();
    if (!served) {
        kill(getpid(), SIGTERM); // wakes the signal thread, which is still waiting
    }
    signalWaiter.join();
    // Ends here rather than through the service's destructor, which would wait for parses
    // still running; open connections and resolutions end with the process.
    std::fflush(nullptr);
    std::_Exit(served ? 0 : 1);
}
