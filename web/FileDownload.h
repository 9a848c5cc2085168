#pragma once

// Downloads one address into a file.
//
// The data goes to "<target>.part" beside the target and is renamed into place only when the
// transfer has completed and the data is on disk (fsync). A ".part" left by an earlier,
// interrupted run is continued with a range request when the server answers 206 for the
// expected offset; a server that ignores the range (200) or refuses it (416) gets a fresh
// transfer. Certificates and host names are verified; redirects are followed, to http and
// https only, up to a limit. Bytes that cannot stand in a request line are percent-encoded.
//
// What is left behind:
//   Ok            the target holds the complete file; no ".part".
//   Cancelled     ".part" keeps what has arrived (a later run resumes it); target untouched.
//   NetworkError  as Cancelled.
//   HttpError     nothing written: an existing ".part" stays as it was; target untouched.
//   WriteError    ".part" removed (a full disk gets its space back); target untouched.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace web {

enum class DownloadStatus { Ok, Cancelled, HttpError, WriteError, NetworkError };

struct DownloadResult {
    DownloadStatus status = DownloadStatus::NetworkError;
    // Status code of the final response; 0 when none arrived.
    int httpStatus = 0;
    // Bytes kept from an earlier ".part" (0 when the file was fetched from its start).
    std::int64_t resumedFrom = 0;
    // Body bytes received by this run.
    std::int64_t bytesReceived = 0;
    // What failed, for a network or write error (libcurl's or the system's words); else empty.
    std::string error;
    // The system's error number of a write error (ENOSPC for a full disk); else 0.
    int systemError = 0;
};

// received: bytes of the file present so far, a resumed part included; total: the file's full
// size, -1 while unknown. Called on the downloading thread.
using DownloadProgress = std::function<void(std::int64_t received, std::int64_t total)>;

struct DownloadOptions {
    // Checked while the transfer runs; set it from any thread to stop the download.
    const std::atomic<bool>* cancel = nullptr;
    DownloadProgress progress;
    long maxRedirects = 10;
    long connectTimeoutSeconds = 30;
    // The transfer is abandoned when no byte arrives for this long.
    long stallTimeoutSeconds = 60;
};

// Downloads `url` into `targetPath` (see above). Synchronous; never throws.
DownloadResult FileDownload(const std::string& url, const std::string& targetPath,
                            const DownloadOptions& options = {});

// "<targetPath>.part": where FileDownload keeps the data until the file is complete.
std::string PartFilePath(const std::string& targetPath);

// A file name for saving `url`: the last segment of its path without query or fragment,
// percent-decoded, with path separators, control bytes, invalid UTF-8 and the characters
// <>:"|?*\ replaced by "_", blanks and dots trimmed from both ends, at most 255 bytes.
// "download.bin" when nothing usable is left.
std::string ProposedFileName(const std::string& url);

} // namespace web
