#pragma once

// Names of saved files: the name proposed for an address, and a name with the extension of the
// container a stream is saved in.

#include <cstddef>
#include <string>
#include <string_view>

namespace download {

// What a download adds to the target's name for the files it writes before the target: the
// file's part and its resume record, a stream's part, and the temporary of a file replaced
// whole (the record is replaced so: ".part.meta.tmp" is the longest).
inline constexpr std::string_view kPartSuffix = ".part";
inline constexpr std::string_view kPartRecordSuffix = ".part.meta";
inline constexpr std::string_view kStreamPartSuffix = ".stream.part";
inline constexpr std::string_view kReplacingSuffix = ".tmp";
// A Linux file name holds at most 255 bytes; a proposed name leaves room for the longest suffix.
inline constexpr std::size_t kMaxProposedNameBytes = 255 - kPartRecordSuffix.size() - kReplacingSuffix.size();

// A file name for saving `url`: the last segment of its path without query or fragment,
// percent-decoded, with path separators, control characters (C0 and C1), line and paragraph
// separators, invalid UTF-8 and the characters <>:"|?*\ replaced by "_", invisible format
// characters (bidirectional controls such as U+202E, zero-width characters, U+FEFF and the
// rest of Unicode's Cf category) removed, blanks and dots trimmed from both ends, cut between
// two characters (keeping a short extension) to kMaxProposedNameBytes, so that the temporary
// names made from it fit too. "download.bin" when nothing usable is left.
std::string ProposedFileName(const std::string& url);

// `fileName` with the extension `extension` (".mp4"): it replaces a media or manifest extension
// (".m3u8", ".mpd", ".mp4", ".mkv", ".ts", ...) and is appended to any other name.
std::string WithMediaExtension(const std::string& fileName, const std::string& extension);

// `name` without its extension; `extension` receives the extension, lower-cased, with its dot
// ("" when the name has none, or only a leading dot).
std::string StemAndExtension(const std::string& name, std::string& extension);

} // namespace download
