/*
 * Runs nginx as a child process for tests. The constructor makes a temporary prefix directory with
 * the log and temp subdirectories that the generated configuration names, then tries up to
 * kAttempts starts. Each TryStart picks a free loopback port, substitutes @PORT@ and @PREFIX@ in
 * the caller's http body, writes the whole configuration and spawns the server with output
 * appended to logs/output.log. It then polls until the server either exits or accepts connections.
 * Stop sends SIGTERM, escalates to SIGKILL after kStopTimeout and reaps the process. The
 * destructor calls Stop and then deletes the prefix.
 */
#include "support/NginxServer.h"

#include "support/LoopbackPorts.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

#ifndef VR_NGINX
// Default path of the server binary, used unless the build defines VR_NGINX.
#define VR_NGINX "/usr/sbin/nginx"
#endif

namespace fixture {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Retries cover a port that was free when probed but taken before the server bound it.
constexpr int kAttempts = 5;
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(5);

// Searching resumes after the inserted text, so a replacement that itself contains `from` is not
// expanded again. For example, "@PORT@/@PORT@" with "8080" becomes "8080/8080".
std::string ReplaceAll(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened yields no text.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The main context and the http basics around the caller's http body.
std::string Configuration(const std::string& prefix, const std::string& httpBody) {
    // daemon off and master_process off keep the server a single foreground process, so the
    // spawned pid is the server itself and SIGTERM and waitpid reach it directly. Every pid, log
    // and temp path lies under the prefix.
    return "daemon off;\n"
           "master_process off;\n"
           "pid " +
           prefix +
           "/nginx.pid;\n"
           "error_log " +
           prefix +
           "/logs/error.log warn;\n"
           "events { worker_connections 256; }\n"
           "http {\n"
           "    access_log " +
           prefix +
           "/logs/access.log;\n"
           "    client_body_temp_path " +
           prefix +
           "/temp/client_body;\n"
           "    proxy_temp_path " +
           prefix +
           "/temp/proxy;\n"
           "    fastcgi_temp_path " +
           prefix +
           "/temp/fastcgi;\n"
           "    uwsgi_temp_path " +
           prefix +
           "/temp/uwsgi;\n"
           "    scgi_temp_path " +
           prefix +
           "/temp/scgi;\n"
           "    sendfile on;\n"
           "    default_type application/octet-stream;\n"
           "    types {\n"
           "        text/html html;\n"
           "        text/plain txt;\n"
           "        application/json json;\n"
           "        application/vnd.apple.mpegurl m3u8;\n"
           "        application/dash+xml mpd;\n"
           "        video/mp2t ts;\n"
           "        video/mp4 mp4 m4s;\n"
           "        video/webm webm;\n"
           "    }\n" +
           httpBody + "\n}\n";
}

} // namespace

NginxServer::NginxServer(const std::string& httpBody) {
    char pattern[] = "/tmp/vr-nginx-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("nginx: mkdtemp failed");
    }
    m_prefix = pattern;
    // These directories must exist before the start, because the configuration points the error,
    // access and temp paths into them.
    for (const char* directory :
         {"logs", "temp", "temp/client_body", "temp/proxy", "temp/fastcgi", "temp/uwsgi", "temp/scgi"}) {
        fs::create_directories(fs::path(m_prefix) / directory);
    }
    std::string failure;
    // Only the last attempt's reason reaches the exception text.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (TryStart(httpBody, failure)) {
            return;
        }
    }
    std::error_code ignored;
    fs::remove_all(m_prefix, ignored);
    throw std::runtime_error("nginx did not start: " + failure);
}

NginxServer::~NginxServer() {
    Stop();
    std::error_code ignored;
    fs::remove_all(m_prefix, ignored);
}

std::string NginxServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::string NginxServer::ErrorLog() const {
    return ReadText(m_prefix + "/logs/error.log");
}

std::string NginxServer::StaticSite(const std::string& root, const std::string& directives) {
    return "    server {\n"
           "        listen 127.0.0.1:@PORT@;\n"
           "        server_name localhost;\n"
           "        root " +
           root + ";\n" + directives + "\n    }\n";
}

bool NginxServer::TryStart(const std::string& httpBody, std::string& failure) {
    // A new port is chosen on every attempt; if none is free, the attempt counts as failed.
    m_port = FreeLoopbackPort();
    if (m_port == 0) {
        failure = "no free port";
        return false;
    }
    const std::string body =
        ReplaceAll(ReplaceAll(httpBody, "@PORT@", std::to_string(m_port)), "@PREFIX@", m_prefix);
    const std::string config = m_prefix + "/nginx.conf";
    // Rewritten on every attempt because the port inside it changes.
    std::ofstream(config, std::ios::trunc) << Configuration(m_prefix, body);

    const std::string output = m_prefix + "/logs/output.log";
    std::vector<std::string> arguments = {
        VR_NGINX, "-p", m_prefix + "/", "-c", config, "-e", m_prefix + "/logs/error.log"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // Duplicates the stdout opened just before into stderr, so both streams go to output.log. This
    // depends on the file actions running in order.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int error = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        m_pid = -1;
        failure = std::string("cannot run ") + VR_NGINX;
        return false;
    }

    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline) {
        int status = 0;
        // An exit before the port accepts means startup failed. The child is reaped here, and its
        // output plus the error log become the failure text.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            failure = ReadText(output) + ErrorLog();
            return false; // most likely the port was taken meanwhile: another one is tried
        }
        // The server counts as started only once a connection to the chosen port is accepted.
        if (AcceptsOnLoopback(m_port)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    failure = "nginx did not accept connections in time: " + ErrorLog();
    // A server that runs but never accepts is stopped and reaped before the next attempt.
    Stop();
    return false;
}

void NginxServer::Stop() {
    // A pid of -1 means there is no process, so Stop can run again from the destructor after
    // TryStart has already stopped the child.
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    const auto deadline = Clock::now() + kStopTimeout;
    int status = 0;
    // Polls with WNOHANG so that it can escalate to SIGKILL once kStopTimeout passes. After
    // SIGKILL, a blocking wait reaps the child.
    while (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
        if (Clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}

} // namespace fixture
