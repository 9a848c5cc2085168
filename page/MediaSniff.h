#pragma once
// What a response is, from its Content-Type and its first bytes; and what a file extension or a
// declared type says an address holds. Pure functions: no I/O.

#include <string_view>

namespace page {

// What an address or a response holds, as far as playing it goes.
enum class MediaFormat {
    Unknown,   // nothing says
    VideoFile, // a progressive file that may carry pictures (mp4, webm, ts, flv, ogv, ...)
    AudioFile, // a progressive file of sound only (mp3, m4a, aac, opus, flac, wav, ogg)
    Hls,       // an HLS playlist (m3u8)
    Dash,      // a DASH manifest (mpd)
    NotMedia,  // a page, an image, a script, a style sheet, subtitles, ...
};

// The format a file extension stands for ("mp4" -> VideoFile, "m3u8" -> Hls, "html" -> NotMedia,
// "" or an extension nobody uses for media -> Unknown). Compared without regard to case.
MediaFormat FormatOfExtension(std::string_view extension);

// The format a declared type stands for: a MIME type ("video/mp4", "application/x-mpegURL",
// "text/html"; parameters are ignored) or a player's short form ("mp4", "hls", "dash", "video").
// "video/youtube"-style types of player plugins name a page, not a file: NotMedia.
MediaFormat FormatOfDeclaredType(std::string_view type);

// True for VideoFile, AudioFile, Hls and Dash.
bool IsPlayable(MediaFormat format);

// The verdict on a probed response.
enum class SniffedKind {
    MediaFile,    // audio or video data
    HlsManifest,  // #EXTM3U
    DashManifest, // an <MPD> document
    NotMedia,     // HTML, XML, JSON, an image, text: never the answer
    Unknown,      // nothing conclusive (too few bytes and no usable Content-Type)
};

struct SniffResult {
    SniffedKind kind = SniffedKind::Unknown;
    // What decided it: "mp4", "webm", "mpeg-ts", "flv", "mp3", "aac", "ogg", "opus", "flac",
    // "wav", "avi", "asf", "mpeg-ps", "hls", "dash", "html", "xml", "json", "image", "text",
    // "content-type", or "" when nothing did.
    std::string_view container;
};

// Classifies a response from its Content-Type header value (may be empty) and its first bytes
// (the start of the body, as many as a ranged GET returned; may be empty for a HEAD).
// The bytes decide when they carry a known signature or are plainly text; the Content-Type
// decides otherwise. A body that starts like HTML is never media, whatever its type says.
SniffResult SniffMedia(std::string_view contentType, std::string_view firstBytes);

} // namespace page
