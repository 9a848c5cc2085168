#include "web/FileDownload.h"

#include "web/CurlSupport.h"
#include "web/TextUtil.h"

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

constexpr std::size_t kMaxFileNameBytes = 255;
constexpr std::size_t kMaxExtensionBytes = 16;
constexpr long kBufferSize = 256 * 1024;

// Length of the well-formed UTF-8 sequence starting at `i`, 0 when the bytes there are not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0; // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F; // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F; // nothing above U+10FFFF
        }
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

bool IsUnsafeInFileName(unsigned char c) {
    return c < 0x20 || c == 0x7F || std::strchr("/\\<>:\"|?*", c) != nullptr;
}

// Cuts `name` to kMaxFileNameBytes at a character boundary, keeping a short extension.
std::string LimitLength(const std::string& name) {
    if (name.size() <= kMaxFileNameBytes) {
        return name;
    }
    std::string extension;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtensionBytes) {
        extension = name.substr(dot);
    }
    const std::size_t room = kMaxFileNameBytes - extension.size();
    std::size_t cut = 0;
    while (cut < room) {
        const std::size_t length = Utf8SequenceLength(name, cut);
        if (cut + length > room) {
            break;
        }
        cut += length;
    }
    return name.substr(0, cut) + extension;
}

// The address with the bytes after its authority that a request line cannot carry encoded.
std::string RequestAddress(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t authorityEnd = scheme == std::string::npos ? 0 : url.find_first_of("/?#", scheme + 3);
    if (authorityEnd == std::string::npos) {
        return url;
    }
    return url.substr(0, authorityEnd) + EncodeObjectPath(std::string_view(url).substr(authorityEnd));
}

// Start offset of a "Content-Range: bytes first-last/total" value; -1 when it has another shape.
std::int64_t ContentRangeStart(const std::string& value) {
    const std::string lowered = ToLowerAscii(TrimSpaces(value));
    if (lowered.rfind("bytes ", 0) != 0) {
        return -1;
    }
    std::int64_t start = 0;
    std::size_t i = 6;
    bool digits = false;
    while (i < lowered.size() && lowered[i] >= '0' && lowered[i] <= '9') {
        if (start > (INT64_MAX - 9) / 10) {
            return -1;
        }
        start = start * 10 + (lowered[i] - '0');
        digits = true;
        ++i;
    }
    return digits && i < lowered.size() && lowered[i] == '-' ? start : -1;
}

std::int64_t ExistingPartSize(const std::string& partPath) {
    struct stat info {};
    if (::stat(partPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    return static_cast<std::int64_t>(info.st_size);
}

std::string SystemError(int error) {
    char buffer[256] = {};
    // GNU strerror_r returns the message, which may or may not be `buffer`.
    return ::strerror_r(error, buffer, sizeof buffer);
}

bool WriteAll(int fd, const char* data, std::size_t size, int* error) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = errno;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// One HTTP exchange writing into the ".part" file, from `offset` on when it is above 0.
class Attempt {
public:
    enum class Stop { None, Cancelled, BadStatus, RangeMismatch, WriteFailed };

    Attempt(const std::string& partPath, std::int64_t offset, const DownloadOptions& options)
        : partPath_(partPath), offset_(offset), options_(options) {}
    ~Attempt() { CloseFile(); }
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    CURLcode Run(const std::string& url) {
        if (!EnsureCurl()) {
            return CURLE_FAILED_INIT;
        }
        CURL* curl = curl_easy_init();
        if (curl == nullptr) {
            return CURLE_FAILED_INIT;
        }
        curl_ = curl;
        const std::string range = std::to_string(offset_) + "-";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer_);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options_.maxRedirects);
        ApplyCertificateChecks(curl);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options_.stallTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferSize);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "video-resolver");
        if (offset_ > 0) {
            curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Attempt::OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Attempt::OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Attempt::OnTick);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        status_ = static_cast<int>(status);
        if (code == CURLE_OK && stop_ == Stop::None && !fileOpen_) {
            // A body without bytes never reached OnBody: decide on the status now.
            StartBody();
        }
        curl_easy_cleanup(curl);
        curl_ = nullptr;
        return code;
    }

    // Makes the data durable and closes the file; false (with error()) when that fails.
    bool Finish() {
        if (!fileOpen_) {
            return true;
        }
        const bool synced = ::fsync(fd_) == 0;
        const int syncError = errno;
        const bool closed = ::close(fd_) == 0;
        const int closeError = errno;
        fileOpen_ = false;
        fd_ = -1;
        if (!synced || !closed) {
            writeError_ = !synced ? syncError : closeError;
            return false;
        }
        return true;
    }

    void CloseFile() {
        if (fileOpen_) {
            ::close(fd_);
            fileOpen_ = false;
            fd_ = -1;
        }
    }

    Stop stop() const { return stop_; }
    int status() const { return status_; }
    int writeError() const { return writeError_; }
    std::int64_t base() const { return base_; }
    std::int64_t received() const { return received_; }
    const char* curlError() const { return errorBuffer_; }

private:
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto* attempt = static_cast<Attempt*>(self);
        const std::string line(data, size * count);
        if (line.rfind("HTTP/", 0) == 0) {
            attempt->contentRangeStart_ = -1; // a new response (after a redirect or 1xx)
        } else if (ToLowerAscii(HeaderName(line)) == "content-range") {
            attempt->contentRangeStart_ = ContentRangeStart(HeaderValue(line));
        }
        return size * count;
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto* attempt = static_cast<Attempt*>(self);
        const std::size_t bytes = size * count;
        if (attempt->Cancelled()) {
            return 0;
        }
        if (!attempt->fileOpen_) {
            long status = 0;
            curl_easy_getinfo(attempt->curl_, CURLINFO_RESPONSE_CODE, &status);
            attempt->status_ = static_cast<int>(status);
            if (!attempt->StartBody()) {
                return 0;
            }
        }
        if (!WriteAll(attempt->fd_, data, bytes, &attempt->writeError_)) {
            attempt->stop_ = Stop::WriteFailed;
            return 0;
        }
        attempt->received_ += static_cast<std::int64_t>(bytes);
        if (attempt->options_.progress) {
            attempt->options_.progress(attempt->base_ + attempt->received_, attempt->total_);
        }
        return bytes;
    }

    static int OnTick(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Attempt*>(self)->Cancelled() ? 1 : 0;
    }

    bool Cancelled() {
        if (options_.cancel != nullptr && options_.cancel->load()) {
            stop_ = Stop::Cancelled;
            return true;
        }
        return false;
    }

    // Checks the final response's status and opens the ".part" for its body: appending after a
    // matching 206, from the start after any other 2xx.
    bool StartBody() {
        bool append = false;
        if (status_ == 206) {
            if (offset_ <= 0 || contentRangeStart_ != offset_) {
                stop_ = Stop::RangeMismatch;
                return false;
            }
            append = true;
        } else if (status_ < 200 || status_ > 299) {
            stop_ = Stop::BadStatus;
            return false;
        }
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
        fd_ = ::open(partPath_.c_str(), flags, 0644);
        if (fd_ < 0) {
            writeError_ = errno;
            stop_ = Stop::WriteFailed;
            return false;
        }
        fileOpen_ = true;
        base_ = append ? offset_ : 0;
        curl_off_t length = -1;
        if (curl_ != nullptr &&
            curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0) {
            total_ = base_ + static_cast<std::int64_t>(length);
        }
        if (options_.progress) {
            options_.progress(base_, total_);
        }
        return true;
    }

    const std::string& partPath_;
    const std::int64_t offset_;
    const DownloadOptions& options_;
    CURL* curl_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    int fd_ = -1;
    bool fileOpen_ = false;
    Stop stop_ = Stop::None;
    int status_ = 0;
    int writeError_ = 0;
    std::int64_t contentRangeStart_ = -1;
    std::int64_t base_ = 0;
    std::int64_t received_ = 0;
    std::int64_t total_ = -1;
};

void SyncDirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

DownloadResult WriteFailure(const std::string& partPath, int error, DownloadResult result) {
    ::unlink(partPath.c_str());
    result.status = DownloadStatus::WriteError;
    result.error = SystemError(error);
    result.systemError = error;
    return result;
}

} // namespace

std::string PartFilePath(const std::string& targetPath) {
    return targetPath + ".part";
}

std::string ProposedFileName(const std::string& url) {
    std::string_view rest(url);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) {
        const std::size_t pathStart = rest.find('/', scheme + 3);
        rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    }
    const std::size_t slash = rest.rfind('/');
    const std::string decoded =
        PercentDecode(slash == std::string_view::npos ? rest : rest.substr(slash + 1));

    std::string name;
    for (std::size_t i = 0; i < decoded.size();) {
        const std::size_t length = Utf8SequenceLength(decoded, i);
        if (length == 0 || (length == 1 && IsUnsafeInFileName(static_cast<unsigned char>(decoded[i])))) {
            name.push_back('_');
            i += length == 0 ? 1 : length;
        } else {
            name.append(decoded, i, length);
            i += length;
        }
    }
    const std::size_t first = name.find_first_not_of(" .");
    if (first == std::string::npos) {
        return "download.bin";
    }
    name = name.substr(first, name.find_last_not_of(" .") - first + 1);
    return LimitLength(name);
}

DownloadResult FileDownload(const std::string& url, const std::string& targetPath,
                            const DownloadOptions& options) {
    DownloadResult result;
    const std::string partPath = PartFilePath(targetPath);
    const std::string address = RequestAddress(url);
    std::int64_t offset = ExistingPartSize(partPath);

    // At most two exchanges: a refused or mismatched range is asked again from the start.
    for (int round = 0; round < 2; ++round) {
        Attempt attempt(partPath, offset, options);
        const CURLcode code = attempt.Run(address);
        result.httpStatus = attempt.status();
        result.resumedFrom = attempt.base();
        result.bytesReceived += attempt.received();

        const bool rangeRefused =
            attempt.stop() == Attempt::Stop::RangeMismatch ||
            (offset > 0 && attempt.status() == 416 && attempt.stop() != Attempt::Stop::Cancelled);
        if (rangeRefused && round == 0) {
            offset = 0;
            continue;
        }
        switch (attempt.stop()) {
        case Attempt::Stop::Cancelled:
            result.status = DownloadStatus::Cancelled;
            return result;
        case Attempt::Stop::WriteFailed:
            attempt.CloseFile();
            return WriteFailure(partPath, attempt.writeError(), result);
        case Attempt::Stop::BadStatus:
        case Attempt::Stop::RangeMismatch:
            result.status = DownloadStatus::HttpError;
            return result;
        case Attempt::Stop::None:
            break;
        }
        if (code == CURLE_ABORTED_BY_CALLBACK) {
            result.status = DownloadStatus::Cancelled;
            return result;
        }
        if (code != CURLE_OK) {
            result.status = DownloadStatus::NetworkError;
            result.error = attempt.curlError()[0] != '\0' ? attempt.curlError() : curl_easy_strerror(code);
            return result;
        }
        if (!attempt.Finish()) {
            return WriteFailure(partPath, attempt.writeError(), result);
        }
        if (::rename(partPath.c_str(), targetPath.c_str()) != 0) {
            return WriteFailure(partPath, errno, result);
        }
        SyncDirectoryOf(targetPath);
        result.status = DownloadStatus::Ok;
        return result;
    }
    result.status = DownloadStatus::HttpError;
    return result;
}

} // namespace web
