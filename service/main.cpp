// video-resolver-service: the local parsing service of video-resolver.
//
//   video-resolver-service [--listen HOST:PORT] [--timeout SECONDS]
//
// Listens on 127.0.0.1:8765 unless told otherwise and stops on SIGINT or SIGTERM. When it
// listens on anything but loopback it refuses pages on internal addresses.

#include "service/AddressPolicy.h"
#include "service/ResolverService.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kUsage =
    "usage: video-resolver-service [--listen HOST:PORT] [--timeout SECONDS]\n"
    "  --listen HOST:PORT  where to listen (default 127.0.0.1:8765; [::1]:PORT for IPv6)\n"
    "  --timeout SECONDS   time allowed for fetching one page (default 15)\n";

struct Endpoint {
    std::string host;
    int port = 0;
};

std::optional<int> ParseNumber(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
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
    const auto port = ParseNumber(text.substr(colon + 1), 1, 65535);
    if (host.empty() || !port) {
        return std::nullopt;
    }
    return Endpoint{std::string(host), *port};
}

} // namespace

int main(int argc, char** argv) {
    Endpoint endpoint{"127.0.0.1", 8765};
    vrs::ServiceOptions options;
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
        } else {
            std::fprintf(stderr, "video-resolver-service: unknown argument '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    options.limits.refuseInternal = !vrs::IsLoopbackListenHost(endpoint.host);

    // SIGINT and SIGTERM are taken by a thread of their own (blocked everywhere else), which
    // stops the server; the server's threads inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    vrs::ResolverService service(options);
    if (service.Bind(endpoint.host, endpoint.port) < 0) {
        std::fprintf(stderr, "video-resolver-service: cannot listen on %s:%d\n", endpoint.host.c_str(),
                     endpoint.port);
        return 1;
    }
    std::fprintf(stderr, "video-resolver-service: listening on http://%s%s%s:%d/%s\n",
                 endpoint.host.find(':') != std::string::npos ? "[" : "", endpoint.host.c_str(),
                 endpoint.host.find(':') != std::string::npos ? "]" : "", endpoint.port,
                 options.limits.refuseInternal ? " (internal addresses refused)" : "");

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
    return served ? 0 : 1;
}
