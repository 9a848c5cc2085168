/*
 * Shared pieces of the download code: request addresses encoded for libcurl, references resolved
 * against a base, the libcurl settings of every download, manifest tests by media type or first
 * bytes, and a directory pinned by descriptor. TargetDirectory::Open must run first; each later
 * method works by name relative to that descriptor, so files stay in the directory first opened
 * even if its path is changed. Its int results are 0 or a positive errno, except CreateNew,
 * Recreate and OpenOwnFile, which give a descriptor or a negated errno.
 */
#include "web/DownloadSupport.h"

#include "base/Ascii.h"
#include "base/Curl.h"
#include "base/Http.h"
#include "base/Percent.h"
#include "web/CurlSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace web {

namespace {

// Handed to libcurl as its receive buffer size, 256 KiB.
constexpr long kBufferSize = 256 * 1024;

// Loops over partial writes and retries on EINTR; on another error it returns false with errno
// left for the caller to read.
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

std::string RequestAddress(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t authorityEnd = scheme == std::string::npos ? 0 : url.find_first_of("/?#", scheme + 3);
    if (authorityEnd == std::string::npos) {
        return url;
    }
    return url.substr(0, authorityEnd) +
           base::EncodeRequestTarget(std::string_view(url).substr(authorityEnd));
}

std::string ResolveAddress(const std::string& baseAddress, const std::string& reference) {
    // A CR or LF anywhere in the reference gives an empty result.
    if (reference.find_first_of("\r\n") != std::string::npos) {
        return {};
    }
    const base::CurlUrl url(curl_url());
    if (url == nullptr) {
        return {};
    }
    // Lets libcurl accept schemes it does not itself support and addresses containing spaces.
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
    std::string resolved;
    char* text = nullptr;
    // Setting the reference on top of the base makes libcurl resolve it against the base; an empty
    // reference yields the base alone. Any failing step leaves the result empty.
    if (curl_url_set(url.get(), CURLUPART_URL, baseAddress.c_str(), flags) == CURLUE_OK &&
        (reference.empty() ||
         curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), flags) == CURLUE_OK) &&
        curl_url_get(url.get(), CURLUPART_URL, &text, 0) == CURLUE_OK) {
        resolved = text;
    }
    curl_free(text);
    return resolved;
}

bool IsHttpAddress(std::string_view url) {
    return base::StartsWithIgnoreCase(url, "http://") || base::StartsWithIgnoreCase(url, "https://");
}

// Transfers and redirects are limited to http and https.
void ApplyDownloadSettings(CURL* curl, const DownloadOptions& options) {
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.maxRedirects);
    ApplyCertificateChecks(curl);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    // With a limit of 1 byte per second, a transfer that stays below it for stallTimeoutSeconds is
    // aborted.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stallTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, base::kDownloadUserAgent);
}

bool IsManifestType(const std::string& contentType) {
    // Only the media type before ';' counts, trimmed and compared ignoring case: "Audio/MPEGURL;
    // charset=utf-8" matches.
    const std::string_view type = base::Trim(std::string_view(contentType).substr(0, contentType.find(';')));
    return base::EqualsIgnoreCase(type, "application/vnd.apple.mpegurl") ||
           base::EqualsIgnoreCase(type, "application/x-mpegurl") ||
           base::EqualsIgnoreCase(type, "audio/mpegurl") || base::EqualsIgnoreCase(type, "audio/x-mpegurl") ||
           base::EqualsIgnoreCase(type, "application/dash+xml");
}

// An HLS playlist starts with "#EXTM3U"; a DASH manifest is XML whose root element is <MPD>.
bool LooksLikeManifest(std::string_view bytes) {
    // A UTF-8 byte order mark is skipped before the checks.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    bytes = base::TrimStart(bytes, base::kXmlWhitespace);
    if (bytes.starts_with("#EXTM3U")) {
        return true;
    }
    // Past the XML declaration and comments, the first element.
    std::size_t i = 0;
    while ((i = bytes.find('<', i)) != std::string_view::npos) {
        std::string_view rest = bytes.substr(i + 1);
        // "<?" (declaration) and "<!" (comment, doctype) are passed over; the first other '<'
        // decides.
        if (rest.starts_with("?") || rest.starts_with("!")) {
            i += 1;
            continue;
        }
        // The name must end right after "MPD": "<MPD xmlns=...>" matches, "<MPDX>" and a bare
        // "<MPD" at the end do not.
        return rest.starts_with("MPD") && rest.size() > 3 &&
               (rest[3] == ' ' || rest[3] == '>' || rest[3] == '\n' || rest[3] == '\r' || rest[3] == '\t');
    }
    return false;
}

std::string SystemErrorText(int error) {
    char buffer[256] = {};
    // GNU strerror_r returns the message, which may or may not be `buffer`.
    return ::strerror_r(error, buffer, sizeof buffer);
}

// ---- TargetDirectory -----------------------------------------------------------------------

TargetDirectory::~TargetDirectory() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// Splits at the last '/': "/tmp/a.mp4" gives directory "/tmp" and name "a.mp4", "a.mp4" gives ".",
// "/a" gives "/". Returns 0 or errno.
int TargetDirectory::Open(const std::string& targetPath) {
    const std::size_t slash = targetPath.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : targetPath.substr(0, slash);
    m_targetName = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
    // A path ending in '/', or naming "." or "..", has no file name to write.
    if (m_targetName.empty() || m_targetName == "." || m_targetName == "..") {
        return EISDIR;
    }
    // The directory the user chose may be reached through links; from here on it is pinned.
    m_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return m_fd >= 0 ? 0 : errno;
}

int TargetDirectory::CreateNew(const std::string& name) const {
    // O_EXCL with O_NOFOLLOW fails when anything exists under the name, a symbolic link included.
    const int fd = ::openat(m_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    return fd >= 0 ? fd : -errno;
}

int TargetDirectory::Recreate(const std::string& name) const {
    // Whatever appears between the removal and the exclusive create makes CreateNew fail with
    // -EEXIST.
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
    // Only a regular file with a single link is accepted, so a hard link to some other file is
    // refused.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        ::close(fd);
        return -EPERM;
    }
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
    // The limit is checked on the size before reading and again on what is read, since the file
    // can grow meanwhile. An empty file gives true with empty text.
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
        ok = text.size() <= limit;
    }
    ::close(fd);
    return ok;
}

// Writes "<name>.tmp", syncs and closes it, then renames it over name, so name keeps its old
// content until the rename. On failure the temporary file is removed and a positive errno
// returned.
int TargetDirectory::WriteFileAtomically(const std::string& name, const std::string& text) const {
    const std::string temporary = name + ".tmp";
    const int fd = Recreate(temporary);
    if (fd < 0) {
        return -fd;
    }
    int error = 0;
    if (!WriteAll(fd, text.data(), text.size()) || ::fsync(fd) != 0) {
        error = errno;
    }
    // A close error is reported only when nothing failed before it.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::renameat(m_fd, temporary.c_str(), m_fd, name.c_str()) != 0) {
        error = errno;
    }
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
    // Does not follow the link; a missing name gives false.
    return ::fstatat(m_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

int TargetDirectory::Publish(const std::string& from, const std::string& to) const {
    // Where nothing is in the way, the rename must not replace what appears meanwhile.
    if (::renameat2(m_fd, from.c_str(), m_fd, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // EEXIST means the target exists; EINVAL or ENOSYS mean the flag is unsupported. Both fall
    // through to a plain rename, which replaces the target.
    if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // Replacing an existing file (the user confirmed it): never a link someone put there.
    if (IsLink(to)) {
        return ELOOP;
    }
    return ::renameat(m_fd, from.c_str(), m_fd, to.c_str()) == 0 ? 0 : errno;
}

int TargetDirectory::PublishNew(const std::string& from, const std::string& to) const {
    if (::renameat2(m_fd, from.c_str(), m_fd, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // EEXIST is returned as is: this form never replaces an existing file.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without RENAME_NOREPLACE: look first.
    struct stat info {};
    if (::fstatat(m_fd, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    return ::renameat(m_fd, from.c_str(), m_fd, to.c_str()) == 0 ? 0 : errno;
}

// Syncing the directory makes its renames and removals durable; a failure is ignored.
void TargetDirectory::Sync() const {
    ::fsync(m_fd);
}

} // namespace web
