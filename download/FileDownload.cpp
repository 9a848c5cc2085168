#include "download/FileDownload.h"

#include "base/Ascii.h"
#include "base/Curl.h"
#include "download/DownloadSupport.h"
#include "download/FileName.h"
#include "download/PartRecord.h"
#include "download/TargetDirectory.h"
#include "web/TextUtil.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <curl/curl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace download {

namespace {

constexpr std::size_t kMaxRecordBytes = std::size_t{64} * 1024;
constexpr std::size_t kSniffBytes = 512;

// ---- One exchange --------------------------------------------------------------------------

// What an earlier run left that may be continued.
struct Resumable {
    int fd = -1; // the ".part", opened
    std::int64_t offset = 0;
    PartRecord record;

    Resumable() = default;
    ~Resumable() { Close(); }
    Resumable(const Resumable&) = delete;
    Resumable& operator=(const Resumable&) = delete;
    void Close() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

// One HTTP exchange writing into the ".part" file: the rest of it after `resume` when given,
// else the whole file.
class Attempt {
public:
    enum class Stop { None, Cancelled, BadStatus, RangeMismatch, WriteFailed, TooLong, StreamManifest };

    Attempt(const TargetDirectory& directory, const std::string& partName, const std::string& recordName,
            const std::string& address, Resumable* resume, const DownloadOptions& options)
        : m_directory(directory), m_partName(partName), m_recordName(recordName), m_address(address),
          m_resume(resume), m_options(options) {}
    ~Attempt() { CloseFile(); }
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    CURLcode Run() {
        if (!base::EnsureCurl()) {
            return CURLE_FAILED_INIT;
        }
        const base::CurlEasy easy(curl_easy_init());
        if (easy == nullptr) {
            return CURLE_FAILED_INIT;
        }
        CURL* curl = easy.get();
        m_curl = curl;
        base::CurlHeaderList headers;
        const std::string range =
            m_resume != nullptr ? std::to_string(m_resume->offset) + "-" : std::string();
        ApplyDownloadSettings(curl, m_options);
        curl_easy_setopt(curl, CURLOPT_URL, m_address.c_str());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_errorBuffer);
        if (m_resume != nullptr) {
            curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
            // Only the same file may continue the ".part": otherwise the server sends it whole.
            const std::string ifRange = "If-Range: " + m_resume->record.validator;
            if (!base::AppendHeaderLine(headers, ifRange.c_str())) {
                return CURLE_OUT_OF_MEMORY;
            }
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        }
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Attempt::OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Attempt::OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Attempt::OnTick);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

        CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        m_status = static_cast<int>(status);
        // A body shorter than the bytes held back, or none at all, is decided on now.
        if (code == CURLE_OK && m_stop == Stop::None && !m_fileOpen) {
            const bool ok = (m_checked || CheckResponse()) && (!m_sniffing || Decide()) && FlushSniffed();
            if (!ok) {
                code = CURLE_WRITE_ERROR;
            }
        }
        m_curl = nullptr;
        return code;
    }

    // Makes the data durable and closes the file; false (with WriteError()) when that fails.
    bool Finish() {
        if (!m_fileOpen) {
            return true;
        }
        const bool synced = ::fsync(m_fd) == 0;
        const int syncError = errno;
        const bool closed = ::close(m_fd) == 0;
        const int closeError = errno;
        m_fileOpen = false;
        m_fd = -1;
        if (!synced || !closed) {
            m_writeError = !synced ? syncError : closeError;
            return false;
        }
        return true;
    }

    void CloseFile() {
        if (m_fileOpen) {
            ::close(m_fd);
            m_fileOpen = false;
            m_fd = -1;
        }
    }

    // The size of the ".part" as written; -1 when it is not open.
    std::int64_t DiskSize() const {
        struct stat info {};
        return m_fileOpen && ::fstat(m_fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
    }

    Stop StopReason() const { return m_stop; }
    int Status() const { return m_status; }
    int WriteError() const { return m_writeError; }
    bool Resumed() const { return m_resumed; }
    std::int64_t Base() const { return m_base; }
    std::int64_t Received() const { return m_received; }
    // The file's full length as this response gives it; -1 when it gives none.
    std::int64_t Total() const { return m_total; }
    const char* CurlError() const { return m_errorBuffer; }

private:
    // The fields of the latest response; a redirect or an interim response starts them again.
    struct Fields {
        std::string etag;
        std::string lastModified;
        std::string contentType;
        ContentRange contentRange;
    };

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto* attempt = static_cast<Attempt*>(self);
        try {
            std::string line(data, size * count);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
            if (line.starts_with("HTTP/")) {
                attempt->m_fields = Fields();
                return size * count;
            }
            const std::string name = base::ToLowerAscii(web::HeaderName(line));
            Fields& fields = attempt->m_fields;
            if (name == "content-range") {
                fields.contentRange = ParseContentRange(web::HeaderValue(line));
            } else if (name == "etag") {
                fields.etag = web::HeaderValue(line);
            } else if (name == "last-modified") {
                fields.lastModified = web::HeaderValue(line);
            } else if (name == "content-type") {
                fields.contentType = web::HeaderValue(line);
            }
        } catch (...) {
            return 0;
        }
        return size * count;
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto* attempt = static_cast<Attempt*>(self);
        const std::size_t bytes = size * count;
        if (attempt->Cancelled()) {
            return 0;
        }
        if (!attempt->m_fileOpen) {
            if (!attempt->m_checked) {
                long status = 0;
                curl_easy_getinfo(attempt->m_curl, CURLINFO_RESPONSE_CODE, &status);
                attempt->m_status = static_cast<int>(status);
                if (!attempt->CheckResponse()) {
                    return 0;
                }
            }
            if (attempt->m_sniffing) {
                // A whole response's first bytes decide whether it is a file or a manifest.
                try {
                    attempt->m_sniffed.append(data, bytes);
                } catch (...) {
                    return 0;
                }
                if (attempt->m_sniffed.size() < kSniffBytes) {
                    return bytes;
                }
                return attempt->Decide() && attempt->FlushSniffed() ? bytes : 0;
            }
        }
        return attempt->Store(data, bytes) ? bytes : 0;
    }

    static int OnTick(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Attempt*>(self)->Cancelled() ? 1 : 0;
    }

    bool Cancelled() {
        if (m_options.cancel != nullptr && m_options.cancel->load()) {
            m_stop = Stop::Cancelled;
            return true;
        }
        return false;
    }

    // Writes body bytes to the ".part", never beyond the file's known length.
    bool Store(const char* data, std::size_t bytes) {
        bool tooLong = false;
        if (m_total >= 0 && m_base + m_received + static_cast<std::int64_t>(bytes) > m_total) {
            bytes = static_cast<std::size_t>(m_total - m_base - m_received);
            tooLong = true;
        }
        while (bytes > 0) {
            const ssize_t written = ::write(m_fd, data, bytes);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                m_writeError = errno;
                m_stop = Stop::WriteFailed;
                return false;
            }
            data += written;
            bytes -= static_cast<std::size_t>(written);
            m_received += written;
        }
        if (m_options.progress) {
            m_options.progress(m_base + m_received, m_total);
        }
        if (tooLong) {
            m_stop = Stop::TooLong;
            return false;
        }
        return true;
    }

    bool FlushSniffed() {
        std::string sniffed;
        sniffed.swap(m_sniffed);
        return Store(sniffed.data(), sniffed.size());
    }

    // Decides on the final response's status and fields. A 206 that fits the earlier part
    // continues it; a whole response (any other 2xx) is first held back for its first bytes
    // (see OnBody and Decide).
    bool CheckResponse() {
        m_checked = true;
        const Fields& fields = m_fields;
        if (m_status == 206) {
            return ContinuePart();
        }
        if (m_status == 416 && m_resume != nullptr) {
            m_stop = Stop::RangeMismatch; // the file is shorter now: start again
            return false;
        }
        if (m_status < 200 || m_status > 299) {
            m_stop = Stop::BadStatus;
            return false;
        }
        if (IsManifestType(fields.contentType)) {
            m_stop = Stop::StreamManifest;
            return false;
        }
        m_sniffing = true;
        return true;
    }

    // A 206 continues the ".part" only when it is the rest of the recorded file: its range starts
    // where the part ends, its total is the recorded length, and a validator it carries is the
    // recorded one (a server that ignores If-Range still gives the new file's validator).
    bool ContinuePart() {
        const Fields& fields = m_fields;
        const ContentRange& range = fields.contentRange;
        if (m_resume == nullptr || !range.valid || range.first != m_resume->offset ||
            range.total != m_resume->record.length) {
            m_stop = Stop::RangeMismatch;
            return false;
        }
        const std::string& recorded = m_resume->record.validator;
        const std::string& given = recorded.starts_with('"') ? fields.etag : fields.lastModified;
        if (!given.empty() && given != recorded) {
            m_stop = Stop::RangeMismatch;
            return false;
        }
        m_resumed = true;
        m_base = m_resume->offset;
        m_total = range.total;
        m_fd = m_resume->fd;
        m_resume->fd = -1;
        m_fileOpen = true;
        if (::ftruncate(m_fd, m_base) != 0 || ::lseek(m_fd, m_base, SEEK_SET) != m_base) {
            m_writeError = errno;
            m_stop = Stop::WriteFailed;
            return false;
        }
        if (m_options.progress) {
            m_options.progress(m_base, m_total);
        }
        return true;
    }

    // With the first bytes of a whole response in: a manifest stops here, a file starts the
    // ".part" and its record again.
    bool Decide() {
        m_sniffing = false;
        if (LooksLikeManifest(m_sniffed)) {
            m_stop = Stop::StreamManifest;
            return false;
        }
        curl_off_t length = -1;
        if (curl_easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
            length = -1;
        }
        m_base = 0;
        m_total = length >= 0 ? static_cast<std::int64_t>(length) : -1;
        m_directory.Remove(m_recordName);
        if (m_resume != nullptr) {
            m_resume->Close();
        }
        m_fd = m_directory.Recreate(m_partName);
        if (m_fd < 0) {
            m_writeError = -m_fd;
            m_fd = -1;
            m_stop = Stop::WriteFailed;
            return false;
        }
        m_fileOpen = true;
        const std::string validator = ValidatorOf(m_fields.etag, m_fields.lastModified);
        if (!validator.empty() && m_total > 0 && validator.find_first_of("\r\n") == std::string::npos) {
            // Written before the first byte, so the ".part" never outlives a wrong record.
            const PartRecord record{AddressDigest(m_address), validator, m_total};
            if (const int error = m_directory.WriteFileAtomically(m_recordName, record.Text()); error != 0) {
                m_writeError = error;
                m_stop = Stop::WriteFailed;
                return false;
            }
        }
        if (m_options.progress) {
            m_options.progress(0, m_total);
        }
        return true;
    }

    const TargetDirectory& m_directory;
    const std::string& m_partName;
    const std::string& m_recordName;
    const std::string& m_address;
    Resumable* m_resume;
    const DownloadOptions& m_options;
    CURL* m_curl = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    Fields m_fields;
    std::string m_sniffed;
    bool m_checked = false;
    bool m_sniffing = false;
    int m_fd = -1;
    bool m_fileOpen = false;
    bool m_resumed = false;
    Stop m_stop = Stop::None;
    int m_status = 0;
    int m_writeError = 0;
    std::int64_t m_base = 0;
    std::int64_t m_received = 0;
    std::int64_t m_total = -1;
};

// The ".part" of an earlier run, when its record says it is a part of `address` and it is
// shorter than the whole file; else nothing (and the next transfer starts from the start).
bool FindResumable(const TargetDirectory& directory, const std::string& partName,
                   const std::string& recordName, const std::string& address, Resumable& resumable) {
    std::string text;
    PartRecord record;
    if (!directory.ReadSmallFile(recordName, text, kMaxRecordBytes) || !PartRecord::Parse(text, record) ||
        record.address != AddressDigest(address)) {
        return false;
    }
    const int fd = directory.OpenOwnFile(partName);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0 || info.st_size >= record.length) {
        ::close(fd);
        return false;
    }
    resumable.fd = fd;
    resumable.offset = static_cast<std::int64_t>(info.st_size);
    resumable.record = record;
    return true;
}

// The names of a download's files in the target's directory.
struct PartFiles {
    const TargetDirectory& directory;
    std::string part;
    std::string record;
};

// A write error: the ".part" and its record go (a full disk gets its space back).
DownloadResult WriteFailure(const PartFiles& files, int error, DownloadResult result) {
    files.directory.Remove(files.part);
    files.directory.Remove(files.record);
    return WriteErrorResult(error, std::move(result));
}

// The result of an attempt that stopped for a reason of its own (anything but Stop::None).
DownloadResult StoppedResult(Attempt& attempt, const PartFiles& files, DownloadResult result) {
    switch (attempt.StopReason()) {
    case Attempt::Stop::Cancelled:
        result.status = DownloadStatus::Cancelled;
        return result;
    case Attempt::Stop::WriteFailed:
        attempt.CloseFile();
        return WriteFailure(files, attempt.WriteError(), std::move(result));
    case Attempt::Stop::BadStatus:
    case Attempt::Stop::RangeMismatch:
    case Attempt::Stop::None:
        result.status = DownloadStatus::HttpError;
        return result;
    case Attempt::Stop::StreamManifest:
        result.status = DownloadStatus::StreamManifest;
        return result;
    case Attempt::Stop::TooLong:
        result.status = DownloadStatus::NetworkError;
        result.error = "the server sent more than the file's length";
        return result;
    }
    return result;
}

// The result of an attempt whose transfer ended with `code`: a network error, or the complete
// file made durable and put into place.
DownloadResult EndedResult(Attempt& attempt, CURLcode code, const PartFiles& files,
                           const std::string& targetPath, DownloadResult result) {
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        result.status = DownloadStatus::Cancelled;
        return result;
    }
    if (code != CURLE_OK) {
        result.status = DownloadStatus::NetworkError;
        result.error = attempt.CurlError()[0] != '\0' ? attempt.CurlError() : curl_easy_strerror(code);
        return result;
    }
    // What is on disk, not what was counted, decides.
    const std::int64_t present = attempt.DiskSize();
    if (attempt.Total() >= 0 && present != attempt.Total()) {
        // The connection ended early without saying so (no length or a lying one).
        result.status = DownloadStatus::NetworkError;
        result.error = "the transfer ended after " + std::to_string(present) + " of " +
                       std::to_string(attempt.Total()) + " bytes";
        return result;
    }
    if (!attempt.Finish()) {
        return WriteFailure(files, attempt.WriteError(), std::move(result));
    }
    const TargetDirectory& directory = files.directory;
    if (const int error = directory.Publish(files.part, directory.TargetName()); error != 0) {
        result = WriteFailure(files, error, std::move(result));
        if (error == ELOOP) {
            result.error = kTargetIsALink;
        }
        return result;
    }
    directory.Remove(files.record);
    directory.Sync();
    result.status = DownloadStatus::Ok;
    result.savedPath = targetPath;
    return result;
}

} // namespace

std::string PartFilePath(const std::string& targetPath) {
    return targetPath + std::string(kPartSuffix);
}

std::string PartRecordPath(const std::string& targetPath) {
    return targetPath + std::string(kPartRecordSuffix);
}

DownloadResult FileDownload(const std::string& url, const std::string& targetPath,
                            const DownloadOptions& options) {
    DownloadResult result;
    try {
        TargetDirectory directory;
        if (!OpenTarget(directory, targetPath, result)) {
            return result;
        }
        const PartFiles files{directory, directory.TargetName() + std::string(kPartSuffix),
                              directory.TargetName() + std::string(kPartRecordSuffix)};
        const std::string address = RequestAddress(url);
        Resumable resumable;
        bool resume = FindResumable(directory, files.part, files.record, address, resumable);

        // At most two exchanges: a refused or mismatched range is asked again from the start.
        for (int round = 0; round < 2; ++round) {
            Attempt attempt(directory, files.part, files.record, address, resume ? &resumable : nullptr,
                            options);
            const CURLcode code = attempt.Run();
            result.httpStatus = attempt.Status();
            result.resumedFrom = attempt.Resumed() ? attempt.Base() : 0;
            result.bytesReceived += attempt.Received();

            if (attempt.StopReason() == Attempt::Stop::RangeMismatch && round == 0) {
                resumable.Close();
                resume = false;
                continue;
            }
            if (attempt.StopReason() != Attempt::Stop::None) {
                return StoppedResult(attempt, files, std::move(result));
            }
            return EndedResult(attempt, code, files, targetPath, std::move(result));
        }
        result.status = DownloadStatus::HttpError;
        return result;
    } catch (...) {
        result.status = DownloadStatus::WriteError;
        result.error = "out of memory";
        result.systemError = ENOMEM;
        return result;
    }
}

} // namespace download
