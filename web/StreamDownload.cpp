#include "web/StreamDownload.h"

#include "base/Ascii.h"
#include "base/Curl.h"
#include "base/Number.h"
#include "web/CurlSupport.h"
#include "web/DashManifest.h"
#include "web/DownloadSupport.h"
#include "web/TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

namespace web {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIoBufferSize = 64 * 1024;
constexpr std::size_t kMaxManifestBytes = 16 * 1024 * 1024;
constexpr int kPollMs = 100;
constexpr auto kReportInterval = std::chrono::milliseconds(100);
// Where the playlists made from a DASH manifest are served (from memory; never fetched).
constexpr const char* kMadePlaylistPrefix = "http://dash-playlists.invalid/";
// A stream may run this far past its announced duration (rounding, a last long segment)
// before it counts as one that never ends.
constexpr std::int64_t kOverrunMicroseconds = 30 * AV_TIME_BASE;

// ---- Errors ----------------------------------------------------------------------------------

// Why a stream download stopped, as far as the fetching side knows.
struct Failure {
    DownloadStatus status = DownloadStatus::Ok;
    int httpStatus = 0;
    std::string error;
    int systemError = 0;

    bool Failed() const { return status != DownloadStatus::Ok; }
};

std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

int AvErrorOfStatus(int status) {
    switch (status) {
    case 400:
        return AVERROR_HTTP_BAD_REQUEST;
    case 401:
        return AVERROR_HTTP_UNAUTHORIZED;
    case 403:
        return AVERROR_HTTP_FORBIDDEN;
    case 404:
        return AVERROR_HTTP_NOT_FOUND;
    default:
        return status >= 500 ? AVERROR_HTTP_SERVER_ERROR : AVERROR_HTTP_OTHER_4XX;
    }
}

// The extension of a path's last segment without query and fragment, lower-cased ("" for none).
std::string ExtensionOf(std::string_view path) {
    path = path.substr(0, path.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string() : base::ToLowerAscii(name.substr(dot));
}

// ---- Fetching ----------------------------------------------------------------------------------

class UrlReader;

// What every address of one stream download shares: the settings, the connections (kept open
// between requests), the counters and the first failure.
class StreamFetcher {
public:
    explicit StreamFetcher(const DownloadOptions& options) : m_options(options) {
        if (base::EnsureCurl()) {
            m_share.reset(curl_share_init());
        }
        if (m_share != nullptr) {
            // One thread uses these handles at a time: no locks needed.
            curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
            curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
    }
    StreamFetcher(const StreamFetcher&) = delete;
    StreamFetcher& operator=(const StreamFetcher&) = delete;

    const DownloadOptions& Options() const { return m_options; }
    CURLSH* Share() const { return m_share.get(); }

    bool Cancelled() const { return m_options.cancel != nullptr && m_options.cancel->load(); }
    // True once the download must stop: cancelled, or a part of the stream failed (FFmpeg's
    // demuxers would skip a missing segment and carry on).
    bool ShouldStop() const { return Cancelled() || m_failure.Failed(); }

    void Fail(DownloadStatus status, std::string error, int httpStatus = 0) {
        if (!m_failure.Failed()) {
            m_failure.status = status;
            m_failure.error = std::move(error);
            m_failure.httpStatus = httpStatus;
        }
    }
    const Failure& FirstFailure() const { return m_failure; }

    void AddReceived(std::int64_t bytes) {
        m_received += bytes;
        if (m_progressStarted && Clock::now() - m_lastReport >= kReportInterval) {
            Report(m_done);
        }
    }
    // From here on, progress is reported: as packets are saved (Report) and, at most every
    // kReportInterval, as bytes arrive.
    void StartProgress(std::int64_t totalMicroseconds) {
        m_total = totalMicroseconds;
        m_progressStarted = true;
        Report(0);
    }
    // Reports `doneMicroseconds` saved (never past the whole: the last packets may end a little
    // after it) and the bytes so far.
    void Report(std::int64_t doneMicroseconds) {
        m_done = doneMicroseconds;
        m_lastReport = Clock::now();
        if (m_options.streamProgress) {
            StreamProgressInfo info;
            info.doneMicroseconds = m_total > 0 ? std::min(doneMicroseconds, m_total) : doneMicroseconds;
            info.totalMicroseconds = m_total;
            info.bytesReceived = m_received;
            m_options.streamProgress(info);
        }
    }
    std::int64_t Received() const { return m_received; }
    int Requests() const { return m_requests; }
    void CountRequest() { ++m_requests; }

    // Playlists made here (from a DASH manifest), served from memory to requests for them.
    std::map<std::string, std::string> served;

private:
    const DownloadOptions& m_options;
    base::CurlShare m_share;
    Failure m_failure;
    std::int64_t m_received = 0;
    int m_requests = 0;
    bool m_progressStarted = false;
    std::int64_t m_total = -1;
    std::int64_t m_done = 0;
    Clock::time_point m_lastReport;
};

// Options FFmpeg's demuxers read from an opened address: "location", the address after
// redirects, against which the HLS and DASH demuxers resolve relative addresses.
struct ReaderOptions {
    const AVClass* avClass = nullptr;
    char* location = nullptr;
};

const AVOption kReaderOptionList[] = {
    {"location",
     "the address after redirects",
     offsetof(ReaderOptions, location),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

AVClass MakeClass(const char* name, const AVOption* options, void* (*childNext)(void*, void*)) {
    AVClass avClass{};
    avClass.class_name = name;
    avClass.item_name = av_default_item_name;
    avClass.option = options;
    avClass.version = LIBAVUTIL_VERSION_INT;
    avClass.child_next = childNext;
    return avClass;
}

const AVClass kReaderOptionsClass = MakeClass("stream address", kReaderOptionList, nullptr);

void* ReaderOptionsOf(void* ioContext, void* previous);

// The class of every AVIOContext we open for FFmpeg: its only child holds the options above.
const AVClass kReaderIoClass = MakeClass("stream reader", nullptr, ReaderOptionsOf);

// What FFmpeg reads an opened address through (see ReaderContext).
class Reader {
public:
    virtual ~Reader() = default;
    // Up to `size` bytes into `buffer`: the count, AVERROR_EOF at the end, or an AVERROR code.
    virtual int Read(std::uint8_t* buffer, int size) = 0;
    // The whole length when known, else -1.
    virtual std::int64_t Size() const = 0;
    // The options FFmpeg may ask the opened address for.
    virtual ReaderOptions* OptionsObject() = 0;
};

// One address read from the start to the end (or a byte range of it), pulled as FFmpeg asks:
// libcurl's transfer is driven only while the reader has nothing buffered.
class UrlReader : public Reader {
public:
    explicit UrlReader(StreamFetcher& fetcher) : m_fetcher(fetcher) {
        m_options.avClass = &kReaderOptionsClass;
    }
    ~UrlReader() override { av_free(m_options.location); }
    UrlReader(const UrlReader&) = delete;
    UrlReader& operator=(const UrlReader&) = delete;

    // Serves `data` as the body of `url` without a request.
    void OpenWithData(std::string url, std::string data) {
        m_pending = std::move(data);
        m_size = static_cast<std::int64_t>(m_pending.size());
        SetLocation(url);
    }

    // Starts the request and waits for the final response's head. `first` and `last` give a
    // byte range (last -1: to the end). 0, or an AVERROR code (the fetcher holds the failure).
    int Open(const std::string& url, std::int64_t first, std::int64_t last) {
        m_transfer.emplace();
        if (!m_transfer->Valid()) {
            m_fetcher.Fail(DownloadStatus::NetworkError, "libcurl cannot be initialised");
            return AVERROR(ENOMEM);
        }
        CURL* easy = m_transfer->Easy();
        m_url = RequestAddress(url);
        if (first > 0 || last >= 0) {
            m_range = std::to_string(std::max<std::int64_t>(first, 0)) + "-" +
                      (last >= 0 ? std::to_string(last) : std::string());
        }
        ApplyDownloadSettings(easy, m_fetcher.Options());
        curl_easy_setopt(easy, CURLOPT_URL, m_url.c_str());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
        if (!m_range.empty()) {
            curl_easy_setopt(easy, CURLOPT_RANGE, m_range.c_str());
        }
        if (m_fetcher.Share() != nullptr) {
            curl_easy_setopt(easy, CURLOPT_SHARE, m_fetcher.Share());
        }
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &UrlReader::OnBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &UrlReader::OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        if (!m_transfer->Start()) {
            m_fetcher.Fail(DownloadStatus::NetworkError, "libcurl cannot start a transfer");
            return AVERROR(ENOMEM);
        }
        m_fetcher.CountRequest();
        while (!Done() && !m_bodyStarted) {
            if (const int error = Pump(); error < 0) {
                return error;
            }
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        m_status = static_cast<int>(status);
        if (m_headers.InsideBlock() || (Done() && m_transfer->Result() != CURLE_OK && !m_bodyStarted)) {
            return TransferFailed();
        }
        if (m_status < 200 || m_status > 299) {
            m_fetcher.Fail(DownloadStatus::HttpError, "HTTP " + std::to_string(m_status) + " for " + m_url,
                           m_status);
            return AvErrorOfStatus(m_status);
        }
        if (!m_range.empty() && m_status != 206) {
            // The bytes of a range were asked for; the whole resource is not them.
            m_fetcher.Fail(DownloadStatus::StreamError, "the server ignored a byte range for " + m_url);
            return AVERROR_INVALIDDATA;
        }
        curl_off_t length = -1;
        if (m_range.empty() &&
            curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            m_size = static_cast<std::int64_t>(length);
        }
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        SetLocation(effective != nullptr ? effective : m_url);
        return 0;
    }

    // Copies up to `size` bytes into `buffer`: the count, AVERROR_EOF at the end, or an
    // AVERROR code when the transfer failed or the download must stop.
    int Read(std::uint8_t* buffer, int size) override {
        if (size <= 0) {
            return 0;
        }
        if (m_pendingPos < m_pending.size()) {
            const std::size_t n = std::min(static_cast<std::size_t>(size), m_pending.size() - m_pendingPos);
            std::memcpy(buffer, m_pending.data() + m_pendingPos, n);
            m_pendingPos += n;
            if (m_pendingPos == m_pending.size()) {
                m_pending.clear();
                m_pendingPos = 0;
            }
            return static_cast<int>(n);
        }
        if (!m_transfer) {
            return AVERROR_EOF; // served from memory
        }
        m_target = reinterpret_cast<char*>(buffer);
        m_targetSize = static_cast<std::size_t>(size);
        m_targetFilled = 0;
        int error = 0;
        while (m_targetFilled == 0 && !Done() && error == 0) {
            error = Pump();
        }
        m_target = nullptr;
        if (m_targetFilled > 0) {
            return static_cast<int>(m_targetFilled);
        }
        if (error < 0) {
            return error;
        }
        if (m_transfer->Result() != CURLE_OK || m_headers.InsideBlock()) {
            return TransferFailed();
        }
        return AVERROR_EOF;
    }

    // The first bytes of the body (fewer only when it is shorter), waiting for them to arrive.
    // Empty when the transfer failed or the download must stop.
    std::string_view Peek(std::size_t count) {
        while (m_transfer && !Done() && m_pending.size() - m_pendingPos < count) {
            if (Pump(true) < 0) {
                return {};
            }
        }
        return std::string_view(m_pending).substr(m_pendingPos, count);
    }

    std::int64_t Size() const override { return m_size; }
    // The body as far as it has come, for a whole read of a small resource.
    int ReadAll(std::string& out, std::size_t limit) {
        std::uint8_t buffer[16384];
        for (;;) {
            const int n = Read(buffer, sizeof buffer);
            if (n == AVERROR_EOF) {
                return 0;
            }
            if (n < 0) {
                return n;
            }
            out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
            if (out.size() > limit) {
                m_fetcher.Fail(DownloadStatus::StreamError, "the manifest is too large");
                return AVERROR_INVALIDDATA;
            }
        }
    }

    int Status() const { return m_status; }
    std::string ContentType() const {
        char* type = nullptr;
        if (m_transfer && curl_easy_getinfo(m_transfer->Easy(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK &&
            type != nullptr) {
            return type;
        }
        return {};
    }
    const char* Location() const { return m_options.location; }
    ReaderOptions* OptionsObject() override { return &m_options; }

private:
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* reader = static_cast<UrlReader*>(user);
        const std::size_t total = size * count;
        reader->m_bodyStarted = true;
        std::size_t direct = 0;
        if (reader->m_target != nullptr) {
            direct = std::min(total, reader->m_targetSize - reader->m_targetFilled);
            std::memcpy(reader->m_target + reader->m_targetFilled, data, direct);
            reader->m_targetFilled += direct;
        }
        try {
            reader->m_pending.append(data + direct, total - direct);
        } catch (...) {
            return 0;
        }
        reader->m_fetcher.AddReceived(static_cast<std::int64_t>(total));
        return total;
    }

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* reader = static_cast<UrlReader*>(user);
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        reader->m_headers.Feed(line);
        return size * count;
    }

    // Drives the transfer once, waiting for the socket when that gave nothing. 0, or AVERROR_EXIT
    // when the download must stop.
    int Pump(bool waitEvenWithBytes = false) {
        if (m_fetcher.ShouldStop()) {
            return AVERROR_EXIT;
        }
        if (!m_transfer->Perform() && m_targetFilled == 0 &&
            (waitEvenWithBytes || m_pendingPos == m_pending.size())) {
            m_transfer->Wait(kPollMs);
        }
        return 0;
    }

    // True once the transfer has ended (a body served from memory has none).
    bool Done() const { return !m_transfer || m_transfer->Done(); }

    int TransferFailed() {
        if (m_fetcher.Cancelled()) {
            return AVERROR_EXIT;
        }
        const CURLcode result = m_transfer->Result();
        std::string words = m_errorBuffer[0] != '\0' ? m_errorBuffer : curl_easy_strerror(result);
        if (result == CURLE_OK) {
            words = "the connection ended inside the response's header block";
        }
        m_fetcher.Fail(DownloadStatus::NetworkError, words + " (" + m_url + ")");
        return AVERROR(EIO);
    }

    void SetLocation(const std::string& url) {
        av_free(m_options.location);
        m_options.location = av_strdup(url.c_str());
    }

    StreamFetcher& m_fetcher;
    ReaderOptions m_options;
    std::string m_url;
    std::string m_range;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    HeaderBlockTracker m_headers;
    std::string m_pending;
    std::size_t m_pendingPos = 0;
    char* m_target = nullptr;
    std::size_t m_targetSize = 0;
    std::size_t m_targetFilled = 0;
    bool m_bodyStarted = false;
    int m_status = 0;
    std::int64_t m_size = -1;
    // Made by Open (none when the body is served from memory); declared last, so that its
    // handles go before the buffers their callbacks write into.
    std::optional<base::CurlTransfer> m_transfer;
};

// An encrypted HLS segment (AES-128, CBC, PKCS#7 padding), fetched by `inner` and decrypted
// with the key and IV the HLS demuxer gives. A wrong key shows as bad padding at the end: a
// failure, never a quietly garbled segment.
class DecryptingReader : public Reader {
public:
    DecryptingReader(StreamFetcher& fetcher, std::unique_ptr<UrlReader> inner)
        : m_fetcher(fetcher), m_inner(std::move(inner)), m_context(EVP_CIPHER_CTX_new()) {}
    ~DecryptingReader() override { EVP_CIPHER_CTX_free(m_context); }
    DecryptingReader(const DecryptingReader&) = delete;
    DecryptingReader& operator=(const DecryptingReader&) = delete;

    bool Start(const unsigned char* key, const unsigned char* iv) {
        return m_context != nullptr &&
               EVP_DecryptInit_ex(m_context, EVP_aes_128_cbc(), nullptr, key, iv) == 1;
    }

    int Read(std::uint8_t* buffer, int size) override {
        while (m_plainPos == m_plain.size()) {
            if (m_finished) {
                return AVERROR_EOF;
            }
            if (const int error = Refill(); error < 0) {
                return error;
            }
        }
        const std::size_t n = std::min(static_cast<std::size_t>(size), m_plain.size() - m_plainPos);
        std::memcpy(buffer, m_plain.data() + m_plainPos, n);
        m_plainPos += n;
        return static_cast<int>(n);
    }

    std::int64_t Size() const override { return -1; } // known only once decrypted
    ReaderOptions* OptionsObject() override { return m_inner->OptionsObject(); }

private:
    int Refill() {
        m_cipher.resize(kIoBufferSize);
        m_plain.resize(m_cipher.size() + EVP_MAX_BLOCK_LENGTH);
        m_plainPos = 0;
        int produced = 0;
        const int n = m_inner->Read(m_cipher.data(), static_cast<int>(m_cipher.size()));
        if (n == AVERROR_EOF) {
            m_finished = true;
            if (EVP_DecryptFinal_ex(m_context, m_plain.data(), &produced) != 1) {
                m_fetcher.Fail(DownloadStatus::StreamError,
                               "an encrypted segment cannot be decrypted (wrong key?)");
                return AVERROR_INVALIDDATA;
            }
        } else if (n < 0) {
            m_plain.clear();
            return n;
        } else if (EVP_DecryptUpdate(m_context, m_plain.data(), &produced, m_cipher.data(), n) != 1) {
            m_fetcher.Fail(DownloadStatus::StreamError, "an encrypted segment cannot be decrypted");
            return AVERROR_INVALIDDATA;
        }
        m_plain.resize(static_cast<std::size_t>(produced));
        return 0;
    }

    StreamFetcher& m_fetcher;
    std::unique_ptr<UrlReader> m_inner;
    EVP_CIPHER_CTX* m_context;
    std::vector<std::uint8_t> m_cipher;
    std::vector<std::uint8_t> m_plain;
    std::size_t m_plainPos = 0;
    bool m_finished = false;
};

// 16 bytes from exactly 32 hexadecimal digits (the key and IV the HLS demuxer hands over).
bool ParseHex16(const char* hex, unsigned char* out) {
    return hex != nullptr && base::ParseHexBytes(hex, out, 16);
}

void* ReaderOptionsOf(void* ioContext, void* previous) {
    auto* io = static_cast<AVIOContext*>(ioContext);
    if (previous != nullptr || io == nullptr || io->opaque == nullptr) {
        return nullptr;
    }
    return static_cast<Reader*>(io->opaque)->OptionsObject();
}

int ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
    return static_cast<Reader*>(opaque)->Read(buffer, size);
}

std::int64_t SeekReader(void* opaque, std::int64_t, int whence) {
    if ((whence & AVSEEK_SIZE) != 0) {
        const std::int64_t size = static_cast<Reader*>(opaque)->Size();
        return size >= 0 ? size : AVERROR(ENOSYS);
    }
    return AVERROR(ENOSYS); // read front to back, as the stream demuxers do
}

// An AVIOContext over `reader`, which it then owns; null when out of memory.
AVIOContext* ReaderContext(std::unique_ptr<Reader> reader) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) {
        return nullptr;
    }
    AVIOContext* io =
        avio_alloc_context(buffer, kIoBufferSize, 0, reader.get(), &ReadPacket, nullptr, &SeekReader);
    if (io == nullptr) {
        av_free(buffer);
        return nullptr;
    }
    io->seekable = 0;
    io->av_class = &kReaderIoClass;
    reader.release();
    return io;
}

void FreeReaderContext(AVIOContext* io) {
    if (io == nullptr) {
        return;
    }
    delete static_cast<Reader*>(io->opaque);
    io->opaque = nullptr;
    av_freep(&io->buffer);
    avio_context_free(&io);
}

std::int64_t DictionaryNumber(AVDictionary* dictionary, const char* key, std::int64_t fallback) {
    const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0);
    if (entry == nullptr || entry->value == nullptr || entry->value[0] == '\0') {
        return fallback;
    }
    return base::ParseInteger<std::int64_t>(entry->value).value_or(fallback);
}

// The text starts like an HLS playlist.
bool IsPlaylistText(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    return text.starts_with("#EXTM3U");
}

// A playlist may only name http and https addresses, and a media playlist must have an end:
// FFmpeg's HLS demuxer would quietly skip a segment it refuses to open, and follow a live
// playlist for ever. False (with the failure recorded) otherwise.
bool AcceptPlaylist(StreamFetcher& fetcher, const std::string& text, const std::string& location) {
    bool media = false;
    bool ended = false;
    auto refuse = [&](const std::string& uri) {
        const std::string resolved = ResolveAddress(location, uri);
        if (IsHttpAddress(resolved)) {
            return false;
        }
        const std::string shown = resolved.empty() ? uri : resolved;
        const std::size_t colon = shown.find(':');
        fetcher.Fail(DownloadStatus::StreamError,
                     "the stream refers to an address that is not http or https (" +
                         shown.substr(0, std::min<std::size_t>(colon, 40)) + ":)");
        return true;
    };
    for (const std::string& raw : SplitText(text, "\n")) {
        const std::string line = TrimSpaces(raw.ends_with('\r') ? raw.substr(0, raw.size() - 1) : raw);
        if (line.empty()) {
            continue;
        }
        if (!line.starts_with('#')) {
            if (refuse(line)) {
                return false;
            }
            continue;
        }
        media = media || line.starts_with("#EXTINF");
        ended = ended || line.starts_with("#EXT-X-ENDLIST");
        for (std::size_t at = line.find("URI=\""); at != std::string::npos;
             at = line.find("URI=\"", at + 5)) {
            const std::size_t end = line.find('"', at + 5);
            if (refuse(line.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5))) {
                return false;
            }
        }
    }
    if (media && !ended) {
        fetcher.Fail(DownloadStatus::StreamError, "a live stream cannot be saved as a file");
        return false;
    }
    return true;
}

StreamFetcher& FetcherOf(AVFormatContext* context) {
    return *static_cast<StreamFetcher*>(context->opaque);
}

// Every address FFmpeg opens: http and https only, through libcurl with our settings. Nested
// contexts of the demuxers carry the same opaque.
int OpenAddress(AVFormatContext* context, AVIOContext** io, const char* url, int flags,
                AVDictionary** options) {
    StreamFetcher& fetcher = FetcherOf(context);
    try {
        if (fetcher.ShouldStop()) {
            return AVERROR_EXIT;
        }
        const std::string address = url != nullptr ? url : "";
        if (const auto made = fetcher.served.find(address); made != fetcher.served.end()) {
            if (!AcceptPlaylist(fetcher, made->second, address)) {
                return AVERROR(EPERM);
            }
            auto reader = std::make_unique<UrlReader>(fetcher);
            reader->OpenWithData(address, made->second);
            *io = ReaderContext(std::move(reader));
            return *io != nullptr ? 0 : AVERROR(ENOMEM);
        }
        // An encrypted HLS segment comes as "crypto+<address>" (the demuxer's name for it), its
        // key and IV as options; the address itself is fetched like any other.
        const bool encrypted = address.starts_with("crypto+") || address.starts_with("crypto:");
        const std::string fetched = encrypted ? address.substr(7) : address;
        if ((flags & AVIO_FLAG_WRITE) != 0 || !IsHttpAddress(fetched)) {
            const std::string scheme = address.substr(0, std::min<std::size_t>(address.find(':'), 40));
            fetcher.Fail(DownloadStatus::StreamError,
                         "the stream refers to an address that is not http or https (" + scheme + ":)");
            return AVERROR(EPERM);
        }
        auto reader = std::make_unique<UrlReader>(fetcher);
        AVDictionary* given = options != nullptr ? *options : nullptr;
        const std::int64_t first = DictionaryNumber(given, "offset", 0);
        const std::int64_t end = DictionaryNumber(given, "end_offset", -1); // exclusive
        if (const int error = reader->Open(fetched, first, end > 0 ? end - 1 : -1); error < 0) {
            return error;
        }
        if (encrypted) {
            unsigned char key[16];
            unsigned char iv[16];
            const AVDictionaryEntry* keyEntry = av_dict_get(given, "key", nullptr, 0);
            const AVDictionaryEntry* ivEntry = av_dict_get(given, "iv", nullptr, 0);
            auto decrypting = std::make_unique<DecryptingReader>(fetcher, std::move(reader));
            if (keyEntry == nullptr || ivEntry == nullptr || !ParseHex16(keyEntry->value, key) ||
                !ParseHex16(ivEntry->value, iv) || !decrypting->Start(key, iv)) {
                fetcher.Fail(DownloadStatus::StreamError, "an encrypted segment comes without a usable key");
                return AVERROR(EINVAL);
            }
            *io = ReaderContext(std::move(decrypting));
            return *io != nullptr ? 0 : AVERROR(ENOMEM);
        }
        if (IsPlaylistText(reader->Peek(10))) {
            // A playlist is checked whole before FFmpeg reads a line of it.
            std::string text;
            if (const int error = reader->ReadAll(text, kMaxManifestBytes); error < 0) {
                return error;
            }
            const std::string location = reader->Location();
            if (!AcceptPlaylist(fetcher, text, location)) {
                return AVERROR(EPERM);
            }
            reader = std::make_unique<UrlReader>(fetcher);
            reader->OpenWithData(location, std::move(text));
        }
        *io = ReaderContext(std::move(reader));
        return *io != nullptr ? 0 : AVERROR(ENOMEM);
    } catch (...) {
        fetcher.Fail(DownloadStatus::NetworkError, "out of memory");
        return AVERROR(ENOMEM);
    }
}

int CloseAddress(AVFormatContext*, AVIOContext* io) {
    FreeReaderContext(io);
    return 0;
}

// Muxers get no addresses of their own.
int RefuseAddress(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

int InterruptWhenStopping(void* opaque) {
    return static_cast<StreamFetcher*>(opaque)->ShouldStop() ? 1 : 0;
}

// ---- Writing -----------------------------------------------------------------------------------

// The temporary output file, written through an AVIOContext.
class OutputFile {
public:
    explicit OutputFile(int fd) : m_fd(fd) {}
    ~OutputFile() {
        FreeContext();
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // A fresh context writing from the file's start (earlier attempts truncated away).
    AVIOContext* NewContext() {
        FreeContext();
        if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0) {
            m_error = errno;
            return nullptr;
        }
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
        if (buffer == nullptr) {
            return nullptr;
        }
        m_context = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &OutputFile::Write,
                                       &OutputFile::Seek);
        if (m_context == nullptr) {
            av_free(buffer);
        }
        return m_context;
    }

    // Flushes the context, then makes the data durable and closes the file. 0, or an error number.
    int Finish() {
        if (m_context != nullptr) {
            avio_flush(m_context);
        }
        FreeContext();
        if (m_error == 0 && ::fsync(m_fd) != 0) {
            m_error = errno;
        }
        if (::close(m_fd) != 0 && m_error == 0) {
            m_error = errno;
        }
        m_fd = -1;
        return m_error;
    }

    int Error() const { return m_error; }

private:
    static int Write(void* opaque, std::uint8_t* data, int size) {
        auto* file = static_cast<OutputFile*>(opaque);
        const std::uint8_t* at = data;
        std::size_t left = static_cast<std::size_t>(size);
        while (left > 0) {
            const ssize_t written = ::write(file->m_fd, at, left);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                file->m_error = errno;
                return AVERROR(errno);
            }
            at += written;
            left -= static_cast<std::size_t>(written);
        }
        return size;
    }

    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
        auto* file = static_cast<OutputFile*>(opaque);
        if ((whence & AVSEEK_SIZE) != 0) {
            struct stat info {};
            return ::fstat(file->m_fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
        }
        const off_t at = ::lseek(file->m_fd, offset, whence & ~AVSEEK_FORCE);
        return at >= 0 ? static_cast<std::int64_t>(at) : AVERROR(errno);
    }

    void FreeContext() {
        if (m_context != nullptr) {
            av_freep(&m_context->buffer);
            avio_context_free(&m_context);
        }
    }

    int m_fd = -1;
    int m_error = 0;
    AVIOContext* m_context = nullptr;
};

// ---- Choosing streams --------------------------------------------------------------------------

std::int64_t MetadataNumber(AVDictionary* metadata, const char* key) {
    return DictionaryNumber(metadata, key, 0);
}

// How good a stream is within its kind: the bandwidth of its variant or representation, its own
// bit rate, then its picture size or channel count.
std::int64_t StreamRank(const AVStream* stream) {
    const AVCodecParameters* codec = stream->codecpar;
    std::int64_t rank = MetadataNumber(stream->metadata, "variant_bitrate");
    if (rank <= 0) {
        rank = codec->bit_rate;
    }
    const std::int64_t detail = codec->codec_type == AVMEDIA_TYPE_VIDEO
                                    ? static_cast<std::int64_t>(codec->width) * codec->height
                                    : codec->ch_layout.nb_channels;
    return rank * 1'000'000 + std::min<std::int64_t>(detail, 999'999);
}

bool IsUsable(const AVStream* stream, AVMediaType type) {
    return stream->codecpar->codec_type == type && stream->codecpar->codec_id != AV_CODEC_ID_NONE &&
           (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
}

// The best stream of `type` among `indices`; -1 when there is none.
int BestOf(const AVFormatContext* context, const std::vector<unsigned>& indices, AVMediaType type) {
    int best = -1;
    for (unsigned index : indices) {
        const AVStream* stream = context->streams[index];
        if (IsUsable(stream, type) && (best < 0 || StreamRank(stream) > StreamRank(context->streams[best]))) {
            best = static_cast<int>(index);
        }
    }
    return best;
}

// The input streams to save: the highest-bandwidth program (HLS variant) with both picture and
// sound, its best video and audio; else the best video and audio of all streams (DASH, or a
// playlist without variants); else whatever single kind there is.
std::vector<int> ChooseStreams(const AVFormatContext* context) {
    const AVProgram* chosen = nullptr;
    std::int64_t chosenBandwidth = -1;
    for (unsigned p = 0; p < context->nb_programs; ++p) {
        const AVProgram* program = context->programs[p];
        std::vector<unsigned> indices(program->stream_index,
                                      program->stream_index + program->nb_stream_indexes);
        if (BestOf(context, indices, AVMEDIA_TYPE_VIDEO) < 0 ||
            BestOf(context, indices, AVMEDIA_TYPE_AUDIO) < 0) {
            continue;
        }
        const std::int64_t bandwidth = MetadataNumber(program->metadata, "variant_bitrate");
        if (bandwidth > chosenBandwidth) {
            chosen = program;
            chosenBandwidth = bandwidth;
        }
    }
    std::vector<unsigned> indices;
    if (chosen != nullptr) {
        indices.assign(chosen->stream_index, chosen->stream_index + chosen->nb_stream_indexes);
    } else {
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            indices.push_back(i);
        }
    }
    std::vector<int> streams;
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        if (const int best = BestOf(context, indices, type); best >= 0) {
            streams.push_back(best);
        }
    }
    return streams;
}

// ---- Containers --------------------------------------------------------------------------------

struct Container {
    const char* format;
    const char* extension;
};

constexpr Container kContainers[] = {{"mp4", ".mp4"}, {"matroska", ".mkv"}, {"mpegts", ".ts"}};

// False when the container says it cannot hold one of the codecs (it may also not know).
bool MayHold(const AVOutputFormat* format, const AVFormatContext* input, const std::vector<int>& streams) {
    for (int index : streams) {
        if (avformat_query_codec(format, input->streams[index]->codecpar->codec_id, FF_COMPLIANCE_NORMAL) ==
            0) {
            return false;
        }
    }
    return true;
}

// The output context for `container` with the chosen streams, its header written; null when the
// container refuses them (or writing failed: see file.Error()).
AVFormatContext* StartOutput(const Container& container, AVFormatContext* input,
                             const std::vector<int>& streams, OutputFile& file, std::string& refusal) {
    const AVOutputFormat* format = av_guess_format(container.format, nullptr, nullptr);
    if (format == nullptr || !MayHold(format, input, streams)) {
        refusal = std::string(container.format) + " cannot hold the codecs";
        return nullptr;
    }
    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, format, nullptr, nullptr) < 0 || output == nullptr) {
        return nullptr;
    }
    output->io_open = RefuseAddress;
    output->flags |= AVFMT_FLAG_CUSTOM_IO;
    output->pb = file.NewContext();
    bool ok = output->pb != nullptr;
    for (std::size_t i = 0; ok && i < streams.size(); ++i) {
        const AVStream* in = input->streams[streams[i]];
        AVStream* out = avformat_new_stream(output, nullptr);
        ok = out != nullptr && avcodec_parameters_copy(out->codecpar, in->codecpar) >= 0;
        if (ok) {
            out->codecpar->codec_tag = 0;
            out->time_base = in->time_base;
        }
    }
    if (ok) {
        const int result = avformat_write_header(output, nullptr);
        ok = result >= 0;
        if (!ok) {
            refusal = std::string(container.format) + ": " + AvErrorText(result);
        }
    }
    if (!ok) {
        output->pb = nullptr; // the file keeps its context
        avformat_free_context(output);
        return nullptr;
    }
    return output;
}

// ---- Names -------------------------------------------------------------------------------------

bool IsMediaExtension(const std::string& extension) {
    static const char* const kKnown[] = {".mp4", ".m4v",  ".m4a", ".mov", ".mkv", ".webm", ".ts",  ".m2ts",
                                         ".mts", ".m3u8", ".m3u", ".mpd", ".flv", ".avi",  ".bin", ".mpg"};
    return std::find(std::begin(kKnown), std::end(kKnown), extension) != std::end(kKnown);
}

std::string StemAndExtension(const std::string& name, std::string& extension) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        extension.clear();
        return name;
    }
    extension = base::ToLowerAscii(name.substr(dot));
    return name.substr(0, dot);
}

void QuietFfmpeg() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

// Frees what a stream download opened, in order: the input before the fetcher its readers use.
struct Session {
    explicit Session(const DownloadOptions& options) : fetcher(options) {}
    ~Session() {
        if (output != nullptr) {
            output->pb = nullptr;
            avformat_free_context(output);
        }
        if (input != nullptr) {
            avformat_close_input(&input);
        }
        FreeReaderContext(manifestIo);
        av_packet_free(&packet);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    StreamFetcher fetcher;
    AVFormatContext* input = nullptr;
    AVIOContext* manifestIo = nullptr;
    AVFormatContext* output = nullptr;
    AVPacket* packet = nullptr;
};

DownloadResult FailureResult(const Failure& failure, DownloadResult result) {
    result.status = failure.status;
    result.httpStatus = failure.httpStatus != 0 ? failure.httpStatus : result.httpStatus;
    result.error = failure.error;
    result.systemError = failure.systemError;
    return result;
}

DownloadResult StreamError(std::string error, DownloadResult result) {
    result.status = DownloadStatus::StreamError;
    result.error = std::move(error);
    return result;
}

DownloadResult WriteError(int error, DownloadResult result) {
    result.status = DownloadStatus::WriteError;
    result.error = SystemErrorText(error);
    result.systemError = error;
    return result;
}

// Saves the stream into `file`: Ok with `extension` set to the container's, or the failure.
DownloadResult Remux(Session& session, const std::string& url, OutputFile& file, std::string& extension,
                     DownloadResult result) {
    StreamFetcher& fetcher = session.fetcher;
    auto failed = [&](DownloadResult partial, const std::string& fallback) {
        if (fetcher.Cancelled()) {
            partial.status = DownloadStatus::Cancelled;
            return partial;
        }
        if (fetcher.FirstFailure().Failed()) {
            return FailureResult(fetcher.FirstFailure(), partial);
        }
        if (file.Error() != 0) {
            return WriteError(file.Error(), partial);
        }
        return StreamError(fallback, partial);
    };

    // The manifest first: its type, its first bytes and the address it came from.
    {
        UrlReader reader(fetcher);
        int error = reader.Open(url, 0, -1);
        result.httpStatus = reader.Status();
        std::string manifest;
        if (error == 0) {
            error = reader.ReadAll(manifest, kMaxManifestBytes);
        }
        if (error < 0) {
            return failed(result, "the manifest cannot be read");
        }
        const std::string extensionOfUrl = ExtensionOf(url);
        const bool manifestLike = IsManifestType(reader.ContentType()) || LooksLikeManifest(manifest);
        if (!manifestLike) {
            return StreamError("the address serves no HLS or DASH manifest", result);
        }
        const std::string type = base::ToLowerAscii(reader.ContentType());
        const bool dash =
            type.find("dash") != std::string::npos ||
            (!TrimSpaces(manifest).starts_with("#EXTM3U") && manifest.find("<MPD") != std::string::npos);
        const std::string location = reader.Location();
        if (dash) {
            // FFmpeg's DASH demuxer opens segments with its own protocols; the same segments
            // named in HLS playlists go through OpenAddress like everything else.
            DashAsHls playlists;
            std::string problem;
            if (!DashToHls(manifest, location, kMadePlaylistPrefix, playlists, problem)) {
                return StreamError(problem, result);
            }
            manifest = std::move(playlists.master);
            for (auto& [address, text] : playlists.playlists) {
                fetcher.served[address] = std::move(text);
            }
        }
        if (!AcceptPlaylist(fetcher, manifest, location)) {
            return failed(result, "the playlist cannot be used");
        }
        auto served = std::make_unique<UrlReader>(fetcher);
        served->OpenWithData(location, std::move(manifest));
        session.manifestIo = ReaderContext(std::move(served));
        if (session.manifestIo == nullptr) {
            return StreamError("out of memory", result);
        }

        session.input = avformat_alloc_context();
        if (session.input == nullptr) {
            return StreamError("out of memory", result);
        }
        AVFormatContext* input = session.input;
        input->opaque = &fetcher;
        input->io_open = OpenAddress;
        input->io_close2 = CloseAddress;
        input->interrupt_callback = {InterruptWhenStopping, &fetcher};
        input->pb = session.manifestIo;
        input->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVDictionary* demuxerOptions = nullptr;
        // Persistent HLS connections reach into FFmpeg's own http protocol; ours are kept by libcurl.
        av_dict_set(&demuxerOptions, "http_persistent", "0", 0);
        av_dict_set(&demuxerOptions, "http_multiple", "0", 0);
        // Which addresses may be read is decided in OpenAddress, not by their extensions.
        av_dict_set(&demuxerOptions, "allowed_segment_extensions", "ALL", 0);
        av_dict_set(&demuxerOptions, "extension_picky", "0", 0);
        // No protocol of FFmpeg's own may open anything: every address goes through OpenAddress.
        av_dict_set(&demuxerOptions, "protocol_whitelist", "none", 0);
        error = avformat_open_input(&session.input, location.c_str(), av_find_input_format("hls"),
                                    &demuxerOptions);
        av_dict_free(&demuxerOptions);
        if (error < 0) {
            // avformat_open_input frees the context on failure; the manifest context stays ours.
            session.input = nullptr;
            return failed(result, "the stream cannot be read: " + AvErrorText(error));
        }
    }
    AVFormatContext* input = session.input;
    if (input->duration == AV_NOPTS_VALUE || input->duration <= 0) {
        return failed(result,
                      "the stream has no end (a live stream cannot be saved as a file) or its playlists "
                      "name no segments");
    }
    const std::vector<int> streams = ChooseStreams(input);
    if (streams.empty()) {
        return failed(result, "the stream has neither picture nor sound");
    }
    std::vector<int> outputIndex(input->nb_streams, -1);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        outputIndex[static_cast<std::size_t>(streams[i])] = static_cast<int>(i);
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        input->streams[i]->discard = outputIndex[i] >= 0 ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    // The whole is known now; what is saved comes with the packets.
    fetcher.StartProgress(input->duration);
    // The demuxers name the codecs; their details (picture size, sample rate) come from the first
    // packets of the chosen streams, which FFmpeg keeps for the reading below. The streams left
    // out give no packets: reading for them stops after two seconds of the others.
    input->max_analyze_duration = 2 * AV_TIME_BASE;
    if (const int error = avformat_find_stream_info(input, nullptr); error < 0) {
        return failed(result, "the stream cannot be read: " + AvErrorText(error));
    }

    std::string refusals;
    for (const Container& container : kContainers) {
        std::string refusal;
        session.output = StartOutput(container, input, streams, file, refusal);
        if (session.output != nullptr) {
            extension = container.extension;
            break;
        }
        if (file.Error() != 0) {
            return WriteError(file.Error(), result);
        }
        refusals += (refusals.empty() ? "" : "; ") + refusal;
    }
    if (session.output == nullptr) {
        return StreamError("no container can hold the stream's codecs (" + refusals + ")", result);
    }
    AVFormatContext* output = session.output;

    session.packet = av_packet_alloc();
    if (session.packet == nullptr) {
        return StreamError("out of memory", result);
    }
    AVPacket* packet = session.packet;
    const std::int64_t start = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
    const std::int64_t total = input->duration;
    std::int64_t done = 0;
    for (;;) {
        const int read = av_read_frame(input, packet);
        if (read == AVERROR_EOF) {
            break;
        }
        if (read < 0) {
            return failed(result, "the stream cannot be read: " + AvErrorText(read));
        }
        const int index =
            packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < input->nb_streams
                ? outputIndex[static_cast<std::size_t>(packet->stream_index)]
                : -1;
        if (index < 0) {
            av_packet_unref(packet);
            continue;
        }
        const AVRational inBase = input->streams[packet->stream_index]->time_base;
        // AV_TIME_BASE_Q is a C compound literal, which C++ compilers reject under -Wpedantic.
        constexpr AVRational kMicroseconds{1, AV_TIME_BASE};
        const std::int64_t shift = av_rescale_q(start, kMicroseconds, inBase);
        const std::int64_t at = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (at != AV_NOPTS_VALUE) {
            done = std::max(done, av_rescale_q(at - shift, inBase, kMicroseconds));
        }
        if (packet->pts != AV_NOPTS_VALUE) {
            packet->pts -= shift;
        }
        if (packet->dts != AV_NOPTS_VALUE) {
            packet->dts -= shift;
        }
        packet->stream_index = index;
        packet->pos = -1;
        av_packet_rescale_ts(packet, inBase, output->streams[index]->time_base);
        const int written = av_interleaved_write_frame(output, packet);
        if (written < 0) {
            return failed(result, "the stream cannot be written: " + AvErrorText(written));
        }
        if (done > total + std::max(kOverrunMicroseconds, total / 10)) {
            return StreamError("the stream runs far past its announced duration", result);
        }
        fetcher.Report(done);
        if (fetcher.ShouldStop()) {
            return failed(result, "stopped");
        }
    }
    if (fetcher.ShouldStop()) {
        return failed(result, "stopped");
    }
    if (const int error = av_write_trailer(output); error < 0) {
        return failed(result, "the stream cannot be written: " + AvErrorText(error));
    }
    fetcher.Report(total);
    result.status = DownloadStatus::Ok;
    return result;
}

} // namespace

StreamKind StreamKindOfAddress(const std::string& url) {
    try {
        std::string_view rest(url);
        const std::size_t scheme = rest.find("://");
        if (scheme != std::string_view::npos) {
            const std::size_t path = rest.find('/', scheme + 3);
            rest = path == std::string_view::npos ? std::string_view() : rest.substr(path);
        }
        const std::string extension = ExtensionOf(rest);
        if (extension == ".m3u8" || extension == ".m3u") {
            return StreamKind::Hls;
        }
        return extension == ".mpd" ? StreamKind::Dash : StreamKind::None;
    } catch (...) {
        return StreamKind::None;
    }
}

std::string WithMediaExtension(const std::string& fileName, const std::string& extension) {
    try {
        std::string current;
        const std::string stem = StemAndExtension(fileName, current);
        return (IsMediaExtension(current) ? stem : fileName) + extension;
    } catch (...) {
        return fileName;
    }
}

DownloadResult StreamDownload(const std::string& url, const std::string& targetPath,
                              const DownloadOptions& options) {
    DownloadResult result;
    try {
        QuietFfmpeg();
        TargetDirectory directory;
        if (const int error = directory.Open(targetPath); error != 0) {
            return WriteError(error, result);
        }
        if (directory.IsLink(directory.TargetName())) {
            DownloadResult refused = WriteError(ELOOP, result);
            refused.error = "the target is a symbolic link";
            return refused;
        }
        const std::string temporaryName = directory.TargetName() + ".stream.part";
        const int fd = directory.Recreate(temporaryName);
        if (fd < 0) {
            return WriteError(-fd, result);
        }
        std::string extension;
        {
            OutputFile file(fd);
            Session session(options);
            result = Remux(session, url, file, extension, result);
            result.bytesReceived = session.fetcher.Received();
            if (result.status == DownloadStatus::Ok) {
                if (const int error = file.Finish(); error != 0) {
                    result = WriteError(error, result);
                }
            }
        }
        if (result.status != DownloadStatus::Ok) {
            directory.Remove(temporaryName);
            return result;
        }

        // The target's name with the container's extension; a name other than the one chosen
        // never replaces an existing file.
        const std::string chosen = directory.TargetName();
        std::string name = WithMediaExtension(chosen, extension);
        std::string stemExtension;
        const std::string stem = StemAndExtension(name, stemExtension);
        int error = 0;
        for (int attempt = 1; attempt < 1000; ++attempt) {
            if (attempt > 1) {
                name = stem + " (" + std::to_string(attempt) + ")" + extension;
            }
            if (name == chosen) {
                error = directory.Publish(temporaryName, name);
                break;
            }
            error = directory.PublishNew(temporaryName, name);
            if (error != EEXIST) {
                break;
            }
        }
        if (error != 0) {
            directory.Remove(temporaryName);
            return WriteError(error, result);
        }
        directory.Sync();
        const std::size_t slash = targetPath.rfind('/');
        result.savedPath =
            (slash == std::string::npos ? std::string() : targetPath.substr(0, slash + 1)) + name;
        return result;
    } catch (...) {
        result.status = DownloadStatus::StreamError;
        result.error = "out of memory";
        return result;
    }
}

} // namespace web
