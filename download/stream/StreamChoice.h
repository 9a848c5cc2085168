#pragma once

// Which streams the stream download saves (a part of StreamDownload).

#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace download::stream {

// The input streams to save: the highest-bandwidth program (HLS variant) with both picture and
// sound, its best video and audio; else the best video and audio of all streams (DASH, or a
// playlist without variants); else whatever single kind there is.
// Video first, then audio; empty when there is neither.
std::vector<int> ChooseStreams(const AVFormatContext* context);

} // namespace download::stream
