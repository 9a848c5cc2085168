// video-resolver-service: the local parsing service of video-resolver.
//
//   video-resolver-service [--listen HOST:PORT] [--timeout SECONDS] [--refuse-internal] ...
//
// Listens on 127.0.0.1:8765 unless told otherwise and stops on SIGINT or SIGTERM, or, started
// by video-resolver with --stop-when-unlocked, once no video-resolver is left. When it
// listens on anything but loopback, or is told to with --refuse-internal (behind a reverse
// proxy), it refuses pages on internal and special-purpose addresses and on this host.

#include "base/Ascii.h"
#include "base/Number.h"
#include "service/AddressPolicy.h"
#include "service/ResolverService.h"
#include "service/YtDlp.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kUsage =
    "usage: video-resolver-service [options]\n"
    "  --listen HOST:PORT    where to listen (default 127.0.0.1:8765; [::1]:PORT for IPv6;\n"
    "                        port 0 picks a free one, named on the first line written)\n"
    "  --timeout SECONDS     time allowed for one resolution: fetching, parsing and checks\n"
    "                        (default 15)\n"
    "  --refuse-internal     refuse pages on internal and special-purpose addresses and on\n"
    "                        this host even when listening on loopback (behind a proxy)\n"
    "  --max-connections N   open connections in all (default 4096)\n"
    "  --max-per-client N    open connections from one client address (default 256); behind\n"
    "                        a reverse proxy every client is the proxy: give --max-connections\n"
    "  --parse-threads N     threads that parse pages (default: one per core)\n"
    "  --page-memory MB      page bodies held at once, fetched or being parsed (default 256);\n"
    "                        beyond it a resolution is answered as busy\n"
    "  --yt-dlp PATH         the yt-dlp program to ask (default: yt-dlp found on PATH)\n"
    "  --no-yt-dlp           never ask yt-dlp\n"
    "  --yt-dlp-processes N  yt-dlp processes at once (default 2)\n"
    "  --yt-dlp-first HOST   ask yt-dlp before looking at the page itself for pages of HOST and\n"
    "                        its subdomains (repeatable; the big video sites always are)\n"
    "  --stop-when-unlocked FILE\n"
    "                        stop once nobody holds a lock on FILE (video-resolver holds a\n"
    "                        shared flock on it while it runs and starts the service so)\n"
    "\n"
    "GET /go.php?url=PAGE answers {\"status\", \"info\", \"data\"}: the media address behind a\n"
    "video page, checked, or a Chinese message saying why none was found. The page (up to 10\n"
    "redirects, 16 MB, decoded from its charset) is examined for every media address it names:\n"
    "og:video and twitter:player:stream, JSON-LD and microdata VideoObject, <video>/<audio>/\n"
    "<source>, player configurations (scripts, data-* JSON, JSON.parse('...'), URL-encoded JSON,\n"
    "framework state, flashvars), links to media files (mp4, m4v, mov, webm, mkv, ogv, ts, 3gp,\n"
    "flv, mp3, m4a, aac, ogg, opus, flac, m3u8, mpd, ...). They are ranked (the main video at its\n"
    "best quality before previews, adverts, decorative loops and related items) and probed best\n"
    "first with a small ranged GET: only an address whose type or first bytes say media or a\n"
    "streaming manifest is an answer. Player pages one or two steps away (iframe, embed, meta\n"
    "refresh, JSON-LD embedUrl, og:video of type text/html) are followed. When yt-dlp is there it\n"
    "is asked first for the big sites it has extractors for (YouTube, Bilibili, ...) and last for\n"
    "any page where nothing else gave a checked answer; its answer is probed like any other.\n"
    "Everything one resolution does ends within --timeout.\n";

struct Endpoint {
    std::string host;
    int port = 0;
};

std::optional<int> ParseNumber(std::string_view text, int low, int high) {
    const std::optional<int> value = base::ParseInteger<int>(text);
    if (!value || *value < low || *value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<Endpoint> ParseEndpoint(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const auto port = ParseNumber(text.substr(colon + 1), 0, 65535);
    if (host.empty() || !port) {
        return std::nullopt;
    }
    return Endpoint{std::string(host), *port};
}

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
    Endpoint endpoint{"127.0.0.1", 8765};
    vrs::ServiceOptions options;
    bool refuseInternal = false;
    bool useYtDlp = true;
    int instancesLock = -1; // --stop-when-unlocked
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--listen" && hasValue) {
            const auto parsed = ParseEndpoint(argv[++i]);
            if (!parsed) {
                std::fprintf(stderr, "video-resolver-service: bad --listen value '%s'\n%s", argv[i], kUsage);
                return 2;
            }
            endpoint = *parsed;
        } else if (arg == "--timeout" && hasValue) {
            const auto seconds = ParseNumber(argv[++i], 1, 3600);
            if (!seconds) {
                std::fprintf(stderr, "video-resolver-service: bad --timeout value '%s'\n%s", argv[i], kUsage);
                return 2;
            }
            options.limits.timeout = std::chrono::seconds(*seconds);
        } else if (arg == "--refuse-internal") {
            refuseInternal = true;
        } else if (arg == "--yt-dlp-first" && hasValue) {
            options.ytDlp.firstHosts.push_back(base::ToLowerAscii(argv[++i]));
        } else if (arg == "--stop-when-unlocked" && hasValue) {
            instancesLock = open(argv[++i], O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (instancesLock < 0) {
                std::fprintf(stderr, "video-resolver-service: cannot open --stop-when-unlocked '%s': %s\n",
                             argv[i], std::strerror(errno));
                return 2;
            }
        } else if (arg == "--no-yt-dlp") {
            useYtDlp = false;
        } else if (arg == "--yt-dlp" && hasValue) {
            options.ytDlp.program = argv[++i];
            if (options.ytDlp.program.empty() || access(options.ytDlp.program.c_str(), X_OK) != 0) {
                std::fprintf(stderr, "video-resolver-service: --yt-dlp '%s' is not an executable program\n%s",
                             argv[i], kUsage);
                return 2;
            }
        } else if ((arg == "--max-connections" || arg == "--max-per-client" || arg == "--parse-threads" ||
                    arg == "--page-memory" || arg == "--yt-dlp-processes") &&
                   hasValue) {
            const auto count = ParseNumber(argv[++i], 1, 1000000);
            if (!count) {
                std::fprintf(stderr, "video-resolver-service: bad %s value '%s'\n%s", arg.data(), argv[i],
                             kUsage);
                return 2;
            }
            const auto value = static_cast<std::size_t>(*count);
            if (arg == "--max-connections") {
                options.connections.maxConnections = value;
            } else if (arg == "--max-per-client") {
                options.connections.maxPerClient = value;
            } else if (arg == "--yt-dlp-processes") {
                options.ytDlp.maxChildren = value;
            } else if (arg == "--page-memory") {
                options.limits.maxHeldBytes = value * 1024 * 1024;
            } else {
                options.parseThreads = value;
            }
        } else {
            std::fprintf(stderr, "video-resolver-service: unknown argument '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    options.limits.refuseInternal = refuseInternal || !vrs::IsLoopbackListenHost(endpoint.host);
    if (!useYtDlp) {
        options.ytDlp.program.clear();
    } else if (options.ytDlp.program.empty()) {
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
