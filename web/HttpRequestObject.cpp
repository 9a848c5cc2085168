#include "web/HttpRequestObject.h"

#include "web/CurlSupport.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <curl/curl.h>
#include <string_view>

namespace web {

namespace {

using Clock = std::chrono::steady_clock;

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

// An absolute http or https address with a host, as curl's URL parser accepts it.
bool IsUsableUrl(const std::string& url) {
    if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) {
        return false;
    }
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        return false;
    }
    bool usable = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    if (usable) {
        char* host = nullptr;
        usable = curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && *host != 0;
        curl_free(host);
    }
    curl_url_cleanup(parsed);
    return usable;
}

// RFC 9110 token characters: what a method or a header name may consist of.
bool IsToken(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
               std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    });
}

bool HasLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// The "Name: value" line of `lines` whose name is `name` in any letter case.
std::vector<std::string>::iterator FindHeader(std::vector<std::string>& lines, const std::string& name) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.size() > name.size() && line[name.size()] == ':' &&
               EqualNoCase(std::string_view(line).substr(0, name.size()), name);
    });
}

// A time-out in milliseconds: 0 or -1 means none; other negative values are invalid.
bool IsValidTimeout(int ms) {
    return ms >= -1;
}
int LimitOf(int ms) {
    return ms > 0 ? ms : 0;
}

} // namespace

// What the callbacks of one Send write into.
struct HttpRequestObject::Transfer {
    HttpRequestObject* object = nullptr;
    bool connected = false;
    HeaderBlockTracker headerTracker;

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const size_t length = size * count;
        Bytes& body = transfer->object->responseBody_;
        try {
            if (body.empty()) {
                // A declared length saves the copies of a growing buffer; a lying server cannot
                // make it reserve more than this.
                constexpr curl_off_t reserveLimit = 256 << 20;
                curl_off_t expected = -1;
                curl_easy_getinfo(transfer->object->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
                if (expected > 0) {
                    body.reserve(static_cast<size_t>(std::min(expected, reserveLimit)));
                }
            }
            const auto* bytes = reinterpret_cast<const unsigned char*>(data);
            body.insert(body.end(), bytes, bytes + length);
        } catch (...) {
            return 0; // out of memory: curl ends the transfer with a write error
        }
        return length;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const size_t length = size * count;
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        try {
            HttpRequestObject& object = *transfer->object;
            switch (transfer->headerTracker.Feed(line)) {
            case HeaderBlockTracker::Line::StatusLine:
                // A new response starts (interim, redirect, proxy tunnel): only the last counts.
                object.responseHeaders_.clear();
                object.responseBody_.clear();
                break;
            case HeaderBlockTracker::Line::Field:
                object.responseHeaders_.emplace_back(line);
                break;
            case HeaderBlockTracker::Line::End:
            case HeaderBlockTracker::Line::Outside: // trailers are not part of the block
                break;
            }
        } catch (...) {
            return 0;
        }
        return length;
    }

    static int OnConnected(void* user, char*, char*, int, int) {
        static_cast<Transfer*>(user)->connected = true;
        return CURL_PREREQFUNC_OK;
    }
};

std::shared_ptr<HttpRequestObject> HttpRequestObject::Create() {
    try {
        if (!EnsureCurl()) {
            return nullptr;
        }
        std::shared_ptr<HttpRequestObject> object(new HttpRequestObject());
        object->easy_ = curl_easy_init();
        object->multi_ = curl_multi_init();
        if (object->easy_ == nullptr || object->multi_ == nullptr) {
            return nullptr;
        }
        return object;
    } catch (...) {
        return nullptr;
    }
}

HttpRequestObject::~HttpRequestObject() {
    if (easy_ != nullptr) {
        curl_easy_cleanup(easy_);
    }
    if (multi_ != nullptr) {
        curl_multi_cleanup(multi_);
    }
}

bool HttpRequestObject::SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    if (!IsValidTimeout(resolveMs) || !IsValidTimeout(connectMs) || !IsValidTimeout(sendMs) ||
        !IsValidTimeout(receiveMs)) {
        return false;
    }
    resolveMs_ = resolveMs;
    connectMs_ = connectMs;
    sendMs_ = sendMs;
    receiveMs_ = receiveMs;
    return true;
}

bool HttpRequestObject::SetProxy(int setting, const std::string& proxy) {
    try {
        if (setting == ProxySettingDefault || setting == ProxySettingDirect) {
            httpProxy_.clear();
            httpsProxy_.clear();
            return true;
        }
        if (setting != ProxySettingProxy) {
            return false;
        }
        // Entries separated by ";" or blanks: "host:port" for both schemes, or
        // "http=host:port" / "https=host:port" for one; a later entry wins.
        std::string forHttp, forHttps;
        bool any = false;
        std::size_t start = 0;
        while (start <= proxy.size()) {
            const std::size_t end = std::min(proxy.find_first_of("; \t", start), proxy.size());
            const std::string entry = proxy.substr(start, end - start);
            start = end + 1;
            if (entry.empty()) {
                continue;
            }
            const std::size_t equals = entry.find('=');
            const std::string scheme = equals == std::string::npos ? std::string() : entry.substr(0, equals);
            const std::string address = entry.substr(equals == std::string::npos ? 0 : equals + 1);
            if (address.empty() || HasLineBreakOrNul(address) || address.find('=') != std::string::npos) {
                return false;
            }
            if (equals == std::string::npos || EqualNoCase(scheme, "http")) {
                forHttp = address;
            }
            if (equals == std::string::npos || EqualNoCase(scheme, "https")) {
                forHttps = address;
            }
            if (equals != std::string::npos && !EqualNoCase(scheme, "http") &&
                !EqualNoCase(scheme, "https")) {
                return false;
            }
            any = true;
        }
        if (!any) {
            return false;
        }
        httpProxy_.swap(forHttp);
        httpsProxy_.swap(forHttps);
        return true;
    } catch (...) {
        return false;
    }
}

bool HttpRequestObject::SetCredentials(const std::string& user, const std::string& password, int flags) {
    if (HasLineBreakOrNul(user) || HasLineBreakOrNul(password)) {
        return false;
    }
    try {
        if (flags != CredentialsForServer && flags != CredentialsForProxy) {
            return false;
        }
        std::string newUser = user;
        std::string newPassword = password;
        const bool forProxy = flags == CredentialsForProxy;
        (forProxy ? proxyUser_ : serverUser_).swap(newUser);
        (forProxy ? proxyPassword_ : serverPassword_).swap(newPassword);
        return true;
    } catch (...) {
        return false;
    }
}

bool HttpRequestObject::Open(const std::string& method, const std::string& url, bool async) {
    try {
        if (async || !IsToken(method)) {
            return false;
        }
        std::string encoded = EncodeObjectPath(url);
        if (!IsUsableUrl(encoded)) {
            return false;
        }
        std::string newMethod = method;
        requestHeaders_.clear();
        ClearResponse();
        method_ = std::move(newMethod);
        url_ = std::move(encoded);
        followRedirects_ = true;
        state_ = State::Opened;
        return true;
    } catch (...) {
        return false;
    }
}

bool HttpRequestObject::Option(int index, long value) {
    switch (index) {
    case OptionEnableRedirects:
        if (state_ != State::Opened) {
            return false;
        }
        followRedirects_ = value != 0;
        return true;
    case OptionSslErrorIgnoreFlags:
        // Certificate errors are never ignored; asking for nothing to be ignored is fine.
        return value == 0;
    default:
        return false;
    }
}

bool HttpRequestObject::SetRequestHeader(const std::string& name, const std::string& value) {
    if (state_ != State::Opened || !IsToken(name) || HasLineBreakOrNul(value)) {
        return false;
    }
    try {
        auto same = FindHeader(requestHeaders_, name);
        if (value.empty()) {
            if (same != requestHeaders_.end()) {
                requestHeaders_.erase(same);
            }
            return true;
        }
        std::string line = name + ": " + value;
        if (same != requestHeaders_.end()) {
            *same = std::move(line);
        } else {
            requestHeaders_.push_back(std::move(line));
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool HttpRequestObject::Send(const std::string& body) {
    return SendBytes(reinterpret_cast<const unsigned char*>(body.data()), body.size());
}

bool HttpRequestObject::Send(const Bytes& body) {
    return SendBytes(body.data(), body.size());
}

std::string HttpRequestObject::GetAllResponseHeaders() const {
    try {
        std::string block;
        for (const std::string& line : responseHeaders_) {
            if (!block.empty()) {
                block += "\r\n";
            }
            block += line;
        }
        return block;
    } catch (...) {
        return {};
    }
}

Bytes HttpRequestObject::TakeResponseBody() {
    Bytes body = std::move(responseBody_);
    responseBody_.clear();
    return body;
}

void HttpRequestObject::ClearResponse() {
    responseBody_ = Bytes();
    responseHeaders_.clear();
    status_ = 0;
}

bool HttpRequestObject::SendBytes(const unsigned char* data, std::size_t size) {
    if (state_ != State::Opened) {
        return false;
    }
    state_ = State::Sent;
    curl_slist* headers = nullptr;
    bool ok = false;
    try {
        CURL* easy = easy_;
        curl_easy_reset(easy);
        curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // Redirects never go from https down to http, nor to https when that needs another proxy.
        const bool secure = StartsWithNoCase(url_, "https://");
        const std::string& proxy = secure ? httpsProxy_ : httpProxy_;
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                         RedirectProtocols(secure, true, proxy, httpsProxy_));
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, followRedirects_ ? 1L : 0L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        // HTTP/1.1 keeps response header names in the letter case the server wrote.
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        ApplyCertificateChecks(easy);

        // An empty proxy means a direct connection: proxy variables of the environment never apply.
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
        if (!proxyUser_.empty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxyUser_.c_str());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxyPassword_.c_str());
            curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
        }
        if (!serverUser_.empty()) {
            curl_easy_setopt(easy, CURLOPT_USERNAME, serverUser_.c_str());
            curl_easy_setopt(easy, CURLOPT_PASSWORD, serverPassword_.c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
        }

        // curl's connect time-out covers resolution, the TCP connection and the TLS and proxy
        // handshakes; the send and receive limits are watched in Perform.
        const long long reachMs = static_cast<long long>(LimitOf(resolveMs_)) + LimitOf(connectMs_);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::min<long long>(reachMs, LONG_MAX)));

        const char* bodyData = size > 0 ? reinterpret_cast<const char*>(data) : "";
        if (method_ == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (method_ == "GET" && size == 0) {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else {
            if (method_ != "POST") {
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_.c_str());
            }
            if (method_ == "POST" || size > 0) {
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bodyData);
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
            }
        }

        // Exactly the headers the caller set: curl's own Accept, Expect and Content-Type are
        // suppressed unless the caller gave them.
        auto append = [&headers](const std::string& line) {
            curl_slist* longer = curl_slist_append(headers, line.c_str());
            if (longer == nullptr) {
                return false;
            }
            headers = longer;
            return true;
        };
        bool listed = true;
        for (const std::string& line : requestHeaders_) {
            listed = listed && append(line);
        }
        for (const std::string own : {"Accept", "Expect", "Content-Type"}) {
            if (FindHeader(requestHeaders_, own) == requestHeaders_.end()) {
                listed = listed && append(own + ":");
            }
        }
        if (listed) {
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
            ok = Perform(method_ == "HEAD" ? 0 : static_cast<long long>(size));
        }
    } catch (...) {
        ok = false;
    }
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (!ok) {
        ClearResponse();
    }
    return ok;
}

bool HttpRequestObject::Perform(long long bodySize) {
    CURL* easy = easy_;
    Transfer transfer;
    transfer.object = this;
    ClearResponse();
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::OnConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);

    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        return false;
    }

    // The send and receive limits count the time since the last byte went out or came in,
    // from the moment the connection is ready; before that the connect time-out rules.
    const int sendLimit = LimitOf(sendMs_);
    const int receiveLimit = LimitOf(receiveMs_);
    auto lastActivity = Clock::now();
    curl_off_t lastDown = -1, lastUp = -1;
    long lastHeaderBytes = -1;
    bool stalled = false;
    bool failed = false;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) {
            failed = true;
            break;
        }
        if (running == 0) {
            break;
        }
        curl_off_t down = 0, up = 0;
        long headerBytes = 0;
        curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
        curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
        curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headerBytes);
        const auto now = Clock::now();
        if (!transfer.connected || down != lastDown || up != lastUp || headerBytes != lastHeaderBytes) {
            lastActivity = now;
            lastDown = down;
            lastUp = up;
            lastHeaderBytes = headerBytes;
        }
        const int limit = up < bodySize ? sendLimit : receiveLimit;
        int waitMs = 1000;
        if (limit > 0 && transfer.connected) {
            const auto idleMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - lastActivity).count();
            if (idleMs >= limit) {
                stalled = true;
                break;
            }
            waitMs = static_cast<int>(std::min<long long>(waitMs, limit - idleMs));
        }
        if (curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr) != CURLM_OK) {
            failed = true;
            break;
        }
    }

    CURLcode result = CURLE_RECV_ERROR;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            result = message->data.result;
        }
    }
    curl_multi_remove_handle(multi_, easy);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, nullptr);
    // A response cut off inside its header block is no response, whatever libcurl reports.
    if (stalled || failed || result != CURLE_OK || transfer.headerTracker.InsideBlock()) {
        return false;
    }
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<int>(code);
    return status_ != 0;
}

} // namespace web
