#pragma once
// What labels, sizes and names say about a media file's quality: the picture height a quality
// label or a file name stands for, and the numbers written beside an address in a player's
// configuration (sizes, bitrates).

#include <cstdint>
#include <optional>
#include <string_view>

namespace page {

// The picture height a quality label stands for: "1080p", "720P HD", "1280x720", "4K", "hd",
// "sd", "高清", a bare "720"; 0 when it says nothing of quality.
int HeightFromLabel(std::string_view label);

// The picture height the last segments of an address's path suggest ("clip_1080p.mp4",
// "/720/index.m3u8"); 0 when they suggest none. Weaker than a label.
int HeightFromAddress(std::string_view address);

// True for a picture height a video may have: 100 to 4320 lines.
bool PlausibleHeight(long value);

// The decimal number a text starts with (after blanks; up to 24 digits and dots).
std::optional<double> LeadingNumber(std::string_view text);

// Bytes from a size as written: "25.6 MB", "1048576", "3 GB" (k, m, g are powers of 1024);
// 0 when it is no size.
std::int64_t SizeFromText(std::string_view text);

// Bits per second from a bitrate as written: "1.5 Mbps", "2500 kbps", "800000"; a bare number
// under 100000 (or any number when `kilo`) is in kbit/s. 0 when it is no bitrate.
std::int64_t BitrateFromText(std::string_view text, bool kilo);

} // namespace page
