#include "download/stream/Fetching.h"

#include "download/DownloadSupport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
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

std::vector<std::string_view> PlaylistLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        const std::size_t next = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
        text.remove_prefix(next);
    }
    return lines;
}

namespace {

std::string_view TrimLine(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return line;
}

bool IsMasterTag(std::string_view line) {
    return line.starts_with("#EXT-X-STREAM-INF") || line.starts_with("#EXT-X-I-FRAME-STREAM-INF") ||
           line.starts_with("#EXT-X-MEDIA:");
}

// The value of the attribute `name` of a tag line ("#EXT-X-KEY:METHOD=AES-128,URI=\"...\""),
// without quotes; empty when it is absent.
std::string AttributeOf(std::string_view line, std::string_view name) {
    std::size_t at = line.find(':');
    while (at != std::string_view::npos && at + 1 < line.size()) {
        const std::size_t begin = at + 1;
        const std::size_t equals = line.find('=', begin);
        if (equals == std::string_view::npos) {
            return {};
        }
        std::size_t end = equals + 1;
        if (end < line.size() && line[end] == '"') {
            const std::size_t quote = line.find('"', end + 1);
            end = quote == std::string_view::npos ? line.size() : quote + 1;
        } else {
            end = std::min(line.find(',', end), line.size());
        }
        if (TrimLine(line.substr(begin, equals - begin)) == name) {
            std::string_view value = line.substr(equals + 1, end - equals - 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(TrimLine(value));
        }
        at = line.find(',', end);
    }
    return {};
}

// A key tag whose segments cannot be decrypted here: DRM.
bool IsProtectedKey(std::string_view line) {
    if (!line.starts_with("#EXT-X-KEY:") && !line.starts_with("#EXT-X-SESSION-KEY:")) {
        return false;
    }
    const std::string method = AttributeOf(line, "METHOD");
    const std::string format = AttributeOf(line, "KEYFORMAT");
    if (method == "NONE") {
        return false;
    }
    return method != "AES-128" || (!format.empty() && format != "identity");
}

} // namespace

bool IsMasterPlaylist(std::string_view text) {
    for (const std::string_view raw : PlaylistLines(text)) {
        if (IsMasterTag(TrimLine(raw))) {
            return true;
        }
    }
    return false;
}

bool AcceptPlaylist(StreamFetcher& fetcher, std::string_view text, const std::string& location,
                    PlaylistRole role) {
    bool ended = false;
    std::int64_t segments = 0;
    int variants = 0;
    int renditions = 0;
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
    for (const std::string_view raw : PlaylistLines(text)) {
        const std::string_view line = TrimLine(raw);
        if (line.empty()) {
            continue;
        }
        if (!line.starts_with('#')) {
            if (refuse(std::string(line))) {
                return false;
            }
            continue;
        }
        if (IsProtectedKey(line)) {
            fetcher.Fail(DownloadStatus::Protected, "the video is protected (HLS key method " +
                                                        AttributeOf(line, "METHOD").substr(0, 40) + ")");
            return false;
        }
        if (IsMasterTag(line) && role == PlaylistRole::Named) {
            fetcher.Fail(DownloadStatus::StreamError,
                         "a master playlist names another master playlist where a media playlist belongs");
            return false;
        }
        if (line.starts_with("#EXTINF:")) {
            ++segments;
            const double seconds = std::strtod(std::string(line.substr(8, 40)).c_str(), nullptr);
            fetcher.longestSegment = std::max(fetcher.longestSegment, std::isfinite(seconds) ? seconds : 0.0);
        }
        if (line.starts_with("#EXT-X-KEY:")) {
            const std::string key = ResolveAddress(location, AttributeOf(line, "URI"));
            fetcher.keys.insert(key);
            fetcher.keys.insert(RequestAddress(key));
        }
        variants +=
            line.starts_with("#EXT-X-STREAM-INF") || line.starts_with("#EXT-X-I-FRAME-STREAM-INF") ? 1 : 0;
        renditions += line.starts_with("#EXT-X-MEDIA:") ? 1 : 0;
        ended = ended || line.starts_with("#EXT-X-ENDLIST");
        for (std::size_t at = line.find("URI=\""); at != std::string_view::npos;
             at = line.find("URI=\"", at + 5)) {
            const std::size_t end = line.find('"', at + 5);
            if (refuse(std::string(line.substr(at + 5, end == std::string_view::npos ? std::string_view::npos
                                                                                     : end - at - 5)))) {
                return false;
            }
        }
    }
    if (variants > kMaxVariants || renditions > kMaxRenditions) {
        fetcher.Fail(DownloadStatus::StreamError,
                     "the master playlist names too many variants or renditions (more than " +
                         std::to_string(kMaxVariants) + ")");
        return false;
    }
    fetcher.segmentsNamed += segments;
    fetcher.playlistBytes += text.size();
    if (segments > kMaxPlaylistSegments || fetcher.segmentsNamed > kMaxSegmentsInAll ||
        fetcher.playlistBytes > kMaxPlaylistBytesInAll) {
        fetcher.Fail(DownloadStatus::StreamError, "the stream's playlists name too many segments");
        return false;
    }
    if (segments > 0 && !ended) {
        fetcher.Fail(DownloadStatus::StreamError, "a live stream cannot be saved as a file");
        return false;
    }
    return true;
}

} // namespace download::stream
