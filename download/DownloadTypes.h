#pragma once

// What every download takes and gives back: its options (cancel flag, progress, limits) and its
// result (a status, with what arrived and what failed).

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace download {

enum class DownloadStatus {
    Ok,
    Cancelled,
    HttpError,
    WriteError,
    NetworkError,
    // FileDownload only: the address serves an HLS or DASH manifest; nothing was written.
    StreamManifest,
    // StreamDownload only: the stream cannot be saved (a live stream, no playable streams, an
    // address a playlist may not lead to, media FFmpeg cannot read); `error` says which.
    StreamError,
    // StreamDownload only: the video is protected (DRM, encrypted media with no key of ours:
    // DASH ContentProtection, an HLS key method other than AES-128, tracks marked encrypted).
    // Refused before anything was saved.
    Protected,
};

struct DownloadResult {
    DownloadStatus status = DownloadStatus::NetworkError;
    // Status code of the final response (for a stream: of the request that failed, else of the
    // manifest); 0 when none arrived.
    int httpStatus = 0;
    // Bytes kept from an earlier ".part" (0 when the file was fetched from its start).
    std::int64_t resumedFrom = 0;
    // Body bytes received by this run.
    std::int64_t bytesReceived = 0;
    // The file written when the status is Ok: the target, or for a stream the target with the
    // extension of the container it was saved in.
    std::string savedPath;
    // What failed, for any status but Ok and Cancelled (libcurl's, FFmpeg's or the system's
    // words, or our own); else empty.
    std::string error;
    // The system's error number of a write error (ENOSPC for a full disk); else 0.
    int systemError = 0;
};

// received: bytes of the file present so far, a resumed part included; total: the file's full
// size, -1 while unknown. Called on the downloading thread.
using DownloadProgress = std::function<void(std::int64_t received, std::int64_t total)>;

// How far a stream download has come (StreamDownload).
struct StreamProgressInfo {
    // Media time saved so far and the stream's whole duration, in microseconds.
    std::int64_t doneMicroseconds = 0;
    std::int64_t totalMicroseconds = -1;
    // Bytes fetched over the network so far (manifests and segments), for the speed.
    std::int64_t bytesReceived = 0;
};
using StreamProgress = std::function<void(const StreamProgressInfo&)>;

struct DownloadOptions {
    // Checked while the transfer runs; set it from any thread to stop the download.
    const std::atomic<bool>* cancel = nullptr;
    DownloadProgress progress;
    // StreamDownload reports here instead of `progress`.
    StreamProgress streamProgress;
    // Download() calls this, on the downloading thread, once it has found that the address is a
    // stream and before it starts saving it: from then on progress comes to `streamProgress`.
    std::function<void()> streamFound;
    long maxRedirects = 10;
    long connectTimeoutSeconds = 30;
    // The transfer is abandoned (a network error) when its rate, as libcurl measures it over the
    // last few seconds, stays below 1 byte/s for this long: a server that has gone silent, or one
    // that sends a byte only now and then. What arrived is kept for a later run to resume.
    long stallTimeoutSeconds = 60;
};

} // namespace download
