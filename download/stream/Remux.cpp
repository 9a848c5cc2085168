#include "download/stream/Remux.h"

#include "base/Ascii.h"
#include "download/DownloadSupport.h"
#include "download/stream/DashManifest.h"
#include "download/stream/StreamChoice.h"
#include "web/TextUtil.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
}

namespace download::stream {

namespace {

// Where the playlists made from a DASH manifest are served (from memory; never fetched).
constexpr const char* kMadePlaylistPrefix = "http://dash-playlists.invalid/";
// A stream may run this far past its announced duration (rounding, a last long segment)
// before it counts as one that never ends.
constexpr std::int64_t kOverrunMicroseconds = std::int64_t{30} * AV_TIME_BASE;
// AV_TIME_BASE_Q is a C compound literal, which C++ compilers reject under -Wpedantic.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// ---- Containers --------------------------------------------------------------------------------

struct Container {
    const char* format;
    const char* extension;
};

constexpr Container kContainers[] = {{"mp4", ".mp4"}, {"matroska", ".mkv"}, {"mpegts", ".ts"}};

// False when the container says it cannot hold one of the codecs (it may also not know).
bool MayHold(const AVOutputFormat* format, const AVFormatContext* input, const std::vector<int>& streams) {
    for (int index : streams) {
        if (avformat_query_codec(format, input->streams[index]->codecpar->codec_id, FF_COMPLIANCE_NORMAL) ==
            0) {
            return false;
        }
    }
    return true;
}

// The output context for `container` with the chosen streams, its header written; null when the
// container refuses them (or writing failed: see file.Error()).
AVFormatContext* StartOutput(const Container& container, AVFormatContext* input,
                             const std::vector<int>& streams, OutputFile& file, std::string& refusal) {
    const AVOutputFormat* format = av_guess_format(container.format, nullptr, nullptr);
    if (format == nullptr || !MayHold(format, input, streams)) {
        refusal = std::string(container.format) + " cannot hold the codecs";
        return nullptr;
    }
    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, format, nullptr, nullptr) < 0 || output == nullptr) {
        return nullptr;
    }
    output->io_open = RefuseAddress;
    output->flags |= AVFMT_FLAG_CUSTOM_IO;
    output->pb = file.NewContext();
    bool ok = output->pb != nullptr;
    for (std::size_t i = 0; ok && i < streams.size(); ++i) {
        const AVStream* in = input->streams[streams[i]];
        AVStream* out = avformat_new_stream(output, nullptr);
        ok = out != nullptr && avcodec_parameters_copy(out->codecpar, in->codecpar) >= 0;
        if (ok) {
            out->codecpar->codec_tag = 0;
            out->time_base = in->time_base;
        }
    }
    if (ok) {
        const int result = avformat_write_header(output, nullptr);
        ok = result >= 0;
        if (!ok) {
            refusal = std::string(container.format) + ": " + AvErrorText(result);
        }
    }
    if (!ok) {
        output->pb = nullptr; // the file keeps its context
        avformat_free_context(output);
        return nullptr;
    }
    return output;
}

// ---- Results -----------------------------------------------------------------------------------

DownloadResult FailureResult(const Failure& failure, DownloadResult result) {
    result.status = failure.status;
    result.httpStatus = failure.httpStatus != 0 ? failure.httpStatus : result.httpStatus;
    result.error = failure.error;
    result.systemError = failure.systemError;
    return result;
}

DownloadResult StreamError(std::string error, DownloadResult result) {
    result.status = DownloadStatus::StreamError;
    result.error = std::move(error);
    return result;
}

// ---- The steps ---------------------------------------------------------------------------------

// How far a chosen stream has been saved, in microseconds from the start (-1: nothing yet).
struct SavedSpan {
    std::int64_t end = -1;
};

// Microseconds as seconds with one decimal ("4.0 s").
std::string Seconds(std::int64_t microseconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(microseconds) / AV_TIME_BASE);
    return text;
}

// One stream being saved. Each step returns false once the stream cannot be saved, with
// `result` saying why.
struct Remuxing {
    Session& session;
    OutputFile& file;
    DownloadResult result;
    // The address the manifest came from, after redirects.
    std::string location;
    // The input streams to save, and for every input stream its index in the output (-1: left out).
    std::vector<int> streams;
    std::vector<int> outputIndex;
    // Of every chosen stream, how far it is saved; the gap or shortfall allowed.
    std::vector<SavedSpan> spans;
    std::int64_t tolerance = 0;

    // Why a step failed: cancelled, the first failure of the fetching side, a write error, or
    // else `fallback` as a stream error.
    bool Fail(const std::string& fallback) {
        const StreamFetcher& fetcher = session.fetcher;
        if (fetcher.Cancelled()) {
            result.status = DownloadStatus::Cancelled;
        } else if (fetcher.FirstFailure().Failed()) {
            result = FailureResult(fetcher.FirstFailure(), std::move(result));
        } else if (file.Error() != 0) {
            result = WriteErrorResult(file.Error(), std::move(result));
        } else {
            result = StreamError(fallback, std::move(result));
        }
        return false;
    }
    // A stream error that nothing else explains.
    bool Refuse(std::string error) {
        result = StreamError(std::move(error), std::move(result));
        return false;
    }
};

// Fetches the manifest and checks it: an HLS playlist as it is, a DASH manifest as the HLS
// playlists made from it. The input then reads it from memory.
bool ReadManifest(Remuxing& r, const std::string& url) {
    StreamFetcher& fetcher = r.session.fetcher;
    UrlReader reader(fetcher);
    int error = reader.Open(url, 0, -1);
    r.result.httpStatus = reader.Status();
    std::string manifest;
    if (error == 0) {
        error = reader.ReadAll(manifest, kMaxManifestBytes);
    }
    if (error < 0) {
        return r.Fail("the manifest cannot be read");
    }
    if (!IsManifestType(reader.ContentType()) && !LooksLikeManifest(manifest)) {
        return r.Refuse("the address serves no HLS or DASH manifest");
    }
    const std::string type = base::ToLowerAscii(reader.ContentType());
    const bool dash =
        type.find("dash") != std::string::npos ||
        (!web::TrimSpaces(manifest).starts_with("#EXTM3U") && manifest.find("<MPD") != std::string::npos);
    r.location = reader.Location();
    if (dash) {
        // FFmpeg's DASH demuxer opens segments with its own protocols; the same segments
        // named in HLS playlists go through OpenAddress like everything else.
        DashAsHls playlists;
        DashProblem problem;
        if (!DashToHls(manifest, r.location, kMadePlaylistPrefix, fetcher.Options().cancel, playlists,
                       problem)) {
            if (problem.isProtected) {
                fetcher.Fail(DownloadStatus::Protected, problem.error);
            }
            return r.Fail(problem.error);
        }
        manifest = std::move(playlists.master);
        for (auto& [address, text] : playlists.playlists) {
            fetcher.served[address] = std::move(text);
        }
    }
    if (!AcceptPlaylist(fetcher, manifest, r.location, PlaylistRole::Manifest)) {
        return r.Fail("the playlist cannot be used");
    }
    if (IsMasterPlaylist(manifest)) {
        fetcher.masters.insert(url);
        fetcher.masters.insert(RequestAddress(url));
        fetcher.masters.insert(r.location);
    }
    auto served = std::make_unique<UrlReader>(fetcher);
    served->OpenWithData(r.location, std::move(manifest));
    r.session.manifestIo = ReaderContext(std::move(served));
    return r.session.manifestIo != nullptr || r.Refuse("out of memory");
}

// Opens the input: FFmpeg's HLS demuxer over the manifest, every address it asks for opened by
// OpenAddress.
bool OpenInput(Remuxing& r) {
    Session& session = r.session;
    session.input = avformat_alloc_context();
    if (session.input == nullptr) {
        return r.Refuse("out of memory");
    }
    AVFormatContext* input = session.input;
    input->opaque = &session.fetcher;
    input->io_open = OpenAddress;
    input->io_close2 = CloseAddress;
    input->interrupt_callback = {InterruptWhenStopping, &session.fetcher};
    input->pb = session.manifestIo;
    input->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* demuxerOptions = nullptr;
    // Persistent HLS connections reach into FFmpeg's own http protocol; ours are kept by libcurl.
    av_dict_set(&demuxerOptions, "http_persistent", "0", 0);
    av_dict_set(&demuxerOptions, "http_multiple", "0", 0);
    // Which addresses may be read is decided in OpenAddress, not by their extensions.
    av_dict_set(&demuxerOptions, "allowed_segment_extensions", "ALL", 0);
    av_dict_set(&demuxerOptions, "extension_picky", "0", 0);
    // No protocol of FFmpeg's own may open anything: every address goes through OpenAddress.
    av_dict_set(&demuxerOptions, "protocol_whitelist", "none", 0);
    const int error =
        avformat_open_input(&session.input, r.location.c_str(), av_find_input_format("hls"), &demuxerOptions);
    av_dict_free(&demuxerOptions);
    if (error < 0) {
        // avformat_open_input frees the context on failure; the manifest context stays ours.
        session.input = nullptr;
        return r.Fail("the stream cannot be read: " + AvErrorText(error));
    }
    return true;
}

// Refuses a stream without an end, chooses the streams to save (the others are discarded) and
// reads the details of the chosen ones.
bool SelectStreams(Remuxing& r) {
    AVFormatContext* input = r.session.input;
    if (input->duration == AV_NOPTS_VALUE || input->duration <= 0) {
        return r.Fail("the stream has no end (a live stream cannot be saved as a file) or its playlists name "
                      "no segments");
    }
    r.streams = ChooseStreams(input);
    if (r.streams.empty()) {
        return r.Fail("the stream has neither picture nor sound");
    }
    r.outputIndex.assign(input->nb_streams, -1);
    for (std::size_t i = 0; i < r.streams.size(); ++i) {
        r.outputIndex[static_cast<std::size_t>(r.streams[i])] = static_cast<int>(i);
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        input->streams[i]->discard = r.outputIndex[i] >= 0 ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    // The whole is known now; what is saved comes with the packets.
    r.session.fetcher.StartProgress(input->duration);
    // The demuxers name the codecs; their details (picture size, sample rate) come from the first
    // packets of the chosen streams, which FFmpeg keeps for the reading below. The streams left
    // out give no packets: reading for them stops after two seconds of the others.
    input->max_analyze_duration = std::int64_t{2} * AV_TIME_BASE;
    if (const int error = avformat_find_stream_info(input, nullptr); error < 0) {
        return r.Fail("the stream cannot be read: " + AvErrorText(error));
    }
    return true;
}

// Starts the output in the first container that takes the chosen streams.
bool StartAnyContainer(Remuxing& r, std::string& extension) {
    std::string refusals;
    for (const Container& container : kContainers) {
        std::string refusal;
        r.session.output = StartOutput(container, r.session.input, r.streams, r.file, refusal);
        if (r.session.output != nullptr) {
            extension = container.extension;
            return true;
        }
        if (r.file.Error() != 0) {
            r.result = WriteErrorResult(r.file.Error(), std::move(r.result));
            return false;
        }
        refusals += (refusals.empty() ? "" : "; ") + refusal;
    }
    return r.Refuse("no container can hold the stream's codecs (" + refusals + ")");
}

// True when FFmpeg marks the packet or its stream as encrypted (CENC: "encv"/"enca" tracks).
bool IsEncrypted(const AVStream* stream, const AVPacket* packet) {
    return av_packet_get_side_data(packet, AV_PKT_DATA_ENCRYPTION_INFO, nullptr) != nullptr ||
           av_stream_get_side_data(stream, AV_PKT_DATA_ENCRYPTION_INIT_INFO, nullptr) != nullptr;
}

// Reads ahead until every chosen stream has given a packet (or the stream ends, or 2000 packets
// came) and refuses the stream when one of them is encrypted: before the output is started, so
// that nothing of a protected video is written. The packets read are kept for CopyPackets.
bool RefuseEncrypted(Remuxing& r) {
    AVFormatContext* input = r.session.input;
    std::vector<bool> seen(r.streams.size(), false);
    std::size_t waiting = r.streams.size();
    constexpr std::size_t kMaxAhead = 2000;
    while (waiting > 0 && r.session.queued.size() < kMaxAhead) {
        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr) {
            return r.Refuse("out of memory");
        }
        r.session.queued.push_back(packet);
        const int read = av_read_frame(input, packet);
        if (read == AVERROR_EOF) {
            av_packet_free(&r.session.queued.back());
            r.session.queued.pop_back();
            break;
        }
        if (read < 0) {
            return r.Fail("the stream cannot be read: " + AvErrorText(read));
        }
        if (packet->stream_index < 0 || static_cast<unsigned>(packet->stream_index) >= input->nb_streams) {
            continue;
        }
        const int index = r.outputIndex[static_cast<std::size_t>(packet->stream_index)];
        if (index < 0) {
            continue;
        }
        if (IsEncrypted(input->streams[packet->stream_index], packet)) {
            r.result.status = DownloadStatus::Protected;
            r.result.error = "the video is protected (its tracks are encrypted)";
            return false;
        }
        if (!seen[static_cast<std::size_t>(index)]) {
            seen[static_cast<std::size_t>(index)] = true;
            --waiting;
        }
    }
    return !r.session.fetcher.ShouldStop() || r.Fail("stopped");
}

// The next packet: one RefuseEncrypted read ahead, else a new one read into `packet`.
int NextPacket(Session& session, AVPacket* packet) {
    if (session.nextQueued < session.queued.size()) {
        av_packet_move_ref(packet, session.queued[session.nextQueued++]);
        return 0;
    }
    return av_read_frame(session.input, packet);
}

// Copies the packets of the chosen streams into the output, their times moved to start at 0,
// reporting the media time saved.
bool CopyPackets(Remuxing& r) {
    AVFormatContext* input = r.session.input;
    AVFormatContext* output = r.session.output;
    StreamFetcher& fetcher = r.session.fetcher;
    r.session.packet = av_packet_alloc();
    if (r.session.packet == nullptr) {
        return r.Refuse("out of memory");
    }
    AVPacket* packet = r.session.packet;
    const std::int64_t start = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
    const std::int64_t total = input->duration;
    std::int64_t done = 0;
    r.spans.assign(r.streams.size(), SavedSpan{});
    // One segment (the longest the playlists announce, at least a second) of give either way.
    r.tolerance =
        static_cast<std::int64_t>(std::max(fetcher.longestSegment, 1.0) * AV_TIME_BASE) + AV_TIME_BASE / 2;
    for (;;) {
        const int read = NextPacket(r.session, packet);
        if (read == AVERROR_EOF) {
            break;
        }
        if (read < 0) {
            return r.Fail("the stream cannot be read: " + AvErrorText(read));
        }
        const int index =
            packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < input->nb_streams
                ? r.outputIndex[static_cast<std::size_t>(packet->stream_index)]
                : -1;
        if (index < 0) {
            av_packet_unref(packet);
            continue;
        }
        if (IsEncrypted(input->streams[packet->stream_index], packet)) {
            r.result.status = DownloadStatus::Protected;
            r.result.error = "the video is protected (its tracks are encrypted)";
            return false;
        }
        const AVRational inBase = input->streams[packet->stream_index]->time_base;
        const std::int64_t shift = av_rescale_q(start, kMicroseconds, inBase);
        const std::int64_t at = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (at != AV_NOPTS_VALUE) {
            const std::int64_t when = av_rescale_q(at - shift, inBase, kMicroseconds);
            done = std::max(done, when);
            SavedSpan& span = r.spans[static_cast<std::size_t>(index)];
            if (span.end >= 0 && when - span.end > r.tolerance) {
                return r.Refuse("the stream has a hole of " + Seconds(when - span.end) + " at " +
                                Seconds(span.end));
            }
            span.end = std::max(span.end, when + av_rescale_q(std::max<std::int64_t>(packet->duration, 0),
                                                              inBase, kMicroseconds));
        }
        if (packet->pts != AV_NOPTS_VALUE) {
            packet->pts -= shift;
        }
        if (packet->dts != AV_NOPTS_VALUE) {
            packet->dts -= shift;
        }
        packet->stream_index = index;
        packet->pos = -1;
        av_packet_rescale_ts(packet, inBase, output->streams[index]->time_base);
        const int written = av_interleaved_write_frame(output, packet);
        if (written < 0) {
            return r.Fail("the stream cannot be written: " + AvErrorText(written));
        }
        if (done > total + std::max(kOverrunMicroseconds, total / 10)) {
            return r.Refuse("the stream runs far past its announced duration");
        }
        fetcher.Report(done);
        if (fetcher.ShouldStop()) {
            return r.Fail("stopped");
        }
    }
    return !fetcher.ShouldStop() || r.Fail("stopped");
}

// Ends the output: every chosen stream saved as long as announced (within one segment), its
// trailer written, the whole reported.
bool EndOutput(Remuxing& r) {
    const std::int64_t total = r.session.input->duration;
    for (std::size_t i = 0; i < r.spans.size(); ++i) {
        const std::int64_t saved = std::max<std::int64_t>(r.spans[i].end, 0);
        if (saved < total - r.tolerance) {
            const AVStream* stream = r.session.input->streams[r.streams[i]];
            return r.Refuse(std::string("the saved ") +
                            (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "sound") +
                            " lasts " + Seconds(saved) + " of the " + Seconds(total) + " announced");
        }
    }
    if (const int error = av_write_trailer(r.session.output); error < 0) {
        return r.Fail("the stream cannot be written: " + AvErrorText(error));
    }
    r.session.fetcher.Report(r.session.input->duration);
    r.result.status = DownloadStatus::Ok;
    return true;
}

} // namespace

Session::~Session() {
    if (output != nullptr) {
        output->pb = nullptr;
        avformat_free_context(output);
    }
    if (input != nullptr) {
        avformat_close_input(&input);
    }
    FreeReaderContext(manifestIo);
    av_packet_free(&packet);
    for (AVPacket*& queuedPacket : queued) {
        av_packet_free(&queuedPacket);
    }
}

DownloadResult Remux(Session& session, const std::string& url, OutputFile& file, std::string& extension,
                     DownloadResult result) {
    Remuxing r{session, file, std::move(result), {}, {}, {}, {}, 0};
    static_cast<void>(ReadManifest(r, url) && OpenInput(r) && SelectStreams(r) && RefuseEncrypted(r) &&
                      StartAnyContainer(r, extension) && CopyPackets(r) && EndOutput(r));
    return std::move(r.result);
}

} // namespace download::stream
