#include "service/ResolverService.h"

#include "service/Resolver.h"
#include "service/Uri.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace vrs {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr std::size_t kMaxLoggedTarget = 2048;

constexpr const char* kHomePage = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                                  "<title>video-resolver-service</title></head>\n"
                                  "<body><h1>video-resolver-service</h1>\n"
                                  "<p>视频地址解析服务：GET /go.php?url=视频页面地址</p></body></html>\n";

} // namespace

std::string ReplyJson(bool found, const std::string& info, const std::string& data) {
    nlohmann::ordered_json reply;
    reply["status"] = found ? "1" : "0";
    reply["info"] = info;
    reply["data"] = data;
    // Invalid UTF-8 (a page address in another encoding) is replaced, never rejected.
    return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string LoggableTarget(const std::string& target) {
    std::string safe = EncodeUnsafeBytes(target);
    if (safe.size() > kMaxLoggedTarget) {
        safe.resize(kMaxLoggedTarget);
        safe += "...";
    }
    return safe;
}

ResolverService::ResolverService(ServiceOptions options)
    : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
    EnsureCurlInitialised();
    const std::size_t threads = std::max<std::size_t>(options_.threads, 1);
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_->set_keep_alive_max_count(100);
    // Replies are small and written in pieces: without this, Nagle's algorithm and delayed
    // acknowledgements add tens of milliseconds to each one.
    server_->set_tcp_nodelay(true);

    server_->Get("/", [this](const httplib::Request& request, httplib::Response& response) {
        response.set_content(kHomePage, "text/html; charset=utf-8");
        Log(request.method + " " + LoggableTarget(request.target) + " -> 200");
    });

    server_->Get("/go.php", [this](const httplib::Request& request, httplib::Response& response) {
        Resolution resolution;
        if (request.has_param("url")) {
            resolution = ResolvePage(request.get_param_value("url"), options_.limits);
        } else {
            resolution.info = "缺少 url 参数，请提供视频页面的地址";
        }
        response.set_content(ReplyJson(resolution.found, resolution.info, resolution.mediaAddress),
                             kJsonType);
        Log(request.method + " " + LoggableTarget(request.target) + " -> status " +
            (resolution.found ? "1" : "0") + " " + resolution.info);
    });
}

ResolverService::~ResolverService() {
    Stop();
}

int ResolverService::Bind(const std::string& host, int port) {
    if (port == 0) {
        return server_->bind_to_any_port(host);
    }
    return server_->bind_to_port(host, port) ? port : -1;
}

bool ResolverService::Run() {
    running_ = true;
    const bool served = !stopRequested_ && server_->listen_after_bind();
    running_ = false;
    return served;
}

void ResolverService::Stop() {
    stopRequested_ = true;
    // The server can only be stopped once its loop runs; wait for a Run() that is starting.
    while (running_ && !server_->is_running()) {
        std::this_thread::yield();
    }
    server_->stop();
}

void ResolverService::Log(const std::string& line) const {
    if (options_.log != nullptr) {
        const std::string text = line + "\n";
        // One write per line, so lines of concurrent requests never interleave.
        std::fwrite(text.data(), 1, text.size(), options_.log);
        std::fflush(options_.log);
    }
}

} // namespace vrs
