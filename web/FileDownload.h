#pragma once

// Downloads one address into a file.
//
// The data goes to "<target>.part" beside the target and is renamed into place only when every
// byte of the file has arrived and is on disk (fsync). Beside the ".part", "<target>.part.meta"
// records what it is a part of: the address (as its SHA-256 digest, since addresses often carry
// access tokens), the validator the server gave for it (a strong ETag, else Last-Modified) and the
// file's full length. A later run continues a ".part" only
// when that record names the same address; it asks for the rest with Range and If-Range (the
// recorded validator), and keeps the earlier bytes only when the server answers 206 with a
// Content-Range that starts at the ".part"'s end and names the recorded length. Anything else
// (a ".part" without a record or with another address, no validator, a 200, a 416, a
// Content-Range that does not fit) starts the file again from its first byte. The file is
// complete only when the bytes on disk equal the full length (Content-Range's total, or the
// Content-Length of a whole response); a transfer that ends short is a network error.
//
// Files are opened without following symbolic links, relative to the target's directory as it
// was when the download began; new files are created exclusively. A ".part" that is a link or
// not a plain file is never written through: it is replaced. A target that is a symbolic link
// is not replaced (a write error). Certificates and host names are verified; redirects are
// followed, to http and https only, up to a limit. Bytes that cannot stand in a request line
// are percent-encoded.
//
// When the response turns out to be an HLS or DASH manifest (by its Content-Type or its first
// bytes), nothing is written and the result says so (StreamManifest): such an address is saved
// with StreamDownload (web/StreamDownload.h).
//
// What is left behind:
//   Ok              the target holds the complete file; no ".part", no record.
//   Cancelled       ".part" and its record keep what has arrived (a later run resumes it);
//                   target untouched.
//   NetworkError    as Cancelled (a transfer that ended short included).
//   HttpError       nothing written: an earlier ".part" stays as it was; target untouched.
//   WriteError      ".part" and its record removed (a full disk gets its space back); target
//                   untouched.
//   StreamManifest  as HttpError.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace web {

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
    long maxRedirects = 10;
    long connectTimeoutSeconds = 30;
    // The transfer is abandoned (a network error) when its rate, as libcurl measures it over the
    // last few seconds, stays below 1 byte/s for this long: a server that has gone silent, or one
    // that sends a byte only now and then. What arrived is kept for a later run to resume.
    long stallTimeoutSeconds = 60;
};

// Downloads `url` into `targetPath` (see above). Synchronous; never throws.
DownloadResult FileDownload(const std::string& url, const std::string& targetPath,
                            const DownloadOptions& options = {});

// "<targetPath>.part": where FileDownload keeps the data until the file is complete.
std::string PartFilePath(const std::string& targetPath);

// "<targetPath>.part.meta": what the ".part" is a part of.
std::string PartRecordPath(const std::string& targetPath);

// A file name for saving `url`: the last segment of its path without query or fragment,
// percent-decoded, with path separators, control characters (C0 and C1), line and paragraph
// separators, invalid UTF-8 and the characters <>:"|?*\ replaced by "_", invisible format
// characters (bidirectional controls such as U+202E, zero-width characters, U+FEFF and the
// rest of Unicode's Cf category) removed, blanks and dots trimmed from both ends, at most
// 255 bytes. "download.bin" when nothing usable is left.
std::string ProposedFileName(const std::string& url);

} // namespace web
