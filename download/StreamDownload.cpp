/*
 * Runs one stream download from start to end: it opens the target's directory, remuxes the stream
 * into a freshly created temporary file, then renames that file into place. The OutputFile and
 * Session live in an inner block, so both are destroyed before the temporary is removed or
 * renamed. Any status other than Ok removes the temporary. Any exception becomes a StreamError
 * result.
 */
#include "download/StreamDownload.h"

#include "download/DownloadSupport.h"
#include "download/FileName.h"
#include "download/TargetDirectory.h"
#include "download/stream/FfmpegIo.h"
#include "download/stream/Remux.h"

#include <cerrno>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace download {

namespace {

void QuietFfmpeg() {
    static std::once_flag once;
    // call_once sets the level exactly once, even when several downloads start at the same moment;
    // only fatal messages from FFmpeg are logged after that.
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

// Puts the saved temporary file into place: under the target's name with the container's
// extension; a name other than the one chosen never replaces an existing file (" (2)", " (3)",
// ... is added instead). The name it took, or an error number.
int PublishSaved(const TargetDirectory& directory, const std::string& temporaryName,
                 const std::string& extension, std::string& name) {
    const std::string& chosen = directory.TargetName();
    name = WithMediaExtension(chosen, extension);
    std::string stemExtension;
    const std::string stem = StemAndExtension(name, stemExtension);
    int error = 0;
    // Up to 999 names are tried: first the target's name with the container's extension, then the
    // stem with " (2)", " (3)" and so on.
    for (int attempt = 1; attempt < 1000; ++attempt) {
        if (attempt > 1) {
            name = stem;
            name.append(" (").append(std::to_string(attempt)).append(")").append(extension);
        }
        // Only the name the user chose may replace an existing file; any other name goes through
        // PublishNew, and its EEXIST moves on to the next number.
        if (name == chosen) {
            return directory.Publish(temporaryName, name);
        }
        error = directory.PublishNew(temporaryName, name);
        if (error != EEXIST) {
            return error;
        }
    }
    // When every candidate was taken, the last EEXIST is returned.
    return error;
}

} // namespace

DownloadResult StreamDownload(const std::string& url, const std::string& targetPath,
                              const DownloadOptions& options) {
    DownloadResult result;
    try {
        QuietFfmpeg();
        TargetDirectory directory;
        if (!OpenTarget(directory, targetPath, result)) {
            return result;
        }
        const std::string temporaryName = directory.TargetName() + std::string(kStreamPartSuffix);
        // Recreate first clears a temporary left over from an earlier run.
        const int fd = directory.Recreate(temporaryName);
        if (fd < 0) {
            return WriteErrorResult(-fd, result);
        }
        std::string extension;
        {
            stream::OutputFile file(fd);
            stream::Session session(options);
            result = stream::Remux(session, url, file, extension, result);
            // The received byte count is copied from the fetcher whatever the status.
            result.bytesReceived = session.fetcher.Received();
            if (result.status == DownloadStatus::Ok) {
                if (const int error = file.Finish(); error != 0) {
                    result = WriteErrorResult(error, result);
                }
            }
        }
        // Reached only after the block above, so the output file is no longer held when the
        // temporary is removed.
        if (result.status != DownloadStatus::Ok) {
            directory.Remove(temporaryName);
            return result;
        }
        std::string name;
        if (const int error = PublishSaved(directory, temporaryName, extension, name); error != 0) {
            directory.Remove(temporaryName);
            return WriteErrorResult(error, result);
        }
        // Makes the rename durable.
        directory.Sync();
        // savedPath keeps the caller's directory prefix but uses the published name, which may
        // differ from the target's own name.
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

} // namespace download
