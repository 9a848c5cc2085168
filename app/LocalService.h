#pragma once

// The local parsing service, kept running for as long as any running instance of the program
// needs it, however the program was started (menu, terminal, a second instance).
//
// Every instance whose service address is plain http on this machine (localhost, 127.x.x.x,
// [::1]) holds a shared flock on the lock file of that port, in a per-user directory
// ($XDG_RUNTIME_DIR/video-resolver, else /tmp/video-resolver-<uid>), for its whole life: the
// kernel drops it when the process ends, by a crash too. An instance that finds nothing
// answering on the port starts
//     video-resolver-service --listen HOST:PORT --stop-when-unlocked LOCKFILE
// in a session of its own, with nothing of the instance's open but its log; the service ends
// itself once it can take the lock exclusively, that is once no instance holds it any more.
// Starting is serialised between instances by a second lock per port, so instances started at
// the same moment start one service; the port, which only one process can bind, settles
// whatever else races.
//
// Everything slow happens on a thread of its own: the program's start does not wait for it.

#include <optional>
#include <string>

namespace app {

// Where a local service listens for the service address `baseAddress`: its host as
// video-resolver-service's --listen takes it ("localhost", "127.0.0.1", "[::1]") and its port.
// nullopt for an https address and for any host but localhost, 127.0.0.0/8 and [::1].
struct LocalEndpoint {
    std::string host;
    int port = 0;
};
std::optional<LocalEndpoint> LocalServiceEndpoint(const std::string& baseAddress);

// An open file descriptor, closed with its owner.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : m_fd(fd) {}
    ~OwnedFd();
    OwnedFd(OwnedFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The per-user directory of the lock files, opened: `runtimeDirectory` ($XDG_RUNTIME_DIR; null
// or empty when unset) + "/video-resolver" when that is an absolute path to a directory of this
// user that nobody else may enter, else `fallbackBase` + "/video-resolver-<uid>". It is created
// with mode 0700 when missing, and tightened to 0700 when it is this user's but open to others.
// Refused, with `error` saying why in Chinese, when it is a symbolic link, not a directory or
// not this user's: another user could then see or take the locks.
struct LockDirectory {
    OwnedFd fd;
    std::string path;
    std::string error;
};
LockDirectory OpenLockDirectory(const char* runtimeDirectory, const std::string& fallbackBase = "/tmp");

// The lock file `name` in `directory`, opened for reading and writing, created (mode 0600) when
// missing, tightened to 0600 when it is open to others. Refused, with `error`, when it is a symbolic link or
// anything but a regular file of this user.
struct LockFile {
    OwnedFd fd;
    std::string path;
    std::string error;
};
LockFile OpenLockFile(const LockDirectory& directory, const std::string& name);

// The lock files of the service on `port`: the instances' lock and the lock held while one
// instance starts the service.
std::string InstanceLockName(int port);
std::string StartLockName(int port);

// Keeps a local service for the service address `baseAddress` while this process runs, when
// the address is local (LocalServiceEndpoint); for any other address it does nothing. Returns
// at once: the work is done on a thread of its own. Call it once, at start.
//   VIDEO_RESOLVER_SERVICE_PROGRAM  the service program (default: video-resolver-service
//                                   beside this program)
// The service's log goes to $XDG_STATE_HOME/video-resolver-service.log
// (~/.local/state/video-resolver-service.log).
void KeepLocalService(const std::string& baseAddress);

// For a resolution run whose probe of `baseAddress` found nothing: when this process keeps a
// service for that address, makes sure one answers, starting it again if it has gone (a
// crash). True when a service answers now; false at once when this process keeps none.
// Blocks: call it from a worker thread.
bool RestartLocalService(const std::string& baseAddress);

// What keeping the service has come to. The program does not look at it; tests wait for it.
enum class LocalServiceState {
    Unused,   // KeepLocalService was not called
    Working,  // locking, probing or starting
    NotLocal, // the address is not a local plain http one: nothing to keep
    Found,    // something answered on the port already
    Started,  // this process started the service and it answers
    Refused,  // the lock directory or file was unsafe: nothing started
    Failed,   // the service could not be started, or did not answer in time
};
LocalServiceState CurrentLocalServiceState();
const char* LocalServiceStateName(LocalServiceState state);

} // namespace app
