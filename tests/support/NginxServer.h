#pragma once

// A real nginx (Debian's) for tests and benchmarks, started by the test itself: its own
// configuration, prefix, pid file, logs and temporary directories in a fresh directory under
// /tmp, listening on a free port of 127.0.0.1 that it is told, run in the foreground as one
// process (no daemon, no workers, so no change of user). Never the system's nginx or its
// configuration, never port 80. Destroying it stops nginx (SIGTERM, then SIGKILL) and removes
// its directory.
//
//   fixture::NginxServer nginx(fixture::NginxServer::StaticSite("/tmp/site"));
//   curl(nginx.Url("/clip.mp4"));
//
// The configuration given is the body of nginx's `http { }` block (server blocks and any http
// directives); the starter adds the main context around it (pid, error log, events) and the
// http basics (access log, temporary paths, a small table of media types, sendfile). In the
// body, these stand for values known only at start:
//   @PORT@    the port chosen            (listen 127.0.0.1:@PORT@;)
//   @PREFIX@  nginx's own directory      (for files the configuration wants to write)

#include <string>
#include <string_view>

namespace fixture {

class NginxServer {
public:
    // Starts nginx with `httpBody` (see above); returns once it accepts connections. Throws
    // std::runtime_error, with nginx's error log, when it cannot be started.
    explicit NginxServer(const std::string& httpBody);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string Url(std::string_view path = "/") const;
    // nginx's own directory (configuration, logs, temporary files).
    const std::string& Prefix() const { return m_prefix; }
    // What nginx wrote to its error log so far.
    std::string ErrorLog() const;

    // A server block serving the files under `root` on @PORT@, with `directives` added inside
    // the server block (e.g. "etag off;" or a location).
    static std::string StaticSite(const std::string& root, const std::string& directives = {});

private:
    bool TryStart(const std::string& httpBody, std::string& failure);
    void Stop();

    std::string m_prefix;
    int m_port = 0;
    int m_pid = -1;
};

} // namespace fixture
