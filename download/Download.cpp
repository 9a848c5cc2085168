#include "download/Download.h"

#include "base/Ascii.h"

#include <string_view>

namespace download {

namespace {

// The extension of a path's last segment without query and fragment, lower-cased ("" for none).
std::string ExtensionOf(std::string_view path) {
    path = path.substr(0, path.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string() : base::ToLowerAscii(name.substr(dot));
}

DownloadResult SaveStream(const std::string& url, const std::string& targetPath,
                          const DownloadOptions& options) {
    if (options.streamFound) {
        options.streamFound();
    }
    return StreamDownload(url, targetPath, options);
}

} // namespace

StreamKind StreamKindOfAddress(const std::string& url) {
    try {
        std::string_view rest(url);
        const std::size_t scheme = rest.find("://");
        if (scheme != std::string_view::npos) {
            const std::size_t path = rest.find('/', scheme + 3);
            rest = path == std::string_view::npos ? std::string_view() : rest.substr(path);
        }
        const std::string extension = ExtensionOf(rest);
        if (extension == ".m3u8" || extension == ".m3u") {
            return StreamKind::Hls;
        }
        return extension == ".mpd" ? StreamKind::Dash : StreamKind::None;
    } catch (...) {
        return StreamKind::None;
    }
}

std::string SaveFileName(const std::string& url) {
    std::string name = ProposedFileName(url);
    if (StreamKindOfAddress(url) != StreamKind::None) {
        name = WithMediaExtension(name, ".mp4");
    }
    return name;
}

DownloadResult Download(const std::string& url, const std::string& targetPath,
                        const DownloadOptions& options) {
    try {
        if (StreamKindOfAddress(url) != StreamKind::None) {
            return SaveStream(url, targetPath, options);
        }
        DownloadResult result = FileDownload(url, targetPath, options);
        if (result.status == DownloadStatus::StreamManifest) {
            // The address serves a manifest: the stream behind it is what the user wants.
            return SaveStream(url, targetPath, options);
        }
        return result;
    } catch (...) {
        DownloadResult result;
        result.error = "out of memory";
        return result;
    }
}

} // namespace download
