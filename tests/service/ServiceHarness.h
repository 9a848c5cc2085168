#pragma once
// Loopback harness for the service tests and benchmarks: a page server that the tests fill with
// routes, and the real service run in-process, both on 127.0.0.1 with ephemeral ports.

#include "base/Ascii.h"
#include "base/Percent.h"
#include "service/ResolverService.h"

#include <condition_variable>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace vrs::testing {

// Percent-encodes everything but the unreserved characters, as a query value.
inline std::string EncodeQueryValue(const std::string& text) {
    return base::PercentEncode(text);
}

// The first bytes of a media file of the kind the address's extension names, with its type:
// enough for the service's probe to tell media (signatures, not playable files; the page-set
// test serves real files made by ffmpeg).
inline std::pair<std::string, std::string> MediaStandIn(const std::string& path) {
    const auto dot = path.rfind('.');
    const std::string extension = base::ToLowerAscii(dot == std::string::npos ? "" : path.substr(dot + 1));
    if (extension == "m3u8") {
        return {"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg0.ts\n#EXT-X-ENDLIST\n",
                "application/vnd.apple.mpegurl"};
    }
    if (extension == "mpd") {
        return {R"(<?xml version="1.0"?><MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static"></MPD>)",
                "application/dash+xml"};
    }
    if (extension == "mp3") {
        return {std::string("ID3\x03\0\0\0\0\0\0", 10) + std::string(64, '\0'), "audio/mpeg"};
    }
    if (extension == "webm" || extension == "mkv") {
        return {std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01", 9) + std::string(64, '\0'), "video/webm"};
    }
    if (extension == "flv") {
        return {std::string("FLV\x01\x05\0\0\0\x09", 9) + std::string(64, '\0'), "video/x-flv"};
    }
    if (extension == "ogg" || extension == "ogv") {
        return {std::string("OggS\0\x02", 6) + std::string(64, '\0'), "video/ogg"};
    }
    return {std::string("\0\0\0\x18"
                        "ftypisom\0\0\x02\0isomiso2",
                        24) +
                std::string(64, '\0'),
            "video/mp4"};
}

// Serves MediaStandIn for every GET of a path with a media extension, in any letter case
// (routes registered before it win); 404 for other paths with an extension.
inline void ServeMediaStandIns(httplib::Server& server) {
    server.Get(R"(.*\.[A-Za-z0-9]{2,4}$)", [](const httplib::Request& req, httplib::Response& res) {
        static const std::regex kMedia(
            R"(.*\.(mp4|m4v|mov|webm|mkv|ogv|ogg|ts|3gp|flv|mp3|m4a|aac|m3u8|mpd)$)", std::regex::icase);
        if (!std::regex_match(req.path, kMedia)) {
            res.status = 404;
            return;
        }
        const auto [body, type] = MediaStandIn(req.path);
        res.set_content(body, type);
    });
}

// Runs an httplib server on its own thread; stops and joins it when destroyed.
class LoopbackServer {
public:
    explicit LoopbackServer(httplib::Server& server) : server_(server) {}
    ~LoopbackServer() { Stop(); }

    int Start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("cannot bind a loopback port");
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
        return port_;
    }
    void Stop() {
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }
    int Port() const { return port_; }

private:
    httplib::Server& server_;
    std::thread thread_;
    int port_ = 0;
};

// A page server whose routes the test registers before Start(). Handlers that stall wait on
// Hold() until Release() or the server's end, so nothing outlives the test.
class PageServer {
public:
    PageServer() {
        server_.set_tcp_nodelay(true);
        server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    }
    ~PageServer() {
        Release();
        runner_.Stop();
    }

    httplib::Server& Routes() { return server_; }
    // Serves the routes registered so far and, after them, a media stand-in at every media
    // file name (ServeMediaStandIns), so that answers pass the service's probe.
    void Start() {
        ServeMediaStandIns(server_);
        runner_.Start();
    }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(runner_.Port()); }

    // Called by a stalling handler: records its arrival, then waits for Release().
    void Hold() {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    void WaitForHeld(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_ >= count; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    httplib::Server server_;
    LoopbackServer runner_{server_};
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool released_ = false;
};

// The real service, run in-process on an ephemeral loopback port.
class ServiceRunner {
public:
    explicit ServiceRunner(ServiceOptions options) : service_(std::move(options)) {
        port_ = service_.Bind("127.0.0.1", 0);
        if (port_ <= 0) {
            throw std::runtime_error("cannot bind the service");
        }
        thread_ = std::thread([this] { service_.Run(); });
    }
    ~ServiceRunner() {
        service_.Stop();
        thread_.join();
    }
    int Port() const { return port_; }

private:
    ResolverService service_;
    std::thread thread_;
    int port_ = 0;
};

// Service options for tests: default limits, nothing logged.
inline ServiceOptions QuietOptions() {
    ServiceOptions options;
    options.log = nullptr;
    return options;
}

struct Reply {
    int httpStatus = 0;
    std::string contentType;
    nlohmann::json json; // discarded when the body is not JSON
};

// Asks the service at `port` to resolve `pageAddress`, as the tool does.
inline Reply AskService(int port, const std::string& pageAddress) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    const auto response = client.Get("/go.php?url=" + EncodeQueryValue(pageAddress));
    Reply reply;
    if (response) {
        reply.httpStatus = response->status;
        reply.contentType = response->get_header_value("Content-Type");
        reply.json = nlohmann::json::parse(response->body, nullptr, false);
    }
    return reply;
}

} // namespace vrs::testing
