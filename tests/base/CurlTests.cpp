// libcurl's handles and the transfer policy every transfer of the program keeps, against
// loopback servers (plain and TLS) started here.

#include "base/Curl.h"
#include "base/TransferPolicy.h"
#include "support/FixtureServer.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/socket.h>

namespace base {
namespace {

using ::fixture::FixtureServer;

// The transfer is pulled by hand, as the reading layers do it: Perform, then Wait when nothing
// came; the same handles serve a second transfer after Stop.
TEST(CurlTransfer, RunsStepByStepAndAgain) {
    FixtureServer server;
    CurlTransfer transfer;
    ASSERT_TRUE(transfer.Valid());
    std::string body;
    // The write callback appends each chunk to the std::string given as CURLOPT_WRITEDATA and
    // returns the whole chunk's size; libcurl treats any smaller return value as a write failure
    // and ends the transfer.
    auto collect = [](char* data, std::size_t size, std::size_t count, void* user) {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
    };
    // The same CurlTransfer runs twice, first for a 100000-byte body and then for a 10-byte one,
    // showing that after Stop the handles take new options and start again.
    for (const int bytes : {100000, 10}) {
        SCOPED_TRACE(bytes);
        body.clear();
        const std::string url = server.Url("/bytes?n=" + std::to_string(bytes));
        curl_easy_setopt(transfer.Easy(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(transfer.Easy(), CURLOPT_WRITEFUNCTION, +collect);
        curl_easy_setopt(transfer.Easy(), CURLOPT_WRITEDATA, &body);
        ASSERT_TRUE(transfer.Start());
        EXPECT_FALSE(transfer.Start()); // once
        int steps = 0;
        // Perform returns true once the transfer has finished; until then each Wait must succeed
        // within 1000 ms, and the counter stops the test after 10000 rounds rather than letting a
        // stuck transfer loop forever.
        while (!transfer.Perform()) {
            ASSERT_TRUE(transfer.Wait(1000));
            ASSERT_LT(++steps, 10000);
        }
        EXPECT_TRUE(transfer.Done());
        EXPECT_EQ(transfer.Result(), CURLE_OK);
        EXPECT_EQ(body.size(), static_cast<std::size_t>(bytes));
        EXPECT_EQ(body.substr(0, 3), "abc");
        transfer.Stop();
    }
}

TEST(CurlTransfer, AFailedTransferSaysWhy) {
    CurlTransfer transfer;
    ASSERT_TRUE(transfer.Valid());
    // Nothing is expected to listen on port 1 of the loopback address, so the connection is
    // refused at once and the loop ends with CURLE_COULDNT_CONNECT instead of a time-out.
    curl_easy_setopt(transfer.Easy(), CURLOPT_URL, "http://127.0.0.1:1/");
    ASSERT_TRUE(transfer.Start());
    while (!transfer.Perform()) {
        ASSERT_TRUE(transfer.Wait(1000));
    }
    EXPECT_EQ(transfer.Result(), CURLE_COULDNT_CONNECT);
    // Destroyed while the easy handle is still in the multi handle: it is taken out first.
}

// ---- The transfer policy -------------------------------------------------------------------------

// The servers of the policy's cases: plain, TLS with a trusted certificate, TLS with a
// certificate nobody trusts (unless a row names it as its bundle), and a proxy.
struct Servers {
    FixtureServer plain;
    // Both TLS servers present certificates of their own; only trusted's file is added to the
    // trusted set, at the start of EveryTransferKeepsTheRules, so stranger fails verification
    // unless a row makes its file the bundle.
    FixtureServer trusted{FixtureServer::Mode::Tls};
    FixtureServer stranger{FixtureServer::Mode::Tls};
    FixtureServer proxy;
};

// What Fetch reports: code is curl_easy_perform's result, and status is the HTTP code of the last
// response received, left at 0 when none arrived.
struct Outcome {
    CURLcode code = CURLE_OK;
    long status = 0;
};

// Runs one blocking transfer of url on a new easy handle, with the policy applied and the body
// thrown away. When the handle cannot be made or the policy cannot be applied, that code comes
// back with status 0 and no request is sent.
Outcome Fetch(const std::string& url, const TransferPolicy& policy) {
    const CurlEasy easy(curl_easy_init());
    if (easy == nullptr) {
        return {CURLE_FAILED_INIT, 0};
    }
    Outcome outcome;
    if (const CURLcode applied = ApplyTransferPolicy(easy.get(), policy); applied != CURLE_OK) {
        return {applied, 0};
    }
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    // The callback accepts every byte and keeps none, so the body neither fails the transfer nor
    // goes to standard output, where libcurl's default writer would put it.
    curl_easy_setopt(
        easy.get(), CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
    outcome.code = curl_easy_perform(easy.get());
    // The code is read even after a failure: a redirect refused after its 302 arrived still
    // reports 302, while a refused connection or a failed certificate check reports 0.
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &outcome.status);
    return outcome;
}

// Counts the sockets it opens; refuses them all when `refuse`.
struct SocketCheck {
    int calls = 0;
    bool refuse = false;

    // Matches libcurl's open-socket callback and counts each call in the SocketCheck given as user
    // data. With refuse set it returns CURL_SOCKET_BAD, so libcurl gives up that connection;
    // otherwise it opens an ordinary socket of the address's family, type and protocol.
    static curl_socket_t Open(void* user, curlsocktype, curl_sockaddr* address) {
        auto* check = static_cast<SocketCheck*>(user);
        ++check->calls;
        if (check->refuse) {
            return CURL_SOCKET_BAD;
        }
        return ::socket(address->family, address->socktype, address->protocol);
    }
};

// The proxy variables of the environment for one row, restored afterwards.
class ProxyEnvironment {
public:
    // Saves and unsets every name in kNames, then sets only http_proxy and, when noProxy is given,
    // no_proxy, so the row sees no other proxy setting inherited from the process.
    ProxyEnvironment(const std::string& proxy, const char* noProxy) {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("http_proxy", proxy.c_str(), 1);
        if (noProxy != nullptr) {
            ::setenv("no_proxy", noProxy, 1);
        }
    }
    ~ProxyEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                             "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST(TransferPolicy, EveryTransferKeepsTheRules) {
    Servers servers;
    ASSERT_TRUE(AddTrustedCertificateFile(servers.trusted.CertificateFile()));
    // A response that announces a body and then sends nothing of it.
    servers.plain.Handle("/silent", [](const ::fixture::ReceivedRequest&, ::fixture::Reply& reply) {
        // The headers promise 100 bytes and none follow for 5000 ms. The 200 has already arrived
        // when the one-second stall time-out fires, so that row expects CURLE_OPERATION_TIMEDOUT
        // with status 200.
        reply.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
        reply.Stall(5000);
    });
    const std::string plainEcho = servers.plain.Url("/echo");
    SocketCheck allowing;
    SocketCheck refusing{0, true};

    struct Case {
        const char* name;
        std::string url;
        std::function<void(TransferPolicy&)> set;
        CURLcode code;
        long status;
    };
    // Each row starts from a default TransferPolicy, and a null set tests the defaults.
    // wholeTimeoutMs 300 cuts the 3000 ms stall before any response arrives, so its status is 0.
    // The localhost row reaches the trusted server by a name its certificate is expected not to
    // list.
    const Case cases[] = {
        {"plain http", plainEcho, nullptr, CURLE_OK, 200},
        {"https with a trusted certificate", servers.trusted.Url("/echo"), nullptr, CURLE_OK, 200},
        {"no other scheme", "file:///etc/hostname", nullptr, CURLE_UNSUPPORTED_PROTOCOL, 0},
        {"no redirect to a local file", servers.plain.Url("/redirect?to=file%3A%2F%2F%2Fetc%2Fhostname"),
         nullptr, CURLE_UNSUPPORTED_PROTOCOL, 302},
        {"redirects followed", servers.plain.Url("/redirect?to=%2Fecho"), nullptr, CURLE_OK, 200},
        {"redirects left alone", servers.plain.Url("/redirect?to=%2Fecho"),
         [](TransferPolicy& p) { p.followRedirects = false; }, CURLE_OK, 302},
        {"redirects up to the limit", servers.plain.Url("/loop"),
         [](TransferPolicy& p) { p.maxRedirects = 3; }, CURLE_TOO_MANY_REDIRECTS, 302},
        {"https down to http where redirects may go anywhere on the web",
         servers.trusted.Url("/redirect?to=" + plainEcho), nullptr, CURLE_OK, 200},
        {"never down to http for a request that keeps its security",
         servers.trusted.Url("/redirect?to=" + plainEcho),
         [](TransferPolicy& p) { p.redirectProtocols = RedirectProtocols(true, true, "", ""); },
         CURLE_UNSUPPORTED_PROTOCOL, 302},
        {"an untrusted certificate", servers.stranger.Url("/echo"), nullptr, CURLE_PEER_FAILED_VERIFICATION,
         0},
        {"a host name the certificate does not name",
         "https://localhost:" + std::to_string(servers.trusted.Port()) + "/echo", nullptr,
         CURLE_PEER_FAILED_VERIFICATION, 0},
        {"a bundle of its own", servers.stranger.Url("/echo"),
         [&](TransferPolicy& p) { p.caFile = servers.stranger.CertificateFile().c_str(); }, CURLE_OK, 200},
        {"the address check opens every socket", plainEcho,
         [&](TransferPolicy& p) {
             p.openSocket = &SocketCheck::Open;
             p.openSocketData = &allowing;
         },
         CURLE_OK, 200},
        {"the address check refuses", plainEcho,
         [&](TransferPolicy& p) {
             p.openSocket = &SocketCheck::Open;
             p.openSocketData = &refusing;
         },
         CURLE_COULDNT_CONNECT, 0},
        {"a whole time-out", servers.plain.Url("/stall?ms=3000"),
         [](TransferPolicy& p) { p.wholeTimeoutMs = 300; }, CURLE_OPERATION_TIMEDOUT, 0},
        {"a stall time-out", servers.plain.Url("/silent"), [](TransferPolicy& p) { p.stallSeconds = 1; },
         CURLE_OPERATION_TIMEDOUT, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferPolicy policy;
        if (c.set) {
            c.set(policy);
        }
        const Outcome outcome = Fetch(c.url, policy);
        EXPECT_EQ(outcome.code, c.code) << curl_easy_strerror(outcome.code);
        EXPECT_EQ(outcome.status, c.status);
    }
    // allowing may be asked for more than one socket. refusing must be asked exactly once: its one
    // refused socket ends that row's transfer, with no retry.
    EXPECT_GE(allowing.calls, 1);
    EXPECT_EQ(refusing.calls, 1);
}

TEST(TransferPolicy, TheEnvironmentsProxyOnlyWhereThePolicyLeavesItOpen) {
    Servers servers;
    const std::string proxy = servers.proxy.Url("");
    const std::string target = servers.plain.Url("/echo");
    struct Case {
        const char* name;
        const char* policyProxy; // null: libcurl's choice
        const char* noProxy;     // the environment's no_proxy; null: none
        bool throughProxy;
    };
    const Case cases[] = {
        {"libcurl's choice: the environment's proxy", nullptr, nullptr, true},
        {"libcurl's choice: the environment's exceptions too", nullptr, "127.0.0.1", false},
        {"direct", "", nullptr, false},
        {"the proxy given, whatever the environment's exceptions", proxy.c_str(), "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyEnvironment environment(proxy, c.noProxy);
        const std::size_t before = servers.proxy.RequestCount();
        TransferPolicy policy;
        // A null proxy leaves libcurl to read the environment, and the empty string asks for a
        // direct connection. The proxy's own address is used even though no_proxy names the
        // target's host.
        policy.proxy = c.policyProxy;
        const Outcome outcome = Fetch(target, policy);
        EXPECT_EQ(outcome.code, CURLE_OK) << curl_easy_strerror(outcome.code);
        // Whether the request went through the proxy is judged only by the proxy server's request
        // count during this row; the proxy fixture answers by itself, so Fetch succeeds either
        // way.
        EXPECT_EQ(servers.proxy.RequestCount() - before, c.throughProxy ? 1U : 0U);
        if (c.throughProxy) {
            EXPECT_EQ(servers.proxy.LastRequest().target, target); // absolute form: asked of a proxy
        }
    }
}

} // namespace
} // namespace base
