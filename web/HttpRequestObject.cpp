/*
 * Runs one synchronous request over a libcurl easy handle: Open checks the method and address and
 * resets the object, the setters gather timeouts, proxies, credentials and request headers, and
 * Send applies them to the handle before Perform runs the transfer. During the transfer the
 * callbacks in Exchange write into the object, keeping only the header lines and body of the last
 * response. Open must come before Option, SetRequestHeader and Send, and Send moves the state to
 * Sent, so each request needs its own Open. A failed Send leaves no response behind: headers, body
 * and status are cleared.
 */
#include "web/HttpRequestObject.h"

#include "base/Ascii.h"
#include "base/Curl.h"
#include "base/Http.h"
#include "base/Percent.h"
#include "base/TransferPolicy.h"
#include "web/CurlSupport.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <curl/curl.h>
#include <optional>
#include <string_view>

namespace web {

namespace {

using Clock = std::chrono::steady_clock;

// An absolute http or https address with a host, as curl's URL parser accepts it.
bool IsUsableUrl(const std::string& url) {
    // The scheme is checked by prefix, in any letter case, before curl's parser sees the address,
    // so any other scheme curl knows is refused here.
    if (!base::StartsWithIgnoreCase(url, "http://") && !base::StartsWithIgnoreCase(url, "https://")) {
        return false;
    }
    // curl_url() yields null when it cannot allocate a handle, and the address then counts as
    // unusable.
    const base::CurlUrl parsed(curl_url());
    if (parsed == nullptr || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* host = nullptr;
    // The host part must exist and be non-empty.
    const bool usable =
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && *host != 0;
    curl_free(host);
    return usable;
}

bool HasLineBreakOrNul(const std::string& text) {
    // The view holds three bytes: as a plain C string the literal would end at its NUL, and NUL
    // would not be searched for.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// The "Name: value" line of `lines` whose name is `name` in any letter case.
std::vector<std::string>::iterator FindHeader(std::vector<std::string>& lines, const std::string& name) {
    // The colon must follow the name directly, so "Accept" matches "accept: x" but not
    // "Accept-Language: x", and a line that is only the name never matches.
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.size() > name.size() && line[name.size()] == ':' &&
               base::StartsWithIgnoreCase(line, name);
    });
}

// A time-out in milliseconds: 0 or -1 means none; other negative values are invalid.
bool IsValidTimeout(int ms) {
    // For example -1 and 0 pass, -2 is refused.
    return ms >= -1;
}
int LimitOf(int ms) {
    // Maps both "none" values, 0 and -1, to 0, which Send and Perform read as no limit.
    return ms > 0 ? ms : 0;
}

} // namespace

// What the callbacks of one Send write into.
struct HttpRequestObject::Exchange {
    // The object whose response this exchange fills; connected turns true once the connection is
    // ready, and headerTracker sorts header lines into status lines, fields, block ends and lines
    // outside a block.
    HttpRequestObject* object = nullptr;
    bool connected = false;
    HeaderBlockTracker headerTracker;

    // Appends each body chunk to the object's body and returns its length; any other return makes
    // curl stop the transfer.
    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* exchange = static_cast<Exchange*>(user);
        const size_t length = size * count;
        Bytes& body = exchange->object->m_responseBody;
        try {
            if (body.empty()) {
                // A declared length saves the copies of a growing buffer; a lying server cannot
                // make it reserve more than this.
                constexpr curl_off_t kReserveLimit = 256 << 20;
                // Stays -1 when the length is unknown, so nothing is reserved; the reserve is
                // tried only on the first chunk, while the body is still empty.
                curl_off_t expected = -1;
                curl_easy_getinfo(exchange->object->m_transfer->Easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                                  &expected);
                if (expected > 0) {
                    // 256 << 20 is 268435456 bytes: a declared 1 GB reserves only 256 MiB, a
                    // declared 10 KB reserves 10 KB.
                    body.reserve(static_cast<size_t>(std::min(expected, kReserveLimit)));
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
        auto* exchange = static_cast<Exchange*>(user);
        const size_t length = size * count;
        std::string_view line(data, length);
        // Header lines arrive with their CR LF; "Name: value\r\n" is stored as "Name: value", and
        // the blank line ending a block becomes empty.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        try {
            HttpRequestObject& object = *exchange->object;
            switch (exchange->headerTracker.Feed(line)) {
            case HeaderBlockTracker::Line::StatusLine:
                // A new response starts (interim, redirect, proxy tunnel): only the last counts.
                object.m_responseHeaders.clear();
                object.m_responseBody.clear();
                break;
            case HeaderBlockTracker::Line::Field:
                object.m_responseHeaders.emplace_back(line);
                break;
            case HeaderBlockTracker::Line::End:
            case HeaderBlockTracker::Line::Outside: // trailers are not part of the block
                break;
            }
        } catch (...) {
            // An exception here, such as a failed allocation, ends the transfer as a write error.
            return 0;
        }
        return length;
    }

    // Called by curl once the connection is set up and before the request goes out; from then on
    // Perform counts idle time.
    static int OnConnected(void* user, char*, char*, int, int) {
        static_cast<Exchange*>(user)->connected = true;
        return CURL_PREREQFUNC_OK;
    }
};

HttpRequestObject::HttpRequestObject() : m_transfer(std::make_unique<base::CurlTransfer>()) {}

HttpRequestObject::~HttpRequestObject() = default;

std::shared_ptr<HttpRequestObject> HttpRequestObject::Create() {
    try {
        // Null when the curl handle could not be created or construction threw.
        std::shared_ptr<HttpRequestObject> object(new HttpRequestObject());
        return object->m_transfer->Valid() ? object : nullptr;
    } catch (...) {
        return nullptr;
    }
}

bool HttpRequestObject::SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    // All four values are checked before any is stored, so a refused call leaves every timeout as
    // it was.
    if (!IsValidTimeout(resolveMs) || !IsValidTimeout(connectMs) || !IsValidTimeout(sendMs) ||
        !IsValidTimeout(receiveMs)) {
        return false;
    }
    m_resolveMs = resolveMs;
    m_connectMs = connectMs;
    m_sendMs = sendMs;
    m_receiveMs = receiveMs;
    return true;
}

bool HttpRequestObject::SetProxy(int setting, const std::string& proxy) {
    try {
        // Both settings clear the proxies; an empty proxy means a direct connection.
        if (setting == kProxySettingDefault || setting == kProxySettingDirect) {
            m_httpProxy.clear();
            m_httpsProxy.clear();
            return true;
        }
        if (setting != kProxySettingProxy) {
            return false;
        }
        // Only http and https entries: a list meant for other schemes as well is refused.
        std::optional<base::ProxyList> list = base::ParseProxyList(proxy);
        // A refused list leaves the earlier proxies in place.
        if (!list || list->namesOtherSchemes) {
            return false;
        }
        m_httpProxy.swap(list->forHttp);
        m_httpsProxy.swap(list->forHttps);
        return true;
    } catch (...) {
        return false;
    }
}

bool HttpRequestObject::SetCredentials(const std::string& user, const std::string& password, int flags) {
    // CR, LF and NUL are refused in both values before anything is stored.
    if (HasLineBreakOrNul(user) || HasLineBreakOrNul(password)) {
        return false;
    }
    try {
        if (flags != kCredentialsForServer && flags != kCredentialsForProxy) {
            return false;
        }
        // Copies are made before swapping, so an allocation failure leaves the stored credentials
        // unchanged.
        std::string newUser = user;
        std::string newPassword = password;
        const bool forProxy = flags == kCredentialsForProxy;
        (forProxy ? m_proxyUser : m_serverUser).swap(newUser);
        (forProxy ? m_proxyPassword : m_serverPassword).swap(newPassword);
        return true;
    } catch (...) {
        return false;
    }
}

bool HttpRequestObject::Open(const std::string& method, const std::string& url, bool async) {
    try {
        // Only synchronous requests are supported, and the method must be an HTTP token.
        if (async || !base::IsToken(method)) {
            return false;
        }
        // The address is encoded and checked first; if either step fails, the earlier method,
        // address, headers and response stay untouched.
        std::string encoded = base::EncodeRequestTarget(url);
        if (!IsUsableUrl(encoded)) {
            return false;
        }
        // The method is copied before anything is cleared, so a throw at this point also leaves
        // the object as it was.
        std::string newMethod = method;
        m_requestHeaders.clear();
        ClearResponse();
        m_method = std::move(newMethod);
        m_url = std::move(encoded);
        // Every Open turns redirects on again, so kOptionEnableRedirects only takes effect when
        // set after Open.
        m_followRedirects = true;
        m_state = State::Opened;
        return true;
    } catch (...) {
        return false;
    }
}

bool HttpRequestObject::Option(int index, long value) {
    switch (index) {
    case kOptionEnableRedirects:
        if (m_state != State::Opened) {
            return false;
        }
        m_followRedirects = value != 0;
        return true;
    case kOptionSslErrorIgnoreFlags:
        // Certificate errors are never ignored; asking for nothing to be ignored is fine.
        return value == 0;
    default:
        return false;
    }
}

bool HttpRequestObject::SetRequestHeader(const std::string& name, const std::string& value) {
    if (m_state != State::Opened || !base::IsToken(name) || HasLineBreakOrNul(value)) {
        return false;
    }
    try {
        auto same = FindHeader(m_requestHeaders, name);
        // An empty value removes the header: after SetRequestHeader("Accept", "") no Accept line
        // is kept, and Send then suppresses curl's own Accept as well.
        if (value.empty()) {
            if (same != m_requestHeaders.end()) {
                m_requestHeaders.erase(same);
            }
            return true;
        }
        std::string line = name + ": " + value;
        // A header of the same name in any letter case is replaced in place, keeping its position;
        // "accept" replaces "Accept".
        if (same != m_requestHeaders.end()) {
            *same = std::move(line);
        } else {
            m_requestHeaders.push_back(std::move(line));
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

// Lines are joined with CR LF, with none after the last; no headers gives an empty string.
std::string HttpRequestObject::GetAllResponseHeaders() const {
    try {
        std::string block;
        for (const std::string& line : m_responseHeaders) {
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
    // A moved-from container has no guaranteed contents, so it is cleared to leave it empty.
    Bytes body = std::move(m_responseBody);
    m_responseBody.clear();
    return body;
}

void HttpRequestObject::ClearResponse() {
    m_responseBody = Bytes();
    m_responseHeaders.clear();
    m_status = 0;
}

bool HttpRequestObject::SendBytes(const unsigned char* data, std::size_t size) {
    // The state becomes Sent before any work, so even a failed Send needs a new Open before the
    // next one.
    if (m_state != State::Opened) {
        return false;
    }
    m_state = State::Sent;
    base::CurlHeaderList headers;
    bool ok = false;
    try {
        CURL* easy = m_transfer->Easy();
        // Reset drops every option left from an earlier Send, the callbacks included, before this
        // request's options are set.
        curl_easy_reset(easy);
        curl_easy_setopt(easy, CURLOPT_URL, m_url.c_str());
        // Redirects never go from https down to http, nor to https when that needs another proxy.
        // An empty proxy means a direct connection: proxy variables of the environment never apply.
        // The connect time-out covers resolution, the TCP connection and the TLS and proxy
        // handshakes; the send and receive limits are watched in Perform.
        const bool secure = base::StartsWithIgnoreCase(m_url, "https://");
        const std::string& proxy = secure ? m_httpsProxy : m_httpProxy;
        base::TransferPolicy policy;
        policy.followRedirects = m_followRedirects;
        policy.redirectProtocols = base::RedirectProtocols(secure, true, proxy, m_httpsProxy);
        policy.proxy = proxy.c_str();
        // The sum is formed in long long so two large int limits cannot overflow, then clamped to
        // LONG_MAX; resolve 5000 and connect 30000 give 35000 ms, while -1 and 0 each add 0.
        const long long reachMs = static_cast<long long>(LimitOf(m_resolveMs)) + LimitOf(m_connectMs);
        policy.connectTimeoutMs = static_cast<long>(std::min<long long>(reachMs, LONG_MAX));
        base::ApplyTransferPolicy(easy, policy);
        // HTTP/1.1 keeps response header names in the letter case the server wrote.
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        if (!m_proxyUser.empty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, m_proxyUser.c_str());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, m_proxyPassword.c_str());
            curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
        }
        if (!m_serverUser.empty()) {
            curl_easy_setopt(easy, CURLOPT_USERNAME, m_serverUser.c_str());
            curl_easy_setopt(easy, CURLOPT_PASSWORD, m_serverPassword.c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
        }

        // A non-null pointer is given even for an empty body.
        const char* bodyData = size > 0 ? reinterpret_cast<const char*>(data) : "";
        // HEAD asks for no body; GET without a body is a plain GET; any other method is sent as a
        // custom request, except POST, which keeps curl's own. POST always sends its body, even an
        // empty one, and other methods send one only when it has bytes: DELETE with no body sets
        // no post fields.
        if (m_method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (m_method == "GET" && size == 0) {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else {
            if (m_method != "POST") {
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m_method.c_str());
            }
            if (m_method == "POST" || size > 0) {
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bodyData);
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
            }
        }

        // Exactly the headers the caller set: curl's own Accept, Expect and Content-Type are
        // suppressed unless the caller gave them.
        bool listed = true;
        for (const std::string& line : m_requestHeaders) {
            // Once any append fails, listed stays false and the request is not performed.
            listed = listed && base::AppendHeaderLine(headers, line.c_str());
        }
        for (const std::string own : {"Accept", "Expect", "Content-Type"}) {
            if (FindHeader(m_requestHeaders, own) == m_requestHeaders.end()) {
                // A name with nothing after its colon makes curl leave out its own header of that
                // name.
                listed = listed && base::AppendHeaderLine(headers, (own + ":").c_str());
            }
        }
        if (listed) {
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
            // A HEAD request sends no body, so Perform applies the receive limit from the start.
            ok = Perform(m_method == "HEAD" ? 0 : static_cast<long long>(size));
        }
    } catch (...) {
        ok = false;
    }
    // The handle is detached from the header list before the list is freed.
    curl_easy_setopt(m_transfer->Easy(), CURLOPT_HTTPHEADER, nullptr);
    headers.reset();
    if (!ok) {
        ClearResponse();
    }
    return ok;
}

bool HttpRequestObject::Perform(long long bodySize) {
    CURL* easy = m_transfer->Easy();
    Exchange exchange;
    exchange.object = this;
    // Clears anything left from an earlier response before the transfer begins.
    ClearResponse();
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Exchange::OnConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &exchange);

    if (!m_transfer->Start()) {
        return false;
    }

    // The send and receive limits count the time since the last byte went out or came in,
    // from the moment the connection is ready; before that the connect time-out rules.
    const int sendLimit = LimitOf(m_sendMs);
    const int receiveLimit = LimitOf(m_receiveMs);
    auto lastActivity = Clock::now();
    // -1 differs from any real count, so the first poll counts as activity.
    curl_off_t lastDown = -1;
    curl_off_t lastUp = -1;
    long lastHeaderBytes = -1;
    bool stalled = false;
    bool failed = false;
    while (!m_transfer->Perform()) {
        curl_off_t down = 0;
        curl_off_t up = 0;
        long headerBytes = 0;
        curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
        curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
        curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headerBytes);
        const auto now = Clock::now();
        // Until the connection is ready the activity time is refreshed on every poll, so idle time
        // starts only once connected; after that any change in bytes sent, received or header size
        // resets it.
        if (!exchange.connected || down != lastDown || up != lastUp || headerBytes != lastHeaderBytes) {
            lastActivity = now;
            lastDown = down;
            lastUp = up;
            lastHeaderBytes = headerBytes;
        }
        // The send limit holds while body bytes remain to go out, the receive limit afterwards:
        // with a 1000-byte body and 400 bytes sent, the send limit applies.
        const int limit = up < bodySize ? sendLimit : receiveLimit;
        int waitMs = 1000;
        if (limit > 0 && exchange.connected) {
            const auto idleMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - lastActivity).count();
            if (idleMs >= limit) {
                stalled = true;
                break;
            }
            // Waits at most one second, or only until the limit would run out: with limit 2500 and
            // 2000 ms idle it waits 500 ms.
            waitMs = static_cast<int>(std::min<long long>(waitMs, limit - idleMs));
        }
        // A failed wait ends the loop and the request fails.
        if (!m_transfer->Wait(waitMs)) {
            failed = true;
            break;
        }
    }
    // A transfer that did not finish is treated as a receive error.
    const CURLcode result = m_transfer->Done() ? m_transfer->Result() : CURLE_RECV_ERROR;
    m_transfer->Stop();
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, nullptr);
    // A response cut off inside its header block is no response, whatever libcurl reports.
    if (stalled || failed || result != CURLE_OK || exchange.headerTracker.InsideBlock()) {
        return false;
    }
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    m_status = static_cast<int>(code);
    // A response without a status code, reported as 0, counts as failure.
    return m_status != 0;
}

} // namespace web
