#include "download/stream/Fetching.h"

#include "download/DownloadSupport.h"
#include "web/TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace download::stream {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 100;
constexpr auto kReportInterval = std::chrono::milliseconds(100);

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

} // namespace

StreamFetcher::StreamFetcher(const DownloadOptions& options) : m_options(options) {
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

void StreamFetcher::Fail(DownloadStatus status, std::string error, int httpStatus) {
    if (!m_failure.Failed()) {
        m_failure.status = status;
        m_failure.error = std::move(error);
        m_failure.httpStatus = httpStatus;
    }
}

void StreamFetcher::AddReceived(std::int64_t bytes) {
    m_received += bytes;
    if (m_progressStarted && Clock::now() - m_lastReport >= kReportInterval) {
        Report(m_done);
    }
}

void StreamFetcher::StartProgress(std::int64_t totalMicroseconds) {
    m_total = totalMicroseconds;
    m_progressStarted = true;
    Report(0);
}

void StreamFetcher::Report(std::int64_t doneMicroseconds) {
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

UrlReader::UrlReader(StreamFetcher& fetcher) : m_fetcher(fetcher) {}

UrlReader::~UrlReader() {
    av_free(m_options.location);
}

void UrlReader::OpenWithData(const std::string& url, std::string data) {
    m_pending = std::move(data);
    m_size = static_cast<std::int64_t>(m_pending.size());
    SetLocation(url);
}

int UrlReader::Open(const std::string& url, std::int64_t first, std::int64_t last) {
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
    return AwaitHead();
}

int UrlReader::AwaitHead() {
    CURL* easy = m_transfer->Easy();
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
    if (m_range.empty() && curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
        m_size = static_cast<std::int64_t>(length);
    }
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    SetLocation(effective != nullptr ? effective : m_url);
    return 0;
}

int UrlReader::Read(std::uint8_t* buffer, int size) {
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

std::string_view UrlReader::Peek(std::size_t count) {
    while (m_transfer && !Done() && m_pending.size() - m_pendingPos < count) {
        if (Pump(true) < 0) {
            return {};
        }
    }
    return std::string_view(m_pending).substr(m_pendingPos, count);
}

int UrlReader::ReadAll(std::string& out, std::size_t limit) {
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

std::string UrlReader::ContentType() const {
    char* type = nullptr;
    if (m_transfer && curl_easy_getinfo(m_transfer->Easy(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK &&
        type != nullptr) {
        return type;
    }
    return {};
}

std::size_t UrlReader::OnBody(char* data, std::size_t size, std::size_t count, void* user) {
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

std::size_t UrlReader::OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* reader = static_cast<UrlReader*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    reader->m_headers.Feed(line);
    return size * count;
}

int UrlReader::Pump(bool waitEvenWithBytes) {
    if (m_fetcher.ShouldStop()) {
        return AVERROR_EXIT;
    }
    if (!m_transfer->Perform() && m_targetFilled == 0 &&
        (waitEvenWithBytes || m_pendingPos == m_pending.size())) {
        m_transfer->Wait(kPollMs);
    }
    return 0;
}

int UrlReader::TransferFailed() {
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

void UrlReader::SetLocation(const std::string& url) {
    av_free(m_options.location);
    m_options.location = av_strdup(url.c_str());
}
bool IsPlaylistText(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    return text.starts_with("#EXTM3U");
}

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
    for (const std::string& raw : web::SplitText(text, "\n")) {
        const std::string line = web::TrimSpaces(raw.ends_with('\r') ? raw.substr(0, raw.size() - 1) : raw);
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

} // namespace download::stream
