/*
 * Picks which input streams to copy by ranking the streams within each media kind. ChooseStreams
 * looks for the program (HLS variant) with the highest variant_bitrate that has at least one
 * usable video stream and one usable audio stream, and limits the search to that program's
 * streams. Without such a program it searches all streams. BestOf then takes the top-ranked usable
 * stream of each kind, using StreamRank, which orders by bandwidth and breaks ties by picture size
 * or channel count.
 */
#include "download/stream/StreamChoice.h"

#include "download/stream/FfmpegIo.h"

#include <algorithm>
#include <cstdint>

namespace download::stream {

namespace {

std::int64_t MetadataNumber(AVDictionary* metadata, const char* key) {
    return DictionaryNumber(metadata, key, 0);
}

// How good a stream is within its kind: the bandwidth of its variant or representation, its own
// bit rate, then its picture size or channel count.
std::int64_t StreamRank(const AVStream* stream) {
    const AVCodecParameters* codec = stream->codecpar;
    std::int64_t rank = MetadataNumber(stream->metadata, "variant_bitrate");
    // A missing or non-positive variant_bitrate falls back to the codec's own bit rate.
    if (rank <= 0) {
        rank = codec->bit_rate;
    }
    const std::int64_t detail = codec->codec_type == AVMEDIA_TYPE_VIDEO
                                    ? static_cast<std::int64_t>(codec->width) * codec->height
                                    : codec->ch_layout.nb_channels;
    // Bandwidth dominates and the detail only breaks ties. For example, 2,000,000 bit/s at
    // 1280x720 ranks 2,000,000,921,600. The detail is capped, so 1920x1080 (2,073,600) counts as
    // 999,999 and never outweighs one more bit per second.
    return rank * 1'000'000 + std::min<std::int64_t>(detail, 999'999);
}

bool IsUsable(const AVStream* stream, AVMediaType type) {
    // Cover art (attached pictures) and streams with an unknown codec are never chosen.
    return stream->codecpar->codec_type == type && stream->codecpar->codec_id != AV_CODEC_ID_NONE &&
           (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
}

// The best stream of `type` among `indices`; -1 when there is none.
int BestOf(const AVFormatContext* context, const std::vector<unsigned>& indices, AVMediaType type) {
    int best = -1;
    for (unsigned index : indices) {
        const AVStream* stream = context->streams[index];
        // The strict comparison keeps the earlier index when two streams rank equal.
        if (IsUsable(stream, type) && (best < 0 || StreamRank(stream) > StreamRank(context->streams[best]))) {
            best = static_cast<int>(index);
        }
    }
    return best;
}

} // namespace

std::vector<int> ChooseStreams(const AVFormatContext* context) {
    const AVProgram* chosen = nullptr;
    // Starting at -1 means a qualifying program without variant_bitrate, read as 0, is still
    // chosen. On equal bandwidth the earlier program stays.
    std::int64_t chosenBandwidth = -1;
    for (unsigned p = 0; p < context->nb_programs; ++p) {
        const AVProgram* program = context->programs[p];
        std::vector<unsigned> indices(program->stream_index,
                                      program->stream_index + program->nb_stream_indexes);
        if (BestOf(context, indices, AVMEDIA_TYPE_VIDEO) < 0 ||
            BestOf(context, indices, AVMEDIA_TYPE_AUDIO) < 0) {
            continue;
        }
        const std::int64_t bandwidth = MetadataNumber(program->metadata, "variant_bitrate");
        if (bandwidth > chosenBandwidth) {
            chosen = program;
            chosenBandwidth = bandwidth;
        }
    }
    std::vector<unsigned> indices;
    if (chosen != nullptr) {
        indices.assign(chosen->stream_index, chosen->stream_index + chosen->nb_stream_indexes);
    } else {
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            indices.push_back(i);
        }
    }
    std::vector<int> streams;
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        if (const int best = BestOf(context, indices, type); best >= 0) {
            streams.push_back(best);
        }
    }
    return streams;
}

} // namespace download::stream
