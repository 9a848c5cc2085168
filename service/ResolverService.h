#pragma once
// The HTTP face of the service: GET / names the service, GET /go.php?url=<page address>
// answers {"status", "info", "data"} as JSON.

#include "service/PageFetch.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace vrs {

struct ServiceOptions {
    FetchLimits limits;       // limits.refuseInternal is the "public mode"
    std::size_t threads = 32; // requests served at the same time
    std::FILE* log = stderr;  // request lines and outcomes; nullptr for none
};

class ResolverService {
public:
    explicit ResolverService(ServiceOptions options);
    ~ResolverService();
    ResolverService(const ResolverService&) = delete;
    ResolverService& operator=(const ResolverService&) = delete;

    // Binds host:port (port 0 picks a free one). Returns the bound port, or -1.
    int Bind(const std::string& host, int port);
    // Serves on the bound socket until Stop(); false when it could not serve.
    bool Run();
    // Ends Run(); may be called from any thread, also before Run() starts.
    void Stop();

    const ServiceOptions& Options() const { return options_; }

private:
    void Log(const std::string& line) const;

    ServiceOptions options_;
    std::unique_ptr<httplib::Server> server_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
};

// The JSON reply for one resolution.
std::string ReplyJson(bool found, const std::string& info, const std::string& data);

// A request target made safe for a log line: control bytes, blanks and non-ASCII bytes
// percent-encoded, cut to a bounded length.
std::string LoggableTarget(const std::string& target);

} // namespace vrs
