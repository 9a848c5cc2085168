#pragma once

// Fetching for the stream download (a part of StreamDownload): every address of one stream
// download is read through a UrlReader, with libcurl under the settings of every download
// (DownloadSupport.h) and the connections of the download's StreamFetcher, which also keeps
// its counters, its progress and its first failure. A playlist is checked before FFmpeg reads
// it (AcceptPlaylist).

#include "base/Curl.h"
#include "download/DownloadTypes.h"
#include "download/stream/FfmpegIo.h"
#include "web/CurlSupport.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <curl/curl.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace download::stream {

// The largest manifest or playlist read whole.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{16} * 1024 * 1024;
// What one stream download may name: variants and renditions of a master playlist, segments of
// one media playlist and of all of them together, the size of all its playlists (FFmpeg holds
// every playlist it is given: these keep a hostile stream's memory below 100 MB).
inline constexpr int kMaxVariants = 100;
inline constexpr int kMaxRenditions = 100;
inline constexpr std::int64_t kMaxPlaylistSegments = 100000;
inline constexpr std::int64_t kMaxSegmentsInAll = 150000;
inline constexpr std::size_t kMaxPlaylistBytesInAll = std::size_t{20} * 1024 * 1024;

// Why a stream download stopped, as far as the fetching side knows.
struct Failure {
    DownloadStatus status = DownloadStatus::Ok;
    int httpStatus = 0;
    std::string error;
    int systemError = 0;

    bool Failed() const { return status != DownloadStatus::Ok; }
};

// What every address of one stream download shares: the settings, the connections (kept open
// between requests), the counters and the first failure.
class StreamFetcher {
public:
    explicit StreamFetcher(const DownloadOptions& options);
    StreamFetcher(const StreamFetcher&) = delete;
    StreamFetcher& operator=(const StreamFetcher&) = delete;

    const DownloadOptions& Options() const { return m_options; }
    CURLSH* Share() const { return m_share.get(); }

    bool Cancelled() const { return m_options.cancel != nullptr && m_options.cancel->load(); }
    // True once the download must stop: cancelled, or a part of the stream failed (FFmpeg's
    // demuxers would skip a missing segment and carry on).
    bool ShouldStop() const { return Cancelled() || m_failure.Failed(); }

    void Fail(DownloadStatus status, std::string error, int httpStatus = 0);
    const Failure& FirstFailure() const { return m_failure; }

    void AddReceived(std::int64_t bytes);
    // From here on, progress is reported: as packets are saved (Report) and, at most every
    // 100 ms, as bytes arrive.
    void StartProgress(std::int64_t totalMicroseconds);
    // Reports `doneMicroseconds` saved (never past the whole: the last packets may end a little
    // after it) and the bytes so far.
    void Report(std::int64_t doneMicroseconds);
    std::int64_t Received() const { return m_received; }

    // Playlists made here (from a DASH manifest), served from memory to requests for them.
    std::map<std::string, std::string> served;
    // The addresses of the master playlist (as asked for and after redirects): a playlist that
    // names one of them names itself, and is refused without a request.
    std::set<std::string> masters;
    // Segments named by the playlists read so far, and their size.
    std::int64_t segmentsNamed = 0;
    std::size_t playlistBytes = 0;
    // The addresses of the keys the playlists name (a key's 16 bytes are not media), and the
    // longest segment they announce, in seconds.
    std::set<std::string> keys;
    double longestSegment = 0;

private:
    const DownloadOptions& m_options;
    base::CurlShare m_share;
    Failure m_failure;
    std::int64_t m_received = 0;
    bool m_progressStarted = false;
    std::int64_t m_total = -1;
    std::int64_t m_done = 0;
    std::chrono::steady_clock::time_point m_lastReport;
};

// One address read from the start to the end (or a byte range of it), pulled as FFmpeg asks:
// libcurl's transfer is driven only while the reader has nothing buffered.
class UrlReader : public Reader {
public:
    explicit UrlReader(StreamFetcher& fetcher);
    ~UrlReader() override;
    UrlReader(const UrlReader&) = delete;
    UrlReader& operator=(const UrlReader&) = delete;

    // Serves `data` as the body of `url` without a request.
    void OpenWithData(const std::string& url, std::string data);

    // Starts the request and waits for the final response's head. `first` and `last` give a
    // byte range (last -1: to the end). 0, or an AVERROR code (the fetcher holds the failure).
    int Open(const std::string& url, std::int64_t first, std::int64_t last);

    // Copies up to `size` bytes into `buffer`: the count, AVERROR_EOF at the end, or an
    // AVERROR code when the transfer failed or the download must stop.
    int Read(std::uint8_t* buffer, int size) override;

    // The first bytes of the body (fewer only when it is shorter), waiting for them to arrive.
    // Empty when the transfer failed or the download must stop.
    std::string_view Peek(std::size_t count);

    std::int64_t Size() const override { return m_size; }
    // The body as far as it has come, for a whole read of a small resource.
    int ReadAll(std::string& out, std::size_t limit);

    int Status() const { return m_status; }
    std::string ContentType() const;
    const char* Location() const { return m_options.location; }
    ReaderOptions* OptionsObject() override { return &m_options; }

private:
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user);

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user);

    // Waits for the final response's head and checks it: a 2xx (a 206 for a range), whose length
    // and address after redirects it keeps. 0, or an AVERROR code (the fetcher holds the failure).
    int AwaitHead();

    // Drives the transfer once, waiting for the socket when that gave nothing. 0, or AVERROR_EXIT
    // when the download must stop.
    int Pump(bool waitEvenWithBytes = false);

    // True once the transfer has ended (a body served from memory has none).
    bool Done() const { return !m_transfer || m_transfer->Done(); }

    int TransferFailed();

    void SetLocation(const std::string& url);

    StreamFetcher& m_fetcher;
    ReaderOptions m_options;
    std::string m_url;
    std::string m_range;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    web::HeaderBlockTracker m_headers;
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

// The text starts like an HLS playlist.
bool IsPlaylistText(std::string_view text);

// Where a playlist is read: the manifest the download was given (a master or a media playlist),
// or a playlist a master names (which must be a media playlist).
enum class PlaylistRole { Manifest, Named };

// The text's lines, ending in LF, CRLF or a lone CR (as players read them).
std::vector<std::string_view> PlaylistLines(std::string_view text);

// True when the playlist is a master playlist (it names variants or renditions).
bool IsMasterPlaylist(std::string_view text);

// A playlist may only name http and https addresses, a media playlist must have an end
// (FFmpeg's HLS demuxer would quietly skip a segment it refuses to open, and follow a live
// playlist for ever), a named playlist must be a media playlist, the counts stay within the
// limits above, and segments are either clear or AES-128 encrypted (another key method, or a key
// format other than "identity", is DRM: Protected). False (with the failure recorded) otherwise.
// `location` is the playlist's address, against which it names the others.
bool AcceptPlaylist(StreamFetcher& fetcher, std::string_view text, const std::string& location,
                    PlaylistRole role);

} // namespace download::stream
