// The team deployment: the real service program behind the real nginx, configured with the
// site from deploy/ (moved onto ephemeral loopback ports, with a certificate made here), in a
// prefix of its own. Never the system's nginx or its configuration.

#include "ServiceHarness.h"
#include "TestCertificate.h"
#include "support/LoopbackPorts.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vrs::testing {
namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The test's own nginx prefix, removed with it.
struct TempDir {
    TempDir() {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vrs-deploy-" + std::to_string(::getpid()));
};

// A program started with its output in a file, stopped with SIGTERM when destroyed.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> args, const std::filesystem::path& output) {
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(devNull, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out);
        ::close(devNull);
    }
    ~ChildProcess() { Stop(); }

    bool Running() {
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_pid = -1;
        }
        return m_pid > 0;
    }

    // Ends the program; its exit status (-1 when it had to be killed or died of a signal).
    int Stop() {
        if (m_pid <= 0) {
            return m_status;
        }
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                m_pid = -1;
                return m_status;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return m_status = -1;
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

// Waits for `pattern` followed by a port number in a file a program writes.
int WaitForPort(const std::filesystem::path& file, const std::string& pattern) {
    for (int i = 0; i < 1000; ++i) {
        const std::string text = ReadFile(file);
        const auto at = text.find(pattern);
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            return std::stoi(text.substr(at + pattern.size()));
        }
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// A TCP connection to 127.0.0.1:port, or -1.
int ConnectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

// Waits up to ten seconds for a program to accept connections on `port`.
bool Accepts(ChildProcess& program, int port) {
    for (int i = 0; i < 1000 && program.Running(); ++i) {
        const int fd = ConnectTo(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Replaces `from` in `text`, which must hold it exactly once.
void ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << "the site no longer holds: " << from;
    ASSERT_EQ(text.find(from, at + 1), std::string::npos) << "the site holds more than once: " << from;
    text.replace(at, from.size(), to);
}

// The deploy site moved onto ephemeral loopback ports with the test's certificate, written into
// `dir` with the frame a distribution's nginx.conf gives a site; `extraHttp` goes into that frame.
// Returns the port nginx will listen on.
int WriteSite(const std::filesystem::path& dir, int servicePort, const SelfSignedCertificate& certificate,
              const std::string& extraHttp = "") {
    std::string site = ReadFile(std::filesystem::path(VRS_DEPLOY_DIR) / "nginx" / "video-resolver.conf");
    const int nginxPort = fixture::FreeLoopbackPort();
    ReplaceOnce(site, "listen 443 ssl http2;",
                "listen 127.0.0.1:" + std::to_string(nginxPort) + " ssl http2;");
    ReplaceOnce(site, "listen [::]:443 ssl http2;", "");
    ReplaceOnce(site, "server 127.0.0.1:8701 ", "server 127.0.0.1:" + std::to_string(servicePort) + " ");
    ReplaceOnce(site, "ssl_certificate /etc/ssl/video-resolver/fullchain.pem;",
                "ssl_certificate " + certificate.CertPath() + ";");
    ReplaceOnce(site, "ssl_certificate_key /etc/ssl/video-resolver/privkey.pem;",
                "ssl_certificate_key " + certificate.KeyPath() + ";");
    std::ofstream(dir / "site.conf") << site;
    std::ofstream(dir / "nginx.conf")
        << "daemon off;\nmaster_process off;\npid " << (dir / "nginx.pid").string() << ";\nerror_log "
        << (dir / "error.log").string() << " info;\nevents { worker_connections 64; }\nhttp {\n"
        << "  access_log " << (dir / "access.log").string() << ";\n"
        << "  client_body_temp_path " << (dir / "body").string() << ";\n"
        << "  proxy_temp_path " << (dir / "proxy").string() << ";\n"
        << "  fastcgi_temp_path " << (dir / "fastcgi").string() << ";\n"
        << "  uwsgi_temp_path " << (dir / "uwsgi").string() << ";\n"
        << "  scgi_temp_path " << (dir / "scgi").string() << ";\n"
        << extraHttp << "  include " << (dir / "site.conf").string() << ";\n}\n";
    return nginxPort;
}

// The service's command line as the unit from deploy/ starts it, on a free loopback port and
// without --refuse-internal (this test's pages are on loopback), with `extra` arguments after.
std::vector<std::string> UnitCommand(const std::vector<std::string>& extra = {}) {
    const std::string unit =
        ReadFile(std::filesystem::path(VRS_DEPLOY_DIR) / "video-resolver-service@.service");
    const auto start = unit.find("\nExecStart=");
    EXPECT_NE(start, std::string::npos) << "the unit has no ExecStart";
    std::istringstream words(
        start == std::string::npos ? "" : unit.substr(start + 11, unit.find('\n', start + 1) - start - 11));
    std::vector<std::string> command;
    for (std::string word; words >> word;) {
        if (command.empty()) {
            EXPECT_EQ(word, "/usr/bin/video-resolver-service");
            word = VRS_SERVICE_PROGRAM;
        } else if (word == "127.0.0.1:%i") {
            word = "127.0.0.1:0";
        } else if (word == "--refuse-internal") {
            continue;
        }
        command.push_back(word);
    }
    command.insert(command.end(), extra.begin(), extra.end());
    return command;
}

// nginx in the prefix `dir`, on the configuration WriteSite wrote there.
std::vector<std::string> NginxCommand(const std::filesystem::path& dir) {
    return {VRS_NGINX_PROGRAM,           "-p", dir.string() + "/", "-c", (dir / "nginx.conf").string(), "-e",
            (dir / "error.log").string()};
}

TEST(DeployTest, ResolvesThroughNginxWithTheDeploySite) {
    ASSERT_TRUE(std::filesystem::exists(VRS_NGINX_PROGRAM))
        << "nginx is missing: scripts/setup.sh installs it";
    PageServer pages;
    pages.Routes().Get("/watch", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"(<video src="/media/clip.mp4"></video>)", "text/html");
    });
    pages.Start();

    const TempDir temp;
    const std::filesystem::path& dir = temp.path;
    const SelfSignedCertificate certificate("IP:127.0.0.1");

    // The service as the unit starts it, but on a free port and without --refuse-internal:
    // the page server of this test is on loopback.
    ChildProcess service(UnitCommand(), dir / "service.log");
    const int servicePort = WaitForPort(dir / "service.log", "listening on http://127.0.0.1:");
    ASSERT_GT(servicePort, 0) << ReadFile(dir / "service.log");

    const int nginxPort = WriteSite(dir, servicePort, certificate);
    ChildProcess nginx(NginxCommand(dir), dir / "nginx.out");
    ASSERT_TRUE(Accepts(nginx, nginxPort)) << ReadFile(dir / "nginx.out") << ReadFile(dir / "error.log");

    httplib::SSLClient client("127.0.0.1", nginxPort);
    client.set_ca_cert_path(certificate.CertPath().c_str());
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(30, 0);

    const auto resolved = client.Get("/go.php?url=" + EncodeQueryValue(pages.Origin() + "/watch"));
    ASSERT_TRUE(resolved) << httplib::to_string(resolved.error()) << ReadFile(dir / "error.log");
    EXPECT_EQ(resolved->status, 200);
    const auto json = nlohmann::json::parse(resolved->body, nullptr, false);
    EXPECT_EQ(json["status"], "1") << resolved->body;
    EXPECT_EQ(json["data"], pages.Origin() + "/media/clip.mp4");

    const auto probe = client.Get("/");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->status, 200);
    EXPECT_NE(probe->body.find("video-resolver-service"), std::string::npos);

    // nginx's own limits turn away what the service never needs.
    const auto withBody = client.Post("/go.php", std::string(4096, 'x'), "application/octet-stream");
    ASSERT_TRUE(withBody);
    EXPECT_EQ(withBody->status, 413);
    const auto bigHeader = client.Get("/", {{"X-Big", std::string(16 * 1024, 'h')}});
    ASSERT_TRUE(bigHeader);
    EXPECT_EQ(bigHeader->status, 400);
    const auto elsewhere = client.Get("/etc/passwd");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->status, 404);

    EXPECT_EQ(nginx.Stop(), 0) << ReadFile(dir / "error.log");
    EXPECT_EQ(service.Stop(), 0) << ReadFile(dir / "service.log");
}

// The site's per-client limits hold one IPv6 /64 to one client's share, and one IPv4 address.
// Client addresses come from X-Test-Client here, which nginx takes from this test alone (the
// realip stanza is the test's, not the site's).
TEST(DeployTest, LimitsHoldOneSlash64ToOneClient) {
    ASSERT_TRUE(std::filesystem::exists(VRS_NGINX_PROGRAM))
        << "nginx is missing: scripts/setup.sh installs it";
    const TempDir temp;
    const std::filesystem::path& dir = temp.path;
    const SelfSignedCertificate certificate("IP:127.0.0.1");
    PageServer pages;
    pages.Routes().Get("/slow", [&pages](const httplib::Request&, httplib::Response& res) {
        pages.Hold();
        res.set_content(R"(<video src="/media/clip.mp4"></video>)", "text/html");
    });
    pages.Start();
    ChildProcess service(UnitCommand({"--no-yt-dlp"}), dir / "service.log");
    const int servicePort = WaitForPort(dir / "service.log", "listening on http://127.0.0.1:");
    ASSERT_GT(servicePort, 0) << ReadFile(dir / "service.log");
    const int nginxPort = WriteSite(dir, servicePort, certificate,
                                    "  set_real_ip_from 127.0.0.1;\n  real_ip_header X-Test-Client;\n");
    ChildProcess nginx(NginxCommand(dir), dir / "nginx.out");
    ASSERT_TRUE(Accepts(nginx, nginxPort)) << ReadFile(dir / "nginx.out") << ReadFile(dir / "error.log");

    httplib::SSLClient client("127.0.0.1", nginxPort);
    client.set_ca_cert_path(certificate.CertPath().c_str());
    client.enable_server_certificate_verification(true);
    // 60 probes one after the other, each from the address `addressOf(i)` makes; the count refused
    // with 429. The site allows a client 5 a second with a burst of 20: some are refused unless the
    // 60 take 8 s, which a loopback round trip never does.
    const auto refused = [&client](const std::function<std::string(int)>& addressOf) {
        int count = 0;
        for (int i = 0; i < 60; ++i) {
            const auto reply = client.Get("/", {{"X-Test-Client", addressOf(i)}});
            EXPECT_TRUE(reply);
            count += reply && reply->status == 429 ? 1 : 0;
        }
        return count;
    };
    struct Case {
        const char* name;
        std::function<std::string(int)> addressOf;
        bool limited;
    };
    const std::vector<Case> cases = {
        {"one /64, 60 addresses", [](int i) { return "2001:db8:1:2::" + std::to_string(i + 1); }, true},
        {"one /64, written in full", [](int i) { return "2001:db8:0:7:" + std::to_string(i + 1) + "::1"; },
         true},
        {"one IPv4 address", [](int) { return std::string("198.51.100.7"); }, true},
        {"60 /64s", [](int i) { return "2001:db8:2:" + std::to_string(i + 1) + "::1"; }, false},
        {"60 IPv4 addresses", [](int i) { return "203.0.113." + std::to_string(i + 1); }, false},
    };
    for (const Case& c : cases) {
        const int count = refused(c.addressOf);
        if (c.limited) {
            EXPECT_GT(count, 0) << c.name;
        } else {
            EXPECT_EQ(count, 0) << c.name;
        }
    }

    // The service's own share per client, from the address nginx hands it: nine slow
    // resolutions at once from nine clients, and nine from one client's /64 (the unit allows a
    // client eight). While the pages are held, only that client's ninth is answered: busy.
    const std::string busyText = "解析服务繁忙，请稍后再试";
    std::atomic<int> forged{0};
    const auto ask = [&](const std::string& address) {
        return std::async(std::launch::async, [&, address] {
            httplib::SSLClient one("127.0.0.1", nginxPort);
            one.set_ca_cert_path(certificate.CertPath().c_str());
            one.enable_server_certificate_verification(true);
            one.set_read_timeout(30, 0);
            const auto reply = one.Get("/go.php?url=" + EncodeQueryValue(pages.Origin() + "/slow"),
                                       {{"X-Test-Client", address},
                                        // What a client would forge to pass as many: the site
                                        // replaces both with the address it saw.
                                        {"X-Real-IP", "198.51.100." + std::to_string(++forged % 250)},
                                        {"X-Forwarded-For", "198.51.100." + std::to_string(++forged % 250)}});
            return reply ? nlohmann::json::parse(reply->body, nullptr, false).value("info", "") : "(none)";
        });
    };
    std::vector<std::future<std::string>> nineClients;
    std::vector<std::future<std::string>> oneClient;
    for (int i = 0; i < 9; ++i) {
        nineClients.push_back(ask("192.0.2." + std::to_string(i + 1)));
        oneClient.push_back(ask("2001:db8:9:9::" + std::to_string(i + 1)));
    }
    const auto ready = [](std::vector<std::future<std::string>>& answers) {
        return std::count_if(answers.begin(), answers.end(), [](std::future<std::string>& answer) {
            return answer.wait_for(0ms) == std::future_status::ready;
        });
    };
    for (int wait = 0; wait < 2000 && ready(oneClient) == 0; ++wait) {
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(300ms); // anything else answered early shows by now
    EXPECT_EQ(ready(oneClient), 1);
    EXPECT_EQ(ready(nineClients), 0);
    pages.Release();
    int busy = 0;
    for (auto& answer : oneClient) {
        const std::string info = answer.get();
        busy += info == busyText ? 1 : 0;
        EXPECT_TRUE(info == "解析成功" || info == busyText) << info;
    }
    EXPECT_EQ(busy, 1);
    for (auto& answer : nineClients) {
        EXPECT_EQ(answer.get(), "解析成功");
    }
    EXPECT_EQ(nginx.Stop(), 0) << ReadFile(dir / "error.log");
}

} // namespace
} // namespace vrs::testing
