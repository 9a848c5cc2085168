// Fuzzes the readers of what media says of itself: the first byte picks the reader, the rest is
// what a server sent. 0: an HLS playlist; 1: an MPD; otherwise a media file read with
// libavformat from its first bytes (and, where FindIndex asks for more, the same input again as
// the piece it asks for, as a hostile server would send).
//
// Checked: durations, sizes and bitrates are finite and never negative; FindIndex asks for at
// most kMaxIndexBytes, from an offset within the file; a master playlist's best variant is
// one of its lines.

#include "FuzzCheck.h"
#include "page/MediaFacts.h"
#include "service/MediaHeader.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

void CheckFacts(const page::MediaFacts& f, std::string_view input) {
    FUZZ_CHECK(std::isfinite(f.seconds) && f.seconds >= 0, input);
    FUZZ_CHECK(f.width >= 0 && f.height >= 0 && f.bitrate >= 0, input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0]) {
    case 0: {
        const page::HlsFacts hls = page::ReadHlsPlaylist(input);
        CheckFacts(hls.facts, input);
        FUZZ_CHECK(hls.bestVariant.empty() || input.find(hls.bestVariant) != std::string_view::npos, input);
        break;
    }
    case 1:
        CheckFacts(page::ReadMpdFacts(input), input);
        break;
    default: {
        // The file is said to be longer than what was sent, by the second byte's count of 4 KiB.
        const std::int64_t total = static_cast<std::int64_t>(input.size()) + (size > 1 ? data[1] : 0) * 4096;
        const vrs::NextRead next = vrs::FindIndex(input, total);
        FUZZ_CHECK(!next.wanted || (next.bytes > 0 && next.bytes <= vrs::kMaxIndexBytes), input);
        FUZZ_CHECK(!next.wanted || next.fromEnd || (next.offset >= 0 && next.offset + next.bytes <= total),
                   input);
        std::vector<vrs::FilePiece> pieces{{0, input}};
        if (next.wanted) {
            const std::int64_t at = next.fromEnd ? total - next.bytes : next.offset;
            pieces.push_back({at, input.substr(0, static_cast<std::size_t>(next.bytes))});
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        CheckFacts(vrs::ReadMediaHeader(pieces, total, deadline).facts, input);
        break;
    }
    }
    return 0;
}
