#pragma once

// Saves an HLS or DASH stream as one playable file, through FFmpeg's libraries: the streams are
// copied into the file as they are (no re-encoding).
//
// Which streams: of an HLS master playlist, the variant with the highest bandwidth that has both
// picture and sound (its separate audio rendition included); of DASH, the best video and the
// best audio representation. Without such a pair, the best stream there is.
//
// The container: MP4; Matroska where MP4 cannot hold the codecs; MPEG-TS where neither can. The
// saved file's name is the target's with the container's extension (".mp4", ".mkv", ".ts"),
// which replaces a media or manifest extension of the target; when that changes the name and
// the name is taken, " (2)", " (3)", ... is added before the extension.
//
// Every address FFmpeg asks for (manifest, variant playlists, segments, initialisation
// segments, keys) is fetched here with libcurl under the settings of every download
// (download/DownloadSupport.h: http and https only, certificates verified, the redirect limit
// and time-outs of the options, bytes a request line cannot carry percent-encoded); FFmpeg's
// own protocols are never used, so a playlist cannot make it read a local file or any other
// scheme. Segments encrypted with AES-128 (HLS) are fetched the same way and decrypted here.
//
// The parts, in download/stream/: fetching (Fetching.h) and decryption (Decryption.h), FFmpeg's
// I/O through them (FfmpegIo.h), the DASH manifest read as HLS playlists (DashManifest.h), the
// choice of streams (StreamChoice.h) and the remuxing into a container (Remux.h).
//
// A live stream (a playlist without an end, a dynamic DASH manifest) is refused. A stream
// that runs well past its announced duration is stopped as an error.
//
// Manifests are read as data and within limits, so that a hostile one cannot loop or exhaust
// memory: a DASH manifest with a document type declaration (entities) is refused; a master
// playlist that names itself or another master playlist, more than 100 variants or renditions,
// or playlists naming more than 150000 segments (20 MB of playlists) in all are refused before
// FFmpeg reads them. Playlist lines may end in LF, CRLF or a lone CR.
//
// What is saved is checked: a segment whose body is plainly not media (an HTML, XML or JSON
// page, an image, a short text: a CDN's soft 404), as the page library's media recogniser sees
// it, stops the download at once; a chosen stream with a gap longer than one segment, or that
// ends more than one segment before the announced duration, is an error.
//
// A protected video (DASH ContentProtection, an HLS key method other than AES-128, tracks that
// FFmpeg reports encrypted) is refused as Protected before the output is started.
//
// The file is written to "<target>.stream.part" beside the target, made durable (fsync) and
// renamed into place only when complete. Cancelled or failed, nothing is left behind: no
// target, no temporary. There is no resume: an interrupted stream download starts again.

#include "download/DownloadTypes.h"

#include <string>

namespace download {

// Saves the stream at `url` (see above) under `targetPath`, whose extension follows the
// container. Progress goes to options.streamProgress. Synchronous; never throws.
// Statuses: Ok (savedPath names the file), Cancelled, HttpError (the manifest or a part of the
// stream answered with an error status: httpStatus), NetworkError, WriteError, StreamError,
// Protected.
DownloadResult StreamDownload(const std::string& url, const std::string& targetPath,
                              const DownloadOptions& options = {});

} // namespace download
