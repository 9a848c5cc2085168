#include "app/LocalService.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace app {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long an instance waits for the instances' lock: only a service that is ending holds it
// exclusively, for the moment it takes to end.
constexpr milliseconds kInstanceLockWait{10000};
// How long it waits while another instance starts the service (all of that one's attempts).
constexpr milliseconds kStartLockWait{40000};
// How long a service just started has to answer.
constexpr milliseconds kStartWait{10000};
// Starts tried before giving up: a service that is ending may still hold the port a moment.
constexpr int kStartAttempts = 3;
constexpr milliseconds kRetryPause{200};
constexpr milliseconds kPollInterval{25};
// How long GET / may take to answer on the port.
constexpr milliseconds kAnswerTimeout{2000};
// A log larger than this is kept as <log>.old and a new one begun.
constexpr off_t kLogKeepBytes = off_t{1} << 20;

constexpr char kProgramVariable[] = "VIDEO_RESOLVER_SERVICE_PROGRAM";
constexpr char kServiceProgramName[] = "video-resolver-service";
constexpr char kLogName[] = "video-resolver-service.log";

void Say(const std::string& line) {
    std::fprintf(stderr, "video-resolver: %s\n", line.c_str());
    std::fflush(stderr);
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

std::string UidText() {
    return std::to_string(::geteuid());
}

// True for a dotted-quad IPv4 address in 127.0.0.0/8.
bool IsLoopbackIpv4(const QString& host) {
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return false;
    }
    for (const QString& part : parts) {
        bool number = false;
        const int value = part.toInt(&number, 10);
        if (part.isEmpty() || part.size() > 3 || !number || value < 0 || value > 255 ||
            part.startsWith('+') || part.startsWith('-')) {
            return false;
        }
    }
    return parts.front() == QLatin1String("127");
}

// Takes flock `operation` (LOCK_SH or LOCK_EX) on `fd`, trying until `wait` has passed.
bool TakeLock(int fd, int operation, milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

// True when something on `endpoint` answers GET / with an HTTP response within `timeout`. A
// listener that takes the connection and never answers (a service that is ending) does not count.
bool Answers(const LocalEndpoint& endpoint, milliseconds timeout) {
    std::string host = endpoint.host;
    if (host.size() > 2 && host.front() == '[') {
        host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(endpoint.port).c_str(), &hints, &found) != 0) {
        return false;
    }
    const auto deadline = Clock::now() + timeout;
    const std::string request = "GET / HTTP/1.0\r\nHost: " + endpoint.host + ":" +
                                std::to_string(endpoint.port) + "\r\nConnection: close\r\n\r\n";
    bool answered = false;
    for (const addrinfo* address = found; address != nullptr && !answered; address = address->ai_next) {
        const OwnedFd socket(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                      address->ai_protocol));
        if (!socket.isOpen()) {
            continue;
        }
        auto waitFor = [&](short events) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            pollfd entry{socket.get(), events, 0};
            return left > 0 && ::poll(&entry, 1, static_cast<int>(left)) == 1 &&
                   (entry.revents & events) != 0;
        };
        if (::connect(socket.get(), address->ai_addr, address->ai_addrlen) != 0) {
            int error = 0;
            socklen_t length = sizeof error;
            if (errno != EINPROGRESS || !waitFor(POLLOUT) ||
                ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                continue;
            }
        }
        if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            continue;
        }
        std::string head;
        while (head.size() < 5 && waitFor(POLLIN)) {
            char bytes[5];
            const ssize_t got = ::recv(socket.get(), bytes, sizeof bytes - head.size(), 0);
            if (got <= 0) {
                break;
            }
            head.append(bytes, static_cast<std::size_t>(got));
        }
        answered = head == "HTTP/";
    }
    ::freeaddrinfo(found);
    return answered;
}

// The service program: $VIDEO_RESOLVER_SERVICE_PROGRAM, else the one beside this program.
std::string ServiceProgram() {
    if (const char* given = std::getenv(kProgramVariable); given != nullptr && *given != '\0') {
        return given;
    }
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= self.size()) {
        return kServiceProgramName;
    }
    self.resize(static_cast<std::size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + kServiceProgramName;
}

// Creates `path` and its missing parents with mode 0700.
void MakeDirectories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    }
    ::mkdir(path.c_str(), 0700);
}

// The service's log, opened for appending ($XDG_STATE_HOME, else ~/.local/state); a log grown
// past kLogKeepBytes is kept as <log>.old and a new one begun. Not open when none can be made.
OwnedFd OpenServiceLog(std::string* path) {
    std::string directory;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        directory = state;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        directory = std::string(home) + "/.local/state";
    } else {
        return OwnedFd();
    }
    MakeDirectories(directory);
    *path = directory + "/" + kLogName;
    struct stat status {};
    if (::lstat(path->c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > kLogKeepBytes) {
        ::rename(path->c_str(), (*path + ".old").c_str());
    }
    return OwnedFd(::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// Starts the service for `endpoint`, told to end once nobody holds `lockPath`, in a session of
// its own, with standard input and output on /dev/null, standard error on `log` and no other
// descriptor of this process. Its process id, or -1 with `error` set.
pid_t SpawnService(const std::string& program, const LocalEndpoint& endpoint, const std::string& lockPath,
                   const OwnedFd& log, std::string* error) {
    std::vector<std::string> arguments{program, "--listen",
                                       endpoint.host + ":" + std::to_string(endpoint.port),
                                       "--stop-when-unlocked", lockPath};
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (log.isOpen()) {
        posix_spawn_file_actions_adddup2(&actions, log.get(), 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Not holding on to the directory this program was started in.
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: a terminal's hang-up or Ctrl+C for this program does not reach it.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Signals this program or its starter may ignore, which the service must not.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        *error = program + "：" + ErrorText(spawned);
        return -1;
    }
    return pid;
}

// The service this process keeps, once KeepLocalService has been called.
struct Keeper {
    std::mutex mutex; // one Ensure at a time
    std::string baseAddress;
    LocalEndpoint endpoint;
    LockDirectory directory;
    LockFile instanceLock; // held shared from the first Ensure on, for the life of the process
    LockFile startLock;
    bool holdsInstanceLock = false;
    std::atomic<LocalServiceState> state{LocalServiceState::Working};

    // Makes sure a service answers on the endpoint: locks, probes, starts. True when one answers.
    bool Ensure();
    bool Start();
    void Settle(LocalServiceState outcome) { state.store(outcome); }
};

std::atomic<Keeper*> keeper{nullptr};
std::atomic<LocalServiceState> keeperOutcome{LocalServiceState::Unused};

bool Keeper::Ensure() {
    const std::lock_guard lock(mutex);
    if (state == LocalServiceState::Refused) {
        return false;
    }
    state = LocalServiceState::Working;
    if (!directory.fd.isOpen()) {
        directory = OpenLockDirectory(std::getenv("XDG_RUNTIME_DIR"));
        if (directory.error.empty()) {
            instanceLock = OpenLockFile(directory, InstanceLockName(endpoint.port));
            startLock = OpenLockFile(directory, StartLockName(endpoint.port));
        }
        const std::string& refusal = !directory.error.empty()      ? directory.error
                                     : !instanceLock.error.empty() ? instanceLock.error
                                                                   : startLock.error;
        if (!refusal.empty()) {
            Say("不启动本地解析服务：" + refusal);
            Settle(LocalServiceState::Refused);
            return false;
        }
    }
    // Held before anything is started: a service started now ends only after this process.
    if (!holdsInstanceLock) {
        holdsInstanceLock = TakeLock(instanceLock.fd.get(), LOCK_SH, kInstanceLockWait);
        if (!holdsInstanceLock) {
            Say("不启动本地解析服务：锁文件 " + instanceLock.path + " 一直被占用");
            Settle(LocalServiceState::Failed);
            return false;
        }
    }
    if (!TakeLock(startLock.fd.get(), LOCK_EX, kStartLockWait)) {
        Say("不启动本地解析服务：另一个实例正在启动它，等待超时（" + startLock.path + "）");
        Settle(LocalServiceState::Failed);
        return false;
    }
    bool answers = Answers(endpoint, kAnswerTimeout);
    if (answers) {
        Settle(LocalServiceState::Found);
    } else {
        answers = Start();
    }
    ::flock(startLock.fd.get(), LOCK_UN);
    return answers;
}

bool Keeper::Start() {
    const std::string program = ServiceProgram();
    std::string logPath;
    const OwnedFd log = OpenServiceLog(&logPath);
    const std::string listen = endpoint.host + ":" + std::to_string(endpoint.port);
    std::string failure;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(kRetryPause);
        }
        std::string error;
        const pid_t pid = SpawnService(program, endpoint, instanceLock.path, log, &error);
        if (pid < 0) {
            failure = "无法运行 " + error;
            break;
        }
        bool exited = false;
        int status = 0;
        bool answers = false;
        for (const auto deadline = Clock::now() + kStartWait; Clock::now() < deadline;) {
            answers = Answers(endpoint, kAnswerTimeout);
            exited = ::waitpid(pid, &status, WNOHANG) == pid;
            if (answers || exited) {
                break;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        if (!exited) {
            // Reaped whenever it ends, should that be while this process runs.
            std::thread([pid] {
                int ended = 0;
                while (::waitpid(pid, &ended, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
        if (answers && exited) {
            // Another program took the port first and answers there.
            Settle(LocalServiceState::Found);
            return true;
        }
        if (answers) {
            Say("已在 " + listen + " 启动本地解析服务（日志：" + (logPath.empty() ? "无" : logPath) + "）");
            Settle(LocalServiceState::Started);
            return true;
        }
        if (!exited) {
            // Started but silent: another start would only find the port taken.
            ::kill(pid, SIGTERM);
            failure = "本地解析服务启动后没有应答";
            break;
        }
        // Ended at once: most often the port is still held, by a service that is ending or by
        // another program; a moment later it may be free.
        failure = WIFEXITED(status) ? "本地解析服务退出，退出码 " + std::to_string(WEXITSTATUS(status))
                                    : "本地解析服务被信号 " + std::to_string(WTERMSIG(status)) + " 结束";
    }
    Say("无法在 " + listen + " 启动本地解析服务：" + failure +
        (logPath.empty() ? std::string() : "（日志：" + logPath + "）"));
    Settle(LocalServiceState::Failed);
    return false;
}

} // namespace

OwnedFd::~OwnedFd() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

std::optional<LocalEndpoint> LocalServiceEndpoint(const std::string& baseAddress) {
    const QUrl url(QString::fromStdString(baseAddress), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http")) {
        return std::nullopt;
    }
    const QString host = url.host();
    const int port = url.port(80);
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    if (host == QLatin1String("localhost") || IsLoopbackIpv4(host)) {
        return LocalEndpoint{host.toStdString(), port};
    }
    if (host == QLatin1String("::1")) {
        return LocalEndpoint{"[::1]", port};
    }
    return std::nullopt;
}

LockDirectory OpenLockDirectory(const char* runtimeDirectory, const std::string& fallbackBase) {
    const uid_t uid = ::geteuid();
    LockDirectory directory;
    struct stat status {};
    if (runtimeDirectory != nullptr && runtimeDirectory[0] == '/' && ::stat(runtimeDirectory, &status) == 0 &&
        S_ISDIR(status.st_mode) && status.st_uid == uid && (status.st_mode & 077) == 0) {
        directory.path = std::string(runtimeDirectory) + "/video-resolver";
    } else {
        directory.path = fallbackBase + "/video-resolver-" + UidText();
    }
    if (::mkdir(directory.path.c_str(), 0700) != 0 && errno != EEXIST) {
        directory.error = "无法建立锁目录 " + directory.path + "：" + ErrorText(errno);
        return directory;
    }
    directory.fd = OwnedFd(::open(directory.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.fd.isOpen()) {
        const int error = errno;
        const bool link = ::lstat(directory.path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
        directory.error = "锁目录 " + directory.path +
                          (link               ? " 是符号链接"
                           : error == ENOTDIR ? " 不是目录"
                                              : " 打不开：" + ErrorText(error));
        return directory;
    }
    if (::fstat(directory.fd.get(), &status) != 0 || status.st_uid != uid) {
        directory.error =
            "锁目录 " + directory.path + " 不属于当前用户（uid " + std::to_string(status.st_uid) + "）";
        directory.fd = OwnedFd();
        return directory;
    }
    if ((status.st_mode & 077) != 0 && ::fchmod(directory.fd.get(), 0700) != 0) {
        directory.error =
            "锁目录 " + directory.path + " 别人也能进入，且无法改为只有自己可用：" + ErrorText(errno);
        directory.fd = OwnedFd();
    }
    return directory;
}

LockFile OpenLockFile(const LockDirectory& directory, const std::string& name) {
    LockFile file;
    file.path = directory.path + "/" + name;
    file.fd = OwnedFd(::openat(directory.fd.get(), name.c_str(),
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file.fd.isOpen()) {
        const int error = errno;
        file.error =
            "锁文件 " + file.path + (error == ELOOP ? " 是符号链接" : " 打不开：" + ErrorText(error));
        return file;
    }
    struct stat status {};
    if (::fstat(file.fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        file.error = "锁文件 " + file.path + (S_ISREG(status.st_mode) ? " 不属于当前用户" : " 不是普通文件");
        file.fd = OwnedFd();
    } else if ((status.st_mode & 077) != 0 && ::fchmod(file.fd.get(), 0600) != 0) {
        // Whoever may open it may lock it: keep this user's service running, or keep it from starting.
        file.error = "锁文件 " + file.path + " 别人也能打开，且无法改为只有自己可用：" + ErrorText(errno);
        file.fd = OwnedFd();
    }
    return file;
}

std::string InstanceLockName(int port) {
    return "service-" + std::to_string(port) + ".lock";
}

std::string StartLockName(int port) {
    return "service-" + std::to_string(port) + ".start";
}

void KeepLocalService(const std::string& baseAddress) {
    if (keeperOutcome != LocalServiceState::Unused || keeper.load() != nullptr) {
        return;
    }
    const std::optional<LocalEndpoint> endpoint = LocalServiceEndpoint(baseAddress);
    if (!endpoint) {
        if (QUrl(QString::fromStdString(baseAddress)).scheme() == QLatin1String("https") &&
            LocalServiceEndpoint("http" + baseAddress.substr(5))) {
            Say("本地解析服务只说 http，不为 " + baseAddress + " 启动它");
        }
        keeperOutcome = LocalServiceState::NotLocal;
        return;
    }
    // Never destroyed: the process ends underneath it (EndProcess), with the lock held to the end.
    auto* kept = new Keeper;
    kept->baseAddress = baseAddress;
    kept->endpoint = *endpoint;
    keeper = kept;
    std::thread([kept] { kept->Ensure(); }).detach();
}

bool RestartLocalService(const std::string& baseAddress) {
    Keeper* kept = keeper.load();
    return kept != nullptr && kept->baseAddress == baseAddress && kept->Ensure();
}

LocalServiceState CurrentLocalServiceState() {
    const Keeper* kept = keeper.load();
    return kept != nullptr ? kept->state.load() : keeperOutcome.load();
}

const char* LocalServiceStateName(LocalServiceState state) {
    switch (state) {
    case LocalServiceState::Unused:
        return "unused";
    case LocalServiceState::Working:
        return "working";
    case LocalServiceState::NotLocal:
        return "not local";
    case LocalServiceState::Found:
        return "found";
    case LocalServiceState::Started:
        return "started";
    case LocalServiceState::Refused:
        return "refused";
    case LocalServiceState::Failed:
        return "failed";
    }
    return "?";
}

} // namespace app
