// service_load: the parsing service under load and under attack, measured.
//
//   service_load [--short] [--service PATH] [--clients N] [--rows NAME,NAME...]
//
// Starts the real service program afresh for each row (so its peak RSS, VmHWM, belongs to that
// row), on loopback with a page server of its own, and runs each attack beside normal traffic:
// resolutions of a small page and probes of GET /, as the tool sends them. Prints per row the
// p50/p99 of a normal resolution and of the probe during the attack, the service's peak RSS
// and whether it still answers, then each goal with its figure.
//
// Normal clients connect from 127.0.0.1; attackers from 127.0.0.2 and up, so the service's
// per-address cap (256 by default) meets the attackers while the normal clients stay under it.
// --short shrinks durations (not the attacks' sizes) so the test command can run it in well
// under a minute; figures for a report come from the full run. The exit status is 1 when the
// service died, stopped answering, or answered a normal request wrongly; goals missed on a
// busy machine are printed, not fatal.

#include "ServicePages.h"
#include "base/Ascii.h"
#include "base/Percent.h"

// clang-format off
#include <utility>
// clang-format on

#include <algorithm>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A figure with one decimal.
std::string Num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// ---------------------------------------------------------------------------------------------
// The page server: a small HTTP/1.1 server on its own thread, keep-alive, fixed pages by path.
// /stall never answers (until the peer closes or two minutes pass); /media/ serves the videos.

class PageServer {
public:
    PageServer() : m_acceptor(m_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        m_acceptor.listen(asio::socket_base::max_listen_connections);
        m_pages["/small"] = {"text/html; charset=utf-8", vrs::bench::SmallPage()};
        m_pages["/typical"] = {"text/html; charset=utf-8", vrs::bench::TypicalPage()};
        m_pages["/nested"] = {"text/html; charset=utf-8", vrs::bench::NestedPage()};
        // The videos the pages name: the service probes an address before answering with it, so
        // each serves the start of an MP4 file.
        const std::string mp4Start = std::string("\0\0\0\x18"
                                                 "ftypisom\0\0\x02\0isomiso2",
                                                 24) +
                                     std::string(64, '\0');
        m_pages["/media/clip-720p.mp4"] = {"video/mp4", mp4Start};
        m_pages["/media/short.mp4"] = {"video/mp4", mp4Start};
        asio::co_spawn(m_io, Accept(), asio::detached);
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~PageServer() {
        m_io.stop();
        m_thread.join();
    }
    std::string Origin() const {
        return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port());
    }
    const std::string& Body(const std::string& path) const { return m_pages.at(path).second; }

private:
    asio::awaitable<void> Accept() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket =
                co_await m_acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            socket.set_option(tcp::no_delay(true), ec);
            asio::co_spawn(m_io, Serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> Serve(tcp::socket socket) {
        std::string buffer;
        for (;;) {
            boost::system::error_code ec;
            const std::size_t headEnd =
                co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, std::size_t{64} * 1024),
                                                "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            const std::string head = buffer.substr(0, headEnd);
            buffer.erase(0, headEnd);
            const auto space = head.find(' ');
            const std::string path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
            if (path == "/stall") {
                // Held until the fetcher gives up and closes, or two minutes pass.
                asio::steady_timer hold(m_io, 120s);
                char byte = 0;
                socket.async_read_some(asio::buffer(&byte, 1),
                                       [&hold](boost::system::error_code, std::size_t) { hold.cancel(); });
                co_await hold.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                co_return;
            }
            const auto page = m_pages.find(path);
            std::string response;
            if (page == m_pages.end()) {
                response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            } else {
                response = "HTTP/1.1 200 OK\r\nContent-Type: " + page->second.first +
                           "\r\nContent-Length: " + std::to_string(page->second.second.size()) + "\r\n\r\n";
            }
            std::array<asio::const_buffer, 2> parts{
                asio::buffer(response),
                page == m_pages.end() ? asio::const_buffer() : asio::buffer(page->second.second)};
            co_await asio::async_write(socket, parts, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
        }
    }

    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::map<std::string, std::pair<std::string, std::string>> m_pages;
    std::thread m_thread;
};

// ---------------------------------------------------------------------------------------------
// The service program, started afresh for each row.

class ServiceProcess {
public:
    ServiceProcess(const std::string& program, const std::vector<std::string>& extraArgs) {
        std::vector<std::string> args = {program, "--listen", "127.0.0.1:0"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(err[1], 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(err[1]);
        ::close(devNull);
        m_err = err[0];
        // The first line names the port; the rest (one line per request) is read and counted
        // so the service never waits on a full pipe.
        std::promise<int> port;
        auto portFuture = port.get_future();
        m_reader = std::thread([this, port = std::move(port)]() mutable {
            std::string pending;
            char chunk[65536];
            bool portKnown = false;
            for (;;) {
                const ssize_t n = ::read(m_err, chunk, sizeof chunk);
                if (n <= 0) {
                    break;
                }
                pending.append(chunk, static_cast<std::size_t>(n));
                for (auto eol = pending.find('\n'); eol != std::string::npos; eol = pending.find('\n')) {
                    const std::string line = pending.substr(0, eol);
                    pending.erase(0, eol + 1);
                    m_lines.fetch_add(1);
                    if (!portKnown) {
                        const auto at = line.find("listening on http://127.0.0.1:");
                        portKnown = at != std::string::npos;
                        port.set_value(portKnown ? std::stoi(line.substr(at + 30)) : -1);
                    }
                    if (line.starts_with("limits:")) {
                        std::lock_guard lock(m_mutex);
                        m_limitLines.push_back(line);
                    }
                }
            }
            if (!portKnown) {
                port.set_value(-1);
            }
        });
        if (portFuture.wait_for(10s) != std::future_status::ready || (m_port = portFuture.get()) <= 0) {
            throw std::runtime_error("the service did not start: " + program);
        }
    }
    ~ServiceProcess() {
        if (Alive()) {
            kill(m_pid, SIGTERM);
            for (int i = 0; i < 500 && Alive(); ++i) {
                std::this_thread::sleep_for(10ms);
            }
            if (Alive()) {
                kill(m_pid, SIGKILL);
            }
        }
        if (!m_reaped) {
            waitpid(m_pid, nullptr, 0);
        }
        m_reader.join();
        ::close(m_err);
    }

    int Port() const { return m_port; }
    bool Alive() {
        if (m_reaped) {
            return false;
        }
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_reaped = true;
            return false;
        }
        return true;
    }
    // Peak resident memory so far, in MB (VmHWM).
    double PeakRssMb() const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("VmHWM:")) {
                return std::stod(line.substr(6)) / 1024.0;
            }
        }
        return 0;
    }

private:
    pid_t m_pid = -1;
    int m_err = -1;
    int m_port = 0;
    bool m_reaped = false;
    std::thread m_reader;
    std::atomic<long> m_lines{0};
    std::mutex m_mutex;
    std::vector<std::string> m_limitLines;
};

// ---------------------------------------------------------------------------------------------
// Clients, all on one event loop.

struct HttpAnswer {
    bool ok = false; // a whole answer arrived
    int status = 0;
    std::string body;
    std::string error;
    double ms = 0;
};

// Opens a connection from `source` to the service.
asio::awaitable<boost::system::error_code> Connect(tcp::socket& socket, const std::string& source, int port) {
    boost::system::error_code ec;
    socket.open(tcp::v4(), ec);
    if (ec) {
        co_return ec;
    }
    // The port is chosen at connect time, per destination: many short connections from one
    // source address do not run out of ports.
    const int yes = 1;
    setsockopt(socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
    socket.bind(tcp::endpoint(asio::ip::make_address(source), 0), ec);
    if (!ec) {
        co_await socket.async_connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
            asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return ec;
}

// Reads one answer with a Content-Length body.
asio::awaitable<HttpAnswer> ReadAnswer(tcp::socket& socket, std::string& buffer) {
    HttpAnswer answer;
    boost::system::error_code ec;
    const std::size_t headEnd = co_await asio::async_read_until(
        socket, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        answer.error = ec.message();
        co_return answer;
    }
    const std::string head = buffer.substr(0, headEnd);
    buffer.erase(0, headEnd);
    answer.status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    const std::string lower = base::ToLowerAscii(head);
    const auto field = lower.find("content-length:");
    const std::size_t length = field == std::string::npos ? 0 : std::stoul(lower.substr(field + 15));
    if (buffer.size() < length) {
        co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                  asio::transfer_exactly(length - buffer.size()),
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            answer.error = ec.message();
            co_return answer;
        }
    }
    answer.body = buffer.substr(0, length);
    buffer.erase(0, length);
    answer.ok = true;
    co_return answer;
}

// One GET on a new connection, as the tool sends it; gives up after `timeout`.
asio::awaitable<HttpAnswer> Get(const std::string& source, int port, const std::string& target,
                                Clock::duration timeout = 60s) {
    const auto start = Clock::now();
    auto executor = co_await asio::this_coro::executor;
    tcp::socket socket(executor);
    asio::steady_timer watchdog(executor, timeout);
    bool timedOut = false;
    watchdog.async_wait([&socket, &timedOut](const boost::system::error_code& ec) {
        if (!ec) {
            timedOut = true;
            boost::system::error_code ignored;
            socket.close(ignored);
        }
    });
    HttpAnswer answer;
    if (const auto ec = co_await Connect(socket, source, port)) {
        answer.error = "connect: " + ec.message();
    } else {
        const std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        boost::system::error_code ec2;
        co_await asio::async_write(socket, asio::buffer(request),
                                   asio::redirect_error(asio::use_awaitable, ec2));
        if (ec2) {
            answer.error = "send: " + ec2.message();
        } else {
            std::string buffer;
            answer = co_await ReadAnswer(socket, buffer);
        }
    }
    if (timedOut) {
        answer.ok = false;
        answer.error = "no answer in time";
    }
    watchdog.cancel();
    answer.ms = Ms(Clock::now() - start);
    co_return answer;
}

struct Percentiles {
    std::vector<double> samples;
    void Add(double ms) { samples.push_back(ms); }
    double At(double q) {
        if (samples.empty()) {
            return 0;
        }
        std::sort(samples.begin(), samples.end());
        const auto index = static_cast<std::size_t>(std::lround(q * static_cast<double>(samples.size() - 1)));
        return samples[std::min(index, samples.size() - 1)];
    }
};

// Normal traffic: closed-loop clients resolving one page.
struct Traffic {
    int port = 0;
    std::string pageAddress;
    std::string expected; // the media address the page resolves to
    std::atomic<bool> stop{false};
    int active = 0;
    Percentiles resolutions;
    long resolved = 0;
    long failed = 0;
    std::vector<std::string> failures; // the first few, for the report

    void Fail(const std::string& what) {
        ++failed;
        if (failures.size() < 3) {
            failures.push_back(what);
        }
    }
};

asio::awaitable<void> NormalClient(Traffic& t) {
    ++t.active;
    const std::string target = "/go.php?url=" + base::PercentEncode(t.pageAddress);
    while (!t.stop) {
        const HttpAnswer answer = co_await Get("127.0.0.1", t.port, target);
        if (!answer.ok || answer.status != 200) {
            t.Fail(answer.ok ? "HTTP " + std::to_string(answer.status) : answer.error);
            continue;
        }
        const auto json = nlohmann::json::parse(answer.body, nullptr, false);
        if (!json.is_object() || json.value("status", "") != "1" || json.value("data", "") != t.expected) {
            t.Fail("answer " + answer.body.substr(0, 200));
            continue;
        }
        ++t.resolved;
        t.resolutions.Add(answer.ms);
    }
    --t.active;
}

// Probes GET / every 20 ms from a thread of its own with blocking calls, so that its figures
// are the service's latency and not that of the load generator's busy event loop.
class ProbeThread {
public:
    explicit ProbeThread(int port) : m_thread([this, port] { Loop(port); }) {}
    ~ProbeThread() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // Read only after Stop().
    Percentiles latencies;
    long failed = 0;

private:
    void Loop(int port) {
        while (!m_stop) {
            const auto start = Clock::now();
            if (ProbeOnce(port)) {
                latencies.Add(Ms(Clock::now() - start));
            } else {
                ++failed;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    static bool ProbeOnce(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size())) {
                char chunk[4096];
                pollfd p{fd, POLLIN, 0};
                while (::poll(&p, 1, 5000) == 1) {
                    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0) {
                        break;
                    }
                    answer.append(chunk, static_cast<std::size_t>(n));
                }
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return answer.starts_with("HTTP/1.1 200") &&
               answer.find("video-resolver-service") != std::string::npos;
    }

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

asio::awaitable<void> Sleep(Clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// Waits until every spawned client of `count` has ended.
asio::awaitable<void> WaitIdle(const int& active) {
    while (active > 0) {
        co_await Sleep(5ms);
    }
}

// ---------------------------------------------------------------------------------------------
// Attacks.

// Slow clients: each holds a connection that sends nothing (idle) or one header byte a second
// (trickling), and reconnects when the service closes it. A connection closed at once, before
// the head deadline could have passed, was refused by a connection cap.
struct Slowloris {
    int port = 0;
    std::atomic<bool> stop{false};
    int active = 0;
    int held = 0;
    int peakHeld = 0;
    long refused = 0;
    long closedByDeadline = 0;
};

asio::awaitable<void> SlowClient(Slowloris& s, std::string source, bool trickle) {
    ++s.active;
    auto executor = co_await asio::this_coro::executor;
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    while (!s.stop) {
        tcp::socket socket(executor);
        if (co_await Connect(socket, source, s.port)) {
            co_await Sleep(100ms);
            continue;
        }
        // The service never writes to a slow client: readable means it closed the connection.
        bool closed = false;
        asio::steady_timer tick(executor);
        socket.async_wait(tcp::socket::wait_read, [&closed, &tick](const boost::system::error_code& ec) {
            if (!ec) {
                closed = true;
                tick.cancel();
            }
        });
        // Counted as held once it has stayed open a second (a refused one is closed at once).
        bool counted = false;
        std::size_t sent = 0;
        while (!s.stop && !closed) {
            if (trickle) {
                const char byte = sent < head.size() ? head[sent] : 'a';
                ::send(socket.native_handle(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                ++sent;
            }
            tick.expires_after(1s);
            boost::system::error_code ec;
            co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (!closed && !counted) {
                counted = true;
                ++s.held;
                s.peakHeld = std::max(s.peakHeld, s.held);
            }
        }
        if (counted) {
            --s.held;
        }
        if (closed && counted) {
            ++s.closedByDeadline;
        } else if (closed) {
            ++s.refused;
            co_await Sleep(100ms);
        }
        boost::system::error_code ignored;
        socket.close(ignored); // the wait ends with operation_aborted, touching nothing
    }
    --s.active;
}

// A request far beyond the size limits, sent as fast as the service takes it: how soon it is
// rejected, with what status, and how much it could send before.
struct Flood {
    std::string name;
    std::string prefix;                           // the start of the request
    std::function<void(std::string& chunk)> next; // fills the next chunk of the rest
    std::uint64_t total = 0;                      // bytes of the rest
};

struct FloodOutcome {
    int status = 0;
    std::uint64_t sent = 0;
    double ms = 0;
};

asio::awaitable<FloodOutcome> SendFlood(const Flood& flood, std::string source, int port) {
    FloodOutcome outcome;
    const auto start = Clock::now();
    auto executor = co_await asio::this_coro::executor;
    tcp::socket socket(executor);
    if (co_await Connect(socket, source, port)) {
        co_return outcome;
    }
    bool closed = false;
    // The answer is read as it comes, beside the writing.
    asio::co_spawn(
        executor,
        [&socket, &outcome, &closed]() -> asio::awaitable<void> {
            std::string buffer;
            const HttpAnswer answer = co_await ReadAnswer(socket, buffer);
            outcome.status = answer.status;
            std::array<char, 4096> sink;
            boost::system::error_code ec;
            while (!ec) {
                co_await socket.async_read_some(asio::buffer(sink),
                                                asio::redirect_error(asio::use_awaitable, ec));
            }
            closed = true;
        },
        asio::detached);
    boost::system::error_code ec;
    co_await asio::async_write(socket, asio::buffer(flood.prefix),
                               asio::redirect_error(asio::use_awaitable, ec));
    outcome.sent = ec ? 0 : flood.prefix.size();
    std::string chunk;
    std::uint64_t left = flood.total;
    while (!ec && left > 0 && !closed) {
        flood.next(chunk);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        const std::size_t written = co_await asio::async_write(socket, asio::buffer(chunk.data(), n),
                                                               asio::redirect_error(asio::use_awaitable, ec));
        outcome.sent += written;
        left -= written;
    }
    // The reader ends when the service closes; a service that never does is reported as such.
    for (int i = 0; i < 500 && !closed; ++i) {
        co_await Sleep(10ms);
    }
    outcome.ms = Ms(Clock::now() - start);
    boost::system::error_code ignored;
    socket.close(ignored);
    while (!closed) { // the reader refers to this frame: it must end first
        co_await Sleep(1ms);
    }
    co_return outcome;
}

// A gzip stream of `inflated` zero bytes (about a thousandth of that).
std::string GzipOfZeros(std::uint64_t inflated) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_RLE);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    std::string buffer(1 << 16, '\0');
    for (std::uint64_t done = 0; done < inflated;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), inflated - done));
        done += n;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(n);
        const int flush = done == inflated ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.append(buffer.data(), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Rows.

struct Row {
    std::string name;
    double resolutionP50 = 0, resolutionP99 = 0, probeP50 = 0, probeP99 = 0;
    double peakRssMb = 0;
    bool up = false;
    std::string notes;
    bool broken = false; // a functional failure: the service died or answered a normal request wrongly
};

struct Goal {
    std::string text;
    std::string figure;
    bool met = false;
    bool figureOnly = false; // a figure to report, with no bound to meet
};

struct Settings {
    bool shortRun = false;
    std::string program;
    std::set<std::string> rows; // empty: all
    int clients = 200;          // concurrent normal resolutions in the load rows
    Clock::duration Traffic() const { return shortRun ? 3s : 10s; }
};

class Load {
public:
    explicit Load(Settings settings) : m_settings(std::move(settings)) {
        m_thread = std::thread([this] {
            auto work = asio::make_work_guard(m_io);
            m_io.run();
        });
    }
    ~Load() {
        m_io.stop();
        m_thread.join();
    }

    bool Wanted(const std::string& row) const {
        return m_settings.rows.empty() || m_settings.rows.count(row) > 0;
    }

    // Runs `body` on the clients' event loop and waits for it.
    template <class T> T On(std::function<asio::awaitable<T>()> body) {
        return asio::co_spawn(m_io, std::move(body), asio::use_future).get();
    }

    // Still answering: GET / from a fresh connection within 2 s.
    bool Up(ServiceProcess& service) {
        if (!service.Alive()) {
            return false;
        }
        const int port = service.Port();
        const HttpAnswer answer = On<HttpAnswer>(
            [port]() -> asio::awaitable<HttpAnswer> { co_return co_await Get("127.0.0.1", port, "/", 2s); });
        return answer.ok && answer.status == 200;
    }

    // Normal traffic for `duration` while `attack` runs (started first, given `lead` to build up).
    Row RunWithTraffic(const std::string& name, ServiceProcess& service, int clients, const std::string& path,
                       Clock::duration duration, const std::function<void()>& startAttack = {},
                       const std::function<void()>& stopAttack = {}) {
        Traffic traffic;
        traffic.port = service.Port();
        traffic.pageAddress = m_pages.Origin() + path;
        traffic.expected =
            m_pages.Origin() + (path == "/typical" ? "/media/clip-720p.mp4" : "/media/short.mp4");
        if (startAttack) {
            startAttack();
        }
        ProbeThread prober(service.Port());
        On<int>([&]() -> asio::awaitable<int> {
            auto executor = co_await asio::this_coro::executor;
            for (int i = 0; i < clients; ++i) {
                asio::co_spawn(executor, NormalClient(traffic), asio::detached);
            }
            co_await Sleep(duration);
            traffic.stop = true;
            co_await WaitIdle(traffic.active);
            co_return 0;
        });
        prober.Stop();
        if (stopAttack) {
            stopAttack();
        }
        Row row;
        row.name = name;
        row.resolutionP50 = traffic.resolutions.At(0.50);
        row.resolutionP99 = traffic.resolutions.At(0.99);
        row.probeP50 = prober.latencies.At(0.50);
        row.probeP99 = prober.latencies.At(0.99);
        row.peakRssMb = service.PeakRssMb();
        row.up = Up(service);
        const double seconds = std::chrono::duration<double>(duration).count();
        std::ostringstream notes;
        notes << clients << " clients: " << traffic.resolved << " resolved ("
              << static_cast<long>(static_cast<double>(traffic.resolved) / seconds) << "/s), "
              << traffic.failed << " failed; " << prober.latencies.samples.size() << " probes, "
              << prober.failed << " failed";
        for (const auto& failure : traffic.failures) {
            notes << " [" << failure << "]";
        }
        row.notes = notes.str();
        row.broken = !row.up || traffic.failed > 0 || prober.failed > 0 || traffic.resolved == 0;
        return row;
    }

    void Report(Row row) {
        std::printf("%-34s %8.1f %8.1f %8.1f %8.1f %8.1f  %-4s %s\n", row.name.c_str(), row.resolutionP50,
                    row.resolutionP99, row.probeP50, row.probeP99, row.peakRssMb, row.up ? "yes" : "NO",
                    row.notes.c_str());
        std::fflush(stdout);
        m_broken = m_broken || row.broken;
        m_rows[row.name] = std::move(row);
    }

    void AddGoal(std::string text, std::string figure, bool met) {
        m_goals.push_back({std::move(text), std::move(figure), met, false});
    }
    void AddFigure(std::string text, std::string figure) {
        m_goals.push_back({std::move(text), std::move(figure), true, true});
    }

    int Run();

private:
    void Baseline();
    void ParseBound();
    void SlowlorisRow();
    void StalledPages();
    void FloodRows();
    void SelfFetch();
    void Pipelined();
    void NestedMarkup();
    void Throughput();

    std::unique_ptr<ServiceProcess> Start(const std::vector<std::string>& args = {}) {
        return std::make_unique<ServiceProcess>(m_settings.program, args);
    }

    Settings m_settings;
    PageServer m_pages;
    asio::io_context m_io;
    std::thread m_thread;
    std::map<std::string, Row> m_rows;
    std::vector<Goal> m_goals;
    bool m_broken = false;
};

// Resolutions of the 60 KB page, whose parse (milliseconds of CPU) keeps every core busy: the
// probe must still be answered at once.
void Load::ParseBound() {
    auto service = Start();
    Row row = RunWithTraffic("200 resolutions of a 60 KB page", *service, m_settings.clients, "/typical",
                             m_settings.Traffic());
    AddGoal("cores busy parsing: probe p99 <= 100 ms", Num(row.probeP99) + " ms", row.probeP99 <= 100);
    Report(std::move(row));
}

void Load::Baseline() {
    auto service = Start();
    Row row =
        RunWithTraffic("baseline: no attack", *service, m_settings.clients, "/small", m_settings.Traffic());
    // A new connection per resolution, 200 at a time: with a short listen backlog some wait
    // for a SYN retry (a second or more).
    AddGoal("backlog: 200 clients connecting at once, no SYN retries (resolution p99 < 1 s)",
            Num(row.resolutionP99) + " ms", row.resolutionP99 < 1000);
    Report(std::move(row));
}

void Load::SlowlorisRow() {
    auto service = Start();
    Slowloris s;
    s.port = service->Port();
    // 300 slow connections from each of two addresses: 256 per address get in (the cap), the
    // rest are refused and retry; half of them idle, half trickling a byte a second.
    auto start = [&] {
        On<int>([&]() -> asio::awaitable<int> {
            auto executor = co_await asio::this_coro::executor;
            for (int i = 0; i < 600; ++i) {
                asio::co_spawn(executor, SlowClient(s, i % 2 ? "127.0.0.2" : "127.0.0.3", i % 4 < 2),
                               asio::detached);
            }
            for (int i = 0; i < 100 && s.held < 500; ++i) {
                co_await Sleep(20ms);
            }
            co_return 0;
        });
    };
    auto stop = [&] {
        On<int>([&]() -> asio::awaitable<int> {
            s.stop = true;
            co_await WaitIdle(s.active);
            co_return 0;
        });
    };
    Row row = RunWithTraffic("500 slowloris + 200 resolutions", *service, m_settings.clients, "/small",
                             m_settings.Traffic() + (m_settings.shortRun ? 2s : 5s), start, stop);
    row.notes += "; slow connections held at peak " + std::to_string(s.peakHeld) +
                 ", refused by the per-address cap " + std::to_string(s.refused) +
                 ", closed at the head deadline " + std::to_string(s.closedByDeadline);
    const Row* baseline = m_rows.count("baseline: no attack") ? &m_rows["baseline: no attack"] : nullptr;
    AddGoal("slowloris: probe p99 <= 100 ms", Num(row.probeP99) + " ms", row.probeP99 <= 100);
    if (baseline != nullptr) {
        AddGoal("slowloris: resolution p99 <= 3 x without attack",
                Num(row.resolutionP99) + " ms vs 3 x " + Num(baseline->resolutionP99) + " ms",
                row.resolutionP99 <= 3 * baseline->resolutionP99);
    }
    AddGoal("slowloris: nothing a normal client sent refused", row.notes.substr(0, row.notes.find(';')),
            !row.broken);
    AddGoal("slowloris: at least 500 slow connections held", std::to_string(s.peakHeld), s.peakHeld >= 500);
    Report(std::move(row));
}

void Load::StalledPages() {
    // The service's own deadline ends the stalled resolutions: 15 s (3 s in the short run).
    const auto deadline = m_settings.shortRun ? 3s : 15s;
    auto service = Start({"--timeout", std::to_string(deadline.count())});
    const int port = service->Port();
    Percentiles stalled;
    long stalledAnswered = 0;
    int active = 0;
    const std::string target = "/go.php?url=" + base::PercentEncode(m_pages.Origin() + "/stall");
    auto start = [&] {
        On<int>([&]() -> asio::awaitable<int> {
            auto executor = co_await asio::this_coro::executor;
            for (int i = 0; i < 40; ++i) {
                asio::co_spawn(
                    executor,
                    [&]() -> asio::awaitable<void> {
                        ++active;
                        const HttpAnswer answer = co_await Get("127.0.0.4", port, target);
                        if (answer.ok && answer.body.find("\"status\":\"0\"") != std::string::npos) {
                            ++stalledAnswered;
                            stalled.Add(answer.ms);
                        }
                        --active;
                    },
                    asio::detached);
            }
            co_return 0;
        });
    };
    auto stop = [&] {
        On<int>([&]() -> asio::awaitable<int> {
            co_await WaitIdle(active);
            co_return 0;
        });
    };
    Row row = RunWithTraffic("40 stalled pages + 200 resolutions", *service, m_settings.clients, "/small",
                             std::max<Clock::duration>(m_settings.Traffic(), deadline + 2s), start, stop);
    row.notes += "; stalled resolutions answered " + std::to_string(stalledAnswered) + "/40 after " +
                 Num(stalled.At(0.5)) + " ms (p50)";
    AddGoal("stalled pages: probe p99 <= 100 ms", Num(row.probeP99) + " ms", row.probeP99 <= 100);
    AddGoal("stalled pages: each stalled resolution answered by its deadline",
            std::to_string(stalledAnswered) + "/40, p99 " + Num(stalled.At(0.99)) + " ms",
            stalledAnswered == 40 && stalled.At(0.99) <= Ms(deadline + 1s));
    row.broken = row.broken || stalledAnswered != 40;
    Report(std::move(row));
}

void Load::FloodRows() {
    const std::uint64_t kGiB = 1ull << 30;
    std::vector<Flood> floods;
    floods.push_back(
        {"1 GB request line", "GET /go.php?url=", [](std::string& c) { c.assign(1 << 16, 'a'); }, kGiB});
    floods.push_back({"1 GB body",
                      "POST /go.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1073741824\r\n\r\n",
                      [](std::string& c) { c.assign(1 << 16, 'b'); }, kGiB});
    floods.push_back({"1 GB chunked body",
                      "POST /go.php HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                      [](std::string& c) { c = "fff0\r\n" + std::string(0xfff0, 'c') + "\r\n"; }, kGiB});
    floods.push_back({"100 MB of headers", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                      [](std::string& c) {
                          c.clear();
                          while (c.size() < (1 << 16)) {
                              c += "X-Padding: " + std::string(100, 'h') + "\r\n";
                          }
                      },
                      100ull << 20});
    // A gzip body that inflates to 1 GB, the size the attack used (about 1 MB on the wire).
    auto gzip = std::make_shared<std::string>(GzipOfZeros(kGiB));
    auto offset = std::make_shared<std::size_t>(0);
    floods.push_back(
        {"gzip body (1 MB, 1 GB inflated)",
         "POST /go.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Encoding: gzip\r\nContent-Length: " +
             std::to_string(gzip->size()) + "\r\n\r\n",
         [gzip, offset](std::string& c) {
             c = gzip->substr(*offset, 1 << 16);
             *offset = (*offset + c.size()) % gzip->size();
         },
         gzip->size()});
    for (const Flood& flood : floods) {
        if (!Wanted("floods")) {
            break;
        }
        auto service = Start();
        const int port = service->Port();
        std::vector<FloodOutcome> outcomes;
        int active = 0;
        // Eight at once, over and over while the normal traffic runs.
        std::atomic<bool> stop{false};
        auto start = [&] {
            On<int>([&]() -> asio::awaitable<int> {
                auto executor = co_await asio::this_coro::executor;
                for (int i = 0; i < 8; ++i) {
                    asio::co_spawn(
                        executor,
                        [&, i]() -> asio::awaitable<void> {
                            ++active;
                            while (!stop) {
                                outcomes.push_back(
                                    co_await SendFlood(flood, "127.0.0." + std::to_string(10 + i), port));
                            }
                            --active;
                        },
                        asio::detached);
                }
                co_return 0;
            });
        };
        auto end = [&] {
            On<int>([&]() -> asio::awaitable<int> {
                stop = true;
                co_await WaitIdle(active);
                co_return 0;
            });
        };
        Row row = RunWithTraffic(flood.name + " x8", *service, 20, "/small", m_settings.shortRun ? 2s : 5s,
                                 start, end);
        std::map<int, int> statuses;
        std::uint64_t maxSent = 0;
        Percentiles rejection;
        for (const auto& o : outcomes) {
            ++statuses[o.status];
            maxSent = std::max(maxSent, o.sent);
            rejection.Add(o.ms);
        }
        std::ostringstream notes;
        notes << "; " << outcomes.size() << " sent, answered";
        for (const auto& [status, count] : statuses) {
            notes << " " << (status ? std::to_string(status) : std::string("none")) << " x" << count;
        }
        notes << ", at most " << maxSent / 1024 << " KB sent before the close, rejected within "
              << static_cast<long>(rejection.At(0.99)) << " ms (p99)";
        row.notes += notes.str();
        const bool rejected = !outcomes.empty() && maxSent < (64u << 20) && statuses.count(0) == 0;
        AddGoal(flood.name + ": rejected early, peak RSS < 100 MB, still answering",
                std::to_string(static_cast<int>(row.peakRssMb)) + " MB, " +
                    (rejected ? "rejected" : "NOT rejected early") + ", up " + (row.up ? "yes" : "no"),
                rejected && row.peakRssMb < 100 && row.up);
        Report(std::move(row));
    }
}

void Load::SelfFetch() {
    auto service = Start();
    const int port = service->Port();
    std::string nested;
    for (int depth = 0; depth < 40; ++depth) {
        nested += "http://127.0.0.1:" + std::to_string(port) + "/go.php?url=";
    }
    nested += "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::string target = "/go.php?url=" + base::PercentEncode(nested);
    Percentiles refusals;
    long refused = 0;
    int active = 0;
    std::atomic<bool> stop{false};
    auto start = [&] {
        On<int>([&]() -> asio::awaitable<int> {
            auto executor = co_await asio::this_coro::executor;
            for (int i = 0; i < 20; ++i) {
                asio::co_spawn(
                    executor,
                    [&]() -> asio::awaitable<void> {
                        ++active;
                        while (!stop) {
                            const HttpAnswer answer = co_await Get("127.0.0.5", port, target);
                            if (answer.ok && answer.body.find("出于安全考虑") != std::string::npos) {
                                ++refused;
                                refusals.Add(answer.ms);
                            }
                        }
                        --active;
                    },
                    asio::detached);
            }
            co_return 0;
        });
    };
    auto end = [&] {
        On<int>([&]() -> asio::awaitable<int> {
            stop = true;
            co_await WaitIdle(active);
            co_return 0;
        });
    };
    Row row = RunWithTraffic("self-fetch nested 40 deep x20", *service, 20, "/small",
                             m_settings.shortRun ? 2s : 5s, start, end);
    row.notes += "; " + std::to_string(refused) + " self-fetches refused, p99 " + Num(refusals.At(0.99)) +
                 " ms (" + std::to_string(nested.size()) + " bytes each)";
    AddGoal("self-fetch loop: refused at once", Num(refusals.At(0.99)) + " ms (p99)",
            refused > 0 && refusals.At(0.99) < 1000);
    Report(std::move(row));
}

void Load::Pipelined() {
    auto service = Start();
    const int port = service->Port();
    const std::string page = "/go.php?url=" + base::PercentEncode(m_pages.Origin() + "/small");
    const auto answers = On<std::vector<HttpAnswer>>([&]() -> asio::awaitable<std::vector<HttpAnswer>> {
        tcp::socket socket(co_await asio::this_coro::executor);
        std::vector<HttpAnswer> got;
        if (co_await Connect(socket, "127.0.0.6", port)) {
            co_return got;
        }
        const std::string requests = "GET " + page +
                                     " HTTP/1.1\r\nHost: x\r\n\r\nGET /missing HTTP/1.1\r\nHost: x\r\n\r\n" +
                                     "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(requests), asio::use_awaitable);
        std::string buffer;
        for (int i = 0; i < 3; ++i) {
            got.push_back(co_await ReadAnswer(socket, buffer));
        }
        co_return got;
    });
    const bool inOrder = answers.size() == 3 && answers[0].status == 200 &&
                         answers[0].body.find("\"status\":\"1\"") != std::string::npos &&
                         answers[1].status == 404 && answers[2].status == 200 &&
                         answers[2].body.find("video-resolver-service") != std::string::npos;
    Row row;
    row.name = "3 pipelined requests";
    row.peakRssMb = service->PeakRssMb();
    row.up = Up(*service);
    row.notes = inOrder ? "3 answers, in order" : "answers missing or out of order";
    row.broken = !inOrder || !row.up;
    AddGoal("pipelining: every request answered, in order", row.notes, inOrder);
    Report(std::move(row));
}

void Load::NestedMarkup() {
    const auto deadline = m_settings.shortRun ? 3s : 15s;
    auto service = Start({"--timeout", std::to_string(deadline.count())});
    const int port = service->Port();
    HttpAnswer nested;
    auto start = [&] {
        On<int>([&]() -> asio::awaitable<int> {
            asio::co_spawn(
                co_await asio::this_coro::executor,
                [&]() -> asio::awaitable<void> {
                    nested = co_await Get("127.0.0.7", port,
                                          "/go.php?url=" + base::PercentEncode(m_pages.Origin() + "/nested"));
                },
                asio::detached);
            co_return 0;
        });
    };
    auto end = [&] {
        On<int>([&]() -> asio::awaitable<int> {
            while (nested.ms == 0) {
                co_await Sleep(10ms);
            }
            co_return 0;
        });
    };
    Row row = RunWithTraffic("8 MB nested markup + 20 resolutions", *service, 20, "/small", deadline + 2s,
                             start, end);
    std::string info;
    const auto json = nlohmann::json::parse(nested.body, nullptr, false);
    if (json.is_object()) {
        info = json.value("status", "") + " " + json.value("info", "");
    }
    row.notes += "; the nested page answered after " + std::to_string(static_cast<long>(nested.ms)) +
                 " ms: " + (info.empty() ? nested.error : info);
    AddGoal("8 MB nested markup: ends within its deadline with a clear message",
            std::to_string(static_cast<long>(nested.ms)) + " ms for a " + std::to_string(deadline.count()) +
                " s deadline: " + info,
            nested.ok && nested.ms <= Ms(deadline + 1s) && !info.empty());
    Report(std::move(row));
}

void Load::Throughput() {
    auto service = Start();
    const int port = service->Port();
    const int pagePort = std::stoi(m_pages.Origin().substr(m_pages.Origin().rfind(':') + 1));
    const std::string resolveTarget = "/go.php?url=" + base::PercentEncode(m_pages.Origin() + "/typical");
    const auto duration = m_settings.shortRun ? 1s : 5s;
    // Keep-alive clients in a closed loop, for `duration`: completed requests per second.
    auto rate = [&](int clients, int targetPort, const std::string& target, std::size_t minBody) {
        return On<double>([&, clients, targetPort]() -> asio::awaitable<double> {
            auto executor = co_await asio::this_coro::executor;
            long done = 0;
            long errors = 0;
            int active = 0;
            bool stop = false;
            for (int i = 0; i < clients; ++i) {
                asio::co_spawn(
                    executor,
                    [&]() -> asio::awaitable<void> {
                        ++active;
                        tcp::socket socket(executor);
                        if (!co_await Connect(socket, "127.0.0.8", targetPort)) {
                            std::string buffer;
                            const std::string request =
                                "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                            while (!stop) {
                                boost::system::error_code ec;
                                co_await asio::async_write(socket, asio::buffer(request),
                                                           asio::redirect_error(asio::use_awaitable, ec));
                                const HttpAnswer answer = co_await ReadAnswer(socket, buffer);
                                if (ec || !answer.ok || answer.status != 200 ||
                                    answer.body.size() < minBody) {
                                    ++errors;
                                    break;
                                }
                                ++done;
                            }
                        }
                        --active;
                    },
                    asio::detached);
            }
            co_await Sleep(duration);
            stop = true;
            co_await WaitIdle(active);
            co_return errors > 0
                ? -1.0
                : static_cast<double>(done) / std::chrono::duration<double>(duration).count();
        });
    };
    for (const int clients : {1, 8}) {
        const double resolutions = rate(clients, port, resolveTarget, 20);
        const double fetches = rate(clients, pagePort, "/typical", m_pages.Body("/typical").size());
        Row row;
        row.name = "60 KB page, " + std::to_string(clients) + " client(s)";
        row.peakRssMb = service->PeakRssMb();
        row.up = Up(*service);
        char text[160];
        std::snprintf(text, sizeof text, "%.0f resolutions/s vs %.0f plain fetches/s, ratio %.3f",
                      resolutions, fetches, fetches > 0 ? resolutions / fetches : 0.0);
        row.notes = text;
        row.broken = resolutions <= 0 || fetches <= 0 || !row.up;
        AddFigure("throughput, " + std::to_string(clients) + " client(s)", text);
        Report(std::move(row));
    }
}

int Load::Run() {
    std::printf(
        "service_load (%s run): %s\npages on %s; normal clients from 127.0.0.1, attackers from 127.0.0.2 "
        "and up\n\n",
        m_settings.shortRun ? "short" : "full", m_settings.program.c_str(), m_pages.Origin().c_str());
    std::printf("%-34s %8s %8s %8s %8s %8s  %-4s %s\n", "row", "res p50", "res p99", "probe50", "probe99",
                "RSS MB", "up", "notes");
    const std::vector<std::pair<std::string, void (Load::*)()>> rows = {
        {"baseline", &Load::Baseline},    {"parsing", &Load::ParseBound},  {"slowloris", &Load::SlowlorisRow},
        {"stalled", &Load::StalledPages}, {"floods", &Load::FloodRows},    {"self", &Load::SelfFetch},
        {"pipelined", &Load::Pipelined},  {"nested", &Load::NestedMarkup}, {"throughput", &Load::Throughput},
    };
    for (const auto& [name, row] : rows) {
        if (!Wanted(name)) {
            continue;
        }
        try {
            (this->*row)();
        } catch (const std::exception& e) {
            std::printf("%-34s failed to run: %s\n", name.c_str(), e.what());
            m_broken = true;
        }
    }
    std::printf("\nGoals\n");
    for (const auto& goal : m_goals) {
        std::printf("  [%s] %s: %s\n",
                    goal.figureOnly ? "figure"
                    : goal.met      ? "met"
                                    : "MISSED",
                    goal.text.c_str(), goal.figure.c_str());
    }
    std::printf("\n%s\n",
                m_broken ? "FAILED: the service died, stopped answering or answered a normal request wrongly"
                         : "the service answered every normal request throughout");
    return m_broken ? 1 : 0;
}

// The program's work; main() reports what it throws.
int Main(int argc, char** argv) {
    Settings settings;
#ifdef VRS_SERVICE_PROGRAM
    settings.program = VRS_SERVICE_PROGRAM;
#endif
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--short") {
            settings.shortRun = true;
        } else if (arg == "--service" && i + 1 < argc) {
            settings.program = argv[++i];
        } else if (arg == "--clients" && i + 1 < argc) {
            settings.clients = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--rows" && i + 1 < argc) {
            std::stringstream names(argv[++i]);
            for (std::string name; std::getline(names, name, ',');) {
                settings.rows.insert(name);
            }
        } else {
            std::fprintf(
                stderr,
                "usage: service_load [--short] [--service PATH] [--clients N] [--rows NAME,...]\n"
                "  rows: baseline parsing slowloris stalled floods self pipelined nested throughput\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    Load load(settings);
    return load.Run();
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", "service_load", error.what());
    } catch (...) {
        std::fprintf(stderr, "%s: failed\n", "service_load");
    }
    return 1;
}
