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
    explicit LoopbackServer(httplib::Server& server) : m_server(server) {}
    ~LoopbackServer() { Stop(); }

    int Start() {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0) {
            throw std::runtime_error("cannot bind a loopback port");
        }
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) {
            std::this_thread::yield();
        }
        return m_port;
    }
    void Stop() {
        if (m_thread.joinable()) {
            m_server.stop();
            m_thread.join();
        }
    }
    int Port() const { return m_port; }

private:
    httplib::Server& m_server;
    std::thread m_thread;
    int m_port = 0;
};

// A page server whose routes the test registers before Start(). Handlers that stall wait on
// Hold() until Release() or the server's end, so nothing outlives the test.
class PageServer {
public:
    PageServer() {
        m_server.set_tcp_nodelay(true);
        m_server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    }
    ~PageServer() {
        Release();
        m_runner.Stop();
    }

    httplib::Server& Routes() { return m_server; }
    // Serves the routes registered so far and, after them, a media stand-in at every media
    // file name (ServeMediaStandIns), so that answers pass the service's probe.
    void Start() {
        ServeMediaStandIns(m_server);
        m_runner.Start();
    }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(m_runner.Port()); }

    // Called by a stalling handler: records its arrival, then waits for Release().
    void Hold() {
        std::unique_lock lock(m_mutex);
        ++m_held;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    void WaitForHeld(int count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_held >= count; });
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    httplib::Server m_server;
    LoopbackServer m_runner{m_server};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_held = 0;
    bool m_released = false;
};

// The real service, run in-process on an ephemeral loopback port.
class ServiceRunner {
public:
    explicit ServiceRunner(ServiceOptions options) : m_service(std::move(options)) {
        m_port = m_service.Bind("127.0.0.1", 0);
        if (m_port <= 0) {
            throw std::runtime_error("cannot bind the service");
        }
        m_thread = std::thread([this] { m_service.Run(); });
    }
    ~ServiceRunner() {
        m_service.Stop();
        m_thread.join();
    }
    int Port() const { return m_port; }

private:
    ResolverService m_service;
    std::thread m_thread;
    int m_port = 0;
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
