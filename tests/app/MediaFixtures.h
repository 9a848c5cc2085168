#pragma once

// Media files for the player tests and benchmarks, made with ffmpeg the first time they are asked
// for and kept in the build tree (VR_MEDIA_FIXTURE_DIR), so that later runs start at once. Each is
// made under a temporary name and renamed into place, so tests running side by side never see a
// half-written one.
//
//   clip.mp4        8 s, 320 x 180 (16:9) colour bars and a tone, H.264 and AAC, moov first
//   portrait.mp4    3 s, 180 x 320 (9:16), picture only
//   grey.mp4        3 s, 320 x 180, one flat mid-grey (#707070), picture only
//   long.mp4        20 s, 320 x 180 with sound, a key frame every second
//   hls/index.m3u8  20 s, 320 x 180 with sound, as an HLS VOD stream of 2 s MPEG-TS segments
//
// A failure (no ffmpeg, ffmpeg failing) is a QTest failure in the caller: use it through
// QVERIFY(!path.isEmpty()).

#include <QString>

namespace apptest {

// The file of fixture `name` (one of the above), made now when missing; empty on failure, with
// a QTest warning saying why.
QString MediaFixture(const QString& name);

// The fixture directory (every fixture made so far lies under it).
QString MediaFixtureDirectory();

} // namespace apptest
