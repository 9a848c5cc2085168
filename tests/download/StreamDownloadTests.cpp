// Saving HLS and DASH streams: sets made by ffmpeg when the tests start (4 s of a test picture
// and a tone, 1 s segments, variants of different bandwidths), served by nginx on loopback; each
// saved file is checked with ffprobe.

#include "download/Download.h"
#include "download/StreamDownload.h"
#include "support/ChildProcess.h"
#include "support/FixtureServer.h"
#include "support/NginxServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixture::FixtureServer;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// What ffprobe says of a saved file.
struct Probe {
    std::string format;
    double seconds = 0;
    int videoStreams = 0;
    int audioStreams = 0;
    int width = 0;
    std::vector<std::string> codecs;
};

Probe ProbeFile(const fs::path& file) {
    fixture::ChildProcess probe({VR_FFPROBE, "-v", "error", "-show_entries",
                                 "stream=codec_type,codec_name,width:format=duration,format_name", "-of",
                                 "default=nw=1", file.string()});
    Probe result;
    while (auto line = probe.ReadLine(30s)) {
        const std::size_t equals = line->find('=');
        const std::string key = line->substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line->substr(equals + 1);
        if (key == "format_name") {
            result.format = value;
        } else if (key == "duration") {
            result.seconds = std::atof(value.c_str());
        } else if (key == "codec_type") {
            result.videoStreams += value == "video";
            result.audioStreams += value == "audio";
        } else if (key == "width" && value != "N/A") {
            result.width = std::atoi(value.c_str());
        } else if (key == "codec_name") {
            result.codecs.push_back(value);
        }
    }
    return result;
}

// The stream sets, each made when a test first needs it, and the nginx that serves them.
struct Sets {
    fs::path root;
    std::unique_ptr<fixture::NginxServer> nginx;
    std::vector<std::string> made;
};

Sets* sets = nullptr;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Runs ffmpeg on 4 s of a test picture and a tone with `arguments` after the inputs.
void MakeWithFfmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {
        VR_FFMPEG, "-hide_banner", "-loglevel", "error",
        "-f",      "lavfi",        "-i",        "testsrc=size=320x240:rate=25:duration=4",
        "-f",      "lavfi",        "-i",        "sine=frequency=440:duration=4"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const fs::path log = sets->root / "ffmpeg.log";
    fixture::ChildProcess tool(command, false, log.string());
    const auto status = tool.Wait(60s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << ReadFile(log);
}

// Makes the set `name` under the site, with the playlists made from it, unless it exists.
void Ensure(const std::string& name) {
    if (std::find(sets->made.begin(), sets->made.end(), name) != sets->made.end()) {
        return;
    }
    sets->made.push_back(name);
    const fs::path site = sets->root / "site";
    const std::string at = (site / name).string();
    fs::create_directories(at);
    // clang-format off
    if (name == "hls") {
        // Three variants; the one of the highest bandwidth has no sound.
        MakeWithFfmpeg({"-filter_complex", "[0:v]split=3[a][b][c];[b]scale=160:120[bs];[c]scale=480:360[cs]",
                        "-map", "[a]", "-map", "1:a", "-map", "[bs]", "-map", "1:a", "-map", "[cs]",
                        "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac",
                        "-b:v:0", "400k", "-b:v:1", "150k", "-b:v:2", "900k",
                        "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                        "-hls_segment_filename", at + "/v%v/seg%d.ts", "-master_pl_name", "master.m3u8",
                        "-var_stream_map", "v:0,a:0 v:1,a:1 v:2", at + "/v%v/index.m3u8"});
    } else if (name == "groups") {
        // The sound as a rendition of its own, shared by two video variants.
        MakeWithFfmpeg({"-filter_complex", "[0:v]split=2[a][b];[b]scale=160:120[bs]",
                        "-map", "[a]", "-map", "[bs]", "-map", "1:a",
                        "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac",
                        "-b:v:0", "400k", "-b:v:1", "150k",
                        "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                        "-hls_segment_filename", at + "/s%v/seg%d.ts", "-master_pl_name", "master.m3u8",
                        "-var_stream_map", "v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud", at + "/s%v/index.m3u8"});
    } else if (name == "dash") {
        // Two video representations and one audio, fragmented MP4.
        MakeWithFfmpeg({"-filter_complex", "[0:v]split=2[a][b];[b]scale=160:120[bs]",
                        "-map", "[a]", "-map", "[bs]", "-map", "1:a",
                        "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac",
                        "-b:v:0", "400k", "-b:v:1", "150k",
                        "-f", "dash", "-seg_duration", "1", "-adaptation_sets", "id=0,streams=v id=1,streams=a",
                        at + "/manifest.mpd"});
    } else if (name == "aes") {
        // Segments encrypted with AES-128; the key is served beside the playlist.
        WriteFile(at + "/key.bin", "0123456789abcdef");
        WriteFile(at + "/wrong.bin", "fedcba9876543210");
        WriteFile(at + "/keyinfo", "key.bin\n" + at + "/key.bin\n");
        MakeWithFfmpeg({"-map", "0:v", "-map", "1:a",
                        "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac",
                        "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                        "-hls_key_info_file", at + "/keyinfo",
                        "-hls_segment_filename", at + "/seg%d.ts", at + "/index.m3u8"});
    } else if (name == "cenc") {
        // Fragmented MP4 encrypted with CENC, the MPD silent about it: the tracks say so.
        MakeWithFfmpeg({"-map", "0:v", "-map", "1:a",
                        "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac",
                        "-f", "dash", "-seg_duration", "1", "-adaptation_sets", "id=0,streams=v id=1,streams=a",
                        "-format_options", std::string("encryption_scheme=cenc-aes-ctr:encryption_key=") +
                        "00112233445566778899aabbccddeeff:encryption_kid=ffeeddccbbaa99887766554433221100",
                        at + "/manifest.mpd"});
    } else if (name == "webm") {
        // VP8 and Opus in WebM, which MP4 cannot hold.
        MakeWithFfmpeg({"-map", "0:v", "-map", "1:a",
                        "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-g", "25", "-b:v", "300k",
                        "-c:a", "libopus",
                        "-f", "dash", "-dash_segment_type", "webm", "-seg_duration", "1",
                        "-adaptation_sets", "id=0,streams=v id=1,streams=a", at + "/manifest.mpd"});
    }
    // clang-format on
    if (name == "hls") {
        // Playlists made from a variant: broken, live, hostile.
        const fs::path v0 = site / "hls" / "v0";
        const std::string variant = ReadFile(v0 / "index.m3u8");
        const std::string localSegment = "file://" + (v0 / "seg2.ts").string();
        WriteFile(v0 / "missing.m3u8", Replaced(variant, "seg2.ts", "no-such-segment.ts"));
        // Line ends as some servers write them: a lone CR, CRLF.
        WriteFile(v0 / "cr.m3u8", std::regex_replace(variant, std::regex("\n"), "\r"));
        WriteFile(site / "hls" / "crlf.m3u8",
                  std::regex_replace(
                      std::regex_replace(ReadFile(site / "hls" / "master.m3u8"), std::regex("\n"), "\r\n"),
                      std::regex("v0/index"), "v0/cr"));
        WriteFile(v0 / "live.m3u8",
                  Replaced(Replaced(variant, "#EXT-X-ENDLIST", ""), "#EXT-X-PLAYLIST-TYPE:VOD", ""));
        WriteFile(site / "hls" / "live-master.m3u8",
                  "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=500000\nv0/live.m3u8\n");
        WriteFile(v0 / "passwd.m3u8", Replaced(variant, "seg2.ts", "file:///etc/passwd"));
        // Segments that answer 200 with something else than media (a CDN's soft 404).
        WriteFile(v0 / "soft404.html", "<!DOCTYPE html>\n<html><body><h1>Not Found</h1></body></html>\n");
        WriteFile(v0 / "error.json", "{\"error\": \"not found\"}\n");
        WriteFile(v0 / "soft404.m3u8", Replaced(variant, "seg2.ts", "soft404.html"));
        WriteFile(v0 / "json.m3u8", Replaced(variant, "seg2.ts", "error.json"));
        WriteFile(v0 / "text.m3u8", Replaced(variant, "seg2.ts", "../../notes.txt"));
        // Announced longer than the segments last; two segments left out (a hole of two seconds).
        WriteFile(v0 / "short.m3u8",
                  std::regex_replace(variant, std::regex("#EXTINF:[0-9.]+"), "#EXTINF:3.000000"));
        WriteFile(v0 / "hole.m3u8",
                  std::regex_replace(variant, std::regex("#EXTINF:[0-9.]+,\n(seg1|seg2)\\.ts\n"), ""));
        WriteFile(v0 / "live-cr.m3u8",
                  std::regex_replace(ReadFile(v0 / "live.m3u8"), std::regex("\n"), "\r"));
        WriteFile(v0 / "passwd-cr.m3u8",
                  std::regex_replace(ReadFile(v0 / "passwd.m3u8"), std::regex("\n"), "\r"));
        WriteFile(v0 / "local.m3u8", Replaced(variant, "seg2.ts", localSegment));
        WriteFile(v0 / "crypto.m3u8", Replaced(variant, "seg2.ts", "crypto+" + localSegment));
        WriteFile(v0 / "concat.m3u8", Replaced(variant, "seg2.ts", "concat:" + (v0 / "seg2.ts").string()));
        WriteFile(v0 / "data.m3u8", Replaced(variant, "seg2.ts", "data:video/mp2t;base64,R0VU"));
        WriteFile(site / "hls" / "local-master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=500000\nfile://" +
                                                          (v0 / "index.m3u8").string() + "\n");
        WriteFile(
            site / "hls" / "key.m3u8",
            Replaced(variant, "#EXTINF", "#EXT-X-KEY:METHOD=AES-128,URI=\"file:///etc/hostname\"\n#EXTINF"));
    } else if (name == "aes") {
        WriteFile(site / "aes" / "wrong-key.m3u8",
                  Replaced(ReadFile(site / "aes" / "index.m3u8"), "URI=\"key.bin\"", "URI=\"wrong.bin\""));
    } else if (name == "hostile") {
        // Playlists and manifests made to loop, to multiply or to blow up; all before any segment.
        const fs::path hostile = site / "hostile";
        const std::string variant = "#EXT-X-STREAM-INF:BANDWIDTH=500000\n";
        WriteFile(hostile / "self.m3u8", "#EXTM3U\n" + variant + "self.m3u8\n");
        WriteFile(hostile / "one.m3u8", "#EXTM3U\n" + variant + "two.m3u8\n");
        WriteFile(hostile / "two.m3u8", "#EXTM3U\n" + variant + "one.m3u8\n");
        std::string variants = "#EXTM3U\n";
        for (int i = 0; i < 101; ++i) {
            variants += variant + "../hls/v0/index.m3u8?" + std::to_string(i) + "\n";
        }
        WriteFile(hostile / "variants.m3u8", variants);
        auto segments = [](int count) {
            std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
            for (int i = 0; i < count; ++i) {
                text += "#EXTINF:1,\n../hls/v0/seg0.ts\n";
            }
            return text + "#EXT-X-ENDLIST\n";
        };
        WriteFile(hostile / "long.m3u8", segments(100001));
        WriteFile(hostile / "half.m3u8", segments(60000));
        WriteFile(hostile / "wide.m3u8", "#EXTM3U\n" + variant + "half.m3u8\n" + variant + "half.m3u8?2\n" +
                                             variant + "half.m3u8?3\n" + variant + "half.m3u8?4\n");
        // A billion laughs: 10^9 bytes if expanded.
        std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE MPD [<!ENTITY a0 \"laugh\">";
        for (int level = 1; level <= 9; ++level) {
            bomb += "<!ENTITY a" + std::to_string(level) + " \"";
            for (int k = 0; k < 10; ++k) {
                bomb += "&a" + std::to_string(level - 1) + ";";
            }
            bomb += "\">";
        }
        bomb += "]>\n<MPD type=\"static\" mediaPresentationDuration=\"PT4S\"><Period><AdaptationSet "
                "mimeType=\"video/mp4\" lang=\"&a9;\"><BaseURL>&a9;</BaseURL><Representation id=\"v\" "
                "bandwidth=\"1\"><SegmentTemplate media=\"&a9;$Number$\" duration=\"1\"/></Representation>"
                "</AdaptationSet></Period></MPD>\n";
        WriteFile(hostile / "bomb.mpd", bomb);
        // Protected HLS: a key method no one but the DRM's player can use.
        const std::string media = ReadFile(site / "hls" / "v0" / "index.m3u8");
        WriteFile(site / "hls" / "v0" / "sample-aes.m3u8",
                  Replaced(media, "#EXTINF",
                           "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://key\",KEYFORMAT=\""
                           "com.apple.streamingkeydelivery\"\n#EXTINF"));
        WriteFile(site / "hls" / "v0" / "widevine.m3u8",
                  Replaced(media, "#EXTINF",
                           "#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"data:text/plain;base64,AA\","
                           "KEYFORMAT=\"urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed\"\n#EXTINF"));
        WriteFile(site / "hls" / "session-key.m3u8",
                  "#EXTM3U\n#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,URI=\"skd://key\"\n" + variant +
                      "v0/index.m3u8\n");
    } else if (name == "dash") {
        const std::string manifest = ReadFile(site / "dash" / "manifest.mpd");
        WriteFile(
            site / "dash" / "cenc.mpd",
            Replaced(manifest, "<Representation",
                     "<ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\" value=\"cenc\" "
                     "cenc:default_KID=\"ffeeddcc-bbaa-9988-7766-554433221100\" "
                     "xmlns:cenc=\"urn:mpeg:cenc:2013\"/><Representation"));
        WriteFile(site / "dash" / "pssh.mpd",
                  Replaced(manifest, "<Representation",
                           "<ContentProtection schemeIdUri=\"urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed\">"
                           "<cenc:pssh "
                           "xmlns:cenc=\"urn:mpeg:cenc:2013\">AAAAOHBzc2gAAAAA7e+LqXnWSs6jyCfc1R0h7QAAABgSEP/"
                           "u3cy7qpmId2ZVRDMiEQA="
                           "</cenc:pssh></ContentProtection><Representation"));
        WriteFile(site / "dash" / "live.mpd", Replaced(manifest, "type=\"static\"", "type=\"dynamic\""));
        // Decimals where integers belong, a duration in the long form.
        WriteFile(site / "dash" / "decimal.mpd",
                  std::regex_replace(
                      std::regex_replace(manifest, std::regex(" (d|timescale)=\"([0-9]+)\""), " $1=\"$2.0\""),
                      std::regex("mediaPresentationDuration=\"[^\"]*\""),
                      "mediaPresentationDuration=\"P0Y0M0DT0H0M4.000S\""));
        WriteFile(site / "dash" / "local.mpd",
                  Replaced(manifest, "<Period",
                           "<BaseURL>file://" + (site / "dash").string() + "/</BaseURL><Period"));
    }
}

class StreamDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sets = new Sets;
        char pattern[] = "/tmp/stream-download-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        sets->root = pattern;
        const fs::path site = sets->root / "site";
        WriteFile(site / "notes.txt", "just some text\n");
        sets->nginx = std::make_unique<fixture::NginxServer>(fixture::NginxServer::StaticSite(
            site.string(), "        location = /moved.m3u8 { return 302 /hls/master.m3u8; }\n"));
    }

    static void TearDownTestSuite() {
        if (sets != nullptr) {
            sets->nginx.reset();
            std::error_code ignored;
            fs::remove_all(sets->root, ignored);
            delete sets;
            sets = nullptr;
        }
    }

    void SetUp() override {
        ASSERT_NE(sets, nullptr);
        ASSERT_NE(sets->nginx, nullptr);
        char pattern[] = "/tmp/stream-download-out-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    static std::string Url(const std::string& path) { return sets->nginx->Url(path); }
    static std::size_t RequestsServed() {
        const std::string log = ReadFile(sets->nginx->Prefix() + "/logs/access.log");
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    }

    // The names in the output directory.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_dir;
};

TEST_F(StreamDownloadTest, SavesThePictureAndSoundOfTheBestVariant) {
    struct Case {
        std::string name;
        std::string path;
        std::string target;
        std::string saved;  // the name it is saved under
        std::string format; // as ffprobe names the container
        int width;          // of the chosen video
    };
    const std::vector<Case> cases = {
        // 480x360 has the highest bandwidth but no sound: the best variant with both is 320x240.
        {"HLS variants", "/hls/master.m3u8", "clip.mp4", "clip.mp4", "mp4", 320},
        {"HLS with a separate audio rendition", "/groups/master.m3u8", "clip.m3u8", "clip.mp4", "mp4", 320},
        {"HLS behind a redirect", "/moved.m3u8", "moved", "moved.mp4", "mp4", 320},
        {"HLS media playlist", "/hls/v1/index.m3u8", "small.mp4", "small.mp4", "mp4", 160},
        {"HLS encrypted with AES-128", "/aes/index.m3u8", "secret.mp4", "secret.mp4", "mp4", 320},
        {"DASH: the best video and the best audio", "/dash/manifest.mpd", "dash.mp4", "dash.mp4", "mp4", 320},
        {"HLS whose lines end in CRLF and a lone CR", "/hls/crlf.m3u8", "cr.mp4", "cr.mp4", "mp4", 320},
        {"DASH with decimal numbers and a long duration", "/dash/decimal.mpd", "decimal.mp4", "decimal.mp4",
         "mp4", 320},
        // MP4 cannot hold VP8: Matroska, and the name's extension follows.
        {"DASH in WebM (VP8 and Opus)", "/webm/manifest.mpd", "webm.mp4", "webm.mkv", "matroska", 320},
    };
    for (const char* set : {"hls", "groups", "aes", "dash", "webm"}) {
        ASSERT_NO_FATAL_FAILURE(Ensure(set));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StreamProgressInfo> progress;
        DownloadOptions options;
        options.streamProgress = [&](const StreamProgressInfo& info) { progress.push_back(info); };

        const DownloadResult result = StreamDownload(Url(c.path), (m_dir / c.target).string(), options);

        ASSERT_EQ(result.status, DownloadStatus::Ok) << result.error;
        EXPECT_EQ(result.savedPath, (m_dir / c.saved).string());
        EXPECT_EQ(Names(), std::vector<std::string>{c.saved}) << "a temporary was left behind";
        const Probe probe = ProbeFile(m_dir / c.saved);
        EXPECT_NE(probe.format.find(c.format), std::string::npos) << probe.format;
        EXPECT_EQ(probe.videoStreams, 1);
        EXPECT_EQ(probe.audioStreams, 1);
        EXPECT_EQ(probe.width, c.width);
        EXPECT_NEAR(probe.seconds, 4.0, 0.3);
        // Progress by duration, ending at the whole; bytes for the speed.
        ASSERT_GE(progress.size(), 2u);
        EXPECT_NEAR(static_cast<double>(progress.back().totalMicroseconds), 4e6, 0.3e6);
        EXPECT_EQ(progress.back().doneMicroseconds, progress.back().totalMicroseconds);
        EXPECT_GT(progress.front().doneMicroseconds, -1);
        for (std::size_t i = 1; i < progress.size(); ++i) {
            EXPECT_LE(progress[i - 1].doneMicroseconds, progress[i].doneMicroseconds);
            EXPECT_LE(progress[i - 1].bytesReceived, progress[i].bytesReceived);
        }
        EXPECT_GT(result.bytesReceived, 10000);
        fs::remove(m_dir / c.saved);
    }
}

TEST_F(StreamDownloadTest, DownloadSavesFilesAsTheyAreAndStreamsAsVideo) {
    struct Case {
        std::string name;
        std::string path;
        std::string target;
        std::string saved;
        bool stream;
    };
    ASSERT_NO_FATAL_FAILURE(Ensure("hls"));
    const fs::path hls = sets->root / "site" / "hls";
    WriteFile(hls / "listed", ReadFile(hls / "master.m3u8")); // served as application/octet-stream
    const std::vector<Case> cases = {
        {"a file", "/notes.txt", "notes.txt", "notes.txt", false},
        {"a segment is a file too", "/hls/v0/seg0.ts", "seg0.ts", "seg0.ts", false},
        {"a playlist by its extension", "/hls/master.m3u8", "clip.m3u8", "clip.mp4", true},
        {"a playlist found in what the address serves", "/hls/listed", "listed", "listed.mp4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int found = 0;
        int fileReports = 0;
        int streamReportsBeforeFound = 0;
        int streamReports = 0;
        DownloadOptions options;
        options.streamFound = [&] { ++found; };
        options.progress = [&](std::int64_t, std::int64_t) { ++fileReports; };
        options.streamProgress = [&](const StreamProgressInfo&) {
            ++streamReports;
            streamReportsBeforeFound += found == 0 ? 1 : 0;
        };

        const DownloadResult result = Download(Url(c.path), (m_dir / c.target).string(), options);

        ASSERT_EQ(result.status, DownloadStatus::Ok) << result.error;
        EXPECT_EQ(result.savedPath, (m_dir / c.saved).string());
        EXPECT_EQ(Names(), std::vector<std::string>{c.saved});
        EXPECT_EQ(found, c.stream ? 1 : 0);
        EXPECT_EQ(streamReportsBeforeFound, 0);
        if (c.stream) {
            EXPECT_EQ(fileReports, 0) << "a stream's progress is its media time";
            EXPECT_GT(streamReports, 0);
            const Probe probe = ProbeFile(m_dir / c.saved);
            EXPECT_EQ(probe.videoStreams, 1);
            EXPECT_EQ(probe.audioStreams, 1);
        } else {
            EXPECT_EQ(streamReports, 0);
            EXPECT_EQ(ReadFile(m_dir / c.saved), ReadFile(sets->root / "site" / c.path.substr(1)));
        }
        fs::remove(m_dir / c.saved);
    }
}

TEST_F(StreamDownloadTest, ANameTakenByAnotherFileIsNotReplaced) {
    ASSERT_NO_FATAL_FAILURE(Ensure("webm"));
    ASSERT_NO_FATAL_FAILURE(Ensure("hls"));
    // The user chose "webm.mp4"; the stream is saved as Matroska, and "webm.mkv" is someone else's.
    WriteFile(m_dir / "webm.mkv", "another file");
    const DownloadResult result = StreamDownload(Url("/webm/manifest.mpd"), (m_dir / "webm.mp4").string());
    ASSERT_EQ(result.status, DownloadStatus::Ok) << result.error;
    EXPECT_EQ(result.savedPath, (m_dir / "webm (2).mkv").string());
    EXPECT_EQ(ReadFile(m_dir / "webm.mkv"), "another file");
    EXPECT_EQ(ProbeFile(m_dir / "webm (2).mkv").videoStreams, 1);

    // The name the user chose (and agreed to replace) is replaced.
    WriteFile(m_dir / "chosen.mp4", "the old file");
    const DownloadResult replaced = StreamDownload(Url("/hls/master.m3u8"), (m_dir / "chosen.mp4").string());
    ASSERT_EQ(replaced.status, DownloadStatus::Ok) << replaced.error;
    EXPECT_EQ(ProbeFile(m_dir / "chosen.mp4").audioStreams, 1);
}

TEST_F(StreamDownloadTest, ATargetThatIsALinkIsNotReplaced) {
    WriteFile(m_dir / "elsewhere.txt", "the file the link points at");
    fs::create_symlink(m_dir / "elsewhere.txt", m_dir / "clip.mp4");
    const std::size_t before = RequestsServed();
    const DownloadResult result = StreamDownload(Url("/hls/master.m3u8"), (m_dir / "clip.mp4").string());
    EXPECT_EQ(result.status, DownloadStatus::WriteError);
    EXPECT_EQ(result.systemError, ELOOP);
    EXPECT_TRUE(fs::is_symlink(m_dir / "clip.mp4"));
    EXPECT_EQ(ReadFile(m_dir / "elsewhere.txt"), "the file the link points at");
    EXPECT_EQ(Names(), (std::vector<std::string>{"clip.mp4", "elsewhere.txt"}));
    EXPECT_EQ(RequestsServed(), before); // refused before anything was fetched
}

TEST_F(StreamDownloadTest, FailuresLeaveNothingBehind) {
    ASSERT_NO_FATAL_FAILURE(Ensure("hls"));
    ASSERT_NO_FATAL_FAILURE(Ensure("aes"));
    ASSERT_NO_FATAL_FAILURE(Ensure("dash"));
    FixtureServer stranger(FixtureServer::Mode::Tls); // a certificate nobody trusts
    const fs::path strangerPlaylist = sets->root / "site" / "hls" / "v0" / "stranger.m3u8";
    {
        std::string text = ReadFile(sets->root / "site" / "hls" / "v0" / "index.m3u8");
        const std::size_t at = text.find("seg2.ts");
        text.replace(at, 7, stranger.Url("/bytes?n=50000"));
        WriteFile(strangerPlaylist, text);
    }
    struct Case {
        std::string name;
        std::string path;
        DownloadStatus status;
        std::string words; // in the error
        int httpStatus = 0;
    };
    const std::vector<Case> cases = {
        {"a segment that is missing (404)", "/hls/v0/missing.m3u8", DownloadStatus::HttpError, "404", 404},
        {"a manifest that is missing (404)", "/hls/none.m3u8", DownloadStatus::HttpError, "404", 404},
        {"a live media playlist", "/hls/v0/live.m3u8", DownloadStatus::StreamError, "live"},
        {"a master playlist of a live variant", "/hls/live-master.m3u8", DownloadStatus::StreamError, "live"},
        {"a live DASH manifest", "/dash/live.mpd", DownloadStatus::StreamError, "live"},
        {"a segment at file:///etc/passwd", "/hls/v0/passwd.m3u8", DownloadStatus::StreamError, "file:"},
        {"a segment that is an HTML page", "/hls/v0/soft404.m3u8", DownloadStatus::StreamError,
         "not media but html"},
        {"a segment that is JSON", "/hls/v0/json.m3u8", DownloadStatus::StreamError, "not media but json"},
        {"a segment that is a short text", "/hls/v0/text.m3u8", DownloadStatus::StreamError,
         "not media but text"},
        {"segments shorter than announced", "/hls/v0/short.m3u8", DownloadStatus::StreamError,
         "lasts 4.0 s of the 12.0 s announced"},
        {"a hole of two segments", "/hls/v0/hole.m3u8", DownloadStatus::StreamError,
         "hole of 2.0 s at 1.0 s"},
        {"a live media playlist, lines ending in CR", "/hls/v0/live-cr.m3u8", DownloadStatus::StreamError,
         "live"},
        {"a local segment, lines ending in CR", "/hls/v0/passwd-cr.m3u8", DownloadStatus::StreamError,
         "file:"},
        {"a segment in a local file", "/hls/v0/local.m3u8", DownloadStatus::StreamError, "file:"},
        {"an encrypted local segment", "/hls/v0/crypto.m3u8", DownloadStatus::StreamError, "crypto+file:"},
        {"a segment of concatenated files", "/hls/v0/concat.m3u8", DownloadStatus::StreamError, "concat:"},
        {"a segment in the playlist itself", "/hls/v0/data.m3u8", DownloadStatus::StreamError, "data:"},
        {"a variant in a local file", "/hls/local-master.m3u8", DownloadStatus::StreamError, "file:"},
        {"a key in a local file", "/hls/key.m3u8", DownloadStatus::StreamError, "file:"},
        {"segments encrypted with another key", "/aes/wrong-key.m3u8", DownloadStatus::StreamError,
         "decrypted"},
        {"DASH segments in local files", "/dash/local.mpd", DownloadStatus::StreamError, "file:"},
        {"a segment on a server with an untrusted certificate", "/hls/v0/stranger.m3u8",
         DownloadStatus::NetworkError, "certificate"},
        {"no manifest at all", "/notes.txt", DownloadStatus::StreamError, "no HLS or DASH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = RequestsServed();
        const DownloadResult result = StreamDownload(Url(c.path), (m_dir / "clip.mp4").string());
        EXPECT_EQ(result.status, c.status) << result.error;
        EXPECT_NE(result.error.find(c.words), std::string::npos) << result.error;
        if (c.httpStatus != 0) {
            EXPECT_EQ(result.httpStatus, c.httpStatus);
        }
        EXPECT_TRUE(result.savedPath.empty());
        EXPECT_EQ(Names(), std::vector<std::string>{}) << "a target or a temporary was left behind";
        // Refused early: a few requests, never an endless download.
        EXPECT_LE(RequestsServed() - before, 12u);
    }
    EXPECT_EQ(stranger.RequestCount(), 0u); // the handshake failed before any request
}

// Under AddressSanitizer a process's peak memory is mostly the sanitizer's (shadow memory,
// freed blocks held back): the bound is checked in the plain build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakMemoryIsTheProgramsOwn = false;
#else
constexpr bool kPeakMemoryIsTheProgramsOwn = true;
#endif

// Manifests made to loop, multiply or blow up: refused after a few requests, each in a process of
// its own whose peak memory is measured.
TEST_F(StreamDownloadTest, HostileManifestsAreRefusedFastAndSmall) {
    ASSERT_NO_FATAL_FAILURE(Ensure("hls"));
    ASSERT_NO_FATAL_FAILURE(Ensure("hostile"));
    struct Case {
        std::string name;
        std::string path;
        std::string words;    // in the error
        std::size_t requests; // at most
    };
    const std::vector<Case> cases = {
        {"a master that names itself", "/hostile/self.m3u8", "names itself", 1},
        {"two masters that name each other", "/hostile/one.m3u8", "another master playlist", 2},
        {"too many variants", "/hostile/variants.m3u8", "too many variants", 1},
        {"too many segments in one playlist", "/hostile/long.m3u8", "too many segments", 1},
        {"one long playlist named by four variants", "/hostile/wide.m3u8", "too many segments", 5},
        {"an entity bomb in a DASH manifest", "/hostile/bomb.mpd", "document type", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = RequestsServed();
        fixture::ChildProcess driver(
            {VR_DOWNLOAD_DRIVER, "stream", Url(c.path), (m_dir / "clip.mp4").string()});
        const auto result = driver.ReadLine(30s);
        const auto peak = driver.ReadLine(5s);
        ASSERT_TRUE(driver.Wait(10s).has_value());
        ASSERT_TRUE(result && peak) << "no answer from the driver";
        EXPECT_TRUE(result->starts_with("result status=StreamError ")) << *result;
        EXPECT_NE(result->find(c.words), std::string::npos) << *result;
        EXPECT_LE(RequestsServed() - before, c.requests);
        ASSERT_TRUE(peak->starts_with("peak ")) << *peak;
        if constexpr (kPeakMemoryIsTheProgramsOwn) {
            EXPECT_LT(std::atol(peak->c_str() + 5), 100 * 1024) << "kilobytes at the peak";
        }
        EXPECT_EQ(Names(), std::vector<std::string>{});
    }
}

TEST_F(StreamDownloadTest, ProtectedVideosAreRefusedBeforeAnythingIsSaved) {
    for (const char* set : {"hls", "hostile", "dash", "cenc"}) {
        ASSERT_NO_FATAL_FAILURE(Ensure(set));
    }
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HLS segments in SAMPLE-AES (FairPlay)", "/hls/v0/sample-aes.m3u8"},
        {"HLS segments in SAMPLE-AES-CTR (Widevine)", "/hls/v0/widevine.m3u8"},
        {"an HLS master with a session key", "/hls/session-key.m3u8"},
        {"DASH with ContentProtection (CENC, a default key ID)", "/dash/cenc.mpd"},
        {"DASH with ContentProtection (a PSSH)", "/dash/pssh.mpd"},
        {"DASH whose segments are encrypted, the manifest silent", "/cenc/manifest.mpd"},
    };
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        const DownloadResult result = StreamDownload(Url(path), (m_dir / "clip.mp4").string());
        EXPECT_EQ(result.status, DownloadStatus::Protected) << result.error;
        EXPECT_NE(result.error.find("protected"), std::string::npos) << result.error;
        EXPECT_TRUE(result.savedPath.empty());
        EXPECT_EQ(Names(), std::vector<std::string>{});
    }
}

TEST_F(StreamDownloadTest, CancelHalfWayLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(Ensure("hls"));
    std::atomic<bool> cancel{false};
    std::int64_t cancelledAt = -1;
    DownloadOptions options;
    options.cancel = &cancel;
    options.streamProgress = [&](const StreamProgressInfo& info) {
        if (info.doneMicroseconds >= 1'500'000 && cancelledAt < 0) {
            cancelledAt = info.doneMicroseconds;
            cancel = true;
        }
    };
    const DownloadResult result =
        StreamDownload(Url("/hls/master.m3u8"), (m_dir / "clip.mp4").string(), options);
    EXPECT_EQ(result.status, DownloadStatus::Cancelled) << result.error;
    EXPECT_GE(cancelledAt, 1'500'000);
    EXPECT_EQ(Names(), std::vector<std::string>{});
}

TEST_F(StreamDownloadTest, KilledHalfWayLeavesNoTargetAndStartsAgain) {
    ASSERT_NO_FATAL_FAILURE(Ensure("hls"));
    const fs::path target = m_dir / "clip.mp4";
    {
        fixture::ChildProcess driver({VR_DOWNLOAD_DRIVER, "stream", Url("/hls/master.m3u8"), target.string(),
                                      "--pause-at", "1500000"});
        const auto line = driver.ReadLine(30s);
        ASSERT_TRUE(line && line->starts_with("paused ")) << (line ? *line : "no answer from the driver");
        driver.Signal(SIGKILL);
        ASSERT_TRUE(driver.Wait(10s).has_value());
    }
    EXPECT_FALSE(fs::exists(target)); // only the temporary, which no one takes for the video
    const DownloadResult result = StreamDownload(Url("/hls/master.m3u8"), target.string());
    ASSERT_EQ(result.status, DownloadStatus::Ok) << result.error;
    EXPECT_EQ(Names(), std::vector<std::string>{"clip.mp4"});
    EXPECT_NEAR(ProbeFile(target).seconds, 4.0, 0.3);
}

} // namespace
} // namespace download
