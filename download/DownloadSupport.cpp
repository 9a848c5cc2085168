#include "download/DownloadSupport.h"

#include "base/Ascii.h"
#include "base/Curl.h"
#include "base/Http.h"
#include "base/Percent.h"
#include "base/TransferPolicy.h"
#include "page/MediaSniff.h"

#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <string_view>
#include <utility>

namespace download {

namespace {

constexpr long kBufferSize = 256L * 1024;

} // namespace

std::string RequestAddress(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t authorityEnd = scheme == std::string::npos ? 0 : url.find_first_of("/?#", scheme + 3);
    if (authorityEnd == std::string::npos) {
        return url;
    }
    return url.substr(0, authorityEnd) +
           base::EncodeRequestTarget(std::string_view(url).substr(authorityEnd));
}

std::string ResolveAddress(const std::string& baseAddress, const std::string& reference) {
    if (reference.find_first_of("\r\n") != std::string::npos) {
        return {};
    }
    const base::CurlUrl url(curl_url());
    if (url == nullptr) {
        return {};
    }
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
    std::string resolved;
    char* text = nullptr;
    if (curl_url_set(url.get(), CURLUPART_URL, baseAddress.c_str(), flags) == CURLUE_OK &&
        (reference.empty() ||
         curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), flags) == CURLUE_OK) &&
        curl_url_get(url.get(), CURLUPART_URL, &text, 0) == CURLUE_OK) {
        resolved = text;
    }
    curl_free(text);
    return resolved;
}

bool IsHttpAddress(std::string_view url) {
    return base::StartsWithIgnoreCase(url, "http://") || base::StartsWithIgnoreCase(url, "https://");
}

void ApplyDownloadSettings(CURL* easy, const DownloadOptions& options) {
    base::TransferPolicy policy;
    policy.maxRedirects = options.maxRedirects;
    policy.connectTimeoutMs = options.connectTimeoutSeconds * 1000;
    policy.stallSeconds = options.stallTimeoutSeconds;
    base::ApplyTransferPolicy(easy, policy);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, base::kDownloadUserAgent);
}

bool IsManifestType(const std::string& contentType) {
    const std::string_view type = base::Trim(std::string_view(contentType).substr(0, contentType.find(';')));
    return base::EqualsIgnoreCase(type, "application/vnd.apple.mpegurl") ||
           base::EqualsIgnoreCase(type, "application/x-mpegurl") ||
           base::EqualsIgnoreCase(type, "audio/mpegurl") || base::EqualsIgnoreCase(type, "audio/x-mpegurl") ||
           base::EqualsIgnoreCase(type, "application/dash+xml");
}

// The media recogniser of the page library decides, as it does for the service's probes.
bool LooksLikeManifest(std::string_view bytes) {
    const page::SniffedKind kind = page::SniffMedia({}, bytes).kind;
    return kind == page::SniffedKind::HlsManifest || kind == page::SniffedKind::DashManifest;
}

std::string SystemErrorText(int error) {
    char buffer[256] = {};
    // GNU strerror_r returns the message, which may or may not be `buffer`.
    return ::strerror_r(error, buffer, sizeof buffer);
}

DownloadResult WriteErrorResult(int error, DownloadResult result) {
    result.status = DownloadStatus::WriteError;
    result.error = SystemErrorText(error);
    result.systemError = error;
    return result;
}

bool OpenTarget(TargetDirectory& directory, const std::string& targetPath, DownloadResult& result) {
    if (const int error = directory.Open(targetPath); error != 0) {
        result = WriteErrorResult(error, std::move(result));
        return false;
    }
    if (directory.IsLink(directory.TargetName())) {
        result = WriteErrorResult(ELOOP, std::move(result));
        result.error = kTargetIsALink;
        return false;
    }
    return true;
}

} // namespace download
