/*
 * Implements the session/connection/request layer on a libcurl easy transfer. A session holds the
 * agent and proxies, Connect copies them with the host and port into a connection, and OpenRequest
 * copies all of that into a NetRequest::State together with the full URL. Send must come first:
 * Configure builds the transfer and header list, then Send pumps until the final body begins. The
 * OnHeader and OnBody callbacks fill the header block and the body bytes. Read then hands out
 * bytes already buffered and, if none are left, pumps straight into the caller's buffer. Requests
 * that use cookies share one libcurl share handle guarded by a mutex per lock kind.
 */
#include "web/Connection.h"

#include "base/Ascii.h"
#include "base/Curl.h"
#include "base/Http.h"
#include "base/NoThrow.h"
#include "base/Percent.h"
#include "base/TransferPolicy.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <optional>

namespace web {

namespace {

constexpr long kConnectTimeoutMs = 60'000;
constexpr long kIdleSeconds = 60; // abort when less than one byte per second arrives for this long
constexpr long kMaxRedirects = 10;
// The longest wait Pump passes to transfer->Wait when a step delivered nothing, so the Send and
// Read loops come back to check Done at least this often.
constexpr int kPollMs = 1000;

// The process-wide cookie jar. Allocated once and never freed, for the same reason.
struct CookieJar {
    CURLSH* share = nullptr;
    // Indexed by the lock kind libcurl passes to the callbacks, so each kind gets its own mutex
    // even though only cookies are shared.
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

// The access mode is ignored: shared and exclusive locks take the same mutex.
void LockJar(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CookieJar*>(user)->locks[data].lock();
}

void UnlockJar(CURL*, curl_lock_data data, void* user) {
    static_cast<CookieJar*>(user)->locks[data].unlock();
}

CURLSH* Jar() {
    // The static initializer runs once even when several threads call Jar first at the same time.
    // If curl_share_init fails, the null share is kept and returned on every later call, with no
    // retry.
    static CookieJar* jar = [] {
        base::EnsureCurl();
        auto* j = new CookieJar;
        j->share = curl_share_init();
        if (j->share != nullptr) {
            curl_share_setopt(j->share, CURLSHOPT_LOCKFUNC, LockJar);
            curl_share_setopt(j->share, CURLSHOPT_UNLOCKFUNC, UnlockJar);
            curl_share_setopt(j->share, CURLSHOPT_USERDATA, j);
            // Only cookies are shared; DNS cache and connections stay per transfer.
            curl_share_setopt(j->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        }
        return j;
    }();
    return jar->share;
}

// Letters, digits, '-', '.', '_' and non-ASCII bytes (international names): nothing that could
// change how the address is read (no '@', ':', '/', '?', '#', '[', '%' or blanks).
bool IsPlainHostName(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return base::IsAsciiAlpha(c) || base::IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    });
}

} // namespace

// ---- Session and connection ----------------------------------------------------------------

std::unique_ptr<NetSession> NetSession::Open(std::string_view agent, std::string_view proxyList) {
    return base::CallNoThrow<std::unique_ptr<NetSession>>(nullptr, [&]() -> std::unique_ptr<NetSession> {
        base::EnsureCurl();
        std::unique_ptr<NetSession> session(new NetSession);
        // Line breaks are removed so the agent stays a single header line.
        session->m_agent = base::WithoutLineBreaks(agent);
        if (!proxyList.empty()) {
            std::optional<base::ProxyList> proxies = base::ParseProxyList(proxyList);
            if (!proxies) {
                return nullptr;
            }
            session->m_httpProxy = std::move(proxies->forHttp);
            session->m_httpsProxy = std::move(proxies->forHttps);
        }
        return session;
    });
}

std::string NetSession::ProxyFor(bool secure) const {
    return base::CallNoThrow<std::string>(std::string(), [&] { return secure ? m_httpsProxy : m_httpProxy; });
}

std::unique_ptr<NetConnection> NetSession::Connect(std::string_view host, int port) const {
    return base::CallNoThrow<std::unique_ptr<NetConnection>>(
        nullptr, [&]() -> std::unique_ptr<NetConnection> {
            // Ports 0 and 65536 are both refused; any non-empty host passes here and is checked
            // only when sending.
            if (host.empty() || port < 1 || port > 65535) {
                return nullptr;
            }
            // The connection copies the session's values rather than pointing at the session, so
            // the session may be closed first.
            std::unique_ptr<NetConnection> connection(new NetConnection);
            connection->m_agent = m_agent;
            connection->m_httpProxy = m_httpProxy;
            connection->m_httpsProxy = m_httpsProxy;
            connection->m_host = host;
            connection->m_port = port;
            return connection;
        });
}

// ---- Request -------------------------------------------------------------------------------

struct NetRequest::State {
    // The verb decides below whether the body is sent: not for GET or HEAD, and any verb other
    // than POST goes out as a custom request.
    std::string verb;
    std::string url;
    std::string agent;
    std::string proxy;      // for this request's scheme
    std::string httpsProxy; // for https, where a plain request may be redirected
    std::string host;
    unsigned flags = 0;

    // libcurl keeps a pointer to this list, not a copy, for as long as the transfer runs.
    base::CurlHeaderList headerList;
    // A copy of the caller's body, because CURLOPT_POSTFIELDS keeps only the pointer.
    std::string body;
    // Made by Send; its handles go before the header list and the body they point to.
    std::optional<base::CurlTransfer> transfer;

    // Body bytes that arrived before a Read() wanted them.
    std::string pending;
    // Read offset into pending; both are reset once every byte has been handed out.
    std::size_t pendingPos = 0;
    // The caller's buffer during Read(): arriving bytes go straight there first.
    char* target = nullptr;
    std::size_t targetSize = 0;
    std::size_t targetFilled = 0;

    std::string headerBlock; // of the latest response; the final one once the body begins
    HeaderBlockTracker headerTracker;
    // Set by the first body callback; Send stops pumping at that point.
    bool bodyStarted = false;
    // sendCalled blocks a second Send even after a failed first one; sent is true only after a
    // successful Send, and Read and AnnouncedLength check it.
    bool sendCalled = false;
    bool sent = false;

    // Bytes fill the caller's buffer first, and the rest goes to pending. Example: 70 bytes of
    // room left and 1000 bytes arriving gives 70 direct and 930 pending. Outside Read, target is
    // null and everything is queued.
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
        // Each stored line gets "\r\n" back, so the block has CRLF endings whatever the server
        // sent.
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
            // Returning less than the size given makes libcurl end the transfer with a write
            // error.
            return 0;
        }
        return total;
    }

    bool Done() const { return transfer->Done(); }

    // Runs the transfer as far as it can go now, then waits for the socket when that gave nothing.
    void Pump() {
        // Sleeps only when Perform reports false and nothing is buffered, so bytes already in the
        // target or pending go back to the caller at once.
        if (!transfer->Perform() && targetFilled == 0 && pendingPos == pending.size()) {
            transfer->Wait(kPollMs);
        }
    }

    bool Configure(std::string_view headerBlockText, const unsigned char* bodyData, std::size_t bodySize);
};

// The steps run in order: host check, transfer, header list, transfer policy, options, Start. Any
// failure returns false, and a transfer that was created is then left unstarted.
bool NetRequest::State::Configure(std::string_view headerBlockText, const unsigned char* bodyData,
                                  std::size_t bodySize) {
    if (!IsPlainHostName(host)) {
        return false;
    }
    transfer.emplace();
    if (!transfer->Valid()) {
        return false;
    }
    CURL* easy = transfer->Easy();

    // Header lines as given; curl's own Accept and Expect are switched off unless given.
    bool ok = true;
    bool hasAccept = false;
    bool hasExpect = false;
    std::size_t pos = 0;
    // The condition "<=" also visits a last empty segment. "A: 1\r\nB: 2" (10 bytes) yields "A:
    // 1", then "B: 2" with pos 12; a trailing "\r\n" or empty text adds an empty line that the
    // colon test skips.
    while (pos <= headerBlockText.size()) {
        std::size_t end = headerBlockText.find("\r\n", pos);
        if (end == std::string_view::npos) {
            end = headerBlockText.size();
        }
        std::string line = base::WithoutLineBreaks(headerBlockText.substr(pos, end - pos));
        pos = end + 2;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string_view name = base::Trim(std::string_view(line).substr(0, colon));
        hasAccept = hasAccept || base::EqualsIgnoreCase(name, "Accept");
        hasExpect = hasExpect || base::EqualsIgnoreCase(name, "Expect");
        if (base::Trim(std::string_view(line).substr(colon + 1)).empty()) {
            // Example: "X-Empty:   " becomes "X-Empty;", which curl sends as a header with an
            // empty value rather than removing it.
            line = std::string(name) + ";"; // curl's spelling of a header with an empty value
        }
        ok = ok && base::AppendHeaderLine(headerList, line.c_str());
    }
    if (!hasAccept) {
        // A bare "Accept:" or "Expect:" removes curl's default, including "Expect: 100-continue"
        // on a body.
        ok = ok && base::AppendHeaderLine(headerList, "Accept:");
    }
    if (!hasExpect) {
        ok = ok && base::AppendHeaderLine(headerList, "Expect:");
    }
    // Because of &&, appends after the first failure are skipped.
    if (!ok) {
        return false;
    }

    base::TransferPolicy policy;
    policy.followRedirects = (flags & kRequestNoAutoRedirect) == 0;
    policy.maxRedirects = kMaxRedirects;
    policy.redirectProtocols = base::RedirectProtocols(
        (flags & kRequestSecure) != 0, (flags & kRequestAllowRedirectToHttps) != 0, proxy, httpsProxy);
    policy.proxy = proxy.c_str();
    policy.connectTimeoutMs = kConnectTimeoutMs;
    policy.stallSeconds = kIdleSeconds;
    CURLcode rc = base::ApplyTransferPolicy(easy, policy);
    // After the first failing option, later ones are skipped and the error stays in rc for the
    // final check.
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(easy, option, value);
        }
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HTTPHEADER, headerList.get());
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
    if (verb == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (verb == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else {
        // Even a zero-length body is set explicitly, so a POST without one sends an empty body; a
        // verb such as PUT keeps the same body with its own request line.
        body.assign(reinterpret_cast<const char*>(bodyData), bodySize);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        set(CURLOPT_POSTFIELDS, body.c_str());
        if (verb != "POST") {
            set(CURLOPT_CUSTOMREQUEST, verb.c_str());
        }
    }
    // Start comes last so every option is in place before the transfer begins.
    return rc == CURLE_OK && transfer->Start();
}

NetRequest::NetRequest(std::unique_ptr<State> state) : m_state(std::move(state)) {}

NetRequest::~NetRequest() = default;

std::unique_ptr<NetRequest> NetConnection::OpenRequest(std::string_view verb, std::string_view objectPath,
                                                       unsigned flags) const {
    return base::CallNoThrow<std::unique_ptr<NetRequest>>(nullptr, [&]() -> std::unique_ptr<NetRequest> {
        if (!base::IsToken(verb)) {
            return nullptr;
        }
        auto state = std::make_unique<NetRequest::State>();
        const bool secure = (flags & kRequestSecure) != 0;
        state->verb = verb;
        state->flags = flags;
        state->agent = m_agent;
        state->proxy = secure ? m_httpsProxy : m_httpProxy;
        state->httpsProxy = m_httpsProxy;
        state->host = m_host;
        std::string path = base::EncodeRequestTarget(objectPath);
        if (path.empty() || path.front() != '/') {
            path.insert(0, "/");
        }
        state->url =
            std::string(secure ? "https://" : "http://") + m_host + ":" + std::to_string(m_port) + path;
        return std::unique_ptr<NetRequest>(new NetRequest(std::move(state)));
    });
}

bool NetRequest::Send(std::string_view headerBlock, const unsigned char* body, std::size_t bodySize) {
    return base::CallNoThrow<bool>(false, [&]() -> bool {
        State& s = *m_state;
        if (s.sendCalled) {
            return false;
        }
        // This is set before Configure, so a send that fails to configure cannot be tried again on
        // this request.
        s.sendCalled = true;
        if (!s.Configure(headerBlock, body, bodySize)) {
            return false;
        }
        while (!s.Done() && !s.bodyStarted) {
            s.Pump();
        }
        // Failing before the final response's body began is a failed send, unless the body was
        // cut short right after the headers. A response cut off inside its header block is no
        // response, even though libcurl reports the transfer as complete.
        const CURLcode result = s.transfer->Result();
        // Example: after a redirect, the final headers arrive complete but the link drops before
        // any body byte, with CURLE_PARTIAL_FILE; this still counts as sent.
        s.sent = !s.headerTracker.InsideBlock() &&
                 (result == CURLE_OK || s.bodyStarted || result == CURLE_PARTIAL_FILE);
        if (!s.sent) {
            // With the block cleared, QueryRawHeaders returns false after a failed send.
            s.headerBlock.clear();
        }
        return s.sent;
    });
}

std::size_t NetRequest::Read(void* buffer, std::size_t size) {
    State& s = *m_state;
    if (!s.sent || size == 0 || buffer == nullptr) {
        return 0;
    }
    // Buffered bytes are handed out without pumping. Example: 1500 pending bytes and size 1024
    // give 1024, then 476, and then pending is emptied.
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
    // Returns as soon as at least one byte has landed; 0 means the transfer ended, whether
    // complete or failed.
    while (s.targetFilled == 0 && !s.Done()) {
        s.Pump();
    }
    // Cleared so no later callback writes into a buffer the caller may already have reused.
    s.target = nullptr;
    return s.targetFilled;
}

std::size_t NetRequest::AnnouncedLength() const {
    curl_off_t length = -1;
    // libcurl reports -1 when no length was announced, and that maps to 0.
    if (!m_state->sent ||
        curl_easy_getinfo(m_state->transfer->Easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) !=
            CURLE_OK ||
        length < 0) {
        return 0;
    }
    return static_cast<std::size_t>(length);
}

bool NetRequest::QueryRawHeaders(char* buffer, std::size_t size) const {
    const std::string& block = m_state->headerBlock;
    // The NUL needs one more byte: a 17-byte block needs a size of 18.
    if (block.empty() || buffer == nullptr || block.size() + 1 > size) {
        return false;
    }
    std::memcpy(buffer, block.data(), block.size());
    buffer[block.size()] = '\0';
    return true;
}

} // namespace web
