#pragma once
// Real media files for the service tests, made by ffmpeg on first use in a temporary folder
// (one second, 64x48 or 128x96, a few kilobytes each) and removed when the test program ends,
// and a loopback "site" that serves them with the page set (tests/service/pages).

#include "ServiceHarness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vrs::testing {

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class MediaFiles {
public:
    // The files of the test program, made on first use of each kind.
    static MediaFiles& Shared() {
        static MediaFiles files;
        return files;
    }

    static bool FfmpegAvailable() { return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

    // The bytes of a file of `kind` ("mp4", "m4v", "mov", "webm", "ogv", "ts", "3gp", "flv",
    // "mp3", "m4a", "hls/<name>", "dash/<name>"); "" when it cannot be made.
    std::string Bytes(const std::string& kind) {
        const std::lock_guard lock(m_mutex);
        const auto known = m_bytes.find(kind);
        if (known != m_bytes.end()) {
            return known->second;
        }
        const std::string folder = kind.substr(0, kind.find('/'));
        if (folder == "hls" || folder == "dash") {
            Make(folder);
        } else {
            Make(kind);
        }
        const std::string bytes = ReadWholeFile(m_dir / (folder == kind ? "clip." + kind : kind));
        m_bytes[kind] = bytes;
        return bytes;
    }

    ~MediaFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

private:
    MediaFiles() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vrs-media-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_dir = pattern;
        }
    }

    void Make(const std::string& kind) {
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
        if (m_dir.empty() || recipe == kRecipes.end() || !m_made.insert(kind).second) {
            return;
        }
        std::filesystem::create_directories(m_dir / "hls");
        std::filesystem::create_directories(m_dir / "dash");
        // The folder is ours (mkdtemp): its name holds no character a shell would read.
        const std::string command = "cd '" + m_dir.string() +
                                    "' && ffmpeg -hide_banner -loglevel error -y "
                                    "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                                    "-f lavfi -i sine=frequency=440:duration=1 -shortest " +
                                    recipe->second + " </dev/null";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg failed: %s\n", command.c_str());
        }
    }

    std::mutex m_mutex;
    std::filesystem::path m_dir;
    std::map<std::string, std::string> m_bytes;
    std::set<std::string> m_made;
};

// The media type and kind of file served for an address's extension ("" when none).
inline std::pair<std::string, std::string> MediaForExtension(std::string extension) {
    extension = base::ToLowerAscii(extension);
    static const std::map<std::string, std::pair<std::string, std::string>> kTypes = {
        {"mp4", {"video/mp4", "mp4"}},         {"m4v", {"video/x-m4v", "m4v"}},
        {"mov", {"video/quicktime", "mov"}},   {"webm", {"video/webm", "webm"}},
        {"mkv", {"video/x-matroska", "webm"}}, {"ogv", {"video/ogg", "ogv"}},
        {"ogg", {"audio/ogg", "ogv"}},         {"ts", {"video/mp2t", "ts"}},
        {"3gp", {"video/3gpp", "3gp"}},        {"flv", {"video/x-flv", "flv"}},
        {"mp3", {"audio/mpeg", "mp3"}},        {"m4a", {"audio/mp4", "m4a"}},
        {"aac", {"audio/mp4", "m4a"}},
    };
    const auto found = kTypes.find(extension);
    return found == kTypes.end() ? std::pair<std::string, std::string>{} : found->second;
}

// Serves, on one origin: the page set's pages at /pages/<file> with the Content-Type of their
// row (`pageTypes`, file name -> type), real media files at every media file name (the HLS
// playlists and segments and the DASH manifest and segments made by ffmpeg at *.m3u8, *.ts
// and *.mpd, *.m4s), an MP4 served as application/octet-stream at each address of
// `extensionless` (path and query: only a probe can tell those are media), 404 under /gone/,
// an HTML page under /not-video/ (a soft 404: a removed video, a login page), 404 elsewhere.
inline void ServeSite(httplib::Server& server, std::string pagesDir,
                      std::map<std::string, std::string> pageTypes, std::vector<std::string> extensionless) {
    server.Get(R"(.*)", [pagesDir = std::move(pagesDir), pageTypes = std::move(pageTypes),
                         extensionless = std::move(extensionless)](const httplib::Request& req,
                                                                   httplib::Response& res) {
        const std::string& path = req.path;
        MediaFiles& media = MediaFiles::Shared();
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
            if (std::find(extensionless.begin(), extensionless.end(), target) != extensionless.end()) {
                res.set_content(media.Bytes("mp4"), "application/octet-stream");
                return;
            }
            const auto slash = path.rfind('/');
            const std::string base = path.substr(slash + 1);
            const auto dot = base.rfind('.');
            const std::string extension = dot == std::string::npos ? "" : base.substr(dot + 1);
            if (extension == "m3u8") {
                const std::string playlist = base == "index.m3u8" ? "hls/index.m3u8" : "hls/master.m3u8";
                res.set_content(media.Bytes(playlist), "application/vnd.apple.mpegurl");
                return;
            }
            if (extension == "ts" && base.starts_with("seg")) {
                res.set_content(media.Bytes("hls/" + base), "video/mp2t");
                return;
            }
            if (extension == "mpd") {
                res.set_content(media.Bytes("dash/manifest.mpd"), "application/dash+xml");
                return;
            }
            if (extension == "m4s") {
                res.set_content(media.Bytes("dash/" + base), "video/iso.segment");
                return;
            }
            const auto [type, kind] = MediaForExtension(extension);
            if (!kind.empty()) {
                res.set_content(media.Bytes(kind), type);
                return;
            }
        }
        res.status = 404;
        res.set_content("<html><body>Not Found</body></html>", "text/html");
    });
}

} // namespace vrs::testing
