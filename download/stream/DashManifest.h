#pragma once

// A part of StreamDownload: a DASH manifest (MPD) turned into HLS playlists that name the same segments, so
// that one demuxer (FFmpeg's HLS demuxer, whose every request StreamDownload serves itself) reads both kinds
// of stream. The best video representation (by bandwidth, then picture size) and the best audio
// representation (by bandwidth) of the first period are kept: a master playlist with one variant, its audio
// as a rendition of its own.
//
// Understood: BaseURL at every level, SegmentTemplate (with $Number$ or $Time$, with or without
// SegmentTimeline; $RepresentationID$, $Bandwidth$ and width formats such as $Number%05d$),
// SegmentList (with media ranges), SegmentBase and representations that are one whole file.
// Representations with ContentProtection (encrypted) are never chosen; when one kind of media
// has only such representations, the manifest is refused as protected.
// Not understood (an error): dynamic (live) manifests, several periods, more than 100000
// segments per representation.

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace download::stream {

struct DashAsHls {
    // The master playlist; the media playlists it names, as (address, text).
    std::string master;
    std::vector<std::pair<std::string, std::string>> playlists;
};

// Why a manifest cannot be used.
struct DashProblem {
    std::string error;
    // The chosen kind of media is protected (ContentProtection): nothing here can decrypt it.
    bool isProtected = false;
};

// Reads `manifest`, fetched from `manifestUrl` (its address after redirects, against which
// relative addresses are resolved). The media playlists get addresses starting with
// `playlistPrefix`. The manifest is read as data: a document type declaration (and with it
// every entity but XML's own five) is refused, and so is a manifest naming more than 500
// representations or 200000 segments in all. `cancel` (may be null) is checked while it is
// read. False with `problem` set when the manifest cannot be used ("cancelled" when cancelled).
bool DashToHls(const std::string& manifest, const std::string& manifestUrl, const std::string& playlistPrefix,
               const std::atomic<bool>* cancel, DashAsHls& out, DashProblem& problem);

} // namespace download::stream
