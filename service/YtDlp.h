#pragma once
// Asking yt-dlp, the field's extractor library, for the media address of a page: for the big
// sites whose pages never name their media, and as a second opinion when the service's own
// extraction finds nothing it can check.
//
// yt-dlp runs as a child process, one per question, never through a shell: argv is a fixed list
// with the page address after "--" (so it can never be read as an option), no configuration
// files, no cookies, no cache, no proxy from the environment, one JSON dump of one video in a
// format that carries both picture and sound. The child gets its own process group, /dev/null
// for input and no descriptor of the service but its two pipes. Its output is read on the event
// loop (no thread waits for it) and bounded in size; at the deadline, or when its output grows
// past the bound, the whole group is killed. The child is reaped through a pidfd on the loop.
// When yt-dlp ends, by itself or killed, so does every process it started, in its group or
// not (setsid), orphaned or not: each carries a variable that names the question in its
// environment, and every process of the user that holds it is killed (a cgroup or a PID
// namespace would need privileges or a systemd the service cannot count on, and a subreaper
// would adopt the daemons of everything else in the process).
// At most maxChildren run at once; a question waits (at no cost) for a free slot until its
// deadline. Waiting questions are served by client in turn (round robin, each client's own in
// order): a client waits behind its own questions, not behind everyone's.
//
// yt-dlp's start-up costs about a second of CPU per question (Python importing its
// extractors), so answers are kept for a short while per page address (a small cache).
//
// yt-dlp fetches pages itself, outside the service's socket-level address policy: the caller
// must only ask about pages whose host resolves to addresses the policy allows, and must check
// the answer (address policy, probe) like any other candidate. See Resolver.cpp.

#include "service/Async.h"

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vrs {

struct YtDlpOptions {
    std::string program;                           // path of the yt-dlp program; "" = yt-dlp is not used
    std::size_t maxChildren = 2;                   // yt-dlp processes at once
    std::size_t maxOutputBytes = 16 * 1024 * 1024; // of its JSON dump; past it the child is killed
    std::chrono::seconds cacheLifetime{300};       // how long an answer is kept per page address
    std::size_t cacheEntries = 128;
    // Hosts (and their subdomains) where yt-dlp is asked before the service's own extraction,
    // besides the big sites of IsDedicatedYtDlpHost.
    std::vector<std::string> firstHosts;
};

enum class YtDlpStatus {
    Found,    // address holds the media address yt-dlp chose
    NoMedia,  // yt-dlp ran and found no video (unsupported page, error, no address in the dump)
    TimedOut, // the deadline passed; the child was killed
    TooLarge, // its output passed maxOutputBytes; the child was killed
    Busy,     // the deadline passed before a slot was free
    Failed,   // it could not be started
};

struct YtDlpAnswer {
    YtDlpStatus status = YtDlpStatus::Failed;
    std::string address;   // when Found
    std::string extractor; // the extractor that answered ("generic", "Youtube", ...)
    std::string format;    // the chosen format ("18 - 640x360", "http-720p")
    std::string error;     // the last line yt-dlp wrote to stderr, bounded, when it failed
    bool cached = false;   // taken from the cache of recent answers
    std::chrono::milliseconds took{0};
};

// The first executable "yt-dlp" on PATH, or "".
std::string FindYtDlpOnPath();

// True when `host` (lower-case) is one of the big sites yt-dlp has a dedicated extractor for,
// whose pages the service's own extraction rarely understands (youtube.com, bilibili.com, ...).
bool IsDedicatedYtDlpHost(std::string_view host);

// The argument list for one question (without the program itself): exposed for tests.
std::vector<std::string> YtDlpArguments(std::string_view pageAddress, std::chrono::milliseconds timeLeft);

// Reads yt-dlp's JSON dump: the chosen format's address, extractor and format. Returns an answer
// with status NoMedia when the dump names no http(s) address.
YtDlpAnswer ReadYtDlpDump(std::string_view json);

class YtDlp {
public:
    // Completions are delivered on `loop`, whose thread is the only one that may call Ask().
    YtDlp(asio::io_context& loop, YtDlpOptions options);
    // Kills and reaps the children still running.
    ~YtDlp();
    YtDlp(const YtDlp&) = delete;
    YtDlp& operator=(const YtDlp&) = delete;

    bool Enabled() const { return !m_options.program.empty(); }
    // True when yt-dlp is to be asked first for pages of `host` (lower-case).
    bool AskFirst(std::string_view host) const;
    const YtDlpOptions& Options() const { return m_options; }

    // Asks yt-dlp about `pageAddress` (an http(s) address the caller has checked), ending by
    // `deadline` whatever the child does. `client` names who asks, for the turns of the queue.
    asio::awaitable<YtDlpAnswer> Ask(std::string pageAddress, Clock::time_point deadline,
                                     std::string client = {});

    // Children running now (for tests and logs).
    std::size_t Running() const { return m_running; }

private:
    struct CacheEntry {
        YtDlpAnswer answer;
        Clock::time_point expires;
        std::list<std::string>::iterator age;
    };
    asio::awaitable<bool> Acquire(const std::string& client, Clock::time_point deadline);
    void Release();
    void Leave(const std::string& client, std::list<asio::steady_timer*>::iterator waiter);
    asio::awaitable<YtDlpAnswer> Run(const std::string& pageAddress, Clock::time_point deadline);
    const YtDlpAnswer* Cached(const std::string& pageAddress);
    void Remember(const std::string& pageAddress, const YtDlpAnswer& answer);

    asio::io_context& m_loop;
    YtDlpOptions m_options;
    std::size_t m_running = 0;
    // Questions waiting for a slot, by client, and the clients in the order of their turns.
    std::unordered_map<std::string, std::list<asio::steady_timer*>> m_waiters;
    std::list<std::string> m_turns;
    std::unordered_map<std::string, CacheEntry> m_cache;
    std::list<std::string> m_ages; // page addresses of the cache, oldest first
    struct Children;
    std::shared_ptr<Children> m_children; // pids still to reap when the service goes
};

} // namespace vrs
