#include "service/YtDlp.h"

#include "page/Uri.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_set>

extern char** environ;

namespace vrs {

namespace {

constexpr std::size_t kMaxErrorBytes = 4096;
// After the kill at the deadline, how long the loop waits for the child to be gone before
// leaving it to be reaped at the next question.
constexpr auto kReapGrace = std::chrono::milliseconds(1000);
constexpr auto kPollPeriod = std::chrono::milliseconds(10);

// The big sites of the field: yt-dlp has a dedicated extractor for each, and their pages name
// no media in their markup. A fixed list: asking yt-dlp which sites it knows would cost a
// second of start-up and give extractor names, not hosts.
constexpr std::array<std::string_view, 40> kDedicatedHosts{
    "youtube.com",     "youtu.be",        "youtube-nocookie.com",
    "vimeo.com",       "dailymotion.com", "dai.ly",
    "twitch.tv",       "tiktok.com",      "twitter.com",
    "x.com",           "facebook.com",    "fb.watch",
    "instagram.com",   "reddit.com",      "v.redd.it",
    "soundcloud.com",  "bandcamp.com",    "streamable.com",
    "vk.com",          "rumble.com",      "bilibili.com",
    "b23.tv",          "acfun.cn",        "iqiyi.com",
    "youku.com",       "v.qq.com",        "douyin.com",
    "ixigua.com",      "weibo.com",       "huya.com",
    "douyu.com",       "nicovideo.jp",    "mgtv.com",
    "xiaohongshu.com", "kuaishou.com",    "ted.com",
    "archive.org",     "odysee.com",      "bitchute.com",
    "mixcloud.com",
};

bool HostIs(std::string_view host, std::string_view site) {
    return host == site ||
           (host.size() > site.size() && host.ends_with(site) && host[host.size() - site.size() - 1] == '.');
}

// The last non-empty line of yt-dlp's error output, without its "ERROR: " prefix.
std::string LastLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    const auto newline = text.find_last_of('\n');
    std::string_view line = newline == std::string_view::npos ? text : text.substr(newline + 1);
    if (line.starts_with("ERROR: ")) {
        line.remove_prefix(7);
    }
    // It goes to the log: no control characters.
    std::string out(line.substr(0, 300));
    std::replace_if(
        out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; },
        '?');
    return out;
}

// Every process of one yt-dlp question carries this variable, inherited from yt-dlp: its value
// names the service and the question ("1234-7"). A process that left yt-dlp's group (setsid) or
// was orphaned when yt-dlp exited is still found by it.
constexpr std::string_view kTreeVariable = "VIDEO_RESOLVER_YTDLP=";

// Kills every process of this user whose environment holds the entry `mark` (or, unless `whole`,
// an entry starting with it), again until none is left: a process that
// forked meanwhile is found in the next round. Zombies hold no environment and are passed by.
void KillMarked(std::string_view mark, bool whole) {
    constexpr int kRounds = 20;
    constexpr std::size_t kMaxEnvironment = 1024 * 1024;
    const pid_t self = getpid();
    for (int round = 0; round < kRounds; ++round) {
        bool found = false;
        DIR* proc = opendir("/proc");
        if (proc == nullptr) {
            return;
        }
        while (const dirent* entry = readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0' || pid == self) {
                continue;
            }
            const int fd =
                open(("/proc/" + std::string(entry->d_name) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                continue; // gone, or another user's
            }
            std::string environment;
            std::array<char, 8192> buffer;
            ssize_t n = 0;
            while (environment.size() < kMaxEnvironment && (n = read(fd, buffer.data(), buffer.size())) > 0) {
                environment.append(buffer.data(), static_cast<std::size_t>(n));
            }
            close(fd);
            for (std::size_t at = 0; at < environment.size();) {
                const std::size_t next = environment.find('\0', at);
                const std::string_view variable = std::string_view(environment).substr(at, next - at);
                if (whole ? variable == mark : variable.starts_with(mark)) {
                    kill(static_cast<pid_t>(pid), SIGKILL);
                    found = true;
                    break;
                }
                at = next == std::string::npos ? environment.size() : next + 1;
            }
        }
        closedir(proc);
        if (!found) {
            return;
        }
    }
}

// The mark of every yt-dlp process of one YtDlp: the process and the instance ("1234.1-").
std::string InstanceMark() {
    static std::atomic<std::uint64_t> instances{0};
    return std::string(kTreeVariable) + std::to_string(getpid()) + "." + std::to_string(++instances) + "-";
}

// What the child gets of the service's environment: enough to run Python, no proxies; and the
// question's mark.
std::vector<std::string> ChildEnvironment(const std::string& mark) {
    static constexpr std::array<std::string_view, 6> kKept{"PATH",   "HOME",     "LANG",
                                                           "LC_ALL", "LC_CTYPE", "TMPDIR"};
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos &&
            std::find(kKept.begin(), kKept.end(), text.substr(0, equals)) != kKept.end()) {
            out.emplace_back(text);
        }
    }
    if (std::none_of(out.begin(), out.end(), [](const std::string& e) { return e.starts_with("PATH="); })) {
        out.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
    }
    out.emplace_back("PYTHONIOENCODING=utf-8");
    out.push_back(mark);
    return out;
}

} // namespace

// Children not yet reaped when their question ended (they outlived the kill's grace); reaped
// at the next question and when the service goes.
struct YtDlp::Children {
    std::string mark = InstanceMark(); // of every process of its questions
    std::uint64_t questions = 0;
    std::unordered_set<pid_t> running; // waited for by their question
    std::unordered_set<pid_t> orphans; // outlived the kill's grace: reaped later
    void ReapOrphans() {
        for (auto it = orphans.begin(); it != orphans.end();) {
            it = waitpid(*it, nullptr, WNOHANG) != 0 ? orphans.erase(it) : std::next(it);
        }
    }
    void KillAll() {
        for (const pid_t pid : running) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (const pid_t pid : orphans) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        running.clear();
        orphans.clear();
        KillMarked(mark, false);
    }
};

std::string FindYtDlpOnPath() {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        if (dir.empty()) {
            continue; // the current directory is never searched
        }
        const std::string candidate = std::string(dir) + "/yt-dlp";
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

bool IsDedicatedYtDlpHost(std::string_view host) {
    return std::any_of(kDedicatedHosts.begin(), kDedicatedHosts.end(),
                       [host](std::string_view site) { return HostIs(host, site); });
}

std::vector<std::string> YtDlpArguments(std::string_view pageAddress, std::chrono::milliseconds timeLeft) {
    const long seconds = std::max<long>(1, static_cast<long>(timeLeft.count() / 1000));
    return {"--no-config", "--no-cache-dir", "--no-cookies", "--no-cookies-from-browser", "--proxy", "",
            "--socket-timeout", std::to_string(seconds), "--no-playlist", "--no-warnings", "--no-progress",
            "--dump-single-json",
            // One file with both picture and sound; the best file of any kind otherwise.
            "--format", "b[vcodec!=none][acodec!=none]/b", "--", std::string(pageAddress)};
}

YtDlpAnswer ReadYtDlpDump(std::string_view json) {
    YtDlpAnswer answer;
    answer.status = YtDlpStatus::NoMedia;
    nlohmann::json dump = nlohmann::json::parse(json, nullptr, false);
    if (dump.is_discarded() || !dump.is_object()) {
        answer.error = "unreadable output";
        return answer;
    }
    // A playlist page despite --no-playlist: its first entry.
    if (dump.value("_type", "") == "playlist") {
        const auto entries = dump.find("entries");
        if (entries == dump.end() || !entries->is_array() || entries->empty() || !(*entries)[0].is_object()) {
            answer.error = "a playlist without entries";
            return answer;
        }
        nlohmann::json first = (*entries)[0];
        dump = std::move(first);
    }
    const auto text = [](const nlohmann::json& object, const char* key) {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    std::string address = text(dump, "url");
    if (address.empty()) {
        const auto formats = dump.find("requested_formats");
        if (formats != dump.end() && formats->is_array() && !formats->empty() && (*formats)[0].is_object()) {
            address = text((*formats)[0], "url");
        }
    }
    answer.extractor = text(dump, "extractor_key");
    if (answer.extractor.empty()) {
        answer.extractor = text(dump, "extractor");
    }
    answer.format = text(dump, "format");
    if (!page::IsWebAddress(address)) {
        answer.error = address.empty() ? "no address in its answer" : "an address that is not http(s)";
        return answer;
    }
    answer.address = std::move(address);
    answer.status = YtDlpStatus::Found;
    return answer;
}

bool YtDlp::AskFirst(std::string_view host) const {
    return Enabled() && (IsDedicatedYtDlpHost(host) ||
                         std::any_of(m_options.firstHosts.begin(), m_options.firstHosts.end(),
                                     [host](const std::string& site) { return HostIs(host, site); }));
}

YtDlp::YtDlp(asio::io_context& loop, YtDlpOptions options)
    : m_loop(loop), m_options(std::move(options)), m_children(std::make_shared<Children>()) {}

YtDlp::~YtDlp() {
    m_children->KillAll();
}

asio::awaitable<bool> YtDlp::Acquire(const std::string& client, Clock::time_point deadline) {
    if (m_running < std::max<std::size_t>(m_options.maxChildren, 1) && m_turns.empty()) {
        ++m_running;
        co_return true;
    }
    asio::steady_timer waiter(m_loop);
    waiter.expires_at(deadline);
    auto& queue = m_waiters[client];
    if (queue.empty()) {
        m_turns.push_back(client);
    }
    queue.push_back(&waiter);
    const auto self = std::prev(queue.end());
    boost::system::error_code ec;
    co_await waiter.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Release() removes a waiter it grants a slot to (and cancels its timer).
    const auto mine = m_waiters.find(client);
    const bool granted = mine == m_waiters.end() ||
                         std::find(mine->second.begin(), mine->second.end(), &waiter) == mine->second.end();
    if (!granted) {
        Leave(client, self);
        co_return false;
    }
    if (Clock::now() >= deadline) {
        Release();
        co_return false;
    }
    co_return true;
}

// Removes a waiter that gave up; its client loses its turn when it has no other.
void YtDlp::Leave(const std::string& client, std::list<asio::steady_timer*>::iterator waiter) {
    const auto queue = m_waiters.find(client);
    queue->second.erase(waiter);
    if (queue->second.empty()) {
        m_waiters.erase(queue);
        m_turns.remove(client);
    }
}

// Hands the slot to the first waiter of the client whose turn it is; that client's turn then
// goes to the back of the line.
void YtDlp::Release() {
    if (!m_turns.empty()) {
        const std::string client = m_turns.front();
        m_turns.pop_front();
        const auto queue = m_waiters.find(client);
        asio::steady_timer* next = queue->second.front();
        queue->second.pop_front();
        if (queue->second.empty()) {
            m_waiters.erase(queue);
        } else {
            m_turns.push_back(client);
        }
        next->cancel();
        return;
    }
    --m_running;
}

const YtDlpAnswer* YtDlp::Cached(const std::string& pageAddress) {
    const auto found = m_cache.find(pageAddress);
    if (found == m_cache.end()) {
        return nullptr;
    }
    if (Clock::now() >= found->second.expires) {
        m_ages.erase(found->second.age);
        m_cache.erase(found);
        return nullptr;
    }
    return &found->second.answer;
}

void YtDlp::Remember(const std::string& pageAddress, const YtDlpAnswer& answer) {
    if (m_options.cacheEntries == 0 || m_options.cacheLifetime.count() <= 0) {
        return;
    }
    const auto found = m_cache.find(pageAddress);
    if (found != m_cache.end()) {
        m_ages.erase(found->second.age);
        m_cache.erase(found);
    }
    while (m_cache.size() >= m_options.cacheEntries && !m_ages.empty()) {
        m_cache.erase(m_ages.front());
        m_ages.pop_front();
    }
    m_ages.push_back(pageAddress);
    m_cache.emplace(pageAddress,
                    CacheEntry{answer, Clock::now() + m_options.cacheLifetime, std::prev(m_ages.end())});
}

asio::awaitable<YtDlpAnswer> YtDlp::Ask(std::string pageAddress, Clock::time_point deadline,
                                        std::string client) {
    YtDlpAnswer answer;
    if (!Enabled()) {
        co_return answer;
    }
    // argv ends a string at a NUL, and a blank or control byte is read differently by each
    // reader: yt-dlp only ever gets a serialized address (ReadPageAddress) that has none.
    if (!page::IsWebAddress(pageAddress) || std::any_of(pageAddress.begin(), pageAddress.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
        })) {
        answer.error = "an address with control bytes or blanks";
        co_return answer;
    }
    if (const YtDlpAnswer* known = Cached(pageAddress)) {
        answer = *known;
        answer.cached = true;
        answer.took = std::chrono::milliseconds(0);
        co_return answer;
    }
    m_children->ReapOrphans();
    const auto start = Clock::now();
    if (!co_await Acquire(client, deadline)) {
        answer.status = YtDlpStatus::Busy;
        co_return answer;
    }
    try {
        answer = co_await Run(pageAddress, deadline);
    } catch (...) {
        answer = YtDlpAnswer{};
    }
    Release();
    answer.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (answer.status == YtDlpStatus::Found) {
        Remember(pageAddress, answer);
    }
    co_return answer;
}

namespace {

// One running child: its pipes and pidfd on the loop, and what it has written.
struct ChildRun {
    explicit ChildRun(asio::io_context& loop) : out(loop), err(loop), exited(loop), timer(loop) {}
    asio::posix::stream_descriptor out;
    asio::posix::stream_descriptor err;
    asio::posix::stream_descriptor exited; // the child's pidfd: readable once it has exited
    asio::steady_timer timer;
    pid_t pid = -1;
    bool reaped = false;
    bool killed = false;
    int status = 0;
    std::string output;
    std::string errors;

    void Kill() {
        if (!reaped && !killed) {
            killed = true;
            kill(-pid, SIGKILL); // the whole group: yt-dlp's own children too
        }
    }
    bool TryReap() {
        if (!reaped && waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
        }
        return reaped;
    }
};

void ReadErrors(const std::shared_ptr<ChildRun>& run) {
    auto buffer = std::make_shared<std::array<char, 4096>>();
    run->err.async_read_some(asio::buffer(*buffer),
                             [run, buffer](const boost::system::error_code& ec, std::size_t n) {
                                 if (ec) {
                                     return;
                                 }
                                 run->errors.append(buffer->data(), n);
                                 if (run->errors.size() > kMaxErrorBytes) {
                                     run->errors.erase(0, run->errors.size() - kMaxErrorBytes);
                                 }
                                 ReadErrors(run);
                             });
}

} // namespace

asio::awaitable<YtDlpAnswer> YtDlp::Run(const std::string& pageAddress, Clock::time_point deadline) {
    YtDlpAnswer answer;
    std::array<int, 2> out{-1, -1};
    std::array<int, 2> err{-1, -1};
    if (pipe2(out.data(), O_CLOEXEC) != 0) {
        co_return answer;
    }
    if (pipe2(err.data(), O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        co_return answer;
    }

    std::vector<std::string> arguments = YtDlpArguments(pageAddress, Remaining(deadline));
    arguments.insert(arguments.begin(), m_options.program);
    std::vector<char*> argv;
    for (std::string& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string mark = m_children->mark + std::to_string(++m_children->questions);
    std::vector<std::string> environment = ChildEnvironment(mark);
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, m_options.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        answer.error = std::string("cannot start: ") + std::strerror(spawned);
        co_return answer;
    }

    m_children->running.insert(pid);
    auto run = std::make_shared<ChildRun>(m_loop);
    run->pid = pid;
    run->out.assign(out[0]);
    run->err.assign(err[0]);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        run->exited.assign(pidfd);
    }
    // At the deadline the group is killed and the reads end.
    run->timer.expires_at(deadline);
    run->timer.async_wait([run](const boost::system::error_code& ec) {
        if (!ec) {
            run->Kill();
            boost::system::error_code ignored;
            run->out.cancel(ignored);
        }
    });
    ReadErrors(run);

    bool tooLarge = false;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n = co_await run->out.async_read_some(
            asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            break;
        }
        if (run->output.size() + n > m_options.maxOutputBytes) {
            tooLarge = true;
            run->Kill();
            break;
        }
        run->output.append(buffer.data(), n);
    }
    // Wait for the child to be gone (its pidfd, or polling where there is none); one that
    // closed its output but lives on is killed at the deadline.
    const auto giveUpAt = deadline + kReapGrace;
    while (!run->TryReap()) {
        const auto now = Clock::now();
        if (now >= giveUpAt) {
            break;
        }
        if (now >= deadline) {
            run->Kill();
        }
        const auto wake = !run->exited.is_open() ? now + kPollPeriod : run->killed ? giveUpAt : deadline;
        asio::steady_timer limit(m_loop, wake);
        boost::system::error_code ec;
        if (run->exited.is_open()) {
            limit.async_wait([run](const boost::system::error_code& e) {
                if (!e) {
                    boost::system::error_code ignored;
                    run->exited.cancel(ignored);
                }
            });
            co_await run->exited.async_wait(asio::posix::stream_descriptor::wait_read,
                                            asio::redirect_error(asio::use_awaitable, ec));
            limit.cancel();
        } else {
            co_await limit.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }
    const bool timedOut = run->killed && !tooLarge;
    run->timer.cancel();
    m_children->running.erase(pid);
    // yt-dlp has ended (or is killed): so does every process it started, whether still in its
    // group, orphaned, or in a session of its own.
    run->Kill();
    KillMarked(mark, true);
    if (!run->reaped) {
        run->Kill();
        m_children->orphans.insert(pid);
    }
    boost::system::error_code ignored;
    run->out.close(ignored);
    run->err.close(ignored);
    run->exited.close(ignored);

    if (tooLarge) {
        answer.status = YtDlpStatus::TooLarge;
        co_return answer;
    }
    if (timedOut) {
        answer.status = YtDlpStatus::TimedOut;
        co_return answer;
    }
    if (!run->reaped || !WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0) {
        answer.status = YtDlpStatus::NoMedia;
        answer.error = LastLine(run->errors);
        if (answer.error.empty()) {
            answer.error = run->reaped && WIFEXITED(run->status)
                               ? "exit status " + std::to_string(WEXITSTATUS(run->status))
                               : "ended by a signal";
        }
        co_return answer;
    }
    answer = ReadYtDlpDump(run->output);
    co_return answer;
}

} // namespace vrs
