#include "service/MediaHeader.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace vrs {

namespace {

// The containers a probed address may be; manifests are read as text (page/MediaFacts.h), and
// demuxers that open further files or addresses (hls, dash, concat, image sequences) are not
// among these.
constexpr const char* kDemuxers =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,flv,mpegts,mp3,aac,ogg,wav,flac,avi,asf";
// What libavformat may read to find the streams: the pieces are small anyway.
constexpr std::int64_t kProbeSize = 1 << 20;
constexpr std::int64_t kAnalyzeMicroseconds = 5 * AV_TIME_BASE;
constexpr int kIoBufferSize = 32 * 1024;

struct Source {
    const std::vector<FilePiece>* pieces = nullptr;
    std::int64_t size = -1;
    std::int64_t position = 0;
    std::chrono::steady_clock::time_point deadline;
};

int Read(void* opaque, std::uint8_t* buffer, int capacity) {
    auto& source = *static_cast<Source*>(opaque);
    for (const FilePiece& piece : *source.pieces) {
        const auto end = piece.offset + static_cast<std::int64_t>(piece.bytes.size());
        if (source.position >= piece.offset && source.position < end) {
            const auto count = static_cast<int>(std::min<std::int64_t>(capacity, end - source.position));
            std::memcpy(buffer, piece.bytes.data() + (source.position - piece.offset),
                        static_cast<std::size_t>(count));
            source.position += count;
            return count;
        }
    }
    return AVERROR_EOF; // past what was read: the file ends here for the demuxer
}

std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto& source = *static_cast<Source*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return source.size >= 0 ? source.size : AVERROR(ENOSYS);
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += source.position;
        break;
    case SEEK_END:
        if (source.size < 0) {
            return AVERROR(ENOSYS);
        }
        offset += source.size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0) {
        return AVERROR(EINVAL);
    }
    source.position = offset;
    return offset;
}

int Interrupt(void* opaque) {
    return std::chrono::steady_clock::now() >= static_cast<Source*>(opaque)->deadline ? 1 : 0;
}

// The demuxer may not open anything of its own (a reference in an MP4, a playlist entry).
int RefuseOpen(AVFormatContext* /*context*/, AVIOContext** /*pb*/, const char* /*url*/, int /*flags*/,
               AVDictionary** /*options*/) {
    return AVERROR(EPERM);
}

struct ContextFree {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct IoFree {
    void operator()(AVIOContext* io) const {
        av_freep(static_cast<void*>(&io->buffer));
        avio_context_free(&io);
    }
};

bool LooksLikeMov(const AVFormatContext& context) {
    return std::strstr(context.iformat->name, "mov") != nullptr;
}

} // namespace

namespace {

std::uint64_t BigEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (const char c : bytes) {
        value = (value << 8) | static_cast<unsigned char>(c);
    }
    return value;
}

} // namespace

NextRead FindIndex(std::string_view head, std::int64_t totalSize) {
    NextRead next;
    const bool mp4 = head.size() >= 8 && (head.substr(4, 4) == "ftyp" || head.substr(4, 4) == "moov" ||
                                          head.substr(4, 4) == "mdat" || head.substr(4, 4) == "wide" ||
                                          head.substr(4, 4) == "free");
    if (!mp4) {
        if (totalSize > static_cast<std::int64_t>(head.size())) {
            next.wanted = true;
            next.fromEnd = true;
            next.bytes = std::min(kTailBytes, totalSize - static_cast<std::int64_t>(head.size()));
        }
        return next;
    }
    // The top-level atoms: 32-bit size and type, a 64-bit size when the size is 1, "to the end of
    // the file" when it is 0.
    std::uint64_t at = 0;
    const auto headSize = static_cast<std::uint64_t>(head.size());
    const auto total = totalSize > 0 ? static_cast<std::uint64_t>(totalSize) : 0;
    for (int atoms = 0; atoms < 64 && at + 8 <= headSize; ++atoms) {
        std::uint64_t size = BigEndian(head.substr(at, 4));
        const std::string_view type = head.substr(at + 4, 4);
        if (size == 1) {
            if (at + 16 > headSize) {
                return next;
            }
            size = BigEndian(head.substr(at + 8, 8));
        } else if (size == 0) {
            size = total > at ? total - at : 0;
        }
        if (size < 8 || size > (std::uint64_t{1} << 50)) {
            return next; // not an atom: nothing more to look for
        }
        if (type == "moov") {
            // A moov said to run past the file's end is asked for only as far as the file goes.
            const std::uint64_t end = total > 0 ? std::min(at + size, total) : at + size;
            if (end <= headSize) {
                return next; // all there
            }
            next.wanted = size <= static_cast<std::uint64_t>(kMaxIndexBytes);
            next.offset = static_cast<std::int64_t>(headSize);
            next.bytes = static_cast<std::int64_t>(end - headSize);
            return next;
        }
        if (at + size > headSize) {
            // An atom (mdat) that runs past the first bytes: the index follows it, if anywhere.
            const std::uint64_t after = at + size;
            if (total > after && total - after <= static_cast<std::uint64_t>(kMaxIndexBytes)) {
                next.wanted = true;
                next.offset = static_cast<std::int64_t>(after);
                next.bytes = static_cast<std::int64_t>(total - after);
            }
            return next;
        }
        at += size;
    }
    return next;
}

HeaderRead ReadMediaHeader(const std::vector<FilePiece>& pieces, std::int64_t totalSize,
                           std::chrono::steady_clock::time_point deadline) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    HeaderRead out;
    Source source{&pieces, totalSize, 0, deadline};
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) {
        return out;
    }
    std::unique_ptr<AVIOContext, IoFree> io(
        avio_alloc_context(buffer, kIoBufferSize, 0, &source, Read, nullptr, Seek));
    if (!io) {
        av_free(buffer);
        return out;
    }
    io->seekable = totalSize >= 0 ? AVIO_SEEKABLE_NORMAL : 0;
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) {
        return out;
    }
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->probesize = kProbeSize;
    raw->max_analyze_duration = kAnalyzeMicroseconds;
    raw->interrupt_callback = {Interrupt, &source};
    raw->io_open = RefuseOpen;
    raw->format_whitelist = av_strdup(kDemuxers);
    raw->protocol_whitelist = av_strdup("none");
    if (avformat_open_input(&raw, nullptr, nullptr, nullptr) < 0) {
        // avformat_open_input frees the context on failure.
        out.wantsTail = totalSize > 0;
        return out;
    }
    std::unique_ptr<AVFormatContext, ContextFree> context(raw);
    const bool mov = LooksLikeMov(*context);
    if (avformat_find_stream_info(context.get(), nullptr) < 0) {
        out.wantsTail = mov && totalSize > 0;
        return out;
    }
    page::MediaFacts& facts = out.facts;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters& codec = *context->streams[i]->codecpar;
        const bool cover = (context->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        if (codec.codec_type == AVMEDIA_TYPE_VIDEO && !cover) {
            facts.video = true;
            if (codec.height > facts.height) {
                facts.width = codec.width;
                facts.height = codec.height;
            }
        } else if (codec.codec_type == AVMEDIA_TYPE_AUDIO) {
            facts.audio = true;
        }
    }
    facts.read = facts.video || facts.audio;
    // A duration guessed from the bitrate and the file size is no duration at all, and one from
    // the last timestamps only when the pieces reach the end of the file.
    bool endRead = false;
    for (const FilePiece& piece : pieces) {
        endRead = endRead || (totalSize >= 0 &&
                              piece.offset + static_cast<std::int64_t>(piece.bytes.size()) >= totalSize);
    }
    const auto method = context->duration_estimation_method;
    if (context->duration > 0 && method != AVFMT_DURATION_FROM_BITRATE &&
        (method != AVFMT_DURATION_FROM_PTS || endRead)) {
        facts.seconds = static_cast<double>(context->duration) / AV_TIME_BASE;
    }
    facts.bitrate = std::max<std::int64_t>(context->bit_rate, 0);
    // An MP4 without its index, or a stream whose last timestamps were not among the pieces.
    out.wantsTail = totalSize > 0 && (!facts.read || facts.seconds <= 0);
    return out;
}

} // namespace vrs
