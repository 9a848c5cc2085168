#pragma once

// Remuxing for the stream download (a part of StreamDownload): the manifest is fetched and
// checked (a DASH manifest becomes HLS playlists, DashManifest.h), FFmpeg's HLS demuxer reads
// the stream through OpenAddress (FfmpegIo.h), the chosen streams (StreamChoice.h) are copied
// without re-encoding into the first container that can hold them.

#include "download/DownloadTypes.h"
#include "download/stream/Fetching.h"
#include "download/stream/FfmpegIo.h"

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace download::stream {

// What a stream download opens, freed in order: the output, then the input before the fetcher
// its readers use.
struct Session {
    explicit Session(const DownloadOptions& options) : fetcher(options) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    StreamFetcher fetcher;
    AVFormatContext* input = nullptr;
    AVIOContext* manifestIo = nullptr;
    AVFormatContext* output = nullptr;
    AVPacket* packet = nullptr;
    // Packets read ahead before the output was started; the next one to write.
    std::vector<AVPacket*> queued;
    std::size_t nextQueued = 0;
};

// Saves the stream at `url` into `file`: Ok with `extension` set to the container's (".mp4",
// ".mkv" or ".ts"), or the failure. `result` carries what is known so far; its httpStatus
// becomes the manifest's.
DownloadResult Remux(Session& session, const std::string& url, OutputFile& file, std::string& extension,
                     DownloadResult result);

} // namespace download::stream
