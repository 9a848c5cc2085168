#pragma once
// Reading what a media file says of itself (duration, picture, bitrate, tracks) with
// libavformat from the few pieces of it that ranged GETs brought: the first bytes and, where a
// container keeps its index at the end (an MP4 written with `moov` last, an MPEG-TS whose
// duration is read from its last timestamps), the last bytes. Nothing else is read: a read
// outside the pieces ends the file there, and the demuxer may open nothing by itself.

#include "page/MediaFacts.h"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vrs {

// A piece of a file at its offset.
struct FilePiece {
    std::int64_t offset = 0;
    std::string_view bytes;
};

struct HeaderRead {
    page::MediaFacts facts; // facts.read: the container was recognised and its streams read
    bool wantsTail = false; // the end of the file would tell more (index or duration there)
};

// Where the rest of what a file says of itself lies, from its first bytes: for an MP4 (or MOV,
// 3GP), the `moov` atom, whether it follows the first bytes (written first but longer than
// them) or the `mdat` (written last); for other containers, the last bytes (`fromEnd`). Bounded
// by kMaxIndexBytes; nothing when the first bytes already hold it all or nothing would tell.
struct NextRead {
    bool wanted = false;
    bool fromEnd = false;    // the last `bytes` of the file
    std::int64_t offset = 0; // else from here
    std::int64_t bytes = 0;
};
inline constexpr std::int64_t kMaxIndexBytes = 4 << 20;
inline constexpr std::int64_t kTailBytes = 256 << 10;
NextRead FindIndex(std::string_view head, std::int64_t totalSize);

// Reads the pieces (sorted or not) of a file of `totalSize` bytes (-1: not known), giving up at
// `deadline`. Safe on hostile bytes; costs a few milliseconds of CPU.
HeaderRead ReadMediaHeader(const std::vector<FilePiece>& pieces, std::int64_t totalSize,
                           std::chrono::steady_clock::time_point deadline);

} // namespace vrs
