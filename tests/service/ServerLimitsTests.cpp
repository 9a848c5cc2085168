// The server's bounds on connections: sizes checked before buffering, one deadline for the
// whole request head, connection caps per client address and in all, pipelining, idle
// keep-alive connections, and resolutions bounded by their deadline while parsing.

#include "RawClient.h"
#include "ServiceHarness.h"
#include "page/MediaExtract.h"

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrs::testing {
namespace {

using namespace std::chrono_literals;

std::string RepeatedHeaders(std::size_t bytes) {
    std::string headers;
    for (int i = 0; headers.size() < bytes; ++i) {
        headers += "X-Padding-" + std::to_string(i) + ": " + std::string(40, 'p') + "\r\n";
    }
    return headers;
}

struct RejectCase {
    const char* name;
    std::string request;
    int status;
};

// Each request breaks a limit or the protocol: it is answered with the right status at once
// (the 1 GB body is never sent) and the connection is closed; the service answers on.
TEST(ServerLimitsTest, OversizedAndBrokenRequestsRejectedEarly) {
    ServiceRunner service(QuietOptions());
    const std::vector<RejectCase> cases = {
        {"RequestLineOver16KB", "GET /" + std::string(20 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
        {"HeadersOver16KB", "GET / HTTP/1.1\r\nHost: x\r\n" + RepeatedHeaders(20 * 1024) + "\r\n", 431},
        {"RequestLineAndHeadersOver16KBTogether",
         "GET /" + std::string(10 * 1024, 'a') + " HTTP/1.1\r\n" + RepeatedHeaders(10 * 1024) + "\r\n", 431},
        {"BodyAnnouncedAs1GB", "POST /go.php HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n", 413},
        {"GzipBodyAnnouncedAs1MB",
         "POST /go.php HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\nContent-Length: 1048576\r\n\r\n",
         413},
        {"ChunkedBodyOverLimit",
         "POST /go.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4000\r\n" +
             std::string(16 * 1024, 'b') + "\r\n0\r\n\r\n",
         413},
        {"UnknownMethod", "DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"MalformedRequestLine", "GET\r\n\r\n", 400},
        {"BadContentLength", "GET / HTTP/1.1\r\nContent-Length: lots\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(service.Port());
        client.Send(c.request); // may fail part-way: the service stops reading an oversized head
        const auto answer = client.ReadAnswer(10s);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, c.status);
        if (c.status != 405) {
            EXPECT_TRUE(client.WaitClosed(5s));
        }
        RawClient probe(service.Port());
        probe.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto home = probe.ReadAnswer(10s);
        ASSERT_TRUE(home.has_value());
        EXPECT_EQ(home->status, 200);
    }
}

// A client that sends a byte now and then never completes its head: the deadline covers the
// whole head, so the connection is closed while bytes still arrive. Idle connections beyond
// any thread count hold nothing: the probe is answered meanwhile.
TEST(ServerLimitsTest, WholeHeadDeadlineClosesTricklingAndIdleConnections) {
    ServiceOptions options = QuietOptions();
    options.connections.headTimeout = 400ms;
    ServiceRunner service(options);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<RawClient>(service.Port()));
    }
    RawClient trickler(service.Port());
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(100, 's') + "\r\n\r\n";
    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    bool closed = false;
    while (sent < head.size() && !closed) {
        closed = !trickler.Send(head.substr(sent++, 1)) || trickler.WaitClosed(40ms);
        if (sent == 3) {
            RawClient probe(service.Port());
            probe.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
            const auto answer = probe.ReadAnswer(5s);
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->status, 200);
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed) << "the whole head was trickled in without the connection being closed";
    EXPECT_LT(sent, head.size());
    EXPECT_GE(elapsed, 350ms);
    for (auto& connection : idle) {
        EXPECT_TRUE(connection->WaitClosed(5s));
    }
}

// Pipelined requests are read one at a time and answered in order, the slow one first.
TEST(ServerLimitsTest, PipelinedRequestsAnsweredInOrder) {
    PageServer pages;
    pages.Routes().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"(<video src="/m/v.mp4"></video>)", "text/html");
    });
    pages.Start();
    ServiceRunner service(QuietOptions());
    RawClient client(service.Port());
    client.Send("GET /go.php?url=" + EncodeQueryValue(pages.Origin() + "/page") +
                " HTTP/1.1\r\nHost: x\r\n\r\n"
                "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"
                "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n"
                "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const auto resolved = client.ReadAnswer();
    const auto missing = client.ReadAnswer();
    const auto head = client.ReadAnswer(30s, true);
    ASSERT_TRUE(resolved && missing && head);
    EXPECT_EQ(resolved->status, 200);
    EXPECT_EQ(nlohmann::json::parse(resolved->body)["data"], pages.Origin() + "/m/v.mp4");
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
    // HEAD announces the length of the page GET gets, and sends no body.
    const auto home = client.ReadAnswer();
    ASSERT_TRUE(home.has_value());
    EXPECT_NE(home->body.find("video-resolver-service"), std::string::npos);
    EXPECT_NE(head->head.find("Content-Length: " + std::to_string(home->body.size())), std::string::npos);
    EXPECT_TRUE(client.WaitClosed(5s));
}

// An HTTP/1.0 request gets an HTTP/1.1 answer (the server's own version) and the connection is
// closed after it, unless the client asked to keep it.
TEST(ServerLimitsTest, Http10Requests) {
    ServiceRunner service(QuietOptions());
    RawClient once(service.Port());
    once.Send("GET / HTTP/1.0\r\n\r\n");
    const auto answer = once.ReadAnswer(5s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->head.starts_with("HTTP/1.1 200 OK\r\n")) << answer->head;
    EXPECT_TRUE(once.WaitClosed(5s));

    RawClient kept(service.Port());
    for (int i = 0; i < 2; ++i) {
        kept.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        const auto again = kept.ReadAnswer(5s);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->status, 200);
        EXPECT_NE(again->head.find("Connection: keep-alive"), std::string::npos) << again->head;
    }
}

bool Served(RawClient& client) {
    if (!client.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n")) {
        return false;
    }
    const auto answer = client.ReadAnswer(5s);
    return answer && answer->status == 200;
}

// Two connections per client address and three in all: a third from one address is refused
// at once, as is any beyond three, and a slot that frees is given again.
TEST(ServerLimitsTest, ConnectionCapsPerClientAndInAll) {
    ServiceOptions options = QuietOptions();
    options.connections.maxPerClient = 2;
    options.connections.maxConnections = 3;
    ServiceRunner service(options);
    auto first = std::make_unique<RawClient>(service.Port(), "127.0.0.1");
    RawClient second(service.Port(), "127.0.0.1");
    ASSERT_TRUE(Served(*first));
    ASSERT_TRUE(Served(second));

    RawClient thirdFromSameAddress(service.Port(), "127.0.0.1");
    EXPECT_TRUE(thirdFromSameAddress.WaitClosed(5s));
    EXPECT_FALSE(thirdFromSameAddress.ReadAnswer(0ms).has_value());

    RawClient otherAddress(service.Port(), "127.0.0.2");
    EXPECT_TRUE(Served(otherAddress));
    RawClient overTotal(service.Port(), "127.0.0.3");
    EXPECT_TRUE(overTotal.WaitClosed(5s));

    first.reset();
    bool servedAgain = false;
    for (int attempt = 0; attempt < 50 && !servedAgain; ++attempt) {
        RawClient again(service.Port(), "127.0.0.1");
        servedAgain = Served(again);
        if (!servedAgain) {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_TRUE(servedAgain);
}

// Behind a trusted proxy (127.0.0.2 here), connections are many clients: more of them than the
// per-client cap are served, and each request's client is the one X-Real-IP or X-Forwarded-For
// names, held to two resolutions at once; a third is answered busy at once while another client
// (a different /64) goes on. From any other peer the headers name nobody.
TEST(ServerLimitsTest, ClientsBehindATrustedProxyGetTheirOwnShare) {
    PageServer pages;
    pages.Routes().Get("/slow", [&pages](const httplib::Request&, httplib::Response& res) {
        pages.Hold();
        res.set_content(R"(<video src="/m/v.mp4"></video>)", "text/html");
    });
    pages.Start();
    ServiceOptions options = QuietOptions();
    options.connections.maxPerClient = 2;
    options.trustedProxies = {"127.0.0.2"};
    ServiceRunner service(options);
    const std::string ask =
        "GET /go.php?url=" + EncodeQueryValue(pages.Origin() + "/slow") + " HTTP/1.1\r\nHost: x\r\n";
    const auto send = [&](RawClient& client, const std::string& header) {
        return client.Send(ask + header + "\r\n");
    };
    const auto info = [](RawClient& client, std::chrono::milliseconds timeout) {
        const auto answer = client.ReadAnswer(timeout);
        return answer ? nlohmann::json::parse(answer->body, nullptr, false).value("info", "") : "(no answer)";
    };
    std::vector<std::unique_ptr<RawClient>> proxied;
    for (int i = 0; i < 2; ++i) {
        proxied.push_back(std::make_unique<RawClient>(service.Port(), "127.0.0.2"));
        ASSERT_TRUE(send(*proxied.back(), "X-Real-IP: 203.0.113.5\r\n"));
    }
    pages.WaitForHeld(2);
    // A third of that client's, named the other way: busy at once.
    RawClient third(service.Port(), "127.0.0.2");
    ASSERT_TRUE(send(third, "X-Forwarded-For: 10.9.9.9, 203.0.113.5\r\n"));
    EXPECT_EQ(info(third, 10s), "解析服务繁忙，请稍后再试");
    // Another client through the same proxy, and a peer that is no proxy naming the busy client:
    // both are resolved.
    RawClient other(service.Port(), "127.0.0.2");
    ASSERT_TRUE(send(other, "X-Real-IP: 2001:db8:5:6::1\r\n"));
    RawClient direct(service.Port(), "127.0.0.3");
    ASSERT_TRUE(send(direct, "X-Real-IP: 203.0.113.5\r\n"));
    pages.Release();
    for (auto* client : {proxied[0].get(), proxied[1].get(), &other, &direct}) {
        EXPECT_EQ(info(*client, 30s), "解析成功");
    }
}

TEST(ServerLimitsTest, IdleKeepAliveConnectionClosed) {
    ServiceOptions options = QuietOptions();
    options.connections.keepAliveTimeout = 300ms;
    ServiceRunner service(options);
    RawClient client(service.Port());
    ASSERT_TRUE(Served(client));
    EXPECT_TRUE(client.WaitClosed(5s));
}

// Holds parses until released, so a test decides how long a parse takes.
class ParseGate {
public:
    void Wait() {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void WaitForParses(int count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_waiting >= count; });
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

// A parse that overruns the resolution's deadline does not hold the answer: it goes out at the
// deadline. With the only parse thread taken, another resolution says the service is busy at
// its deadline, and the probe is answered throughout. Once the parse ends, parsing resumes.
TEST(ServerLimitsTest, ParseOverrunningTheDeadlineDoesNotHoldTheAnswer) {
    PageServer pages;
    pages.Routes().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"(<video src="/m/v.mp4"></video>)", "text/html");
    });
    pages.Start();
    auto gate = std::make_shared<ParseGate>();
    ServiceOptions options = QuietOptions();
    options.limits.timeout = 800ms;
    options.parseThreads = 1;
    // A parse that does not heed the stop (the real one does: see PageSetEndToEnd's hostile
    // pages): the pool's own bounds must hold even then.
    options.parser = [gate](std::string_view body, std::string_view type, std::string_view address,
                            std::stop_token) {
        gate->Wait();
        return ExamineFetchedPage(body, type, address, {});
    };
    ServiceRunner service(options);

    const Reply overrun = AskService(service.Port(), pages.Origin() + "/page");
    EXPECT_EQ(overrun.json["status"], "0");
    EXPECT_EQ(overrun.json["info"], "视频页面过于复杂，未能在 1 秒内解析完成");
    gate->WaitForParses(1);

    const Reply busy = AskService(service.Port(), pages.Origin() + "/page");
    EXPECT_EQ(busy.json["status"], "0");
    EXPECT_EQ(busy.json["info"], "解析服务繁忙，请稍后再试");
    httplib::Client probe("127.0.0.1", service.Port());
    const auto home = probe.Get("/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200);

    gate->Open();
    Reply later;
    for (int attempt = 0; attempt < 20 && later.json["status"] != "1"; ++attempt) {
        later = AskService(service.Port(), pages.Origin() + "/page");
    }
    EXPECT_EQ(later.json["status"], "1");
    EXPECT_EQ(later.json["data"], pages.Origin() + "/m/v.mp4");
}

} // namespace
} // namespace vrs::testing
