#include "service/PageFetch.h"

#include "service/AddressPolicy.h"
#include "service/Uri.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>

namespace vrs {

namespace {

constexpr const char* kUserAgent = "Mozilla/5.0 (X11; Linux x86_64) video-resolver-service/0.1";

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return out;
}

// The media type of a Content-Type value, lower-case, without parameters.
std::string MediaType(std::string_view contentType) {
    const auto semicolon = contentType.find(';');
    std::string type = Lower(contentType.substr(0, semicolon));
    type.erase(std::remove_if(type.begin(), type.end(), [](char c) { return c == ' ' || c == '\t'; }),
               type.end());
    return type;
}

enum class Stop { None, Media, HttpError, TooLarge };

struct Transfer {
    CURL* curl = nullptr;
    const FetchLimits* limits = nullptr;
    std::string body;
    Stop stop = Stop::None;
    bool refused = false;
    bool started = false;
};

bool IsSuccess(long status) {
    return status >= 200 && status < 300;
}

// Decides at the first bytes of the final response whether to read on.
Stop FirstChunkDecision(Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (!IsSuccess(status)) {
        return Stop::HttpError;
    }
    const char* type = nullptr;
    const char* url = nullptr;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_TYPE, &type);
    curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &url);
    if (IsMediaResponse(type ? type : "", url ? url : "")) {
        return Stop::Media;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && static_cast<std::size_t>(length) > t.limits->maxBytes) {
        return Stop::TooLarge;
    }
    return Stop::None;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto& t = *static_cast<Transfer*>(userdata);
    const std::size_t bytes = size * count;
    if (!t.started) {
        t.started = true;
        t.stop = FirstChunkDecision(t);
    }
    if (t.stop == Stop::None && t.body.size() + bytes > t.limits->maxBytes) {
        t.stop = Stop::TooLarge;
    }
    if (t.stop != Stop::None) {
        return CURL_WRITEFUNC_ERROR;
    }
    t.body.append(data, bytes);
    return bytes;
}

// Every socket libcurl opens, for the first request and for each redirect, comes through
// here with the address it is about to connect to: the check applies to the address
// actually used, so a name that resolves differently on a second lookup gains nothing.
curl_socket_t OnOpenSocket(void* userdata, curlsocktype purpose, curl_sockaddr* address) {
    auto& t = *static_cast<Transfer*>(userdata);
    if (purpose != CURLSOCKTYPE_IPCXN) {
        t.refused = true;
        return CURL_SOCKET_BAD;
    }
    if (t.limits->refuseInternal && IsInternalAddress(&address->addr)) {
        t.refused = true;
        return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

CURL* ThreadHandle() {
    thread_local std::unique_ptr<CURL, CurlDeleter> handle;
    if (!handle) {
        EnsureCurlInitialised();
        handle.reset(curl_easy_init());
    } else {
        // libcurl 7.88 loses the list of cookie files on a reset (it is freed only by cleanup):
        // clearing it first keeps the handle from leaking it on every reuse.
        curl_easy_setopt(handle.get(), CURLOPT_COOKIEFILE, nullptr);
        curl_easy_reset(handle.get());
    }
    return handle.get();
}

FetchStatus FromCurlCode(CURLcode code, const Transfer& t) {
    switch (code) {
    case CURLE_OK:
        return FetchStatus::Page;
    case CURLE_OPERATION_TIMEDOUT:
        return FetchStatus::TimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
        return FetchStatus::TooManyRedirects;
    case CURLE_COULDNT_RESOLVE_HOST:
        return FetchStatus::NotFound;
    case CURLE_FILESIZE_EXCEEDED:
        return FetchStatus::TooLarge;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return FetchStatus::CertificateError;
    case CURLE_COULDNT_CONNECT:
        return t.refused ? FetchStatus::Refused : FetchStatus::ConnectFailed;
    default:
        return t.refused ? FetchStatus::Refused : FetchStatus::Failed;
    }
}

} // namespace

bool IsMediaExtension(std::string_view extension) {
    static constexpr std::array<std::string_view, 10> kExtensions{"mp4", "m3u8", "mpd", "webm", "mkv",
                                                                  "flv", "mp3",  "m4a", "ogg",  "aac"};
    return std::find(kExtensions.begin(), kExtensions.end(), Lower(extension)) != kExtensions.end();
}

bool IsMediaResponse(std::string_view contentType, std::string_view address) {
    const std::string type = MediaType(contentType);
    if (type.starts_with("video/") || type.starts_with("audio/") || type == "application/vnd.apple.mpegurl" ||
        type == "application/x-mpegurl" || type == "application/dash+xml") {
        return true;
    }
    if (type == "text/html" || type == "application/xhtml+xml") {
        return false;
    }
    return IsMediaExtension(PathExtension(address));
}

void EnsureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

FetchResult FetchPage(const std::string& address, const FetchLimits& limits) {
    FetchResult result;
    CURL* curl = ThreadHandle();
    if (curl == nullptr) {
        return result;
    }
    Transfer t;
    t.curl = curl;
    t.limits = &limits;
    const std::string wire = EncodeUnsafeBytes(address);
    curl_easy_setopt(curl, CURLOPT_URL, wire.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_AUTOREFERER, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!limits.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, limits.caFile.c_str());
    }
    // Proxies from the environment are not used: the address checks must see the real peer.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    // Cookies set along a redirect chain are sent back within this fetch, never kept for the next.
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &t);

    const CURLcode code = curl_easy_perform(curl);

    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    const char* finalUrl = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &finalUrl);
    result.finalAddress = finalUrl ? finalUrl : address;
    const char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    result.contentType = type ? type : "";

    switch (t.stop) {
    case Stop::Media:
        result.status = FetchStatus::Media;
        return result;
    case Stop::HttpError:
        result.status = FetchStatus::HttpError;
        return result;
    case Stop::TooLarge:
        result.status = FetchStatus::TooLarge;
        return result;
    case Stop::None:
        break;
    }
    result.status = FromCurlCode(code, t);
    if (result.status == FetchStatus::Page) {
        // A response without any body bytes never reached the write callback.
        if (!IsSuccess(result.httpStatus)) {
            result.status = FetchStatus::HttpError;
        } else if (IsMediaResponse(result.contentType, result.finalAddress)) {
            result.status = FetchStatus::Media;
        } else {
            result.body = std::move(t.body);
        }
    }
    return result;
}

} // namespace vrs
