/*
 * Gives the calling process its own mount namespace and mounts a size-limited tmpfs on a directory
 * inside it. A process not running as root first enters a new user namespace that maps its own uid
 * and gid. WriteProcFile writes a whole text to a /proc file in one write, and Reason pairs a
 * step's name with errno's message. MountSmallFilesystem stops at the first step that fails and
 * leaves that step's description in the out parameter.
 */
#include "support/SmallFilesystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fixture {

namespace {

bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A short write counts as failure, just like an error.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// Has to run right after the failing call, before anything else can change errno.
std::string Reason(const char* step) {
    return std::string(step) + ": " + std::strerror(errno);
}

} // namespace

bool MountSmallFilesystem(const std::string& directory, std::size_t bytes, std::string& why) {
    // Root can create the mount namespace on its own; any other user gets a new user namespace in
    // the same call, which gives it the rights to mount inside.
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) {
            why = Reason("unshare(CLONE_NEWNS)");
            return false;
        }
    } else {
        // Read before unshare: inside the new user namespace the ids stay unmapped until the maps
        // are written.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            why = Reason("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
            return false;
        }
        // The same user inside the namespace, with the rights to mount there.
        WriteProcFile("/proc/self/setgroups", "deny");
        // The kernel takes gid_map from an unprivileged process only after setgroups is denied, as
        // the line above does. Each map line reads inside id, outside id and count, e.g. "1000
        // 1000 1" for uid 1000.
        if (!WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            why = Reason("writing the user namespace's maps");
            return false;
        }
    }
    // Mounts made here stay here.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = Reason("making the mounts private");
        return false;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // The size option caps the filesystem, so writes beyond `bytes` fail with ENOSPC; for bytes
    // 8192 the options read "size=8192,mode=0755".
    if (::mount("vr-small", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why = Reason("mounting a tmpfs");
        return false;
    }
    return true;
}

} // namespace fixture
