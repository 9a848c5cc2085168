#include "base/Ascii.h"
#include "base/Http.h"
#include "base/Percent.h"
#include "support/FixtureServer.h"
#include "web/CurlSupport.h"
#include "web/HttpRequestObject.h"
#include "web/ObjectRequest.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace web {
namespace {

using fixture::FixtureServer;
using fixture::kUnresolvableHost;
using fixture::ReceivedRequest;

// Everything one ObjectRequest call gives back.
struct Outcome {
    Bytes body;
    std::string cookies;
    std::string newCookies = "untouched";
    std::string headers;
    std::string responseHeaders = "untouched";
    int status = -1;
};

// The call with its arguments spelled out once; each test changes what it needs.
struct Call {
    std::string url{};
    int method = 0;
    std::string body{};
    std::string cookies{};
    std::string headers{};
    bool noRedirect = false;
    Bytes bodyBytes{};
    std::string proxy{};
    int timeoutSeconds = 1;
    std::string proxyUser{};
    std::string proxyPassword{};
    std::optional<int> credentialsTarget{};
    std::shared_ptr<HttpRequestObject> object{};

    Outcome Run() const {
        Outcome out;
        out.cookies = cookies;
        out.headers = headers;
        out.body = ObjectRequest(url, method, body, &out.cookies, &out.newCookies, &out.headers,
                                 &out.responseHeaders, &out.status, noRedirect, bodyBytes, proxy,
                                 timeoutSeconds, proxyUser, proxyPassword, credentialsTarget, object);
        return out;
    }
};

// Names of the received headers, in arrival order.
std::vector<std::string> HeaderNames(const ReceivedRequest& request) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
        names.push_back(name);
    }
    return names;
}

int CountHeaders(const ReceivedRequest& request, const std::string& lowerName) {
    int count = 0;
    for (const auto& [name, value] : request.headers) {
        count += base::EqualsIgnoreCase(name, lowerName) ? 1 : 0;
    }
    return count;
}

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "no free port";
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

void ExpectFailedExchange(const Outcome& out) {
    EXPECT_TRUE(out.body.empty());
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.responseHeaders, "");
    EXPECT_EQ(out.newCookies, "");
}

TEST(ObjectRequest, MethodNumberChoosesTheVerb) {
    FixtureServer server;
    const std::pair<int, std::string> cases[] = {
        {0, "GET"}, {1, "POST"}, {2, "HEAD"}, {3, "GET"}, {-1, "GET"}};
    for (const auto& [method, verb] : cases) {
        Call call{.url = server.Url("/echo"), .method = method};
        Outcome out = call.Run();
        EXPECT_EQ(out.status, 200) << method;
        EXPECT_EQ(server.LastRequest().method, verb) << method;
    }
}

TEST(ObjectRequest, ProbeWithDefaultsGetsTheBody) {
    FixtureServer server;
    Bytes body = ObjectRequest(server.Url("/respond?body=alive"), 0, {}, nullptr, nullptr, nullptr, nullptr,
                               nullptr, false, {}, {}, 5);
    EXPECT_EQ(BodyText(body), "alive");
}

TEST(ObjectRequest, EmptyHeaderBlockGainsTheFiveDefaultsInOrder) {
    FixtureServer server;
    const std::string url = server.Url("/echo");
    Outcome out = Call{.url = url}.Run();
    EXPECT_EQ(out.headers, "Accept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn\r\nUser-Agent: " +
                               std::string(base::kDefaultUserAgent) +
                               "\r\nContent-Type: application/x-www-form-urlencoded");

    // The server gets exactly these, in this order, beside Host: nothing of the transport's own.
    const ReceivedRequest received = server.LastRequest();
    EXPECT_EQ(HeaderNames(received), (std::vector<std::string>{"Host", "Accept", "Referer", "Accept-Language",
                                                               "User-Agent", "Content-Type"}));
    EXPECT_EQ(received.Header("Referer"), url);
    EXPECT_EQ(received.Header("User-Agent"), std::string(base::kDefaultUserAgent));
    EXPECT_EQ(received.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(BodyText(out.body), received.head);
}

TEST(ObjectRequest, CallerHeadersDecideWhichDefaultsAreAdded) {
    FixtureServer server;
    const std::string url = server.Url("/echo");
    const std::string tail =
        "\r\nAccept-Language: zh-cn\r\nUser-Agent: " + std::string(base::kDefaultUserAgent) +
        "\r\nContent-Type: application/x-www-form-urlencoded";
    struct Case {
        std::string headers;
        std::string expectedBlock;
        std::string name;                    // a header the server must have received ...
        std::optional<std::string> expected; // ... with this value, or not at all
    };
    const Case cases[] = {
        // Present: kept, no second Accept.
        {"Accept: text/html", "Accept: text/html\r\nReferer: " + url + tail, "Accept", "text/html"},
        // The searches are case-sensitive: a lower-case name gains a second Accept line; the later
        // line replaces the earlier one on the wire.
        {"accept: text/html", "accept: text/html\r\nAccept: */*\r\nReferer: " + url + tail, "Accept", "*/*"},
        // "Referer:" inside another value suppresses the default Referer.
        {"X-Note: see Referer: below", "X-Note: see Referer: below\r\nAccept: */*" + tail, "Referer",
         std::nullopt},
        // A line without ":" is refused by the object and does not stop the request.
        {"NoColonHere\r\nX-After: yes",
         "NoColonHere\r\nX-After: yes\r\nAccept: */*\r\nReferer: " + url + tail, "X-After", "yes"},
    };
    for (const Case& c : cases) {
        Outcome out = Call{.url = url, .headers = c.headers}.Run();
        EXPECT_EQ(out.headers, c.expectedBlock) << c.headers;
        EXPECT_EQ(out.status, 200) << c.headers;
        const ReceivedRequest received = server.LastRequest();
        EXPECT_EQ(received.Header(c.name), c.expected) << c.headers;
        EXPECT_EQ(CountHeaders(received, "accept"), 1) << c.headers;
    }
}

TEST(ObjectRequest, BodyBytesWinOverBody) {
    FixtureServer server;
    const Bytes bytes = {'b', 0, 0xFF, 'z'};
    struct Case {
        std::string body;
        Bytes bodyBytes;
        std::string expected;
    };
    const Case cases[] = {
        {"text=1", bytes, std::string("b\0\xFFz", 4)},
        {"text=1", {}, "text=1"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        Outcome out =
            Call{.url = server.Url("/echo"), .method = 1, .body = c.body, .bodyBytes = c.bodyBytes}.Run();
        const ReceivedRequest received = server.LastRequest();
        EXPECT_EQ(out.status, 200);
        EXPECT_EQ(received.body, c.expected);
        EXPECT_EQ(received.Header("Content-Length"), std::to_string(c.expected.size()));
    }
}

TEST(ObjectRequest, CookiesAreSentAndMergedWithTheResponseCookies) {
    FixtureServer server;
    Outcome out = Call{.url = server.Url("/respond?h=" + base::PercentEncode("Set-Cookie: a=1; path=/") +
                                         "&h=" + base::PercentEncode("set-cookie: b=2")),
                       .cookies = "c=3; a=0"}
                      .Run();
    EXPECT_EQ(server.LastRequest().Header("Cookie"), "c=3; a=0");
    EXPECT_EQ(out.newCookies, "a=1;b=2");
    EXPECT_EQ(out.cookies, "a=1; b=2; c=3");
    EXPECT_NE(out.responseHeaders.find("Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2"), std::string::npos)
        << out.responseHeaders;

    Outcome deleted = Call{.url = server.Url("/respond?h=" + base::PercentEncode("Set-Cookie: a=deleted")),
                           .cookies = out.cookies}
                          .Run();
    EXPECT_EQ(deleted.cookies, "b=2; c=3");
    EXPECT_EQ(deleted.newCookies, "a=deleted");

    // No Cookie header without cookies; the merge still runs and tidies the caller's text.
    Outcome none = Call{.url = server.Url("/echo")}.Run();
    EXPECT_EQ(server.LastRequest().Header("Cookie"), std::nullopt);
    EXPECT_EQ(none.cookies, "");
    EXPECT_EQ(none.newCookies, "");
}

TEST(ObjectRequest, HeadGivesNoBodyButHeadersStatusAndCookies) {
    FixtureServer server;
    Outcome out = Call{.url = server.Url("/respond?body=hello&h=" + base::PercentEncode("Set-Cookie: h=1")),
                       .method = 2}
                      .Run();
    EXPECT_TRUE(out.body.empty());
    EXPECT_EQ(out.status, 200);
    EXPECT_NE(out.responseHeaders.find("Content-Length: 5"), std::string::npos) << out.responseHeaders;
    EXPECT_EQ(out.cookies, "h=1");
}

TEST(ObjectRequest, ResponseHeadersAreTheFinalResponseWithoutStatusLine) {
    FixtureServer server;
    Outcome followed = Call{.url = server.Url("/redirect?to=/respond%3Fstatus%3D404%26body%3Dgone")}.Run();
    EXPECT_EQ(followed.status, 404);
    EXPECT_EQ(BodyText(followed.body), "gone");
    EXPECT_EQ(followed.responseHeaders, "Content-Length: 4\r\nConnection: close");

    Outcome stopped =
        Call{.url = server.Url("/redirect?to=/respond%3Fstatus%3D404%26body%3Dgone"), .noRedirect = true}
            .Run();
    EXPECT_EQ(stopped.status, 302);
    EXPECT_EQ(BodyText(stopped.body), "redirect body");
    EXPECT_EQ(stopped.responseHeaders,
              "Location: /respond?status=404&body=gone\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n"
              "Connection: close");
}

TEST(ObjectRequest, NotFoundIsAResponseLikeAnyOther) {
    FixtureServer server;
    Outcome out = Call{.url = server.Url("/nowhere")}.Run();
    EXPECT_EQ(out.status, 404);
    EXPECT_EQ(BodyText(out.body), "no route for /nowhere");
}

TEST(ObjectRequest, FailedExchangeLeavesEmptyValues) {
    FixtureServer server;
    const std::string urls[] = {
        "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", // refused
        "http://" + kUnresolvableHost + "/",                      // unknown host
        "not an address",                                         // Open fails, Send follows
        server.Url("/loop"),                                      // endless redirects
        server.Url("/cut?send=10&length=100"),                    // body cut short
    };
    for (const std::string& url : urls) {
        Outcome out = Call{.url = url, .cookies = "x = 1; y=2;y=2"}.Run();
        ExpectFailedExchange(out);
        EXPECT_EQ(out.cookies, "x=1; y=2") << url;
    }
}

// The rules the connection routine keeps (ConnectionRequestTests): a response cut off inside
// its header block is no response; a redirect never leads from https down to http, nor from
// http to https when the proxy would have to change within the exchange.
TEST(ObjectRequest, KeepsTheRulesOfTheConnectionRoutine) {
    FixtureServer server;
    FixtureServer secure(FixtureServer::Mode::Tls);
    FixtureServer proxy;
    ASSERT_TRUE(web::AddTrustedCertificateFile(secure.CertificateFile()));
    server.Handle("/cut-head", [](const ReceivedRequest&, fixture::Reply& reply) {
        reply.Send("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-A: b\r\n"); // then the connection closes
    });
    secure.Handle("/down", [&](const ReceivedRequest&, fixture::Reply& reply) {
        reply.SendResponse(302, {{"Location", server.Url("/echo/downgraded")}}, "down");
    });
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
    const std::string upgrade = "/redirect?to=" + base::PercentEncode(secure.Url("/echo/upgraded"));

    struct Case {
        std::string name;
        std::string url;
        std::string proxy;
        int status;                            // 0: a failed exchange
        std::string lastPath;                  // the last path `server` received
        std::size_t secureSeen;                // requests `secure` received
        std::vector<std::string> proxyMethods; // what the proxy received, in order
    };
    const std::vector<Case> cases = {
        {"a header block cut off", server.Url("/cut-head"), "", 0, "/cut-head", 0, {}},
        {"https to http", secure.Url("/down"), "", 0, "/cut-head", 1, {}},
        {"http to https, no proxy", server.Url(upgrade), "", 200, "/redirect", 2, {}},
        // The proxy is for http only: https would go direct, so the redirect is not followed.
        {"http to https, a proxy for http only",
         "http://origin.invalid" + upgrade,
         "http=" + proxyAddress,
         0,
         "/redirect",
         2,
         {"GET"}},
        // One proxy for both: the redirect is followed through it (a tunnel, which it refuses).
        {"http to https, the same proxy for both",
         "http://origin.invalid" + upgrade,
         proxyAddress,
         0,
         "/redirect",
         2,
         {"GET", "CONNECT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t proxied = proxy.RequestCount();
        // Time enough for a TLS handshake on a loaded machine: the time-outs are not under test.
        Outcome out = Call{.url = c.url, .cookies = "x=1", .proxy = c.proxy, .timeoutSeconds = 10}.Run();
        EXPECT_EQ(out.status, c.status);
        if (c.status == 0) {
            ExpectFailedExchange(out);
            EXPECT_EQ(out.cookies, "x=1");
        } else {
            EXPECT_EQ(BodyText(out.body), secure.LastRequest().head);
        }
        EXPECT_EQ(server.LastRequest().Path(), c.lastPath);
        EXPECT_EQ(secure.RequestCount(), c.secureSeen);
        std::vector<std::string> methods;
        const auto received = proxy.Requests();
        for (std::size_t i = proxied; i < received.size(); ++i) {
            methods.push_back(received[i].method);
        }
        EXPECT_EQ(methods, c.proxyMethods);
    }
}

TEST(ObjectRequest, ByteBodiesArriveWhole) {
    FixtureServer server;
    Outcome out = Call{.url = server.Url("/bytes?n=300000")}.Run();
    ASSERT_EQ(out.body.size(), 300000u);
    for (std::size_t i = 0; i < out.body.size(); i += 7919) {
        EXPECT_EQ(out.body[i], static_cast<unsigned char>(FixtureServer::PatternByte(i))) << i;
    }
}

TEST(ObjectRequest, AddressBytesARequestLineCannotCarryAreEncoded) {
    FixtureServer server;
    Outcome out = Call{.url = server.Url("/echo/a b/\xC3\xA9?q=x y%41&t=\x01")}.Run();
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(server.LastRequest().target, "/echo/a%20b/%C3%A9?q=x%20y%41&t=%01");
}

// Time-outs: -1 keeps the object's, below 1 means 15 s, otherwise seconds. A receive time-out
// is the time without a byte, not a bound on the whole transfer.
TEST(ObjectRequest, TimeoutSecondsAsObserved) {
    FixtureServer server;
    const std::string stall = server.Url("/stall?ms=1500");
    struct Case {
        int first;  // on a fresh object; kNone: no first call
        int second; // against the 1.5 s stall on the same object
        bool answered;
    };
    constexpr int kNone = -100;
    const Case cases[] = {
        {kNone, 1, false}, // 1 s < 1.5 s
        {kNone, 3, true},  // 3 s
        {kNone, -1, true}, // the object's own defaults (30 s)
        {1, -1, false},    // -1 keeps the 1 s of the first call
        {1, 0, true},      // 0 replaces it with 15 s
    };
    for (const Case& c : cases) {
        auto object = HttpRequestObject::Create();
        ASSERT_NE(object, nullptr);
        if (c.first != kNone) {
            Outcome first =
                Call{.url = server.Url("/echo"), .timeoutSeconds = c.first, .object = object}.Run();
            EXPECT_EQ(first.status, 200);
        }
        Outcome out = Call{.url = stall, .timeoutSeconds = c.second, .object = object}.Run();
        if (c.answered) {
            EXPECT_EQ(out.status, 200) << c.first << " " << c.second;
            EXPECT_FALSE(out.body.empty());
        } else {
            ExpectFailedExchange(out);
        }
    }
}

TEST(ObjectRequest, ReceiveTimeOutCountsSilenceNotTheWholeTransfer) {
    FixtureServer server;
    server.Handle("/trickle", [](const ReceivedRequest&, fixture::Reply& reply) {
        if (!reply.Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\n")) {
            return;
        }
        for (const char* part : {"a", "b", "c", "d"}) {
            reply.Stall(400);
            reply.Send(part);
        }
    });
    Outcome trickle = Call{.url = server.Url("/trickle"), .timeoutSeconds = 1}.Run();
    EXPECT_EQ(trickle.status, 200);
    EXPECT_EQ(BodyText(trickle.body), "abcd");

    // Silence in the middle of the body: the partial response is not handed out.
    Outcome cut = Call{.url = server.Url("/stall-body?ms=1500"), .timeoutSeconds = 1}.Run();
    ExpectFailedExchange(cut);
}

TEST(ObjectRequest, CertificatesAreVerified) {
    FixtureServer server(FixtureServer::Mode::Tls);
    Outcome untrusted = Call{.url = server.Url("/echo")}.Run();
    ExpectFailedExchange(untrusted);
    EXPECT_EQ(server.RequestCount(), 0u);

    // Once its certificate is trusted, the same server answers; another self-signed one still fails.
    FixtureServer stranger(FixtureServer::Mode::Tls);
    ASSERT_TRUE(web::AddTrustedCertificateFile(server.CertificateFile()));
    Outcome trusted = Call{.url = server.Url("/echo")}.Run();
    EXPECT_EQ(trusted.status, 200);
    EXPECT_EQ(server.RequestCount(), 1u);
    ExpectFailedExchange(Call{.url = stranger.Url("/echo")}.Run());
}

TEST(ObjectRequest, ProxyCarriesTheRequestAndItsCredentials) {
    FixtureServer proxy;
    const std::string target = "http://proxied.invalid/echo";
    struct Case {
        std::string user;
        std::optional<int> credentialsTarget;
        std::optional<std::string> proxyAuthorization;
    };
    const Case cases[] = {
        {"user", std::nullopt, "Basic dXNlcjpzZWNyZXQ="}, // omitted: for the proxy
        {"user", 1, "Basic dXNlcjpzZWNyZXQ="},
        {"user", 0, std::nullopt}, // for the server: not sent to the proxy
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Outcome out = Call{.url = target,
                           .proxy = "127.0.0.1:" + std::to_string(proxy.Port()),
                           .proxyUser = c.user,
                           .proxyPassword = "secret",
                           .credentialsTarget = c.credentialsTarget}
                          .Run();
        EXPECT_EQ(out.status, 200);
        const ReceivedRequest received = proxy.LastRequest();
        EXPECT_EQ(received.target, target);
        EXPECT_EQ(received.Header("Proxy-Authorization"), c.proxyAuthorization);
        EXPECT_EQ(received.Header("Authorization"), std::nullopt);
    }
}

TEST(ObjectRequest, ProxyListChoosesByScheme) {
    FixtureServer proxy;
    const std::string address = "127.0.0.1:" + std::to_string(proxy.Port());
    const std::string target = "http://proxied.invalid/echo";

    Outcome http = Call{.url = target, .proxy = "https=127.0.0.1:1; http=" + address}.Run();
    EXPECT_EQ(http.status, 200);
    EXPECT_EQ(proxy.LastRequest().target, target);

    // No entry for http: the request goes direct, where the host does not exist.
    Outcome direct = Call{.url = target, .proxy = "https=" + address}.Run();
    ExpectFailedExchange(direct);
    EXPECT_EQ(proxy.RequestCount(), 1u);
}

TEST(ObjectRequest, ProxyUserWithoutProxySetsNothing) {
    FixtureServer server;
    Outcome out = Call{.url = server.Url("/echo"), .proxyUser = "user", .proxyPassword = "secret"}.Run();
    EXPECT_EQ(out.status, 200);
    const ReceivedRequest received = server.LastRequest();
    EXPECT_EQ(received.target, "/echo");
    EXPECT_EQ(received.Header("Proxy-Authorization"), std::nullopt);
}

TEST(ObjectRequest, ReusedObjectKeepsItsSettingsButNotTheRequest) {
    FixtureServer proxy;
    auto object = HttpRequestObject::Create();
    ASSERT_NE(object, nullptr);
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());

    Outcome first = Call{.url = "http://proxied.invalid/redirect?to=/echo",
                         .noRedirect = true,
                         .proxy = proxyAddress,
                         .proxyUser = "user",
                         .proxyPassword = "secret",
                         .object = object}
                        .Run();
    EXPECT_EQ(first.status, 302);

    // Proxy and credentials stay with the object; the redirect switch and headers do not.
    Outcome second =
        Call{.url = "http://proxied.invalid/redirect?to=/echo", .headers = "X-Second: 2", .object = object}
            .Run();
    EXPECT_EQ(second.status, 200);
    const ReceivedRequest received = proxy.LastRequest();
    EXPECT_EQ(received.target, "http://proxied.invalid/echo");
    EXPECT_EQ(received.Header("Proxy-Authorization"), "Basic dXNlcjpzZWNyZXQ=");
    EXPECT_EQ(received.Header("X-Second"), "2");
    // The caller's object keeps the response readable after the call.
    EXPECT_EQ(object->ResponseBody(), second.body);
    EXPECT_EQ(object->Status(), 200);
}

// The object's own rules: a refused member returns false and changes nothing else.
TEST(HttpRequestObject, RefusedMembersChangeNothing) {
    FixtureServer server;
    auto object = HttpRequestObject::Create();
    ASSERT_NE(object, nullptr);
    EXPECT_FALSE(object->Send());                           // not opened
    EXPECT_FALSE(object->SetRequestHeader("X-Early", "1")); // not opened
    EXPECT_FALSE(object->Option(HttpRequestObject::kOptionEnableRedirects, 0));
    EXPECT_FALSE(object->Open("GET", server.Url("/echo"), true)); // asynchronous
    EXPECT_FALSE(object->Open("GET", "ftp://127.0.0.1/file"));
    EXPECT_FALSE(object->Open("BAD VERB", server.Url("/echo")));
    EXPECT_FALSE(object->SetTimeouts(1000, 1000, 1000, -2));
    EXPECT_FALSE(object->SetProxy(2, ""));
    EXPECT_FALSE(object->SetProxy(7, "127.0.0.1:1"));
    EXPECT_FALSE(object->SetProxy(2, " ; "));
    EXPECT_FALSE(object->SetProxy(2, "ftp=127.0.0.1:1"));
    EXPECT_FALSE(object->SetCredentials("user", "pass", 5));

    ASSERT_TRUE(object->Open("GET", server.Url("/echo")));
    EXPECT_FALSE(object->Option(HttpRequestObject::kOptionSslErrorIgnoreFlags, 0x3300));
    EXPECT_TRUE(object->Option(HttpRequestObject::kOptionSslErrorIgnoreFlags, 0));
    const std::pair<std::string, std::string> refused[] = {
        {"", "v"}, {"Bad Name", "v"}, {"X-Split", "a\r\nInjected: 1"}, {"X-Lf", "a\nb"}, {"X-Cr\r", "v"},
    };
    for (const auto& [name, value] : refused) {
        EXPECT_FALSE(object->SetRequestHeader(name, value)) << name;
    }
    EXPECT_TRUE(object->SetRequestHeader("X-Kept", "old"));
    EXPECT_TRUE(object->SetRequestHeader("x-kept", "new"));
    EXPECT_TRUE(object->SetRequestHeader("X-Gone", "1"));
    EXPECT_TRUE(object->SetRequestHeader("X-Gone", ""));
    ASSERT_TRUE(object->Send());
    EXPECT_FALSE(object->Send()); // one Send per Open

    const ReceivedRequest received = server.LastRequest();
    EXPECT_EQ(received.Header("X-Kept"), "new");
    EXPECT_EQ(CountHeaders(received, "x-kept"), 1);
    EXPECT_EQ(received.Header("X-Gone"), std::nullopt);
    EXPECT_EQ(received.Header("Injected"), std::nullopt);
    EXPECT_EQ(object->Status(), 200);
    EXPECT_EQ(BodyText(object->ResponseBody()), received.head);
    EXPECT_NE(object->GetAllResponseHeaders().find("Content-Type: text/plain"), std::string::npos);

    // A failed Open leaves the finished exchange as it was; a new Open starts afresh.
    EXPECT_FALSE(object->Open("GET", "gopher://x/"));
    EXPECT_EQ(object->Status(), 200);
    ASSERT_TRUE(object->Open("GET", server.Url("/echo")));
    EXPECT_EQ(object->Status(), 0);
    EXPECT_TRUE(object->ResponseBody().empty());
    EXPECT_EQ(object->GetAllResponseHeaders(), "");
}

} // namespace
} // namespace web
