// Fuzzes the stream download's manifest readers: the whole input is a DASH manifest for
// DashToHls, and an HLS playlist for AcceptPlaylist (as the manifest, then as a playlist a master
// names).
//
// Checked: a manifest read is refused behind a document type declaration; what DashToHls makes is
// a master naming only the playlists it made, playlists whose lines hold no stray line break,
// each ending its list; AcceptPlaylist never accepts a master where a media playlist belongs,
// and the segments it counts stay within the limits.

#include "FuzzCheck.h"
#include "download/DownloadTypes.h"
#include "download/stream/DashManifest.h"
#include "download/stream/Fetching.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    download::stream::DashAsHls out;
    download::stream::DashProblem problem;
    const bool read =
        download::stream::DashToHls(text, "http://h/v/m.mpd", "http://made.invalid/", nullptr, out, problem);
    if (read) {
        // The same manifest behind a document type declaration is never read.
        download::stream::DashAsHls again;
        download::stream::DashProblem refused;
        FUZZ_CHECK(!download::stream::DashToHls("<!DOCTYPE MPD>" + text, "http://h/v/m.mpd",
                                                "http://made.invalid/", nullptr, again, refused),
                   text);
        FUZZ_CHECK(!problem.isProtected);
        FUZZ_CHECK(out.master.starts_with("#EXTM3U\n"), out.master);
        FUZZ_CHECK(!out.playlists.empty() && out.playlists.size() <= 2);
        for (const auto& [address, playlist] : out.playlists) {
            FUZZ_CHECK(address.starts_with("http://made.invalid/"), address);
            FUZZ_CHECK(out.master.find(address) != std::string::npos, out.master);
            FUZZ_CHECK(playlist.find('\r') == std::string::npos, playlist);
            FUZZ_CHECK(playlist.ends_with("#EXT-X-ENDLIST\n"), playlist);
        }
    } else {
        FUZZ_CHECK(!problem.error.empty());
    }

    const download::DownloadOptions options;
    for (const auto role :
         {download::stream::PlaylistRole::Manifest, download::stream::PlaylistRole::Named}) {
        download::stream::StreamFetcher fetcher(options);
        const bool accepted = download::stream::AcceptPlaylist(fetcher, text, "http://h/v/index.m3u8", role);
        FUZZ_CHECK(accepted != fetcher.FirstFailure().Failed());
        if (accepted) {
            FUZZ_CHECK(fetcher.segmentsNamed <= download::stream::kMaxPlaylistSegments);
            if (role == download::stream::PlaylistRole::Named) {
                FUZZ_CHECK(!download::stream::IsMasterPlaylist(text), text);
            }
        }
    }
    return 0;
}
