// ConnectionRequest against loopback fixture servers: what the server received, what came back.
//
// Cookies that reach the process-wide jar (requests without a supplied cookie text) are set
// with a Path under /jar, /elsewhere or /echo/jar-, so no other request of this program carries them.

#include "base/Ascii.h"
#include "base/Http.h"
#include "base/Percent.h"
#include "support/FixtureServer.h"
#include "web/Connection.h"
#include "web/ConnectionRequest.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using fixture::FixtureServer;
using fixture::kUnresolvableHost;
using fixture::ReceivedRequest;
using web::Bytes;
using web::BytesOf;
using web::ConnectionRequest;

namespace {

// The four lines the tests expect ConnectionRequest to add to a caller's header block that lacks
// them, with the request's own address as Referer; CRLF separates the lines, with none after the
// last.
std::string DefaultBlock(const std::string& url) {
    return "Accept: */*\r\nReferer: " + url +
           "\r\nAccept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded";
}

// A byte-for-byte copy, so that bodies can be compared with string literals.
std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// How many header lines carry `name`, letter case ignored.
int CountHeaders(const ReceivedRequest& request, const std::string& name) {
    int count = 0;
    for (const auto& header : request.headers) {
        count += base::EqualsIgnoreCase(header.first, name) ? 1 : 0;
    }
    return count;
}

// Every output of one call, filled with values that show whether the call touched them.
struct Outputs {
    // Two entries with the spacing the merge produces, so that any rewrite of the cookie text by
    // the call shows up.
    std::string cookies = "c=1; d=2";
    std::string newCookies = "untouched";
    std::string headers = "X-Mine: 1";
    std::string responseHeaders = "untouched";
    Bytes bodyBytes = BytesOf("payload");

    // Passes every output pointer, and "text" as the form text sent when the body buffer is empty;
    // method 1 is POST, as MethodDecidesVerbAndBody shows.
    Bytes Call(const std::string& url, int method = 0, const std::string& proxy = {}) {
        return ConnectionRequest(url, method, "text", &cookies, &newCookies, &headers, &responseHeaders,
                                 false, &bodyBytes, proxy);
    }
};

// Each test gets a fresh FixtureServer, so request counts and LastRequest reflect that test alone.
class ConnectionRequestTest : public ::testing::Test {
protected:
    FixtureServer m_server;
};

// ---- What is sent ----------------------------------------------------------------------------

TEST_F(ConnectionRequestTest, PlainCallSendsTheFourDefaultLinesAndTheDefaultAgent) {
    const std::string url = m_server.Url("/echo/plain?x=1");
    std::string headers;
    std::string newCookies = "untouched";
    // No cookie text is supplied, so the process-wide jar applies; no test stores jar cookies for
    // /echo/plain, so no Cookie line is expected.
    Bytes body = ConnectionRequest(url, 0, {}, nullptr, &newCookies, &headers);

    // The empty header block comes back holding exactly the default lines.
    EXPECT_EQ(headers, DefaultBlock(url));
    const std::string expectedHead =
        "GET /echo/plain?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_server.Port()) +
        "\r\nUser-Agent: " + base::kDefaultUserAgent + "\r\n" + DefaultBlock(url) + "\r\n\r\n";
    EXPECT_EQ(m_server.LastRequest().head, expectedHead); // no Cookie, Expect or Accept-Encoding line
    // The /echo routes answer with the head they received, so the body must equal the expected
    // head.
    EXPECT_EQ(Text(body), expectedHead);
    // "untouched" is replaced by an empty text when the response sets no cookie.
    EXPECT_EQ(newCookies, "");
}

TEST_F(ConnectionRequestTest, MethodDecidesVerbAndBody) {
    struct Case {
        int method;
        std::string bodyBytesIn;
        std::string verb;
        std::string bodyOnWire;
        std::string bodyBytesOut;
    };
    // Only 1 posts and 2 sends HEAD; any other number, 7 and -1 included, gives GET. For POST and
    // HEAD an empty body buffer is filled with the form text "a=1", while a non-empty one is sent
    // as it is. GET leaves the buffer empty.
    const std::vector<Case> cases = {
        {0, "", "GET", "", ""},
        {7, "", "GET", "", ""},
        {-1, "", "GET", "", ""},
        {1, "", "POST", "a=1", "a=1"},
        {1, "b=22", "POST", "b=22", "b=22"},
        {2, "", "HEAD", "", "a=1"}, // a HEAD carries no body on the wire
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + " bodyBytes '" + c.bodyBytesIn + "'");
        Bytes bodyBytes = BytesOf(c.bodyBytesIn);
        Bytes reply = ConnectionRequest(m_server.Url("/echo/method"), c.method, "a=1", nullptr, nullptr,
                                        nullptr, nullptr, false, &bodyBytes);
        ReceivedRequest seen = m_server.LastRequest();
        EXPECT_EQ(seen.method, c.verb);
        EXPECT_EQ(seen.body, c.bodyOnWire);
        // Content-Length appears only on POST and counts the bytes sent, e.g. "4" for "b=22".
        EXPECT_EQ(seen.Header("Content-Length"),
                  c.verb == "POST" ? std::optional(std::to_string(c.bodyOnWire.size())) : std::nullopt);
        EXPECT_FALSE(seen.Header("Expect").has_value());
        EXPECT_EQ(Text(bodyBytes), c.bodyBytesOut);
        // A HEAD reply has no body, so the result is empty; otherwise the echo is the head plus
        // the body.
        EXPECT_EQ(Text(reply), c.verb == "HEAD" ? "" : seen.head + seen.body);
    }
}

TEST_F(ConnectionRequestTest, UserAgentComesFromTheHeaderBlock) {
    struct Case {
        std::string headersIn;
        std::string agentOnWire; // the one User-Agent the m_server sees
        std::string blockStart;  // what the returned block starts with
    };
    const std::vector<Case> cases = {
        // No line end after the value: the agent is the text after the block's first ":".
        {"User-Agent: Tester/1.0", "Tester/1.0", "User-Agent: Tester/1.0\r\nAccept: */*\r\nReferer: "},
        // Small letters: the agent becomes the rest of the block, but the caller's line is what is
        // sent and its own Accept line keeps "Accept: */*" out.
        {"user-agent: Tester/1.0\r\nAccept: text/html", "Tester/1.0",
         "user-agent: Tester/1.0\r\nAccept: text/html\r\nReferer: "},
        // A name that only ends in "User-Agent": the agent is taken from between the markers.
        {"X-Client-User-Agent: Bot/2\r\nX-Other: 1", "Bot/2",
         "X-Client-User-Agent: Bot/2\r\nX-Other: 1\r\nAccept: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headersIn);
        std::string headers = c.headersIn;
        ConnectionRequest(m_server.Url("/echo/agent"), 0, {}, nullptr, nullptr, &headers);
        ReceivedRequest seen = m_server.LastRequest();
        // Exactly one User-Agent line in every case: the default agent is never added next to the
        // caller's line.
        EXPECT_EQ(CountHeaders(seen, "User-Agent"), 1);
        EXPECT_EQ(seen.Header("User-Agent"), c.agentOnWire);
        EXPECT_TRUE(headers.starts_with(c.blockStart)) << headers;
        // The default Accept line is missing exactly when the caller's block has an "Accept:" of
        // its own, in every case.
        EXPECT_EQ(seen.head.find("Accept: */*") == std::string::npos,
                  c.headersIn.find("Accept:") != std::string::npos);
    }
}

TEST_F(ConnectionRequestTest, BytesThatCannotStandInARequestLineArePercentEncoded) {
    // A space, two non-ASCII bytes, quotes, angle brackets, a pipe, a valid escape %41, a
    // malformed %zz and a control byte.
    std::string target = "/echo/a b/\xC3\xBC?q=\"x\"<>|&p=%41%zz\x01";
    ConnectionRequest(m_server.Url(target));
    // The valid escape passes through as it is, the % of the malformed one becomes %25, and every
    // other unfit byte is encoded as upper-case hex.
    EXPECT_EQ(m_server.LastRequest().target, "/echo/a%20b/%C3%BC?q=%22x%22%3C%3E%7C&p=%41%25zz%01");
}

TEST_F(ConnectionRequestTest, LineBreaksNeverStartAHeaderLine) {
    // A bare LF, a bare CR, a CRLF-ended line without a colon and ordinary CRLF-separated lines,
    // all in the caller's block.
    std::string headers = "X-Evil: a\nInjected: 1\r\nNoColonLine\r\nX-Cr: b\rInjected: 2\r\nX-Good: 3";
    const std::string url = m_server.Url("/echo/breaks\r\nInjected: 4");
    std::string cookies = "k=v\r\nInjected: 5";
    Bytes body = ConnectionRequest(url, 0, {}, &cookies, nullptr, &headers);
    ReceivedRequest seen = m_server.LastRequest();
    // The CR LF in the address is percent-encoded in the request target.
    EXPECT_EQ(seen.target, "/echo/breaks%0D%0AInjected:%204");
    EXPECT_FALSE(seen.Header("Injected").has_value()) << seen.head;
    EXPECT_EQ(seen.head.find("NoColonLine"), std::string::npos); // not a header line: left out
    // A bare line break inside a value is dropped instead of ending the line, so the injected text
    // stays part of that header's value.
    EXPECT_EQ(seen.Header("X-Evil"), "aInjected: 1");
    EXPECT_EQ(seen.Header("X-Cr"), "bInjected: 2");
    EXPECT_EQ(seen.Header("X-Good"), "3");
    // The Referer and the Cookie values lose their CR LF in the same way.
    EXPECT_EQ(seen.Header("Referer"), m_server.Url("/echo/breaksInjected: 4"));
    EXPECT_EQ(seen.Header("Cookie"), "k=vInjected: 5");
    // The returned block keeps the caller's text as it was given; the stripping applies only to
    // what goes on the wire.
    EXPECT_TRUE(headers.starts_with("X-Evil: a\nInjected: 1\r\nNoColonLine\r\n")) << headers;
    EXPECT_FALSE(body.empty());
}

// ---- Cookies ---------------------------------------------------------------------------------

TEST_F(ConnectionRequestTest, SetCookieLinesAreExtractedAndMerged) {
    struct Case {
        bool supplied;
        std::string cookiesIn;
        std::string query; // header lines of the response
        std::string newCookies;
        std::string cookiesOut;
    };
    // Case 1: b=0 is replaced by the response's b=2, and new values are listed without attributes.
    // Case 2 stores in the jar under /elsewhere and leaves the empty supplied text as it is. Case
    // 3: Max-Age=0 drops "gone". Case 4 sets nothing, yet "q=a b" comes back as "q=ab".
    const std::vector<Case> cases = {
        {true, "s=1; b=0", "h=Set-Cookie:%20a=1;%20path=/&h=set-cookie:%20b=2", "a=1;b=2", "a=1; b=2; s=1"},
        {false, "", "h=Set-Cookie:%20ea=1;%20Path=/elsewhere&h=sEt-CoOkIe:%20eb=2;%20Path=/elsewhere",
         "ea=1; eb=2", ""},
        {true, "gone=1; keep=2", "h=SET-COOKIE:%20gone=deleted;%20Max-Age=0", "gone=deleted", "keep=2"},
        {true, "q=a b", "h=Server:%20fixture", "", "q=ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::string cookies = c.cookiesIn;
        std::string newCookies = "untouched";
        std::string responseHeaders;
        std::string headers;
        ConnectionRequest(m_server.Url("/respond?" + c.query), 0, {}, c.supplied ? &cookies : nullptr,
                          &newCookies, &headers, &responseHeaders);
        EXPECT_EQ(newCookies, c.newCookies);
        EXPECT_EQ(cookies, c.cookiesOut);
        // The two searches catch Set-Cookie lines spelt Set-Cookie, set-cookie and SET-COOKIE in
        // the returned response headers.
        EXPECT_EQ(responseHeaders.find("et-cookie"), std::string::npos) << responseHeaders;
        EXPECT_EQ(responseHeaders.find("ET-COOKIE"), std::string::npos) << responseHeaders;
        // A Cookie line goes on the wire, and onto the end of the returned block, only for a
        // supplied, non-empty cookie text.
        const bool cookieLine = c.supplied && !c.cookiesIn.empty();
        EXPECT_EQ(m_server.LastRequest().Header("Cookie"),
                  cookieLine ? std::optional(c.cookiesIn) : std::nullopt);
        EXPECT_EQ(headers.ends_with("\r\nCookie: " + c.cookiesIn), cookieLine) << headers;
    }
    // Cookies of a request with supplied cookies never enter the jar.
    ConnectionRequest(m_server.Url("/echo/after-supplied"));
    // Case 1 set a=1 with Path=/, which would match this path had it entered the jar.
    EXPECT_FALSE(m_server.LastRequest().Header("Cookie").has_value());
}

TEST_F(ConnectionRequestTest, WithoutSuppliedCookiesTheJarKeepsThem) {
    std::string newCookies;
    // Path=/jar limits the stored cookie to requests under /jar, so no other test's request
    // carries it.
    ConnectionRequest(m_server.Url("/respond?h=Set-Cookie:%20jar1=J;%20Path=/jar"), 0, {}, nullptr,
                      &newCookies);
    EXPECT_EQ(newCookies, "jar1=J");

    // A later jar request under /jar carries the stored cookie.
    ConnectionRequest(m_server.Url("/jar/echo"));
    EXPECT_EQ(m_server.LastRequest().Header("Cookie"), "jar1=J");

    // A supplied cookie text, even empty, keeps the jar out: nothing read, nothing stored.
    std::string cookies;
    ConnectionRequest(m_server.Url("/jar/echo"), 0, {}, &cookies);
    EXPECT_FALSE(m_server.LastRequest().Header("Cookie").has_value());
    // The new cookie lands only in the supplied text; the next jar request still carries jar1
    // alone.
    ConnectionRequest(m_server.Url("/respond?h=Set-Cookie:%20jar2=K;%20Path=/jar"), 0, {}, &cookies);
    EXPECT_EQ(cookies, "jar2=K");
    ConnectionRequest(m_server.Url("/jar/echo"));
    EXPECT_EQ(m_server.LastRequest().Header("Cookie"), "jar1=J");
}

// ---- What comes back -------------------------------------------------------------------------

TEST_F(ConnectionRequestTest, ResponseHeadersAreTheFinalBlockWithCrlfEnds) {
    // An interim 100 block, then a final response whose lines end in a bare LF.
    m_server.Handle("/continue", [](const ReceivedRequest&, fixture::Reply& reply) {
        reply.Send("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n");
        reply.Send("HTTP/1.1 200 OK\nX-Bare-Lf: 1\nContent-Length: 2\n\nok");
    });
    std::string responseHeaders;
    Bytes body = ConnectionRequest(m_server.Url("/respond?h=X-One:%201&body=hello"), 0, {}, nullptr, nullptr,
                                   nullptr, &responseHeaders);
    EXPECT_EQ(Text(body), "hello");
    // The whole final header block, blank line included; the fixture adds Content-Length 5 for
    // "hello" and its own status text.
    EXPECT_EQ(responseHeaders,
              "HTTP/1.1 200 Fixture\r\nX-One: 1\r\nContent-Length: 5\r\nConnection: close\r\n\r\n");

    body = ConnectionRequest(m_server.Url("/continue"), 0, {}, nullptr, nullptr, nullptr, &responseHeaders);
    EXPECT_EQ(Text(body), "ok");
    // The interim block is skipped, and the bare LFs come back as CRLF.
    EXPECT_EQ(responseHeaders, "HTTP/1.1 200 OK\r\nX-Bare-Lf: 1\r\nContent-Length: 2\r\n\r\n");
}

TEST_F(ConnectionRequestTest, ErrorPagesAndStallsReturnTheirBody) {
    struct Case {
        std::string path;
        std::string body;
        std::string statusLine;
    };
    // Error statuses and slow routes still give their status line and their whole body.
    const std::vector<Case> cases = {
        {"/missing", "no route for /missing", "HTTP/1.1 404 Not Found\r\n"},
        {"/stall?ms=150", "", "HTTP/1.1 200 OK\r\n"}, // body: the echo, checked below
        {"/stall-body?ms=150", "first-last", "HTTP/1.1 200 OK\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string responseHeaders;
        Bytes body =
            ConnectionRequest(m_server.Url(c.path), 0, {}, nullptr, nullptr, nullptr, &responseHeaders);
        // An empty expected body stands for the echo of the request just made.
        EXPECT_EQ(Text(body), c.body.empty() ? m_server.LastRequest().head : c.body);
        EXPECT_TRUE(responseHeaders.starts_with(c.statusLine)) << responseHeaders;
    }
}

TEST_F(ConnectionRequestTest, LargeBodiesArriveWhole) {
    // 1000003 bytes: the loop samples every 4099th byte, up to index 996057, so the last byte,
    // index 1000002, is checked separately below.
    Bytes body = ConnectionRequest(m_server.Url("/bytes?n=1000003"));
    ASSERT_EQ(body.size(), 1000003u);
    for (std::size_t i = 0; i < body.size(); i += 4099) {
        ASSERT_EQ(body[i], static_cast<unsigned char>(FixtureServer::PatternByte(i))) << i;
    }
    EXPECT_EQ(body.back(), static_cast<unsigned char>(FixtureServer::PatternByte(body.size() - 1)));
}

TEST_F(ConnectionRequestTest, RedirectsAreFollowedUnlessRefused) {
    FixtureServer other;
    FixtureServer secure(FixtureServer::Mode::Tls);
    ASSERT_TRUE(web::AddTrustedCertificateFile(secure.CertificateFile()));
    // The https fixture's /down redirects to the plain-http main fixture.
    secure.Handle("/down", [&](const ReceivedRequest&, fixture::Reply& reply) {
        reply.SendResponse(302, {{"Location", m_server.Url("/echo/downgraded")}}, "down");
    });
    struct Case {
        std::string url;
        bool noRedirect;
        std::string body; // empty: the echo of the request that `answering` received last
        FixtureServer* answering;
        std::string statusLine;
    };
    // Cases: a same-server redirect, redirects to another plain fixture and to the trusted https
    // one, a refused redirect, a loop, and an https-to-http redirect, with no body in the last
    // two.
    const std::vector<Case> cases = {
        {m_server.Url("/redirect?to=/echo/moved"), false, "", &m_server, "HTTP/1.1 200 OK\r\n"},
        {m_server.Url("/redirect?to=" + base::PercentEncode(other.Url("/echo/other"))), false, "", &other,
         "HTTP/1.1 200 OK\r\n"},
        {m_server.Url("/redirect?to=" + base::PercentEncode(secure.Url("/echo/upgraded"))), false, "", &secure,
         "HTTP/1.1 200 OK\r\n"},
        {m_server.Url("/redirect?to=/echo/moved"), true, "redirect body", nullptr, "HTTP/1.1 302 Found\r\n"},
        {m_server.Url("/loop"), false, "", nullptr, ""}, // a loop ends as a failed send
        {secure.Url("/down"), false, "", nullptr, ""}, // https never falls back to http
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string responseHeaders = "untouched";
        std::string newCookies = "untouched";
        Bytes body =
            ConnectionRequest(c.url, 0, {}, nullptr, &newCookies, nullptr, &responseHeaders, c.noRedirect);
        if (c.answering != nullptr) {
            ReceivedRequest last = c.answering->LastRequest();
            // When a fixture answers last, the body is its echo, and the method stays GET after
            // the redirect.
            EXPECT_EQ(Text(body), last.head);
            EXPECT_EQ(last.method, "GET");
        } else {
            EXPECT_EQ(Text(body), c.body);
        }
        EXPECT_TRUE(responseHeaders.starts_with(c.statusLine)) << responseHeaders;
        EXPECT_EQ(responseHeaders.empty(), c.statusLine.empty());
        // No redirect step adds cookies, so newCookies ends up empty in every case.
        EXPECT_EQ(newCookies, "");
    }
    EXPECT_EQ(m_server.Requests().back().target, "/loop");
    // Per case: 2 for the same-server redirect, 1 each for the redirects to other and to secure
    // and for the refused one, 11 for the loop, and none from /down.
    EXPECT_EQ(m_server.RequestCount(), 2u + 1u + 1u + 1u + 11u); // the loop: first request and 10 redirects
    EXPECT_EQ(m_server.LastRequest().Path(), "/loop");
}

// ---- Failures --------------------------------------------------------------------------------

TEST_F(ConnectionRequestTest, HandlesThatCannotBeOpenedTouchNoOutput) {
    // Each case fails before any connection is made: a bad address, port or proxy text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},                                              // empty address: empty host
        {"http://:8080/x", ""},                                // empty host
        {"http://127.0.0.1:99999/x", ""},                      // port out of range
        {"http://127.0.0.1:0/x", ""},                          // port 0
        {m_server.Url("/echo/proxy"), " ;\t"},                   // a proxy text without any entry
        {m_server.Url("/echo/proxy"), "http://127.0.0.1:70000"}, // a malformed proxy
    };
    for (const auto& [url, proxy] : cases) {
        SCOPED_TRACE(::testing::Message() << url << " via '" << proxy << "'");
        Outputs out;
        // Method 1 (POST) would fill an empty body buffer, so the unchanged "payload" shows that
        // the call returned before preparing anything.
        EXPECT_TRUE(out.Call(url, 1, proxy).empty());
        // A fresh Outputs holds the initial values to compare with.
        Outputs untouched;
        EXPECT_EQ(out.cookies, untouched.cookies);
        EXPECT_EQ(out.newCookies, untouched.newCookies);
        EXPECT_EQ(out.headers, untouched.headers);
        EXPECT_EQ(out.responseHeaders, untouched.responseHeaders);
        EXPECT_EQ(out.bodyBytes, untouched.bodyBytes);
    }
    // No case reached the fixture, the proxy cases included.
    EXPECT_EQ(m_server.RequestCount(), 0u);
}

TEST_F(ConnectionRequestTest, AFailedSendLeavesOnlyTheDefaultsAndTheMerge) {
    // A port held by a socket that does not listen: connecting to it is refused.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A zero port makes bind pick a free one; the socket keeps it until the end of the test, and
    // without listen every connect to it is refused.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int closedPort = ntohs(address.sin_port);
    FixtureServer untrusted(FixtureServer::Mode::Tls);
    // Each address fails at a different stage: refused connection, name lookup, malformed host and
    // TLS verification.
    const std::vector<std::string> urls = {
        "http://127.0.0.1:" + std::to_string(closedPort) + "/refused", // nothing listens
        "http://" + kUnresolvableHost + "/x",                          // never resolves
        "http://bad host/x",                                           // not a host name
        untrusted.Url("/echo/untrusted"),                              // certificate not trusted
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        Outputs out;
        // The irregular spacing shows the merge rewriting the text even when no cookie arrives.
        out.cookies = "c=1;d = 2";
        // An empty buffer: the POST fills it with the form text "text" before the send fails.
        out.bodyBytes.clear();
        EXPECT_TRUE(out.Call(url, 1).empty());
        // The defaults are added, along with a Cookie line carrying the text exactly as supplied,
        // before the merge rewrites it.
        EXPECT_EQ(out.headers,
                  "X-Mine: 1\r\nAccept: */*\r\nReferer: " + url +
                      "\r\nAccept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded"
                      "\r\nCookie: c=1;d = 2");
        EXPECT_EQ(out.responseHeaders, "");
        EXPECT_EQ(out.newCookies, "");
        EXPECT_EQ(out.cookies, "c=1; d=2"); // merged with nothing
        EXPECT_EQ(Text(out.bodyBytes), "text");
    }
    // The untrusted fixture never received a request: the handshake failed before one could be
    // sent.
    EXPECT_EQ(untrusted.RequestCount(), 0u);
    ::close(holder);
}

TEST_F(ConnectionRequestTest, ACutBodyKeepsWhatArrived) {
    for (std::size_t sent : {3000u, 100000u}) {
        SCOPED_TRACE(sent);
        Outputs out;
        // The route announces 2 * sent bytes and sends only `sent`; for 3000 it announces 6000,
        // and the 3000 that arrived are returned.
        Bytes body =
            out.Call(m_server.Url("/cut?send=" + std::to_string(sent) + "&length=" + std::to_string(2 * sent)));
        ASSERT_EQ(body.size(), sent);
        // The last byte that arrived matches the fixture's pattern at its index.
        EXPECT_EQ(body[sent - 1], static_cast<unsigned char>(FixtureServer::PatternByte(sent - 1)));
        EXPECT_TRUE(out.responseHeaders.starts_with("HTTP/1.1 200 OK\r\n"));
    }
}

TEST_F(ConnectionRequestTest, AResponseCutInsideItsHeaderBlockIsAFailedExchange) {
    // The connection closes before the blank line that ends the header block.
    m_server.Handle("/cut-head", [](const ReceivedRequest&, fixture::Reply& reply) {
        reply.Send("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-A: b\r\n");
    });
    Outputs out;
    // No body, no headers and no new cookies, and the Set-Cookie a=1 is not merged: cookies keep
    // their initial text.
    EXPECT_TRUE(out.Call(m_server.Url("/cut-head")).empty());
    EXPECT_EQ(out.responseHeaders, "");
    EXPECT_EQ(out.newCookies, "");
    EXPECT_EQ(out.cookies, "c=1; d=2");
}

TEST_F(ConnectionRequestTest, AHeaderBlockOverTheBufferGivesNoHeadersButTheBody) {
    struct Case {
        int size;
        bool fits;
    };
    // A block of 4000 bytes fits the request's header buffer and one of 6000 does not.
    for (Case c : {Case{4000, true}, Case{6000, false}}) {
        SCOPED_TRACE(c.size);
        Outputs out;
        // Cleared, so a merged cookie would stand alone.
        out.cookies.clear();
        Bytes body = out.Call(m_server.Url("/big-headers?size=" + std::to_string(c.size)));
        EXPECT_EQ(Text(body), "big headers body");
        EXPECT_EQ(out.responseHeaders.starts_with("HTTP/1.1 200 OK\r\nSet-Cookie: big=1\r\n"), c.fits);
        // Over the limit, the headers, the new cookies and the merge all stay empty, while the
        // body still arrives.
        EXPECT_EQ(out.responseHeaders.empty(), !c.fits);
        EXPECT_EQ(out.newCookies, c.fits ? "big=1" : "");
        EXPECT_EQ(out.cookies, c.fits ? "big=1" : "");
    }
}

// ---- Certificates and proxies ------------------------------------------------------------------

TEST_F(ConnectionRequestTest, OnlyTrustedCertificatesAnswer) {
    FixtureServer trusted(FixtureServer::Mode::Tls);
    FixtureServer stranger(FixtureServer::Mode::Tls);
    // Only trusted's certificate is added, so stranger's handshake is rejected.
    ASSERT_TRUE(web::AddTrustedCertificateFile(trusted.CertificateFile()));

    Bytes body = ConnectionRequest(trusted.Url("/echo/tls"));
    EXPECT_EQ(Text(body), trusted.LastRequest().head);
    // An upper-case scheme is accepted too.
    body = ConnectionRequest("HTTPS://127.0.0.1:" + std::to_string(trusted.Port()) + "/echo/upper");
    EXPECT_EQ(Text(body), trusted.LastRequest().head);
    EXPECT_TRUE(ConnectionRequest(stranger.Url("/echo/tls")).empty());
    // The certificate names 127.0.0.1 only: the same m_server reached as "localhost" is refused.
    const std::size_t before = trusted.RequestCount();
    EXPECT_TRUE(
        ConnectionRequest("https://localhost:" + std::to_string(trusted.Port()) + "/echo/tls").empty());
    // The count is unchanged, so the name check failed before any request was sent.
    EXPECT_EQ(trusted.RequestCount(), before);
}

TEST_F(ConnectionRequestTest, ProxyTextGoesThroughTheProxy) {
    FixtureServer proxy;
    // host:port without a scheme.
    const std::string proxyText = "127.0.0.1:" + std::to_string(proxy.Port());

    // Plain http: the proxy receives the absolute address (the host never resolves by itself).
    Bytes body = ConnectionRequest("http://target.invalid:81/echo/via", 0, {}, nullptr, nullptr, nullptr,
                                   nullptr, false, nullptr, proxyText);
    // Through a proxy the request target is the absolute address, as given.
    EXPECT_EQ(proxy.LastRequest().target, "http://target.invalid:81/echo/via");
    EXPECT_EQ(Text(body), proxy.LastRequest().head);

    // The proxy text of a plain request is for plain http only. A redirect to https would have to
    // leave that proxy within the exchange: it is not followed, neither through the proxy nor around it.
    FixtureServer secure(FixtureServer::Mode::Tls);
    ASSERT_TRUE(web::AddTrustedCertificateFile(secure.CertificateFile()));
    const std::string redirect =
        "http://target.invalid/redirect?to=" + base::PercentEncode(secure.Url("/echo"));
    body = ConnectionRequest(redirect, 0, {}, nullptr, nullptr, nullptr, nullptr, false, nullptr, proxyText);
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(proxy.LastRequest().target, redirect);
    // Two requests at the proxy: the first plain call and this redirect.
    EXPECT_EQ(proxy.RequestCount(), 2u); // no tunnel was asked for
    EXPECT_EQ(secure.RequestCount(), 0u);

    // https: the same proxy text is used unchanged and asked for a tunnel, which it refuses.
    body = ConnectionRequest("https://target.invalid/echo/tunnel", 0, {}, nullptr, nullptr, nullptr, nullptr,
                             false, nullptr, proxyText);
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(proxy.LastRequest().method, "CONNECT");
    // The tunnel is requested for host:port, with 443, the https default, filled in.
    EXPECT_EQ(proxy.LastRequest().target, "target.invalid:443");
}

// ---- The connection layer ----------------------------------------------------------------------

TEST(NetRequestTest, HeaderQueryFailsWhenTheBufferIsTooSmall) {
    FixtureServer server;
    auto session = web::NetSession::Open("agent", "");
    auto connection = session->Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(connection);
    // A verb containing a space is refused when opening the request.
    EXPECT_FALSE(connection->OpenRequest("BAD VERB", "/", 0));
    auto request = connection->OpenRequest("GET", "/respond?body=abc", web::kRequestNoCookies);
    ASSERT_TRUE(request);

    char buffer[200];
    // Read before Send gives zero bytes.
    EXPECT_EQ(request->Read(buffer, sizeof buffer), 0u); // nothing before the send
    ASSERT_TRUE(request->Send("", nullptr, 0));
    const std::string block = "HTTP/1.1 200 Fixture\r\nContent-Length: 3\r\nConnection: close\r\n\r\n";
    std::string small(block.size(), 'x');
    // A buffer exactly as long as the block lacks one byte for the terminating NUL, so the query
    // fails and leaves the buffer as it was.
    EXPECT_FALSE(request->QueryRawHeaders(small.data(), small.size())); // no room for the NUL
    EXPECT_EQ(small, std::string(block.size(), 'x'));
    ASSERT_TRUE(request->QueryRawHeaders(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), block);
    // Reads return at most what is asked and what is left of the body: 2, then 1 of the 10 asked,
    // then 0 at the end.
    EXPECT_EQ(request->Read(buffer, 2), 2u);
    EXPECT_EQ(request->Read(buffer + 2, 10), 1u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(request->Read(buffer, 10), 0u);
    // Released explicitly, the request first, then the connection, then the session.
    request.reset();
    connection.reset();
    session.reset();
}

} // namespace
