#include "web/FileDownload.h"

#include "base/Ascii.h"
#include "base/Curl.h"
#include "base/Number.h"
#include "base/Percent.h"
#include "base/Utf8.h"
#include "web/DownloadSupport.h"
#include "web/TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace web {

namespace {

constexpr std::size_t kMaxFileNameBytes = 255;
constexpr std::size_t kMaxExtensionBytes = 16;
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
constexpr std::size_t kSniffBytes = 512;
constexpr const char* kRecordHeading = "video-resolver part 1";

// ---- File names ----------------------------------------------------------------------------

// Unicode's format characters (general category Cf): invisible, and some of them reorder how
// the rest of a name is displayed (U+202E shows "exe.mp4" as "4pm.exe").
bool IsFormatCharacter(char32_t c) {
    static constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const auto& [first, last] : kRanges) {
        if (c >= first && c <= last) {
            return true;
        }
    }
    return false;
}

// Characters that stand for "_" in a name: C0 and C1 controls, DEL, line and paragraph
// separators, path separators and what other systems refuse in names.
bool IsUnsafeInFileName(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c < 0x80 && std::strchr("/\\<>:\"|?*", static_cast<int>(c)) != nullptr);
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
        // The name is well-formed UTF-8 by now; a stray byte would count as one.
        const std::size_t length = std::max<std::size_t>(base::DecodeUtf8(name, cut).length, 1);
        if (cut + length > room) {
            break;
        }
        cut += length;
    }
    return name.substr(0, cut) + extension;
}

// ---- Response fields -----------------------------------------------------------------------

// A decimal number (digits only) from `text` at `i`, moving `i` past it; -1 when there is none
// or it does not fit 63 bits.
std::int64_t ParseNumber(std::string_view text, std::size_t& i) {
    std::size_t length = 0;
    const auto value =
        base::ParseLeadingInteger<std::uint64_t>(text.substr(std::min(i, text.size())), &length);
    if (!value || *value > static_cast<std::uint64_t>(INT64_MAX)) {
        return -1;
    }
    i += length;
    return static_cast<std::int64_t>(*value);
}

// "Content-Range: bytes first-last/total".
struct ContentRange {
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t total = -1; // -1 also for "*"
    bool valid = false;
};

ContentRange ParseContentRange(const std::string& value) {
    ContentRange range;
    const std::string text = base::ToLowerAscii(base::Trim(value));
    if (!text.starts_with("bytes ")) {
        return range;
    }
    std::size_t i = 6;
    range.first = ParseNumber(text, i);
    if (range.first < 0 || i >= text.size() || text[i] != '-') {
        return range;
    }
    ++i;
    range.last = ParseNumber(text, i);
    if (range.last < range.first || i >= text.size() || text[i] != '/') {
        return range;
    }
    ++i;
    range.total = ParseNumber(text, i);
    range.valid = range.total > range.last && i == text.size();
    return range;
}

// The address as the record keeps it: its SHA-256 digest in hex. Equal addresses give equal
// digests; an address's access token (signed links carry one) is not written to disk.
std::string AddressDigest(const std::string& address) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(address.data(), address.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    return "sha256:" + base::LowerHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// What a ".part" is a part of, as its record file keeps it.
struct PartRecord {
    std::string address;   // AddressDigest of the address
    std::string validator; // the ETag or Last-Modified value, sent back as If-Range
    std::int64_t length = -1;

    std::string Text() const {
        return std::string(kRecordHeading) + "\naddress " + address + "\nvalidator " + validator +
               "\nlength " + std::to_string(length) + "\n";
    }

    static bool Parse(const std::string& text, PartRecord& record) {
        const TextList lines = SplitText(text, "\n");
        if (lines.size() != 5 || lines[0] != kRecordHeading || !lines[1].starts_with("address ") ||
            !lines[2].starts_with("validator ") || !lines[3].starts_with("length ") || !lines[4].empty()) {
            return false;
        }
        record.address = lines[1].substr(8);
        record.validator = lines[2].substr(10);
        std::size_t i = 7;
        record.length = ParseNumber(lines[3], i);
        return !record.address.empty() && !record.validator.empty() && record.length > 0 &&
               i == lines[3].size();
    }
};

// A validator that If-Range may carry: a strong entity tag, else a Last-Modified date.
std::string ValidatorOf(const std::string& etag, const std::string& lastModified) {
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
        return etag; // "W/..." (weak) is not comparable byte for byte
    }
    return lastModified;
}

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
            const std::string name = base::ToLowerAscii(HeaderName(line));
            Fields& fields = attempt->m_fields;
            if (name == "content-range") {
                fields.contentRange = ParseContentRange(HeaderValue(line));
            } else if (name == "etag") {
                fields.etag = HeaderValue(line);
            } else if (name == "last-modified") {
                fields.lastModified = HeaderValue(line);
            } else if (name == "content-type") {
                fields.contentType = HeaderValue(line);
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

DownloadResult WriteFailure(const TargetDirectory& directory, const std::string& partName,
                            const std::string& recordName, int error, DownloadResult result) {
    directory.Remove(partName);
    directory.Remove(recordName);
    result.status = DownloadStatus::WriteError;
    result.error = SystemErrorText(error);
    result.systemError = error;
    return result;
}

} // namespace

std::string PartFilePath(const std::string& targetPath) {
    return targetPath + ".part";
}

std::string PartRecordPath(const std::string& targetPath) {
    return targetPath + ".part.meta";
}

std::string ProposedFileName(const std::string& url) {
    try {
        std::string_view rest(url);
        rest = rest.substr(0, rest.find_first_of("?#"));
        const std::size_t scheme = rest.find("://");
        if (scheme != std::string_view::npos) {
            const std::size_t pathStart = rest.find('/', scheme + 3);
            rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
        }
        const std::size_t slash = rest.rfind('/');
        const std::string decoded =
            base::PercentDecode(slash == std::string_view::npos ? rest : rest.substr(slash + 1));

        std::string name;
        for (std::size_t i = 0; i < decoded.size();) {
            const base::Utf8Sequence sequence = base::DecodeUtf8(decoded, i);
            const std::size_t length = sequence.length;
            if (length == 0) {
                name.push_back('_'); // every byte of an ill-formed sequence
                ++i;
                continue;
            }
            const char32_t c = sequence.codePoint;
            if (IsUnsafeInFileName(c)) {
                name.push_back('_');
            } else if (!IsFormatCharacter(c)) {
                name.append(decoded, i, length);
            }
            i += length;
        }
        const std::size_t first = name.find_first_not_of(" .");
        if (first == std::string::npos) {
            return "download.bin";
        }
        name = name.substr(first, name.find_last_not_of(" .") - first + 1);
        return LimitLength(name);
    } catch (...) {
        return "download.bin";
    }
}

DownloadResult FileDownload(const std::string& url, const std::string& targetPath,
                            const DownloadOptions& options) {
    DownloadResult result;
    try {
        TargetDirectory directory;
        if (const int error = directory.Open(targetPath); error != 0) {
            result.status = DownloadStatus::WriteError;
            result.error = SystemErrorText(error);
            result.systemError = error;
            return result;
        }
        if (directory.IsLink(directory.TargetName())) {
            result.status = DownloadStatus::WriteError;
            result.error = "the target is a symbolic link";
            result.systemError = ELOOP;
            return result;
        }
        const std::string partName = directory.TargetName() + ".part";
        const std::string recordName = directory.TargetName() + ".part.meta";
        const std::string address = RequestAddress(url);
        Resumable resumable;
        bool resume = FindResumable(directory, partName, recordName, address, resumable);

        // At most two exchanges: a refused or mismatched range is asked again from the start.
        for (int round = 0; round < 2; ++round) {
            Attempt attempt(directory, partName, recordName, address, resume ? &resumable : nullptr, options);
            const CURLcode code = attempt.Run();
            result.httpStatus = attempt.Status();
            result.resumedFrom = attempt.Resumed() ? attempt.Base() : 0;
            result.bytesReceived += attempt.Received();

            if (attempt.StopReason() == Attempt::Stop::RangeMismatch && round == 0) {
                resumable.Close();
                resume = false;
                continue;
            }
            switch (attempt.StopReason()) {
            case Attempt::Stop::Cancelled:
                result.status = DownloadStatus::Cancelled;
                return result;
            case Attempt::Stop::WriteFailed:
                attempt.CloseFile();
                return WriteFailure(directory, partName, recordName, attempt.WriteError(), result);
            case Attempt::Stop::BadStatus:
            case Attempt::Stop::RangeMismatch:
                result.status = DownloadStatus::HttpError;
                return result;
            case Attempt::Stop::StreamManifest:
                result.status = DownloadStatus::StreamManifest;
                return result;
            case Attempt::Stop::TooLong:
                result.status = DownloadStatus::NetworkError;
                result.error = "the server sent more than the file's length";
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
                result.error =
                    attempt.CurlError()[0] != '\0' ? attempt.CurlError() : curl_easy_strerror(code);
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
                return WriteFailure(directory, partName, recordName, attempt.WriteError(), result);
            }
            if (const int error = directory.Publish(partName, directory.TargetName()); error != 0) {
                result = WriteFailure(directory, partName, recordName, error, result);
                if (error == ELOOP) {
                    result.error = "the target is a symbolic link";
                }
                return result;
            }
            directory.Remove(recordName);
            directory.Sync();
            result.status = DownloadStatus::Ok;
            result.savedPath = targetPath;
            return result;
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

} // namespace web
