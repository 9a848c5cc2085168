#include "service/ResolverService.h"

#include "base/Ascii.h"
#include "base/Percent.h"
#include "base/ServiceContract.h"
#include "page/Uri.h"
#include "service/Messages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vrs {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr std::size_t kMaxLoggedTarget = 2048;
// After an error answer the rest of an oversized request is read and dropped for a moment, so
// the client sees the answer rather than a reset; never more than this much, or this long.
constexpr std::size_t kLingerBytes = 64 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr auto kLimitLogPeriod = std::chrono::seconds(10);

// The page GET / answers with: the tool's probe of the service, and a word for whoever opens it.
std::string HomePage() {
    return std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                       "<title>video-resolver-service</title></head>\n"
                       "<body><h1>video-resolver-service</h1>\n"
                       "<p>视频地址解析服务：GET /") +
           base::kServiceApiPath + "视频页面地址</p></body></html>\n";
}

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// A form value: "+" is a blank, then "%XX" escapes are decoded (so "%2B" stays a "+").
std::string DecodeFormValue(std::string_view text) {
    std::string plus(text);
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return base::PercentDecode(plus);
}

// A client's key for the per-client cap: its IPv4 address, or the /64 of its IPv6 address
// (one subscriber's usual allocation).
std::string ClientKey(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return ClientKey(asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()));
    }
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return std::string(bytes.begin(), bytes.end());
    }
    const auto bytes = address.to_v6().to_bytes();
    return std::string(bytes.begin(), bytes.begin() + 8);
}

// The client a trusted proxy names for a request: X-Real-IP, else the last X-Forwarded-For entry
// (the one the proxy itself added); nothing when neither holds an address.
std::optional<asio::ip::address> ForwardedClient(const http::request<http::string_body>& request) {
    boost::system::error_code ec;
    const auto realIp = request.find("X-Real-IP");
    if (realIp != request.end()) {
        const auto address = asio::ip::make_address(
            base::Trim(std::string_view(realIp->value().data(), realIp->value().size())), ec);
        if (!ec) {
            return address;
        }
    }
    const auto forwarded = request.find("X-Forwarded-For");
    if (forwarded != request.end()) {
        const std::string_view list(forwarded->value().data(), forwarded->value().size());
        const auto comma = list.rfind(',');
        const auto address = asio::ip::make_address(
            base::Trim(comma == std::string_view::npos ? list : list.substr(comma + 1)), ec);
        if (!ec) {
            return address;
        }
    }
    return std::nullopt;
}

bool IsHttpError(const boost::system::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::end_of_stream).category();
}

// Answers are HTTP/1.1 whatever the request's version, the highest this server speaks.
constexpr unsigned kHttpVersion = 11;

Response TextResponse(http::status status, std::string body) {
    Response response(status, kHttpVersion);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

} // namespace

std::string ReplyJson(bool found, const std::string& info, const std::string& data) {
    nlohmann::ordered_json reply;
    reply[base::kReplyStatus] = found ? base::kStatusFound : base::kStatusFailed;
    reply[base::kReplyInfo] = info;
    reply[base::kReplyData] = data;
    // Invalid UTF-8 (a page address in another encoding) is replaced, never rejected.
    return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string LoggableTarget(const std::string& target) {
    std::string safe = page::EncodeUnsafeBytes(target);
    if (safe.size() > kMaxLoggedTarget) {
        safe.resize(kMaxLoggedTarget);
        safe += "...";
    }
    return safe;
}

std::optional<std::string> QueryValue(std::string_view target, std::string_view name) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view query = target.substr(question + 1);
    const auto hash = query.find('#');
    query = query.substr(0, hash);
    while (true) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto equals = pair.find('=');
        if (DecodeFormValue(pair.substr(0, equals)) == name) {
            return equals == std::string_view::npos ? std::string()
                                                    : DecodeFormValue(pair.substr(equals + 1));
        }
        if (amp == std::string_view::npos) {
            return std::nullopt;
        }
        query.remove_prefix(amp + 1);
    }
}

struct ResolverService::Impl {
    explicit Impl(ServiceOptions serviceOptions)
        : options(std::move(serviceOptions)), log(options.log), policy(options.limits.refuseInternal), io(1),
          cpu(io, options.parseThreads), fetcher(io, options.limits, policy), ytDlp(io, options.ytDlp),
          acceptor(io) {
        for (const std::string& proxy : options.trustedProxies) {
            boost::system::error_code ec;
            const auto address = asio::ip::make_address(proxy, ec);
            if (!ec) {
                trustedProxies.push_back(address);
            }
        }
    }

    // A peer's identity: the key of its address, and whether it is a trusted proxy (whose
    // connections carry many clients).
    struct Peer {
        std::string key;
        bool proxy = false;
    };

    bool IsTrustedProxy(const asio::ip::address& address) const {
        const auto plain =
            address.is_v6() && address.to_v6().is_v4_mapped()
                ? asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()))
                : address;
        return std::find(trustedProxies.begin(), trustedProxies.end(), plain) != trustedProxies.end();
    }

    // Counts a resolution against its client's share while it runs (clients behind a proxy).
    struct ResolutionSlot {
        ResolutionSlot(Impl& owner, std::string key) : impl(owner), client(std::move(key)) {
            ++impl.resolutionsPerClient[client];
        }
        ~ResolutionSlot() {
            const auto found = impl.resolutionsPerClient.find(client);
            if (found != impl.resolutionsPerClient.end() && --found->second == 0) {
                impl.resolutionsPerClient.erase(found);
            }
        }
        ResolutionSlot(const ResolutionSlot&) = delete;
        ResolutionSlot& operator=(const ResolutionSlot&) = delete;
        Impl& impl;
        std::string client;
    };

    // Counts a connection against the caps for as long as it lives.
    // A trusted proxy's connections count in all only.
    struct ConnectionSlot {
        ConnectionSlot(Impl& owner, Peer from) : impl(owner), peer(std::move(from)) {
            ++impl.connections;
            if (!peer.proxy) {
                ++impl.perClient[peer.key];
            }
        }
        ~ConnectionSlot() {
            --impl.connections;
            const auto found = impl.perClient.find(peer.key);
            if (!peer.proxy && found != impl.perClient.end() && --found->second == 0) {
                impl.perClient.erase(found);
            }
        }
        ConnectionSlot(const ConnectionSlot&) = delete;
        ConnectionSlot& operator=(const ConnectionSlot&) = delete;
        Impl& impl;
        Peer peer;
    };

    bool OverCaps(const Peer& peer) const {
        if (connections >= options.connections.maxConnections) {
            return true;
        }
        const auto found = perClient.find(peer.key);
        return !peer.proxy && found != perClient.end() && found->second >= options.connections.maxPerClient;
    }

    asio::awaitable<void> Accept() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket =
                co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
                    co_return;
                }
                // Out of descriptors or memory: wait a moment instead of spinning on the error.
                asio::steady_timer pause(io, std::chrono::milliseconds(50));
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            const auto peer = socket.remote_endpoint(ec);
            if (ec) {
                continue;
            }
            Peer client{ClientKey(peer.address()), IsTrustedProxy(peer.address())};
            if (OverCaps(client)) {
                // A reset, at once: the client learns it was refused and no state is kept.
                socket.set_option(asio::socket_base::linger(true, 0), ec);
                socket.close(ec);
                ++refusedConnections;
                continue;
            }
            socket.set_option(tcp::no_delay(true), ec);
            asio::co_spawn(io, Session(std::move(socket), std::move(client)), asio::detached);
        }
    }

    asio::awaitable<void> Session(tcp::socket socket, Peer client) {
        const ConnectionSlot slot(*this, std::move(client));
        const ConnectionLimits& limits = options.connections;
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        // The head is read into this buffer and nowhere else: it can never hold more.
        buffer.max_size(limits.maxHeadBytes);
        bool first = true;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(limits.maxHeadBytes);
            parser.body_limit(limits.maxBodyBytes);
            // One deadline for the whole head (and a body, if any), not one per read: a client
            // that trickles bytes gains nothing.
            stream.expires_after(first ? limits.headTimeout : limits.keepAliveTimeout);
            boost::system::error_code ec;
            co_await http::async_read_header(stream, buffer, parser,
                                             asio::redirect_error(asio::use_awaitable, ec));
            if (!ec && !parser.is_done()) {
                co_await http::async_read(stream, buffer, parser,
                                          asio::redirect_error(asio::use_awaitable, ec));
            }
            if (ec) {
                co_await Reject(stream, ec, first);
                co_return;
            }
            Request request = parser.release();
            stream.expires_never();
            Response response = co_await Handle(request, slot.peer);
            const bool keepAlive = request.keep_alive() && !stopRequested;
            response.keep_alive(keepAlive);
            if (keepAlive && request.version() < kHttpVersion) {
                response.set(http::field::connection, "keep-alive"); // what an HTTP/1.0 client looks for
            }
            stream.expires_after(limits.writeTimeout);
            co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
            if (ec || !keepAlive) {
                break;
            }
            first = false;
        }
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    // Ends a connection whose request could not be read: an answer for a request that broke a
    // limit or the protocol, silence for a client that went away or took too long.
    asio::awaitable<void> Reject(beast::tcp_stream& stream, const boost::system::error_code& ec, bool first) {
        http::status status = http::status::bad_request;
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            status = http::status::request_header_fields_too_large;
        } else if (ec == http::error::body_limit) {
            status = http::status::payload_too_large;
        } else if (ec == beast::error::timeout) {
            if (first) {
                ++slowConnections;
            }
            co_return;
        } else if (!IsHttpError(ec) || ec == http::error::end_of_stream ||
                   ec == http::error::partial_message) {
            co_return;
        }
        ++rejectedRequests;
        Response response = TextResponse(status, std::string(http::obsolete_reason(status)) + "\n");
        response.keep_alive(false);
        stream.expires_after(options.connections.writeTimeout);
        boost::system::error_code error;
        co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            co_return;
        }
        // Lingering close: stop sending, then read and drop what the client still sends for a
        // moment, so the answer is not lost to a reset.
        stream.socket().shutdown(tcp::socket::shutdown_send, error);
        stream.expires_after(kLingerTime);
        std::array<char, 4096> sink;
        std::size_t dropped = 0;
        while (dropped < kLingerBytes) {
            const std::size_t n = co_await stream.async_read_some(
                asio::buffer(sink), asio::redirect_error(asio::use_awaitable, error));
            if (error) {
                break;
            }
            dropped += n;
        }
    }

    asio::awaitable<Response> Handle(const Request& request, const Peer& peer) {
        const std::string target(request.target());
        const std::string method(request.method_string());
        const std::string path = target.substr(0, target.find_first_of("?#"));
        Response response;
        std::string outcome;
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            response = TextResponse(http::status::method_not_allowed, "Method Not Allowed\n");
            response.set(http::field::allow, "GET, HEAD");
            outcome = "405";
        } else if (path == "/") {
            response = Response(http::status::ok, kHttpVersion);
            response.set(http::field::content_type, "text/html; charset=utf-8");
            response.body() = HomePage();
            response.prepare_payload();
            outcome = "200";
        } else if (path == "/" + std::string(base::kServiceApiPage)) {
            Resolution resolution;
            // Behind a trusted proxy the client is the one it names (an unnamed one counts as
            // the proxy itself), and its resolutions at once are capped.
            std::string client = peer.key;
            if (peer.proxy) {
                const auto forwarded = ForwardedClient(request);
                client = forwarded ? ClientKey(*forwarded) : peer.key;
            }
            const auto running = resolutionsPerClient.find(client);
            const bool overShare = peer.proxy && running != resolutionsPerClient.end() &&
                                   running->second >= options.connections.maxPerClient;
            const ResolutionSlot slot(*this, client);
            if (overShare) {
                resolution.info = Message(Reason::Busy);
                ++refusedResolutions;
            } else if (const auto url = QueryValue(target, base::kServicePageParameter)) {
                ResolutionContext ctx{fetcher,
                                      cpu,
                                      options.limits,
                                      policy,
                                      Clock::now() + options.limits.timeout,
                                      log,
                                      options.parser,
                                      &ytDlp,
                                      client};
                resolution = co_await Resolve(ctx, *url);
            } else {
                resolution.info = Message(Reason::NoUrlParameter);
            }
            response = Response(http::status::ok, kHttpVersion);
            response.set(http::field::content_type, kJsonType);
            response.body() = ReplyJson(resolution.found, resolution.info, resolution.mediaAddress);
            response.prepare_payload();
            // How it was found (or why not): the rule that won, never the page's content.
            outcome = std::string("status ") + (resolution.found ? base::kStatusFound : base::kStatusFailed) +
                      " " + resolution.info + (resolution.via.empty() ? "" : " via " + resolution.via) +
                      (resolution.pageAddress.empty() ? "" : " page " + resolution.pageAddress);
        } else {
            response = TextResponse(http::status::not_found, "Not Found\n");
            outcome = "404";
        }
        if (request.method() == http::verb::head) {
            const auto length = response.body().size();
            response.body().clear();
            response.content_length(length);
        }
        log.Line(method + " " + LoggableTarget(target) + " -> " + outcome);
        co_return response;
    }

    // One line every little while that says what the limits turned away, when anything was.
    asio::awaitable<void> LogLimits() {
        asio::steady_timer timer(io);
        for (;;) {
            timer.expires_after(kLimitLogPeriod);
            boost::system::error_code ec;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            if (refusedConnections + rejectedRequests + slowConnections + refusedResolutions == 0) {
                continue;
            }
            log.Line("limits: " + std::to_string(refusedConnections) +
                     " connections over the caps refused, " + std::to_string(rejectedRequests) +
                     " requests over the size limits or malformed rejected, " +
                     std::to_string(slowConnections) +
                     " connections without a whole request head in time closed, " +
                     std::to_string(refusedResolutions) +
                     " resolutions over a proxied client's share answered busy");
            refusedConnections = rejectedRequests = slowConnections = refusedResolutions = 0;
        }
    }

    // Declared before the event loop: the coroutines destroyed with it still count down
    // their connections and read the options.
    ServiceOptions options;
    ServiceLog log;
    AddressPolicy policy;
    std::size_t connections = 0;
    std::unordered_map<std::string, std::size_t> perClient;
    std::vector<asio::ip::address> trustedProxies;
    std::unordered_map<std::string, std::size_t> resolutionsPerClient;
    std::size_t refusedResolutions = 0;
    std::size_t refusedConnections = 0;
    std::size_t rejectedRequests = 0;
    std::size_t slowConnections = 0;
    std::atomic<bool> stopRequested{false};
    bool bound = false;
    // Destroyed in reverse: the acceptor, yt-dlp (which kills and reaps its children), the
    // fetcher (which lets go of its transfers), the pool (which waits for running parses), then
    // the loop with the coroutines still in it.
    asio::io_context io;
    CpuPool cpu;
    Fetcher fetcher;
    YtDlp ytDlp;
    tcp::acceptor acceptor;
};

ResolverService::ResolverService(ServiceOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options))) {}

ResolverService::~ResolverService() {
    Stop();
}

const ServiceOptions& ResolverService::Options() const {
    return m_impl->options;
}

int ResolverService::Bind(const std::string& host, int port) {
    Impl& impl = *m_impl;
    boost::system::error_code ec;
    tcp::resolver resolver(impl.io);
    const auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
    if (ec || endpoints.empty()) {
        return -1;
    }
    const tcp::endpoint endpoint = endpoints.begin()->endpoint();
    impl.acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        impl.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        impl.acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    const tcp::endpoint local = ec ? tcp::endpoint() : impl.acceptor.local_endpoint(ec);
    if (ec) {
        impl.acceptor.close(ec);
        return -1;
    }
    impl.policy.AddOwnEndpoint(local.data());
    impl.bound = true;
    return local.port();
}

bool ResolverService::Run() {
    Impl& impl = *m_impl;
    if (!impl.bound || impl.stopRequested) {
        return false;
    }
    asio::co_spawn(impl.io, impl.Accept(), asio::detached);
    if (impl.log.Enabled()) {
        asio::co_spawn(impl.io, impl.LogLimits(), asio::detached);
    }
    impl.io.run();
    return true;
}

void ResolverService::Stop() {
    m_impl->stopRequested = true;
    m_impl->io.stop();
}

} // namespace vrs
