#pragma once
// Real media files for the service tests, made by ffmpeg, and a loopback "site" that serves the
// page set (tests/service/pages) with the media its table, media.tsv, describes.
//
// Two sorts of file:
//  - Bytes(kind): a one-second clip of one container (64x48), for tests that need any media.
//  - Made(row): what a row of media.tsv describes: its container, duration, picture size and
//    tracks, so that the file's own data says what the page implies (the film long and 1080p,
//    the trailer short, the advert 15 s, the 480p rendition 854x480, an HLS variant's playlist
//    summing to the film's duration, an MPD stating each representation's size and bandwidth).
//    Made cheaply: ffmpeg encodes a unit once per picture size and codecs (a still colour at one
//    frame a second and mono silence, thirty seconds; one segment for HLS and DASH), and
//    libavformat's muxers, in this process, repeat it without re-encoding up to each row's
//    duration, so a ten-minute 1920x1080 MP4 takes milliseconds and a few hundred KB. Each file is
//    made once per make-up (container, duration, picture size, tracks) into a cache folder that
//    outlives the run: $VRS_MEDIA_CACHE, else the build tree's (VRS_MEDIA_CACHE_DIR), else a
//    temporary folder removed at the end. Beside each file, measured.txt holds what libavformat
//    reads from it.

#include "ServiceHarness.h"
#include "tests/service/PageSetRows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

namespace vrs::testing {

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// One row of media.tsv: an address of the site and what it serves.
struct MediaRow {
    std::string path; // path and query, as requested
    std::string kind; // a container (mp4, mp4-tail, webm, ...), hls, hls-media, dash, redirect, body, status
    double seconds = 0; // media: the duration
    int width = 0;      // media: the picture (0 when audio only)
    int height = 0;
    std::string tracks; // media: av (picture and sound), v (picture only), a (sound only)
    int kbps = 0;       // hls-media: the BANDWIDTH masters state for it (kbit/s)
    std::string type;   // the Content-Type served; "" for the kind's usual one
    std::string detail; // hls: variant addresses; dash: representations "WxH@kbps"; redirect:
                        // target; body: file in bodies/; status: the HTTP status
};

inline bool IsProgressiveKind(const std::string& kind) {
    static const std::set<std::string> kKinds = {"mp4", "mp4-tail", "m4v", "mov", "webm", "mkv", "ogv",
                                                 "ts",  "3gp",      "flv", "mp3", "m4a",  "ogg"};
    return kKinds.contains(kind);
}

// Kinds ffmpeg makes (the others are written from the table itself).
inline bool IsMadeKind(const std::string& kind) {
    return IsProgressiveKind(kind) || kind == "hls-media" || kind == "dash";
}

inline std::string UsualType(const std::string& kind) {
    static const std::map<std::string, std::string> kTypes = {
        {"mp4", "video/mp4"},
        {"mp4-tail", "video/mp4"},
        {"m4v", "video/x-m4v"},
        {"mov", "video/quicktime"},
        {"webm", "video/webm"},
        {"mkv", "video/x-matroska"},
        {"ogv", "video/ogg"},
        {"ts", "video/mp2t"},
        {"3gp", "video/3gpp"},
        {"flv", "video/x-flv"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"ogg", "audio/ogg"},
        {"hls", "application/vnd.apple.mpegurl"},
        {"hls-media", "application/vnd.apple.mpegurl"},
        {"dash", "application/dash+xml"},
    };
    const auto found = kTypes.find(kind);
    return found == kTypes.end() ? "" : found->second;
}

// The type of a body file, from its extension.
inline std::string BodyType(const std::string& file) {
    static const std::map<std::string, std::string> kTypes = {
        {"json", "application/json"},
        {"js", "application/javascript"},
        {"jsonp", "application/javascript"},
        {"xml", "application/xml"},
        {"rss", "application/rss+xml"},
        {"html", "text/html; charset=utf-8"},
        {"vtt", "text/vtt"},
        {"txt", "text/plain; charset=utf-8"},
    };
    const auto dot = file.rfind('.');
    const auto found = kTypes.find(dot == std::string::npos ? "" : file.substr(dot + 1));
    return found == kTypes.end() ? "application/octet-stream" : found->second;
}

// A "WxH" picture, or nullopt.
inline std::optional<std::pair<int, int>> ParsePicture(const std::string& text) {
    const auto x = text.find('x');
    if (x == std::string::npos) {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        const int width = std::stoi(text.substr(0, x), &used);
        if (used != x) {
            return std::nullopt;
        }
        const int height = std::stoi(text.substr(x + 1), &used);
        if (used != text.size() - x - 1 || width <= 0 || height <= 0 || width > 7680 || height > 4320) {
            return std::nullopt;
        }
        return std::pair{width, height};
    } catch (...) {
        return std::nullopt;
    }
}

// The rows of media.tsv; a malformed row is reported in `errors` and left out.
inline std::vector<MediaRow> LoadMediaTable(const std::string& pagesDir,
                                            std::vector<std::string>* errors = nullptr) {
    std::vector<MediaRow> rows;
    const auto fail = [errors](const std::string& line, const std::string& why) {
        if (errors != nullptr) {
            errors->push_back(line + ": " + why);
        }
    };
    for (auto fields : pageset::ReadTable(pagesDir + "/media.tsv")) {
        if (fields.size() < 2) {
            continue;
        }
        fields.resize(8, "-");
        MediaRow row;
        row.path = fields[0];
        row.kind = fields[1];
        row.type = fields[6] == "-" ? "" : fields[6];
        row.detail = fields[7] == "-" ? "" : fields[7];
        if (!row.path.starts_with("/")) {
            fail(row.path, "not a path");
            continue;
        }
        const auto picture = ParsePicture(fields[3]);
        if (picture) {
            std::tie(row.width, row.height) = *picture;
        }
        row.tracks = fields[4];
        try {
            row.seconds = fields[2] == "-" ? 0 : std::stod(fields[2]);
            row.kbps = fields[5] == "-" ? 0 : std::stoi(fields[5]);
        } catch (...) {
            fail(row.path, "bad number");
            continue;
        }
        if (IsMadeKind(row.kind)) {
            if (row.seconds <= 0 || row.seconds > 4 * 3600) {
                fail(row.path, "duration out of range");
                continue;
            }
            const bool audioKind = row.kind == "mp3" || row.kind == "m4a" || row.kind == "ogg";
            if (row.tracks == "a" ? fields[3] != "-"
                                  : !picture || (row.tracks != "av" && row.tracks != "v") || audioKind) {
                fail(row.path, "picture, tracks and kind disagree");
                continue;
            }
            if (row.kind == "hls-media" && (row.kbps <= 0 || row.tracks != "av")) {
                fail(row.path, "an HLS variant states its bandwidth and has picture and sound");
                continue;
            }
        } else if (row.kind != "hls" && row.kind != "redirect" && row.kind != "body" &&
                   row.kind != "status") {
            fail(row.path, "unknown kind " + row.kind);
            continue;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// What libavformat reads from a made file.
struct Measured {
    double seconds = 0;
    int width = 0;
    int height = 0;
    std::string tracks; // av, v, a
};

inline Measured ParseMeasured(const std::string& text) {
    Measured measured;
    std::istringstream in(text);
    std::string key;
    while (in >> key) {
        if (key == "seconds") {
            in >> measured.seconds;
        } else if (key == "picture") {
            std::string picture;
            in >> picture;
            if (const auto size = ParsePicture(picture)) {
                std::tie(measured.width, measured.height) = *size;
            }
        } else if (key == "tracks") {
            in >> measured.tracks;
        }
    }
    return measured;
}

class MediaFiles {
public:
    // The files of the test program.
    static MediaFiles& Shared() {
        static MediaFiles files;
        return files;
    }

    static bool FfmpegAvailable() { return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

    // The bytes of a one-second clip of `kind` ("mp4", "m4v", "mov", "webm", "ogv", "ts", "3gp",
    // "flv", "mp3", "m4a", "hls/<name>", "dash/<name>"); "" when it cannot be made.
    std::string Bytes(const std::string& kind) {
        const std::lock_guard lock(m_mutex);
        const auto known = m_bytes.find(kind);
        if (known != m_bytes.end()) {
            return known->second;
        }
        const std::string folder = kind.substr(0, kind.find('/'));
        if (folder == "hls" || folder == "dash") {
            MakeClip(folder);
        } else {
            MakeClip(kind);
        }
        const std::string bytes = ReadWholeFile(m_clipDir / (folder == kind ? "clip." + kind : kind));
        m_bytes[kind] = bytes;
        return bytes;
    }

    // The make-up of a row's file (container, duration, tracks, picture size): rows made up alike
    // share one file.
    static std::string MakeUpKey(const MediaRow& row) {
        std::string key = "v4-" + row.kind + "-" + FormatSeconds(row.seconds) + "s-" + row.tracks;
        if (row.tracks != "a") {
            key += "-" + std::to_string(row.width) + "x" + std::to_string(row.height);
        }
        if (row.kind == "dash") {
            for (const Rendition& r : Renditions(row.detail)) {
                key += "-" + std::to_string(r.width) + "x" + std::to_string(r.height) + "@" +
                       std::to_string(r.kbps);
            }
        }
        return key;
    }

    // The folder of what `row` describes, made on first use (media.<ext>, or index.m3u8 and its
    // segments seg_<n>.ts, or manifest.mpd and its segments; measured.txt), or "" when ffmpeg
    // failed. Safe from any thread and from several test programs at once.
    std::filesystem::path Made(const MediaRow& row) {
        if (!IsMadeKind(row.kind)) {
            return {};
        }
        return Once(MakeUpKey(row), [&](const std::filesystem::path& dir) { return MakeRow(row, dir); });
    }

    // The file a made row's address serves.
    static std::filesystem::path MainFile(const MediaRow& row, const std::filesystem::path& folder) {
        if (row.kind == "hls-media") {
            return folder / "index.m3u8";
        }
        if (row.kind == "dash") {
            return folder / "manifest.mpd";
        }
        return folder / ("media." + Extension(row.kind));
    }

    // Makes every row's file, `threads` at a time. Returns how many were made now (the others
    // were in the cache) and the seconds it took.
    std::pair<int, double> Prepare(const std::vector<MediaRow>& rows, unsigned threads = 2) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<const MediaRow*> todo;
        std::set<std::string> keys;
        for (const MediaRow& row : rows) {
            if (IsMadeKind(row.kind) && keys.insert(MakeUpKey(row)).second) {
                todo.push_back(&row);
            }
        }
        const int before = m_madeNow.load();
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < std::max(1u, threads); ++i) {
            workers.emplace_back([&] {
                for (std::size_t at; (at = next++) < todo.size();) {
                    Made(*todo[at]);
                }
            });
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        return {m_madeNow.load() - before,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    }

    const std::filesystem::path& CacheDir() const { return m_cacheDir; }

    ~MediaFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(m_clipDir, ignored);
        if (m_cacheIsTemporary) {
            std::filesystem::remove_all(m_cacheDir, ignored);
        }
    }

private:
    struct Rendition {
        int width = 0;
        int height = 0;
        int kbps = 0;
    };

    MediaFiles() {
        av_log_set_level(AV_LOG_ERROR);
        m_clipDir = MakeTemporaryDir();
        const char* fromEnvironment = std::getenv("VRS_MEDIA_CACHE");
#ifdef VRS_MEDIA_CACHE_DIR
        const std::string configured = VRS_MEDIA_CACHE_DIR;
#else
        const std::string configured;
#endif
        const std::string chosen =
            fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : configured;
        std::error_code error;
        // The folder's name goes into shell commands in single quotes.
        if (!chosen.empty() && chosen.find('\'') == std::string::npos &&
            (std::filesystem::create_directories(chosen, error) || std::filesystem::is_directory(chosen))) {
            m_cacheDir = chosen;
        } else {
            m_cacheDir = MakeTemporaryDir();
            m_cacheIsTemporary = true;
        }
    }

    static std::filesystem::path MakeTemporaryDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vrs-media-XXXXXX").string();
        return mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern) : std::filesystem::path();
    }

    static std::string FormatSeconds(double seconds) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", seconds);
        return text;
    }

    // Segments of HLS and DASH: ten seconds, thirty for streams over twenty minutes (fewer and
    // smaller files: one key frame a segment).
    static int SegmentSeconds(double seconds) {
        return seconds > 1200 ? 30 : 10;
    }

    static std::string Extension(const std::string& kind) {
        return kind == "mp4-tail" ? "mp4" : kind;
    }

    static std::vector<Rendition> Renditions(const std::string& detail) {
        std::vector<Rendition> renditions;
        for (const std::string& item : pageset::SplitOn(detail, ',')) {
            const auto at = item.find('@');
            const auto picture = ParsePicture(item.substr(0, at));
            if (!picture || at == std::string::npos) {
                continue;
            }
            renditions.push_back(
                Rendition{picture->first, picture->second, std::atoi(item.c_str() + at + 1)});
        }
        return renditions;
    }

    static bool Run(const std::string& command) {
        const std::string full = command + " </dev/null";
        if (std::system(full.c_str()) != 0) {
            std::fprintf(stderr, "media: command failed: %s\n", command.c_str());
            return false;
        }
        return true;
    }

    // Makes `key`'s folder with `make` once: in a folder of its own first, renamed into place
    // when complete, so that a folder in the cache is always whole.
    template <typename Make> std::filesystem::path Once(const std::string& key, Make make) {
        std::shared_future<std::filesystem::path> result;
        std::promise<std::filesystem::path> promise;
        bool mine = false;
        {
            const std::lock_guard lock(m_mutex);
            const auto known = m_made.find(key);
            if (known != m_made.end()) {
                result = known->second;
            } else {
                result = promise.get_future().share();
                m_made.emplace(key, result);
                mine = true;
            }
        }
        if (!mine) {
            return result.get();
        }
        const std::filesystem::path done = m_cacheDir / key;
        std::error_code error;
        // Test programs that CTest runs side by side make each folder once: the second waits for
        // the first's lock, then finds the folder made.
        const int lockFile = m_cacheDir.empty() ? -1
                                                : open((m_cacheDir / (key + ".lock")).c_str(),
                                                       O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (lockFile >= 0) {
            flock(lockFile, LOCK_EX);
        }
        if (m_cacheDir.empty()) {
            promise.set_value({});
        } else if (std::filesystem::exists(done / "measured.txt", error)) {
            promise.set_value(done);
        } else {
            static std::atomic<int> counter{0};
            const std::filesystem::path work = m_cacheDir / ("work-" + key + "-" + std::to_string(getpid()) +
                                                             "-" + std::to_string(counter++));
            std::filesystem::remove_all(work, error);
            std::filesystem::create_directories(work, error);
            if (!error && make(work)) {
                ++m_madeNow;
                std::filesystem::rename(work, done, error);
                if (error) { // made meanwhile by another program
                    std::filesystem::remove_all(work, error);
                }
                promise.set_value(
                    std::filesystem::exists(done / "measured.txt", error) ? done : std::filesystem::path());
            } else {
                std::filesystem::remove_all(work, error);
                promise.set_value({});
            }
        }
        if (lockFile >= 0) {
            close(lockFile); // releases the lock
        }
        return result.get();
    }

    // The codecs a container's files are made with: vp8 (WebM), theora (Ogg), mp3, or h264 with
    // AAC sound (the others).
    static std::string Codecs(const std::string& kind) {
        if (kind == "webm") {
            return "vp8";
        }
        if (kind == "ogv" || kind == "ogg") {
            return "theora";
        }
        return kind == "mp3" ? "mp3" : "h264";
    }

    // The encoder arguments of a unit's tracks: one thread each (the machine is shared), a key
    // frame at the start of the unit only.
    static std::string Encoders(const std::string& codecs, const std::string& tracks, int gop) {
        std::string video;
        std::string audio;
        const std::string g = " -g " + std::to_string(gop) + " -keyint_min " + std::to_string(gop);
        if (codecs == "vp8") {
            video = "-c:v libvpx -threads 1 -deadline realtime -cpu-used 16 -lag-in-frames 0 -auto-alt-ref 0 "
                    "-b:v 20k" +
                    g;
            audio = "-c:a libvorbis";
        } else if (codecs == "theora") {
            video = "-c:v libtheora -q:v 1" + g;
            audio = "-c:a libvorbis";
        } else if (codecs == "mp3") {
            audio = "-c:a libmp3lame -b:a 8k";
        } else {
            video = "-c:v libx264 -threads 1 -preset ultrafast -pix_fmt yuv420p -sc_threshold 0" + g;
            audio = "-c:a aac -b:a 8k";
        }
        std::string arguments;
        if (tracks != "a") {
            arguments += " -map 0:v " + video;
        }
        if (tracks != "v") {
            arguments += " -map 1:a " + audio;
        }
        return arguments;
    }

    // The inputs of a unit: a still colour at one frame a second and mono silence.
    static std::string Sources(int width, int height, const std::string& codecs) {
        const std::string size =
            std::to_string(std::max(width, 16)) + "x" + std::to_string(std::max(height, 16));
        const int rate = codecs == "mp3" ? 16000 : 8000;
        return "-f lavfi -i color=c=0x2a6f97:size=" + size +
               ":rate=1 -f lavfi -i anullsrc=r=" + std::to_string(rate) + ":cl=mono";
    }

    struct Muxing {
        const char* format;
        std::vector<std::pair<std::string, std::string>> options;
    };

    // The muxer of a container, with its options.
    static Muxing MuxerOf(const std::string& kind) {
        static const std::map<std::string, Muxing> kMuxers = {
            {"mp4", {"mp4", {{"movflags", "+faststart"}}}},
            {"mp4-tail", {"mp4", {}}},
            {"m4v", {"mp4", {{"movflags", "+faststart"}}}},
            {"mov", {"mov", {}}},
            {"webm", {"webm", {}}},
            {"mkv", {"matroska", {}}},
            {"ogv", {"ogg", {}}},
            {"ts", {"mpegts", {}}},
            {"3gp", {"3gp", {{"movflags", "+faststart"}}}},
            {"flv", {"flv", {}}},
            {"mp3", {"mp3", {}}},
            {"m4a", {"ipod", {{"movflags", "+faststart"}}}},
            {"ogg", {"ogg", {}}},
        };
        return kMuxers.at(kind);
    }

    static std::string Quoted(const std::filesystem::path& path) {
        return "'" + path.string() + "'";
    }

    static constexpr const char* kFfmpeg = "ffmpeg -hide_banner -loglevel error -y -nostdin";
    // Seconds of a unit: a progressive file repeats half a minute, a stream one segment (each
    // segment starts on the unit's key frame).
    static constexpr int kFileUnitSeconds = 30;

    // A unit of `seconds` of the row's tracks and picture, in Matroska, encoded once by ffmpeg.
    std::filesystem::path Unit(const MediaRow& row, const std::string& codecs, int seconds) {
        const std::string key = "v3-unit-" + codecs + "-" + row.tracks + "-" + std::to_string(row.width) +
                                "x" + std::to_string(row.height) + "-" + std::to_string(seconds) + "s";
        return Once(key, [&](const std::filesystem::path& dir) {
            return Run(std::string(kFfmpeg) + " " + Sources(row.width, row.height, codecs) + " -t " +
                       std::to_string(seconds) + Encoders(codecs, row.tracks, seconds) + " -f matroska " +
                       Quoted(dir / "unit.mkv")) &&
                   WriteMeasured(dir / "unit.mkv", dir);
        });
    }

    bool MakeRow(const MediaRow& row, const std::filesystem::path& dir) {
        if (row.kind == "dash") {
            return MakeDash(row, dir);
        }
        const bool hls = row.kind == "hls-media";
        const int unitSeconds = hls ? SegmentSeconds(row.seconds) : kFileUnitSeconds;
        const std::filesystem::path unit = Unit(row, Codecs(row.kind), unitSeconds);
        if (unit.empty()) {
            return false;
        }
        const bool made =
            hls ? RepeatUnit(unit / "unit.mkv", unitSeconds, row.seconds, "hls", dir / "index.m3u8",
                             {{"hls_time", std::to_string(SegmentSeconds(row.seconds))},
                              {"hls_playlist_type", "vod"},
                              {"hls_segment_filename", (dir / "seg_%d.ts").string()}})
                : RepeatUnit(unit / "unit.mkv", unitSeconds, row.seconds, MuxerOf(row.kind).format,
                             MainFile(row, dir), MuxerOf(row.kind).options);
        return made && WriteMeasured(MainFile(row, dir), dir);
    }

    // Every representation encoded once for one segment, repeated up to the duration by the DASH
    // muxer; the manifest then states the table's bandwidth for each (the muxer would state the
    // few bits a still colour takes).
    bool MakeDash(const MediaRow& row, const std::filesystem::path& dir) {
        const std::vector<Rendition> renditions = Renditions(row.detail);
        if (renditions.empty()) {
            return false;
        }
        std::string filter = "[0:v]split=" + std::to_string(renditions.size());
        std::string maps;
        for (std::size_t i = 0; i < renditions.size(); ++i) {
            filter += "[s" + std::to_string(i) + "]";
        }
        for (std::size_t i = 0; i < renditions.size(); ++i) {
            filter += ";[s" + std::to_string(i) + "]scale=" + std::to_string(renditions[i].width) + ":" +
                      std::to_string(renditions[i].height) + ",setsar=1[v" + std::to_string(i) + "]";
            maps += " -map [v" + std::to_string(i) + "]";
        }
        const std::filesystem::path unit = dir / "unit.mkv";
        const int unitSeconds = SegmentSeconds(row.seconds);
        const std::string gop = std::to_string(unitSeconds);
        if (!Run(std::string(kFfmpeg) + " " + Sources(renditions[0].width, renditions[0].height, "h264") +
                 " -t " + gop + " -filter_complex '" + filter + "'" + maps +
                 " -map 1:a -c:v libx264 -threads 1 -preset ultrafast -pix_fmt yuv420p -g " + gop +
                 " -keyint_min " + gop + " -sc_threshold 0 -c:a aac -b:a 8k -f matroska " + Quoted(unit)) ||
            !RepeatUnit(unit, unitSeconds, row.seconds, "dash", dir / "manifest.mpd",
                        {{"seg_duration", gop},
                         {"use_template", "1"},
                         {"use_timeline", "0"},
                         {"adaptation_sets", "id=0,streams=v id=1,streams=a"}})) {
            return false;
        }
        std::error_code ignored;
        std::filesystem::remove(unit, ignored);
        // The video representations come first, in the order of the row.
        std::string manifest = ReadWholeFile(dir / "manifest.mpd");
        std::size_t at = 0;
        for (const Rendition& rendition : renditions) {
            at = manifest.find("<Representation ", at);
            const auto bandwidth = at == std::string::npos ? at : manifest.find("bandwidth=\"", at);
            if (bandwidth == std::string::npos) {
                return false;
            }
            const auto value = bandwidth + 11;
            manifest.replace(value, manifest.find('"', value) - value, std::to_string(rendition.kbps * 1000));
            at = value;
        }
        std::ofstream(dir / "manifest.mpd", std::ios::binary | std::ios::trunc) << manifest;
        return WriteMeasured(dir / "manifest.mpd", dir);
    }

    // Writes `unit`'s packets again and again, each pass `unitSeconds` later, up to `seconds`
    // (ffmpeg's -stream_loop -1 -t), into `out` through the muxer `format`, without re-encoding:
    // libavformat's own muxers, in this process (no program started per file).
    static bool RepeatUnit(const std::filesystem::path& unit, int unitSeconds, double seconds,
                           const char* format, const std::filesystem::path& out,
                           const std::vector<std::pair<std::string, std::string>>& options) {
        AVFormatContext* input = nullptr;
        if (avformat_open_input(&input, unit.c_str(), nullptr, nullptr) < 0) {
            return false;
        }
        const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> closeInput(&input,
                                                                                        avformat_close_input);
        std::vector<std::unique_ptr<AVPacket, void (*)(AVPacket*)>> packets;
        while (true) {
            std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                                  [](AVPacket* p) { av_packet_free(&p); });
            if (!packet || av_read_frame(input, packet.get()) < 0) {
                break;
            }
            packets.push_back(std::move(packet));
        }
        AVFormatContext* output = nullptr;
        if (avformat_alloc_output_context2(&output, nullptr, format, out.c_str()) < 0) {
            return false;
        }
        const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> freeOutput(
            output, [](AVFormatContext* c) {
                if (!(c->oformat->flags & AVFMT_NOFILE)) {
                    avio_closep(&c->pb);
                }
                avformat_free_context(c);
            });
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            AVStream* stream = avformat_new_stream(output, nullptr);
            if (stream == nullptr ||
                avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar) < 0) {
                return false;
            }
            stream->codecpar->codec_tag = 0;
            stream->time_base = input->streams[i]->time_base;
        }
        // As ffmpeg's -muxdelay 0.7: MPEG-TS gathers sound frames into packets of up to 0.7 s
        // instead of one 188-byte packet or more for each few bytes of silence.
        output->max_delay = 700000;
        if (!(output->oformat->flags & AVFMT_NOFILE) &&
            avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE) < 0) {
            return false;
        }
        AVDictionary* dictionary = nullptr;
        for (const auto& [key, value] : options) {
            av_dict_set(&dictionary, key.c_str(), value.c_str(), 0);
        }
        const int header = avformat_write_header(output, &dictionary);
        av_dict_free(&dictionary);
        if (header < 0) {
            return false;
        }
        bool written = true;
        for (int pass = 0; written; ++pass) {
            bool any = false;
            for (const auto& packet : packets) {
                const AVRational base = input->streams[packet->stream_index]->time_base;
                const int64_t offset = av_rescale_q(int64_t{pass} * unitSeconds, AVRational{1, 1}, base);
                const int64_t start = packet->pts == AV_NOPTS_VALUE ? packet->dts : packet->pts;
                // The encoder pads the sound a little past the unit: that part would overlap the
                // next pass.
                if (static_cast<double>(start) * av_q2d(base) >= unitSeconds ||
                    static_cast<double>(start + offset) * av_q2d(base) >= seconds) {
                    continue;
                }
                any = true;
                AVPacket* copy = av_packet_clone(packet.get());
                if (copy == nullptr) {
                    return false;
                }
                copy->pts = packet->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : packet->pts + offset;
                copy->dts = packet->dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : packet->dts + offset;
                copy->pos = -1;
                av_packet_rescale_ts(copy, base, output->streams[packet->stream_index]->time_base);
                written = av_interleaved_write_frame(output, copy) >= 0;
                av_packet_free(&copy);
                if (!written) {
                    break;
                }
            }
            if (!any) {
                break;
            }
        }
        return av_write_trailer(output) >= 0 && written;
    }

    // What libavformat reads from `file` (duration, largest picture, tracks), into measured.txt.
    static bool WriteMeasured(const std::filesystem::path& file, const std::filesystem::path& dir) {
        AVFormatContext* context = nullptr;
        if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0) {
            return false;
        }
        const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> close(&context,
                                                                                   avformat_close_input);
        if (avformat_find_stream_info(context, nullptr) < 0) {
            return false;
        }
        Measured measured;
        bool video = false;
        bool audio = false;
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            const AVCodecParameters* codec = context->streams[i]->codecpar;
            if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
                video = true;
                if (codec->width * codec->height > measured.width * measured.height) {
                    measured.width = codec->width;
                    measured.height = codec->height;
                }
            } else if (codec->codec_type == AVMEDIA_TYPE_AUDIO) {
                audio = true;
            }
        }
        measured.seconds =
            context->duration == AV_NOPTS_VALUE ? 0 : static_cast<double>(context->duration) / AV_TIME_BASE;
        std::ofstream(dir / "measured.txt") << "seconds " << measured.seconds << "\npicture "
                                            << measured.width << "x" << measured.height << "\ntracks "
                                            << (video && audio ? "av"
                                                : video        ? "v"
                                                               : "a")
                                            << "\n";
        return video || audio;
    }

    void MakeClip(const std::string& kind) {
        static const std::map<std::string, std::string> kRecipes = {
            {"mp4", "-c:v libx264 -preset ultrafast -c:a aac -movflags +faststart clip.mp4"},
            {"m4v", "-c:v libx264 -preset ultrafast -c:a aac -f mp4 clip.m4v"},
            {"mov", "-c:v libx264 -preset ultrafast -c:a aac -f mov clip.mov"},
            {"webm", "-c:v libvpx -deadline realtime -c:a libvorbis clip.webm"},
            {"ogv", "-c:v libtheora -c:a libvorbis clip.ogv"},
            {"ts", "-c:v libx264 -preset ultrafast -c:a aac -f mpegts clip.ts"},
            {"3gp", "-s 128x96 -c:v h263 -c:a aac -ar 8000 -ac 1 -f 3gp clip.3gp"},
            {"flv", "-c:v flv -c:a libmp3lame -ar 22050 clip.flv"},
            {"mp3", "-vn -c:a libmp3lame clip.mp3"},
            {"m4a", "-vn -c:a aac -f ipod clip.m4a"},
            {"hls", "-c:v libx264 -preset ultrafast -c:a aac -f hls -hls_time 1 -hls_list_size 0 "
                    "-hls_segment_filename hls/seg%d.ts -master_pl_name master.m3u8 hls/index.m3u8"},
            {"dash", "-c:v libx264 -preset ultrafast -c:a aac -f dash dash/manifest.mpd"},
        };
        const auto recipe = kRecipes.find(kind);
        if (m_clipDir.empty() || recipe == kRecipes.end() || !m_clips.insert(kind).second) {
            return;
        }
        std::filesystem::create_directories(m_clipDir / "hls");
        std::filesystem::create_directories(m_clipDir / "dash");
        // The folder is ours (mkdtemp): its name holds no character a shell would read.
        Run("cd '" + m_clipDir.string() +
            "' && ffmpeg -hide_banner -loglevel error -y "
            "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
            "-f lavfi -i sine=frequency=440:duration=1 -shortest " +
            recipe->second);
    }

    std::mutex m_mutex;
    std::filesystem::path m_clipDir;
    std::filesystem::path m_cacheDir;
    bool m_cacheIsTemporary = false;
    std::map<std::string, std::string> m_bytes;
    std::set<std::string> m_clips;
    std::map<std::string, std::shared_future<std::filesystem::path>> m_made;
    std::atomic<int> m_madeNow{0};
};

// Serves a file whole; httplib answers a Range request with the part asked for (clamped to the
// file, as a real server does for a probe longer than a short clip).
inline void ServeFile(httplib::Response& res, const std::filesystem::path& file, const std::string& type) {
    res.set_content(ReadWholeFile(file), type);
}

// The site's addresses: media.tsv by path and query, and by path alone.
class MediaSite {
public:
    explicit MediaSite(std::string pagesDir)
        : m_pagesDir(std::move(pagesDir)), m_rows(LoadMediaTable(m_pagesDir)) {
        for (const MediaRow& row : m_rows) {
            m_byTarget.emplace(row.path, &row);
        }
    }

    const std::vector<MediaRow>& Rows() const { return m_rows; }

    // The row of a request's target, or of its path, or nullptr.
    const MediaRow* Find(const std::string& target, const std::string& path) const {
        auto found = m_byTarget.find(target);
        if (found == m_byTarget.end()) {
            found = m_byTarget.find(path);
        }
        return found == m_byTarget.end() ? nullptr : found->second;
    }

    // The row of an address a row names (a variant of a master): relative to the row's folder,
    // or absolute.
    const MediaRow* Named(const MediaRow& from, const std::string& address) const {
        const std::string target = address.starts_with("/") ? address : Folder(from.path) + address;
        return Find(target, target.substr(0, target.find('?')));
    }

    static std::string Folder(const std::string& path) {
        const std::string plain = path.substr(0, path.find('?'));
        return plain.substr(0, plain.rfind('/') + 1);
    }

    // An HLS master written from the table: one variant per address of its detail, with the
    // variant's picture and stated bandwidth.
    std::string Master(const MediaRow& row) const {
        std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-INDEPENDENT-SEGMENTS\n";
        for (const std::string& address : pageset::SplitOn(row.detail, ',')) {
            const MediaRow* variant = Named(row, address);
            if (variant == nullptr) {
                continue;
            }
            text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(variant->kbps * 1000) +
                    ",RESOLUTION=" + std::to_string(variant->width) + "x" + std::to_string(variant->height) +
                    ",FRAME-RATE=1.000\n" + address + "\n";
        }
        return text;
    }

    // Serves what the table says of `row`.
    void Serve(const MediaRow& row, httplib::Response& res) const {
        if (row.kind == "hls") {
            res.set_content(Master(row), row.type.empty() ? UsualType("hls") : row.type);
        } else if (row.kind == "redirect") {
            res.set_redirect(row.detail, 302);
        } else if (row.kind == "status") {
            res.status = std::atoi(row.detail.c_str());
            res.set_content("<html><body><h1>" + row.detail + "</h1></body></html>", "text/html");
        } else if (row.kind == "body") {
            res.set_content(ReadWholeFile(m_pagesDir + "/bodies/" + row.detail),
                            row.type.empty() ? BodyType(row.detail) : row.type);
        } else {
            const std::filesystem::path folder = MediaFiles::Shared().Made(row);
            if (folder.empty()) {
                res.status = 500;
                return;
            }
            const std::string type = row.type.empty() ? UsualType(row.kind) : row.type;
            if (row.kind != "hls-media") {
                ServeFile(res, MediaFiles::MainFile(row, folder), type);
                return;
            }
            // Segments are named after the playlist, so that variants can share a folder.
            std::string body = ReadWholeFile(MediaFiles::MainFile(row, folder));
            const std::string stem = Stem(row.path);
            for (std::size_t at = 0; (at = body.find("\nseg_", at)) != std::string::npos; at += stem.size()) {
                body.replace(at + 1, 3, stem);
            }
            res.set_content(body, type);
        }
    }

    // A segment of an HLS variant (<stem>_<n>.ts beside its playlist) or of a DASH manifest
    // (beside it); false when `path` is neither.
    bool ServeSegment(const std::string& path, httplib::Response& res) const {
        const std::string folder = Folder(path);
        const std::string name = path.substr(folder.size());
        for (const MediaRow& row : m_rows) {
            if (Folder(row.path) != folder) {
                continue;
            }
            std::string file;
            if (row.kind == "hls-media" && name.starts_with(Stem(row.path) + "_") && name.ends_with(".ts")) {
                file = "seg" + name.substr(Stem(row.path).size());
            } else if (row.kind == "dash" && name.ends_with(".m4s") && name.find('/') == std::string::npos) {
                file = name;
            } else {
                continue;
            }
            const std::filesystem::path made = MediaFiles::Shared().Made(row);
            if (made.empty() || !std::filesystem::is_regular_file(made / file)) {
                return false;
            }
            ServeFile(res, made / file, row.kind == "dash" ? "video/iso.segment" : "video/mp2t");
            return true;
        }
        return false;
    }

    static std::string Stem(const std::string& path) {
        const std::string name = path.substr(0, path.find('?')).substr(Folder(path).size());
        return name.substr(0, name.rfind('.'));
    }

private:
    std::string m_pagesDir;
    std::vector<MediaRow> m_rows;
    std::map<std::string, const MediaRow*> m_byTarget;
};

// Serves, on one origin: the page set's pages at /pages/<file> with the Content-Type of their
// row (`pageTypes`, file name -> type); every address of media.tsv as the table describes it
// (media made by ffmpeg, HLS masters written from the table and their variants' segments, DASH
// manifests and their segments, redirects, JSON and feed bodies from bodies/, statuses); 404
// under /gone/, an HTML page under /not-video/ (a soft 404: a removed video, a login page), 404
// elsewhere.
inline void ServeSite(httplib::Server& server, std::string pagesDir,
                      std::map<std::string, std::string> pageTypes) {
    auto site = std::make_shared<const MediaSite>(pagesDir);
    server.Get(R"(.*)", [pagesDir = std::move(pagesDir), pageTypes = std::move(pageTypes),
                         site](const httplib::Request& req, httplib::Response& res) {
        const std::string& path = req.path;
        if (path.starts_with("/pages/")) {
            const std::string name = path.substr(7);
            const auto type = pageTypes.find(name);
            if (type != pageTypes.end()) {
                res.set_content(ReadWholeFile(pagesDir + "/" + name), type->second);
                return;
            }
        } else if (path.starts_with("/not-video/")) {
            res.set_content("<!DOCTYPE html><html><head><title>视频不存在</title></head>"
                            "<body><p>该视频已被删除或需要登录。</p></body></html>",
                            "text/html; charset=utf-8");
            return;
        } else if (!path.starts_with("/gone/")) {
            const std::string target = req.target.empty() ? path : req.target;
            if (const MediaRow* row = site->Find(target, path)) {
                site->Serve(*row, res);
                return;
            }
            if (site->ServeSegment(path, res)) {
                return;
            }
        }
        res.status = 404;
        res.set_content("<html><body>Not Found</body></html>", "text/html");
    });
}

} // namespace vrs::testing
