/*
 * Does every file operation of a download relative to one directory descriptor, which Open sets
 * once. Open must succeed before any other call, because every other call passes m_fd to an *at
 * system call. Creation uses O_EXCL and O_NOFOLLOW, and removal unlinks the entry itself.
 * Publishing tries an atomic rename that refuses to replace a file, and falls back where the file
 * system lacks it. Errors come back as errno values, negated where a descriptor could otherwise be
 * returned.
 */
#include "download/TargetDirectory.h"

#include "download/FileName.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace download {

namespace {

// Loops because write may accept fewer bytes than asked; EINTR retries, and any other failure
// leaves errno for the caller to read.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

TargetDirectory::~TargetDirectory() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

int TargetDirectory::Open(const std::string& targetPath) {
    const std::size_t slash = targetPath.rfind('/');
    // Example: "/a/b.mp4" gives "/a", "/b.mp4" gives "/", and "b.mp4" gives ".".
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : targetPath.substr(0, slash);
    m_targetName = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
    // A path ending in "/", "." or ".." names no file, and this is reported as EISDIR.
    if (m_targetName.empty() || m_targetName == "." || m_targetName == "..") {
        return EISDIR;
    }
    // The directory the user chose may be reached through links; from here on it is pinned.
    m_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return m_fd >= 0 ? 0 : errno;
}

int TargetDirectory::CreateNew(const std::string& name) const {
    // O_EXCL fails with EEXIST on any existing entry, and O_NOFOLLOW refuses a final symbolic
    // link; mode 0644 is further reduced by the umask.
    const int fd = ::openat(m_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    return fd >= 0 ? fd : -errno;
}

int TargetDirectory::Recreate(const std::string& name) const {
    // Remove's result is ignored: a missing name is expected, and an entry that could not be
    // removed, such as a directory, makes CreateNew fail with EEXIST.
    Remove(name);
    return CreateNew(name);
}

int TargetDirectory::OpenOwnFile(const std::string& name) const {
    // O_NONBLOCK: a FIFO put in its place must not hang the open.
    const int fd = ::openat(m_fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    struct stat info {};
    // A link count of exactly 1 means no other name reaches the same file, so writes through this
    // descriptor change only this name's contents.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        ::close(fd);
        return -EPERM;
    }
    // Blocking mode is restored for the reads and writes that follow.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool TargetDirectory::ReadSmallFile(const std::string& name, std::string& text, std::size_t limit) const {
    const int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool ok =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= limit;
    text.clear();
    char buffer[4096];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // Going past `limit` ends the loop with false.
        ok = text.size() <= limit;
    }
    ::close(fd);
    return ok;
}

int TargetDirectory::WriteFileAtomically(const std::string& name, const std::string& text) const {
    // The temporary sits in the same directory, so the rename below stays within one file system.
    const std::string temporary = name + std::string(kReplacingSuffix);
    const int fd = Recreate(temporary);
    if (fd < 0) {
        return -fd;
    }
    int error = 0;
    // fsync comes before the rename, so after a crash the name holds either the old contents or
    // all of the new ones.
    if (!WriteAll(fd, text.data(), text.size()) || ::fsync(fd) != 0) {
        error = errno;
    }
    // close can still report a write error; only the first error is kept.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::renameat(m_fd, temporary.c_str(), m_fd, name.c_str()) != 0) {
        error = errno;
    }
    // On any failure the temporary is removed, and `name` keeps its previous contents.
    if (error != 0) {
        Remove(temporary);
    }
    return error;
}

void TargetDirectory::Remove(const std::string& name) const {
    ::unlinkat(m_fd, name.c_str(), 0);
}

bool TargetDirectory::IsLink(const std::string& name) const {
    struct stat info {};
    return ::fstatat(m_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Both renames stay inside the pinned directory. The plain rename is used only when the no-replace
// rename reports EEXIST, EINVAL or ENOSYS; EINVAL and ENOSYS mean the flag is unsupported.
int TargetDirectory::Publish(const std::string& from, const std::string& to) const {
    // Where nothing is in the way, the rename must not replace what appears meanwhile.
    if (::renameat2(m_fd, from.c_str(), m_fd, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // Replacing an existing file (the user confirmed it): never a link someone put there.
    if (IsLink(to)) {
        // A symbolic link at the destination is refused rather than replaced.
        return ELOOP;
    }
    return ::renameat(m_fd, from.c_str(), m_fd, to.c_str()) == 0 ? 0 : errno;
}

int TargetDirectory::PublishNew(const std::string& from, const std::string& to) const {
    if (::renameat2(m_fd, from.c_str(), m_fd, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // EEXIST is returned as it is; only a missing RENAME_NOREPLACE leads to the check below.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without RENAME_NOREPLACE: look first.
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW makes a dangling link count as taken too.
    if (::fstatat(m_fd, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    return ::renameat(m_fd, from.c_str(), m_fd, to.c_str()) == 0 ? 0 : errno;
}

// The fsync result is not reported to the caller.
void TargetDirectory::Sync() const {
    ::fsync(m_fd);
}

} // namespace download
