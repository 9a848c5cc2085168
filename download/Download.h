#pragma once

// Downloads what an address names: a file, or an HLS or DASH stream saved as one video file.
// Download() decides which: an address whose path names a playlist or a manifest by its
// extension is a stream (StreamDownload); any other is fetched as a file (FileDownload), and
// when it turns out to serve a manifest, the stream behind it is saved instead.
//
// The file download (FileDownload.h) and the stream download (StreamDownload.h, through
// FFmpeg's libraries in a target of its own) say what each keeps and leaves behind.

#include "download/DownloadTypes.h"
#include "download/FileDownload.h"
#include "download/FileName.h"
#include "download/StreamDownload.h"

#include <string>

namespace download {

enum class StreamKind { None, Hls, Dash };

// What the address's path names by its extension: ".m3u8" (or ".m3u") HLS, ".mpd" DASH, in any
// letter case; the query and fragment do not count.
StreamKind StreamKindOfAddress(const std::string& url);

// The file name to propose for saving `url`: ProposedFileName(), with the extension ".mp4" for
// an address that names a stream (a stream is saved as video).
std::string SaveFileName(const std::string& url);

// Saves what `url` names under `targetPath` (see above). Before a stream is saved,
// options.streamFound is called; its progress then goes to options.streamProgress, a file's to
// options.progress. Synchronous; never throws. The result is the file download's or the stream
// download's (never StreamManifest).
DownloadResult Download(const std::string& url, const std::string& targetPath,
                        const DownloadOptions& options = {});

} // namespace download
