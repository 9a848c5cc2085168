/*
 * Turns the service's argument list into a CommandLine, reading each argument left to right and
 * stopping at help or the first error. Options that take a value are listed in TakesValue and
 * checked by ReadOption. Those without a reader of their own are counts, all held to 1..1,000,000
 * and stored by SetCount. After the loop the internal-address policy and the yt-dlp program are
 * settled from the whole line. UsageText returns the help text.
 */
#include "service/CommandLine.h"

#include "base/Ascii.h"
#include "base/Number.h"
#include "service/AddressPolicy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vrs {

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
    "  --trusted-proxy ADDR  a reverse proxy in front (repeatable): its connections are not held\n"
    "                        to --max-per-client; each request's client is the one it names in\n"
    "                        X-Real-IP (or X-Forwarded-For), held to --max-per-client resolutions\n"
    "                        at once (IPv6 by /64)\n"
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

// Both bounds are inclusive. A value that does not parse or lies out of range gives nullopt; for
// example "0" with low 1 fails.
std::optional<int> ParseNumber(std::string_view text, int low, int high) {
    const std::optional<int> value = base::ParseInteger<int>(text);
    if (!value || *value < low || *value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<ListenEndpoint> ParseEndpoint(std::string_view text) {
    // The last colon divides host from port, so IPv6 hosts keep their colons. "[::1]:8765" gives
    // "[::1]", unbracketed to "::1", and port 8765. Port 0 is accepted.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const auto port = ParseNumber(text.substr(colon + 1), 0, 65535);
    // An empty host, as in ":8765" or "[]:80", is refused.
    if (host.empty() || !port) {
        return std::nullopt;
    }
    return ListenEndpoint{std::string(host), *port};
}

// Sets the count an option gives (1 to a million).
void SetCount(std::string_view option, std::size_t value, ServiceOptions& options) {
    if (option == "--max-connections") {
        options.connections.maxConnections = value;
    } else if (option == "--max-per-client") {
        options.connections.maxPerClient = value;
    } else if (option == "--parse-threads") {
        options.parseThreads = value;
    } else if (option == "--page-memory") {
        // Given in megabytes; for example 256 gives 268,435,456 bytes.
        options.limits.maxHeldBytes = value * 1024 * 1024;
    } else if (option == "--yt-dlp-processes") {
        options.ytDlp.maxChildren = value;
    }
}

// An IPv4 or IPv6 address written as such (no name, no port, no brackets).
bool IsIpAddress(const std::string& text) {
    // An in6_addr is large enough for either result, so one buffer serves both tries.
    in6_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// A regular file this process may run (a directory passes access(X_OK) too).
bool IsExecutableFile(const std::string& path) {
    // stat comes first so that a directory is refused; an empty path is refused before either
    // call.
    struct stat status {};
    return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// Reads an option that takes a value, with its value; false with `error` set when the value is
// bad.
bool ReadOption(std::string_view option, const std::string& value, CommandLine& line) {
    const std::string quoted = "'" + value + "'";
    if (option == "--listen") {
        const auto endpoint = ParseEndpoint(value);
        if (!endpoint) {
            line.error = "bad --listen value " + quoted;
            return false;
        }
        line.listen = *endpoint;
    } else if (option == "--timeout") {
        const auto seconds = ParseNumber(value, 1, 3600);
        if (!seconds) {
            line.error = "bad --timeout value " + quoted;
            return false;
        }
        line.service.limits.timeout = std::chrono::seconds(*seconds);
    } else if (option == "--yt-dlp-first") {
        // Each use appends a host, stored lowercased.
        line.service.ytDlp.firstHosts.push_back(base::ToLowerAscii(value));
    } else if (option == "--trusted-proxy") {
        if (!IsIpAddress(value)) {
            line.error = "bad --trusted-proxy value " + quoted + " (an IPv4 or IPv6 address)";
            return false;
        }
        line.service.trustedProxies.push_back(value);
    } else if (option == "--stop-when-unlocked") {
        line.stopWhenUnlocked = value;
    } else if (option == "--yt-dlp") {
        // The path is checked while parsing, so a bad program is reported before the service
        // starts.
        if (!IsExecutableFile(value)) {
            line.error = "--yt-dlp " + quoted + " is not an executable program";
            return false;
        }
        line.service.ytDlp.program = value;
    } else {
        // Every remaining option in TakesValue is a count; a bad value names the option it belongs
        // to.
        const auto count = ParseNumber(value, 1, 1000000);
        if (!count) {
            line.error = "bad " + std::string(option) + " value " + quoted;
            return false;
        }
        SetCount(option, static_cast<std::size_t>(*count), line.service);
    }
    return true;
}

bool TakesValue(std::string_view option) {
    // The array size must equal the number of names listed, 11 here.
    static constexpr std::array<std::string_view, 11> kWithValue{
        "--listen",          "--timeout",        "--yt-dlp",        "--yt-dlp-first", "--yt-dlp-processes",
        "--max-connections", "--max-per-client", "--parse-threads", "--page-memory",  "--stop-when-unlocked",
        "--trusted-proxy"};
    return std::find(kWithValue.begin(), kWithValue.end(), option) != kWithValue.end();
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    bool refuseInternal = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help returns at once, and the arguments after it are never checked.
        if (argument == "--help" || argument == "-h") {
            line.showHelp = true;
            return line;
        }
        if (argument == "--refuse-internal") {
            refuseInternal = true;
        } else if (argument == "--no-yt-dlp") {
            line.useYtDlp = false;
        } else if (TakesValue(argument) && i + 1 < arguments.size()) {
            if (!ReadOption(argument, arguments[++i], line)) {
                return line;
            }
        } else if (TakesValue(argument)) {
            line.error = "missing value for " + argument;
            return line;
        } else {
            line.error = "unknown argument '" + argument + "'";
            return line;
        }
    }
    line.service.limits.refuseInternal = refuseInternal || !IsLoopbackListenHost(line.listen.host);
    // --no-yt-dlp wins over --yt-dlp whichever comes first, because the program is cleared only
    // after the loop.
    if (!line.useYtDlp) {
        line.service.ytDlp.program.clear();
    }
    return line;
}

std::string UsageText() {
    return kUsage;
}

} // namespace vrs
