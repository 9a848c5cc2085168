/*
 * Fetches pages and byte-range probes over HTTP without blocking the event loop. Fetch clamps the
 * deadline, builds a Transfer, configures its easy handle and adds it to the multi handle, then
 * sleeps on the transfer's timer until CheckDone marks it done or the grace period runs out.
 * Result then turns the reason OnBody stopped, or else libcurl's result code, into a FetchResult.
 * Page bodies are counted in a shared HeldBytes budget, and the count travels with the result's
 * bodyHold. Impl tracks every live transfer and watched socket so that its destructor can detach
 * them before the multi handle goes.
 */
#include "service/Fetcher.h"

#include "base/Curl.h"
#include "base/Http.h"
#include "base/TransferPolicy.h"
#include "page/Uri.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdio>
#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace vrs {

namespace {

// A transfer that has not reported its own time-out this long after its deadline is ended here.
constexpr auto kGrace = std::chrono::milliseconds(500);

// Reasons OnBody ended a transfer by returning CURL_WRITEFUNC_ERROR; None leaves the outcome to
// libcurl's result code.
enum class Stop { None, Media, HttpError, TooLarge, OverBudget, ProbeDone };

// Bytes of page bodies held at once; shared with the holds handed out, which may outlive the
// fetcher (a parse still running on the pool).
struct HeldBytes {
    explicit HeldBytes(std::size_t maxBytes) : limit(maxBytes) {}
    bool Take(std::size_t bytes) {
        // The bytes are reserved first and only then checked, so two concurrent takers cannot both
        // slip under the limit; e.g. limit 100, used 90, Take(20): 90 + 20 = 110 > 100, so the 20
        // is subtracted again and false returned.
        if (used.fetch_add(bytes) + bytes > limit) {
            used.fetch_sub(bytes);
            return false;
        }
        return true;
    }
    void Give(std::size_t bytes) { used.fetch_sub(bytes); }
    std::atomic<std::size_t> used{0};
    const std::size_t limit;
};

// Only 2xx counts; any other final status, 3xx included, is treated as an error by the callers.
bool IsSuccess(long status) {
    return status >= 200 && status < 300;
}

} // namespace

// libcurl's multi interface on the io_context: libcurl says which sockets it waits on and when
// its next time-out is due (OnSocket, OnTimer); asio waits for them and hands each readiness
// back to curl_multi_socket_action. The sockets of connections are opened here (OnOpenSocket,
// where the address policy is applied) and wrapped in stream descriptors for waiting.
struct Fetcher::Impl {
    // One per descriptor that libcurl waits on; shared with the pending async_wait handlers, so it
    // stays alive after its map entry is erased.
    struct Watch {
        Watch(asio::io_context& io, int fd, bool ownedByUs) : descriptor(io, fd), owned(ownedByUs) {}
        asio::posix::stream_descriptor descriptor;
        bool owned;     // opened by OnOpenSocket; libcurl's other sockets are only released
        int wanted = 0; // CURL_POLL_IN / CURL_POLL_OUT bits
        // A wait in that direction is already pending, so Arm never queues a second one.
        bool reading = false;
        bool writing = false;
        bool gone = false; // closed or released: late wake-ups are ignored
    };

    // The state of one fetch, owned by the Fetch coroutine and reached from libcurl's callbacks
    // through CURLOPT_PRIVATE and the write and open-socket data pointers.
    struct Transfer {
        Transfer(Impl& impl, const FetchRequest& request)
            : owner(&impl), kind(request.kind), maxBytes(request.maxBytes.value_or(impl.limits.maxBytes)),
              probeBytes(std::max<std::size_t>(request.probeBytes, 1)),
              firstBytesKept(request.firstBytesKept), easy(curl_easy_init()), held(impl.held),
              signal(impl.io) {}
        ~Transfer() {
            // Gives back whatever body bytes are still counted here; bytes already handed to a
            // result's bodyHold were zeroed in Result.
            held->Give(heldBytes);
            if (owner != nullptr) {
                if (attached) {
                    curl_multi_remove_handle(owner->multi.get(), easy.get());
                }
                owner->transfers.erase(this);
            }
        }
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;

        Impl* owner; // nullptr once the fetcher has gone
        FetchKind kind;
        std::size_t maxBytes;
        std::size_t probeBytes;
        std::size_t firstBytesKept;
        base::CurlEasy easy;
        std::shared_ptr<HeldBytes> held;
        std::size_t heldBytes = 0; // of body, counted in held
        std::string body;
        std::string firstBytes;
        Stop stop = Stop::None;
        bool refused = false;
        bool started = false;
        bool attached = false; // in the multi handle
        bool done = false;
        CURLcode code = CURLE_OK;
        asio::steady_timer signal; // cancelled when the transfer is done
    };

    // The multi callbacks get this pointer as their data, which is why Impl cannot be copied.
    Impl(asio::io_context& context, FetchLimits fetchLimits, const AddressPolicy& addressPolicy)
        : io(context), limits(std::move(fetchLimits)), policy(addressPolicy),
          held(std::make_shared<HeldBytes>(limits.maxHeldBytes)), timer(context) {
        base::EnsureCurl();
        multi.reset(curl_multi_init());
        curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, OnSocket);
        curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, OnTimer);
        curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, this);
    }

    // Transfers still alive are detached and told the fetcher is gone (owner nullptr), so their
    // later destructors and open-socket callbacks do not touch this Impl.
    ~Impl() {
        for (Transfer* t : transfers) {
            if (t->attached) {
                curl_multi_remove_handle(multi.get(), t->easy.get());
                t->attached = false;
            }
            t->owner = nullptr;
        }
        transfers.clear();
        // Sockets closed by that are erased from the map there; the rest are closed if opened by
        // OnOpenSocket, otherwise only released so the descriptor is not closed a second time.
        multi.reset(); // closes the cached connections through OnCloseSocket
        for (auto& [fd, watch] : sockets) {
            watch->gone = true;
            boost::system::error_code ignored;
            if (watch->owned) {
                watch->descriptor.close(ignored);
            } else {
                watch->descriptor.release();
            }
        }
        timer.cancel();
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Wraps a socket libcurl will wait on; a stale entry left by a descriptor number that
    // libcurl closed without telling is released first.
    std::shared_ptr<Watch> Register(int fd, bool owned) {
        const auto stale = sockets.find(fd);
        if (stale != sockets.end()) {
            stale->second->gone = true;
            stale->second->descriptor.release();
            sockets.erase(stale);
        }
        // Registration happens while libcurl still holds the descriptor; make_shared or emplace
        // can throw, which both callers catch.
        auto watch = std::make_shared<Watch>(io, fd, owned);
        sockets.emplace(fd, watch);
        return watch;
    }

    // Starts one wait per direction libcurl wants that is not already pending; each handler holds
    // the Watch alive through its shared_ptr.
    void Arm(const std::shared_ptr<Watch>& watch, curl_socket_t fd) {
        if ((watch->wanted & CURL_POLL_IN) != 0 && !watch->reading) {
            watch->reading = true;
            watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                         [this, watch, fd](const boost::system::error_code& ec) {
                                             watch->reading = false;
                                             OnReady(watch, fd, CURL_CSELECT_IN, CURL_POLL_IN, ec);
                                         });
        }
        if ((watch->wanted & CURL_POLL_OUT) != 0 && !watch->writing) {
            watch->writing = true;
            watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                         [this, watch, fd](const boost::system::error_code& ec) {
                                             watch->writing = false;
                                             OnReady(watch, fd, CURL_CSELECT_OUT, CURL_POLL_OUT, ec);
                                         });
        }
    }

    // A wait cancelled by asio (operation_aborted) does not drive libcurl but still re-arms; any
    // other error reports CURL_CSELECT_ERR and stops waiting on that socket.
    void OnReady(const std::shared_ptr<Watch>& watch, curl_socket_t fd, int select, int poll,
                 const boost::system::error_code& ec) {
        if (watch->gone) {
            return;
        }
        if (ec && ec != asio::error::operation_aborted) {
            Act(fd, CURL_CSELECT_ERR);
            return;
        }
        if (!ec && (watch->wanted & poll) != 0) {
            Act(fd, select);
        }
        // Act may have removed or closed the socket through OnSocket or OnCloseSocket, hence the
        // second check; Arm looks at wanted again, which Act may have changed too.
        if (!watch->gone) {
            Arm(watch, fd);
        }
    }

    // The running count is not used; finished transfers are collected from the message queue
    // instead.
    void Act(curl_socket_t fd, int select) {
        int running = 0;
        curl_multi_socket_action(multi.get(), fd, select, &running);
        CheckDone();
    }

    // CURLINFO_PRIVATE gives the Transfer set in Configure; the handle is removed before the
    // coroutine is woken, and attached is cleared so the Transfer's destructor does not remove it
    // again.
    void CheckDone() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* easy = message->easy_handle;
            const CURLcode code = message->data.result;
            Transfer* t = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
            curl_multi_remove_handle(multi.get(), easy);
            if (t != nullptr) {
                t->attached = false;
                t->code = code;
                t->done = true;
                t->signal.cancel();
            }
        }
    }

    // On REMOVE an owned socket stays registered until OnCloseSocket closes it, since libcurl may
    // reuse the cached connection; a socket libcurl opened itself is released and forgotten.
    static int OnSocket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
        auto& impl = *static_cast<Impl*>(userp);
        auto found = impl.sockets.find(fd);
        if (what == CURL_POLL_REMOVE) {
            if (found != impl.sockets.end()) {
                found->second->wanted = 0;
                if (!found->second->owned) {
                    found->second->gone = true;
                    found->second->descriptor.release();
                    impl.sockets.erase(found);
                }
            }
            return 0;
        }
        try {
            // A descriptor not seen before was opened by libcurl itself and is registered as not
            // owned.
            const auto watch = found != impl.sockets.end() ? found->second : impl.Register(fd, false);
            watch->wanted = what;
            impl.Arm(watch, fd);
        } catch (const std::exception&) {
            return -1; // libcurl fails the transfers on this socket
        }
        return 0;
    }

    // A negative time-out means none is due. Re-arming with expires_after cancels the previous
    // wait, whose handler then gets an error and does nothing; a time-out of 0 fires on the next
    // turn of the loop.
    static int OnTimer(CURLM*, long timeoutMs, void* userp) {
        auto& impl = *static_cast<Impl*>(userp);
        if (timeoutMs < 0) {
            impl.timer.cancel();
            return 0;
        }
        impl.timer.expires_after(std::chrono::milliseconds(timeoutMs));
        impl.timer.async_wait([&impl](const boost::system::error_code& ec) {
            if (!ec) {
                impl.Act(CURL_SOCKET_TIMEOUT, 0);
            }
        });
        return 0;
    }

    // Every socket libcurl opens, for the first request and for each redirect, comes through
    // here with the address it is about to connect to.
    static curl_socket_t OnOpenSocket(void* clientp, curlsocktype purpose, curl_sockaddr* address) {
        auto& t = *static_cast<Transfer*>(clientp);
        // Setting refused lets FromCurlCode report Refused instead of a plain connect failure.
        // Sockets for any other purpose, and any socket after the fetcher is gone, are refused
        // too.
        if (purpose != CURLSOCKTYPE_IPCXN || t.owner == nullptr || !t.owner->policy.Allows(&address->addr)) {
            t.refused = true;
            return CURL_SOCKET_BAD;
        }
        // SOCK_CLOEXEC keeps the descriptor from being inherited across exec.
        const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0) {
            return CURL_SOCKET_BAD;
        }
        try {
            // Registered as owned, so OnCloseSocket later closes it through its descriptor and not
            // with a bare close.
            t.owner->Register(fd, true);
        } catch (const std::exception&) {
            ::close(fd);
            return CURL_SOCKET_BAD;
        }
        return fd;
    }

    // Also called for connections that outlive their transfer in the connection cache, so its
    // data is the fetcher, never a transfer.
    static int OnCloseSocket(void* clientp, curl_socket_t fd) {
        auto& impl = *static_cast<Impl*>(clientp);
        const auto found = impl.sockets.find(fd);
        // A descriptor that was never watched is closed directly.
        if (found == impl.sockets.end()) {
            return ::close(fd);
        }
        const auto watch = found->second;
        // Marking it gone makes the handlers still queued for it return without acting.
        impl.sockets.erase(found);
        watch->gone = true;
        boost::system::error_code ec;
        watch->descriptor.close(ec);
        return ec ? -1 : 0;
    }

    // Runs once the first body bytes arrive, when the headers are known. A non-2xx status stops
    // both kinds; a page also stops on a media response or a Content-Length over maxBytes, e.g.
    // maxBytes 1000 and Content-Length 5000 gives TooLarge before any body is stored.
    static Stop FirstChunkDecision(Transfer& t) {
        long status = 0;
        curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (!IsSuccess(status)) {
            return Stop::HttpError;
        }
        if (t.kind == FetchKind::Probe) {
            return Stop::None;
        }
        const char* type = nullptr;
        const char* url = nullptr;
        curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_TYPE, &type);
        curl_easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &url);
        if (IsMediaResponse(type ? type : "", url ? url : "")) {
            return Stop::Media;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0 && static_cast<std::size_t>(length) > t.maxBytes) {
            return Stop::TooLarge;
        }
        return Stop::None;
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* userdata) {
        auto& t = *static_cast<Transfer*>(userdata);
        const std::size_t bytes = size * count;
        if (!t.started) {
            t.started = true;
            t.stop = FirstChunkDecision(t);
        }
        // The first bytes are kept even when the first chunk stops the transfer; e.g. keep 512
        // with chunks of 300 and 400 keeps 300, then 212 more.
        const std::size_t keep = t.kind == FetchKind::Probe ? t.probeBytes : t.firstBytesKept;
        if (t.firstBytes.size() < keep) {
            t.firstBytes.append(data, std::min(bytes, keep - t.firstBytes.size()));
        }
        if (t.kind == FetchKind::Probe) {
            if (t.stop == Stop::None && t.firstBytes.size() >= t.probeBytes) {
                t.stop = Stop::ProbeDone;
            }
            return t.stop == Stop::None ? bytes : CURL_WRITEFUNC_ERROR;
        }
        // e.g. a body of 900, maxBytes 1000 and a chunk of 200: 1100 > 1000 gives TooLarge. Only
        // bytes that passed both checks are counted in heldBytes and appended.
        if (t.stop == Stop::None && t.body.size() + bytes > t.maxBytes) {
            t.stop = Stop::TooLarge;
        }
        if (t.stop == Stop::None && !t.held->Take(bytes)) {
            t.stop = Stop::OverBudget;
        } else if (t.stop == Stop::None) {
            t.heldBytes += bytes;
        }
        // The write error makes libcurl end the transfer; Result looks at stop before the result
        // code, so the write error itself is never reported.
        if (t.stop != Stop::None) {
            return CURL_WRITEFUNC_ERROR;
        }
        t.body.append(data, bytes);
        return bytes;
    }

    // Used only when OnBody did not stop the transfer. An address refused by the policy surfaces
    // from libcurl as a connect failure or some other error, so refused takes precedence in those
    // cases.
    static FetchStatus FromCurlCode(CURLcode code, const Transfer& t) {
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

    // Where the bytes read start in the whole file and its size: "Content-Range: bytes a-b/size"
    // of a 206, else the length of a whole answer.
    static void ReadExtent(Transfer& t, FetchResult& result) {
        curl_header* header = nullptr;
        if (result.httpStatus == 206 &&
            curl_easy_header(t.easy.get(), "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK) {
            long long first = 0;
            long long last = 0;
            long long size = 0;
            // e.g. "bytes 100-199/1000" gives rangeStart 100 and totalSize 1000; a header that
            // does not match leaves both unset, without falling back to the length.
            if (std::sscanf(header->value, "bytes %lld-%lld/%lld", &first, &last, &size) == 3 && first >= 0 &&
                last >= first && size > last) {
                result.rangeStart = first;
                result.totalSize = size;
            }
            return;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // libcurl reports -1 when the length is unknown, which leaves totalSize unset.
        if (IsSuccess(result.httpStatus) && length >= 0) {
            result.totalSize = length;
        }
    }

    // The common fields are filled first, so even a stopped transfer reports its status code,
    // final address, type, charset, first bytes and extent.
    FetchResult Result(Transfer& t, const std::string& address) const {
        FetchResult result;
        curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &result.httpStatus);
        const char* finalUrl = nullptr;
        curl_easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &finalUrl);
        result.finalAddress = finalUrl ? finalUrl : address;
        const char* type = nullptr;
        curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_TYPE, &type);
        result.contentType = type ? type : "";
        result.charset = ContentTypeCharset(result.contentType);
        result.firstBytes = std::move(t.firstBytes);
        ReadExtent(t, result);
        const bool media = IsMediaResponse(result.contentType, result.finalAddress);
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
        case Stop::OverBudget:
            result.status = FetchStatus::Busy;
            return result;
        case Stop::ProbeDone:
            // A finished probe is called media or page by its type and final address alone.
            result.status = media ? FetchStatus::Media : FetchStatus::Page;
            return result;
        case Stop::None:
            break;
        }
        result.status = FromCurlCode(t.code, t);
        if (result.status == FetchStatus::Page) {
            // A response without any body bytes never reached the write callback.
            if (!IsSuccess(result.httpStatus)) {
                result.status = FetchStatus::HttpError;
            } else if (media) {
                result.status = FetchStatus::Media;
            } else if (t.kind == FetchKind::Page) {
                result.body = std::move(t.body);
                // The count goes with the body: given back when the last copy of the hold goes.
                result.bodyHold = std::shared_ptr<const void>(
                    nullptr, [held = t.held, bytes = t.heldBytes](const void*) { held->Give(bytes); });
                // Zeroed so the Transfer's destructor does not give the same bytes back a second
                // time.
                t.heldBytes = 0;
            }
        }
        return result;
    }

    void Configure(Transfer& t, const FetchRequest& request, const std::string& wire, long timeoutMs) {
        CURL* curl = t.easy.get();
        // Lets CheckDone find this Transfer from the easy handle.
        curl_easy_setopt(curl, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(curl, CURLOPT_URL, wire.c_str());
        base::TransferPolicy policy;
        policy.maxRedirects = request.maxRedirects.value_or(limits.maxRedirects);
        policy.caFile = limits.caFile.c_str();
        // Proxies from the environment are not used: the address checks must see the real peer.
        policy.proxy = "";
        policy.wholeTimeoutMs = timeoutMs;
        policy.openSocket = OnOpenSocket;
        policy.openSocketData = &t;
        base::ApplyTransferPolicy(curl, policy);
        curl_easy_setopt(curl, CURLOPT_AUTOREFERER, 1L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, base::kServiceUserAgent);
        if (!request.referer.empty()) {
            curl_easy_setopt(curl, CURLOPT_REFERER, request.referer.c_str());
        }
        if (request.kind == FetchKind::Page) {
            // An empty string lets libcurl offer every encoding it supports and decode the body
            // before OnBody sees it.
            curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        } else {
            // A tail probe asks for the last probeBytes bytes; otherwise e.g. probeFrom 1000 with
            // probeBytes 512 asks for "1000-1511".
            const std::string range =
                request.probeTail
                    ? "-" + std::to_string(t.probeBytes)
                    : std::to_string(request.probeFrom) + "-" +
                          std::to_string(request.probeFrom + static_cast<std::int64_t>(t.probeBytes) - 1);
            curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        }
        // A fresh handle per fetch: cookies set along its redirect chain are sent back within
        // it and never kept for the next one.
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
    }

    asio::io_context& io;
    FetchLimits limits;
    const AddressPolicy& policy;
    std::shared_ptr<HeldBytes> held;
    base::CurlMulti multi;
    asio::steady_timer timer;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> sockets;
    std::unordered_set<Transfer*> transfers;
};

Fetcher::Fetcher(asio::io_context& io, FetchLimits limits, const AddressPolicy& policy)
    : m_impl(std::make_unique<Impl>(io, std::move(limits), policy)) {}

Fetcher::~Fetcher() = default;

std::size_t Fetcher::InFlight() const {
    return m_impl->transfers.size();
}

const FetchLimits& Fetcher::Limits() const {
    return m_impl->limits;
}

asio::awaitable<FetchResult> Fetcher::Fetch(FetchRequest request) {
    Impl& impl = *m_impl;
    FetchResult result;
    result.finalAddress = request.address;
    const auto now = Clock::now();
    const auto own = request.timeout.value_or(impl.limits.timeout);
    // The earlier of the caller's deadline and this fetch's own time-out: e.g. a deadline 8 s away
    // and a time-out of 5 s gives 5 s.
    const auto deadline = request.deadline - now > own ? now + own : request.deadline;
    if (deadline <= now) {
        result.status = FetchStatus::TimedOut;
        co_return result;
    }
    auto t = std::make_unique<Impl::Transfer>(impl, request);
    // The result returned here keeps its default status.
    if (t->easy == nullptr) {
        co_return result;
    }
    const std::string wire = page::EncodeUnsafeBytes(request.address);
    // The time-out passed is at least 1 ms, so a deadline less than a millisecond away still gives
    // a positive limit.
    impl.Configure(*t, request, wire, std::max<long>(1, static_cast<long>(Remaining(deadline).count())));
    // Inserted before the handle is added, so an early return still leaves the set consistent: the
    // Transfer's destructor erases it.
    impl.transfers.insert(t.get());
    if (impl.multi == nullptr || curl_multi_add_handle(impl.multi.get(), t->easy.get()) != CURLM_OK) {
        co_return result;
    }
    t->attached = true;
    // libcurl should report its own time-out first; the extra grace only covers a transfer that
    // never does. A wake-up from CheckDone's cancel arrives as an error and ends the loop through
    // done.
    t->signal.expires_at(deadline + kGrace);
    while (!t->done) {
        boost::system::error_code ec;
        co_await t->signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!ec && !t->done) {
            // The handle is detached by hand, and the fetch is then reported as timed out through
            // FromCurlCode.
            curl_multi_remove_handle(impl.multi.get(), t->easy.get());
            t->attached = false;
            t->code = CURLE_OPERATION_TIMEDOUT;
            t->done = true;
        }
    }
    co_return impl.Result(*t, request.address);
}

} // namespace vrs
