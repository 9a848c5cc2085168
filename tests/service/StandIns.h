#pragma once
// Stand-ins for the programs the service runs (yt-dlp): scripts in a scratch folder, and a way
// to tell that a process they started has ended.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>

namespace vrs::testing {

namespace fs = std::filesystem;

// A folder of executable stand-ins for yt-dlp, removed with it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "vrs-ytdlp-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    std::string Script(const std::string& name, const std::string& body) const {
        const fs::path path = m_path / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path.string();
    }
    fs::path Path() const { return m_path; }

private:
    fs::path m_path;
};

// `text` with every `key` replaced by `value`.
inline std::string Fill(std::string text, const std::string& key, const std::string& value) {
    for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + value.size())) {
        text.replace(pos, key.size(), value);
    }
    return text;
}

// True once the process named in `pidFile` has ended (a zombie waiting for init has ended).
inline bool ProcessGone(const fs::path& pidFile) {
    std::ifstream file(pidFile);
    pid_t pid = 0;
    if (!(file >> pid) || pid <= 0) {
        return true; // never started
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (text.empty() ||
            (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace vrs::testing
