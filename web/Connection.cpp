#include "web/Connection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <vector>

namespace web {

namespace {

constexpr long kConnectTimeoutMs = 60'000;
constexpr long kIdleSeconds = 60; // abort when less than one byte per second arrives for this long
constexpr long kMaxRedirects = 10;
constexpr int kPollMs = 1000;

// The process-wide cookie jar. Allocated once and never freed, for the same reason.
struct CookieJar {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

void LockJar(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CookieJar*>(user)->locks[data].lock();
}

void UnlockJar(CURL*, curl_lock_data data, void* user) {
    static_cast<CookieJar*>(user)->locks[data].unlock();
}

CURLSH* Jar() {
    static CookieJar* jar = [] {
        EnsureCurl();
        auto* j = new CookieJar;
        j->share = curl_share_init();
        if (j->share != nullptr) {
            curl_share_setopt(j->share, CURLSHOPT_LOCKFUNC, LockJar);
            curl_share_setopt(j->share, CURLSHOPT_UNLOCKFUNC, UnlockJar);
            curl_share_setopt(j->share, CURLSHOPT_USERDATA, j);
            curl_share_setopt(j->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        }
        return j;
    }();
    return jar->share;
}

// Runs `work`; an exception (only allocation can fail here) gives `fallback` instead.
template <typename T, typename Work> T Guarded(T fallback, Work&& work) noexcept {
    try {
        return work();
    } catch (...) {
        return fallback;
    }
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string WithoutLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') {
            out.push_back(c);
        }
    }
    return out;
}

// Letters, digits, '-', '.', '_' and non-ASCII bytes (international names): nothing that could
// change how the address is read (no '@', ':', '/', '?', '#', '[', '%' or blanks).
bool IsPlainHostName(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
               u == '.' || u == '_' || u >= 0x80;
    });
}

bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && std::strchr("\"(),/:;<=>?@[\\]{}", c) == nullptr;
    });
}

// "host:port" or "scheme://host:port" as a proxy address for curl; empty when malformed.
std::string ProxyAddress(std::string_view entry) {
    std::string_view rest = entry;
    std::string scheme = "http://";
    if (std::size_t sep = entry.find("://"); sep != std::string_view::npos) {
        scheme = std::string(entry.substr(0, sep + 3));
        rest = entry.substr(sep + 3);
    }
    std::string_view host = rest.substr(0, rest.rfind(':'));
    if (host.empty() || rest.find_first_of("/?#@") != std::string_view::npos) {
        return {};
    }
    if (std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        std::string_view port = rest.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return {};
        }
        int value = 0;
        for (char c : port) {
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535) {
            return {};
        }
    }
    return scheme + std::string(rest);
}

} // namespace

// ---- Session and connection ----------------------------------------------------------------

std::unique_ptr<NetSession> NetSession::Open(std::string_view agent, std::string_view proxyList) {
    return Guarded<std::unique_ptr<NetSession>>(nullptr, [&]() -> std::unique_ptr<NetSession> {
        EnsureCurl();
        std::unique_ptr<NetSession> session(new NetSession);
        session->agent_ = WithoutLineBreaks(agent);
        bool anyEntry = false;
        std::size_t pos = 0;
        while (pos < proxyList.size()) {
            std::size_t end = proxyList.find_first_of(" \t;", pos);
            if (end == std::string_view::npos) {
                end = proxyList.size();
            }
            std::string_view entry = proxyList.substr(pos, end - pos);
            pos = end + 1;
            if (entry.empty()) {
                continue;
            }
            std::size_t eq = entry.find('=');
            std::string address = ProxyAddress(eq == std::string_view::npos ? entry : entry.substr(eq + 1));
            if (address.empty()) {
                return nullptr;
            }
            anyEntry = true;
            std::string scheme;
            for (char c : entry.substr(0, eq == std::string_view::npos ? 0 : eq)) {
                scheme.push_back(LowerAscii(c));
            }
            if (eq == std::string_view::npos) {
                session->anyProxy_ = address;
            } else if (scheme == "http") {
                session->httpProxy_ = address;
                session->hasHttpProxy_ = true;
            } else if (scheme == "https") {
                session->httpsProxy_ = address;
                session->hasHttpsProxy_ = true;
            } // entries for other schemes do not concern http requests
        }
        if (!anyEntry && !proxyList.empty()) {
            return nullptr;
        }
        return session;
    });
}

std::string NetSession::ProxyFor(bool secure) const {
    return Guarded<std::string>(std::string(), [&]() -> std::string {
        if (secure) {
            return hasHttpsProxy_ ? httpsProxy_ : anyProxy_;
        }
        return hasHttpProxy_ ? httpProxy_ : anyProxy_;
    });
}

std::unique_ptr<NetConnection> NetSession::Connect(std::string_view host, int port) const {
    return Guarded<std::unique_ptr<NetConnection>>(nullptr, [&]() -> std::unique_ptr<NetConnection> {
        if (host.empty() || port < 1 || port > 65535) {
            return nullptr;
        }
        std::unique_ptr<NetConnection> connection(new NetConnection);
        connection->agent_ = agent_;
        connection->httpProxy_ = ProxyFor(false);
        connection->httpsProxy_ = ProxyFor(true);
        connection->host_ = host;
        connection->port_ = port;
        return connection;
    });
}

// ---- Request -------------------------------------------------------------------------------

struct NetRequest::State {
    std::string verb;
    std::string url;
    std::string agent;
    std::string proxy;      // for this request's scheme
    std::string httpsProxy; // for https, where a plain request may be redirected
    std::string host;
    unsigned flags = 0;

    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    std::string body;

    // Body bytes that arrived before a Read() wanted them.
    std::string pending;
    std::size_t pendingPos = 0;
    // The caller's buffer during Read(): arriving bytes go straight there first.
    char* target = nullptr;
    std::size_t targetSize = 0;
    std::size_t targetFilled = 0;

    std::string headerBlock; // of the latest response; the final one once the body begins
    HeaderBlockTracker headerTracker;
    bool bodyStarted = false;
    bool sendCalled = false;
    bool sent = false;
    bool done = false;
    CURLcode result = CURLE_OK;

    ~State() {
        if (multi != nullptr && easy != nullptr) {
            curl_multi_remove_handle(multi, easy);
        }
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
        curl_slist_free_all(headerList);
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* s = static_cast<State*>(user);
        std::size_t total = size * count;
        s->bodyStarted = true;
        std::size_t direct = 0;
        if (s->target != nullptr) {
            direct = std::min(total, s->targetSize - s->targetFilled);
            std::memcpy(s->target + s->targetFilled, data, direct);
            s->targetFilled += direct;
        }
        try {
            s->pending.append(data + direct, total - direct);
        } catch (...) {
            return 0; // out of memory: ends the transfer as failed
        }
        return total;
    }

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* s = static_cast<State*>(user);
        std::size_t total = size * count;
        std::string_view line(data, total);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        try {
            switch (s->headerTracker.Feed(line)) {
            case HeaderBlockTracker::Line::StatusLine:
                // A new response: an interim 1xx or a redirect is replaced by what follows it.
                s->headerBlock.assign(line);
                s->headerBlock += "\r\n";
                break;
            case HeaderBlockTracker::Line::Field:
            case HeaderBlockTracker::Line::End:
                s->headerBlock.append(line);
                s->headerBlock += "\r\n";
                break;
            case HeaderBlockTracker::Line::Outside:
                break; // lines after the block (trailers) are not part of it
            }
        } catch (...) {
            return 0;
        }
        return total;
    }

    // Runs the transfer as far as it can go now, then waits for the socket when that gave nothing.
    void Pump() {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            done = true;
            result = CURLE_RECV_ERROR;
            return;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                done = true;
                result = message->data.result;
            }
        }
        if (!done && targetFilled == 0 && pendingPos == pending.size()) {
            curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
        }
    }

    bool Configure(std::string_view headerBlockText, const unsigned char* bodyData, std::size_t bodySize);
};

namespace {

curl_slist* Append(curl_slist* list, const std::string& line, bool& ok) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) {
        ok = false;
        return list;
    }
    return grown;
}

} // namespace

bool NetRequest::State::Configure(std::string_view headerBlockText, const unsigned char* bodyData,
                                  std::size_t bodySize) {
    if (!IsPlainHostName(host)) {
        return false;
    }
    easy = curl_easy_init();
    multi = curl_multi_init();
    if (easy == nullptr || multi == nullptr) {
        return false;
    }

    // Header lines as given; curl's own Accept and Expect are switched off unless given.
    bool ok = true;
    bool hasAccept = false;
    bool hasExpect = false;
    std::size_t pos = 0;
    while (pos <= headerBlockText.size()) {
        std::size_t end = headerBlockText.find("\r\n", pos);
        if (end == std::string_view::npos) {
            end = headerBlockText.size();
        }
        std::string line = WithoutLineBreaks(headerBlockText.substr(pos, end - pos));
        pos = end + 2;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string_view name = TrimBlanks(std::string_view(line).substr(0, colon));
        hasAccept = hasAccept || EqualsIgnoreCase(name, "Accept");
        hasExpect = hasExpect || EqualsIgnoreCase(name, "Expect");
        if (TrimBlanks(std::string_view(line).substr(colon + 1)).empty()) {
            line = std::string(name) + ";"; // curl's spelling of a header with an empty value
        }
        headerList = Append(headerList, line, ok);
    }
    if (!hasAccept) {
        headerList = Append(headerList, "Accept:", ok);
    }
    if (!hasExpect) {
        headerList = Append(headerList, "Expect:", ok);
    }
    if (!ok) {
        return false;
    }

    const char* redirectProtocols = RedirectProtocols(
        (flags & kRequestSecure) != 0, (flags & kRequestAllowRedirectToHttps) != 0, proxy, httpsProxy);
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(easy, option, value);
        }
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols);
    set(CURLOPT_FOLLOWLOCATION, (flags & kRequestNoAutoRedirect) != 0 ? 0L : 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, kIdleSeconds);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROXY, proxy.c_str()); // "" also keeps proxy variables of the environment out
    set(CURLOPT_NOPROXY, "");
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HTTPHEADER, headerList);
    set(CURLOPT_WRITEFUNCTION, &State::OnBody);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_HEADERFUNCTION, &State::OnHeader);
    set(CURLOPT_HEADERDATA, this);
    if (!agent.empty()) {
        set(CURLOPT_USERAGENT, agent.c_str()); // a User-Agent line of the header block wins
    }
    if ((flags & kRequestNoCookies) == 0) {
        set(CURLOPT_SHARE, Jar());
        set(CURLOPT_COOKIEFILE, ""); // turns the cookie engine on, reading no file
    }
    ApplyCertificateChecks(easy);
    if (verb == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (verb == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else {
        body.assign(reinterpret_cast<const char*>(bodyData), bodySize);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        set(CURLOPT_POSTFIELDS, body.c_str());
        if (verb != "POST") {
            set(CURLOPT_CUSTOMREQUEST, verb.c_str());
        }
    }
    return rc == CURLE_OK && curl_multi_add_handle(multi, easy) == CURLM_OK;
}

NetRequest::NetRequest(std::unique_ptr<State> state) : state_(std::move(state)) {}

NetRequest::~NetRequest() = default;

std::unique_ptr<NetRequest> NetConnection::OpenRequest(std::string_view verb, std::string_view objectPath,
                                                       unsigned flags) const {
    return Guarded<std::unique_ptr<NetRequest>>(nullptr, [&]() -> std::unique_ptr<NetRequest> {
        if (!IsToken(verb)) {
            return nullptr;
        }
        auto state = std::make_unique<NetRequest::State>();
        const bool secure = (flags & kRequestSecure) != 0;
        state->verb = verb;
        state->flags = flags;
        state->agent = agent_;
        state->proxy = secure ? httpsProxy_ : httpProxy_;
        state->httpsProxy = httpsProxy_;
        state->host = host_;
        std::string path = EncodeObjectPath(objectPath);
        if (path.empty() || path.front() != '/') {
            path.insert(0, "/");
        }
        state->url =
            std::string(secure ? "https://" : "http://") + host_ + ":" + std::to_string(port_) + path;
        return std::unique_ptr<NetRequest>(new NetRequest(std::move(state)));
    });
}

bool NetRequest::Send(std::string_view headerBlock, const unsigned char* body, std::size_t bodySize) {
    return Guarded<bool>(false, [&]() -> bool {
        State& s = *state_;
        if (s.sendCalled) {
            return false;
        }
        s.sendCalled = true;
        if (!s.Configure(headerBlock, body, bodySize)) {
            return false;
        }
        while (!s.done && !s.bodyStarted) {
            s.Pump();
        }
        // Failing before the final response's body began is a failed send, unless the body was
        // cut short right after the headers. A response cut off inside its header block is no
        // response, even though libcurl reports the transfer as complete.
        s.sent = !s.headerTracker.InsideBlock() &&
                 (s.result == CURLE_OK || s.bodyStarted || s.result == CURLE_PARTIAL_FILE);
        if (!s.sent) {
            s.headerBlock.clear();
        }
        return s.sent;
    });
}

std::size_t NetRequest::Read(void* buffer, std::size_t size) {
    State& s = *state_;
    if (!s.sent || size == 0 || buffer == nullptr) {
        return 0;
    }
    if (s.pendingPos < s.pending.size()) {
        std::size_t n = std::min(size, s.pending.size() - s.pendingPos);
        std::memcpy(buffer, s.pending.data() + s.pendingPos, n);
        s.pendingPos += n;
        if (s.pendingPos == s.pending.size()) {
            s.pending.clear();
            s.pendingPos = 0;
        }
        return n;
    }
    s.target = static_cast<char*>(buffer);
    s.targetSize = size;
    s.targetFilled = 0;
    while (s.targetFilled == 0 && !s.done) {
        s.Pump();
    }
    s.target = nullptr;
    return s.targetFilled;
}

std::size_t NetRequest::AnnouncedLength() const {
    curl_off_t length = -1;
    if (!state_->sent ||
        curl_easy_getinfo(state_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0) {
        return 0;
    }
    return static_cast<std::size_t>(length);
}

bool NetRequest::QueryRawHeaders(char* buffer, std::size_t size) const {
    const std::string& block = state_->headerBlock;
    if (block.empty() || buffer == nullptr || block.size() + 1 > size) {
        return false;
    }
    std::memcpy(buffer, block.data(), block.size());
    buffer[block.size()] = '\0';
    return true;
}

// ---- Free functions ------------------------------------------------------------------------

} // namespace web
