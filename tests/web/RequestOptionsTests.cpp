// The options form of both request routines is the described form with named parameters: for
// each row, both forms make the same exchange with the same loopback server (what the echo
// route says it received) and give back the same outputs.

#include "support/FixtureServer.h"
#include "web/ConnectionRequest.h"
#include "web/ObjectRequest.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace web {
namespace {

using fixture::FixtureServer;

// Everything a call gives back; the in/out texts start as each row sets them.
struct Outputs {
    // Each in/out text starts non-empty, so a call that reads it has a known value to send.
    // "untouched" marks outputs a call never wrote, so a difference there shows that one form
    // wrote an output the other left alone.
    std::string cookies = "old=1";
    std::string newCookies = "untouched";
    std::string headers = "X-Row: 1";
    std::string responseHeaders = "untouched";
    // Stays -1 when a row passes no status pointer, which is the case in every ConnectionRequest
    // row.
    int status = -1;
    // Filled only where a row passes &o.bodyBytes, the last positional argument of
    // ConnectionRequest.
    Bytes bodyBytes;
    // Never passed to the calls; ExpectSameExchange stores the returned bytes here so the
    // comparison covers them too.
    Bytes body;

    // The defaulted equality compares all seven fields, so any output that the two forms set
    // differently fails the row.
    bool operator==(const Outputs&) const = default;
};

// Writes every field on its own line, with bytes shown as raw characters, so a failing row prints
// both sets of outputs one after the other.
std::string Shown(const Outputs& out) {
    return "body=" + std::string(out.body.begin(), out.body.end()) + "\ncookies=" + out.cookies +
           "\nnewCookies=" + out.newCookies + "\nheaders=" + out.headers +
           "\nresponseHeaders=" + out.responseHeaders + "\nstatus=" + std::to_string(out.status) +
           "\nbodyBytes=" + std::string(out.bodyBytes.begin(), out.bodyBytes.end());
}

struct Row {
    const char* name;
    std::string path;
    // Both functions get the same URL and their own fresh Outputs, and both return the response
    // body; one passes arguments in order, the other an options struct.
    std::function<Bytes(const std::string& url, Outputs& out)> positional;
    std::function<Bytes(const std::string& url, Outputs& out)> named;
};

// One server serves all rows in turn, so its request count keeps growing across rows and only
// differences in it are checked.
void ExpectSameExchange(const std::vector<Row>& rows) {
    FixtureServer server;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string url = server.Url(row.path);
        Outputs positional;
        positional.body = row.positional(url, positional);
        // Read after the positional call, so the check below counts only the named call's
        // requests: that call must reach the server exactly once.
        const std::size_t requests = server.RequestCount();
        Outputs named;
        named.body = row.named(url, named);
        EXPECT_EQ(server.RequestCount(), requests + 1);
        // Guards against rows where both forms fail in the same way and still compare equal: the
        // positional call must either return a body or write its response headers.
        EXPECT_TRUE(!positional.body.empty() || positional.responseHeaders != "untouched") << "no exchange";
        EXPECT_TRUE(positional == named) << "positional:\n"
                                         << Shown(positional) << "\nnamed:\n"
                                         << Shown(named);
    }
}

TEST(RequestOptions, ObjectRequestNamedIsObjectRequestPositional) {
    const std::string setCookie = "/respond?h=Set-Cookie:%20a%3D2&body=cookie";
    const std::vector<Row> rows = {
        {"the probe: a GET with five-second time-outs", "/echo",
         [](const std::string& url, Outputs&) {
             // The trailing 5 pairs with timeoutSeconds; the named form sets nothing else, so the
             // empty and null arguments before it stand for the fields it leaves out.
             return ObjectRequest(url, 0, {}, nullptr, nullptr, nullptr, nullptr, nullptr, false, {}, {}, 5);
         },
         [](const std::string& url, Outputs&) { return ObjectRequest(url, {.timeoutSeconds = 5}); }},
        {"a POST with every output", "/echo",
         [](const std::string& url, Outputs& o) {
             // Method 1 pairs with Method::Post, and the pointers follow the order of the named
             // fields: cookies, newCookies, headers, responseHeaders, status.
             return ObjectRequest(url, 1, "a=1", &o.cookies, &o.newCookies, &o.headers, &o.responseHeaders,
                                  &o.status);
         },
         [](const std::string& url, Outputs& o) {
             return ObjectRequest(url, {.method = Method::Post,
                                        .body = "a=1",
                                        .cookies = &o.cookies,
                                        .newCookies = &o.newCookies,
                                        .headers = &o.headers,
                                        .responseHeaders = &o.responseHeaders,
                                        .status = &o.status});
         }},
        {"bytes win over the text", "/echo",
         [](const std::string& url, Outputs& o) {
             // The tenth argument pairs with bodyBytes. The echo route reports what it received,
             // so equal bodies show that both forms sent the same body.
             return ObjectRequest(url, 1, "text", nullptr, nullptr, nullptr, nullptr, &o.status, false,
                                  BytesOf("bytes"));
         },
         [](const std::string& url, Outputs& o) {
             return ObjectRequest(url, {.method = Method::Post,
                                        .body = "text",
                                        .status = &o.status,
                                        .bodyBytes = BytesOf("bytes")});
         }},
        {"a number out of range is a GET", "/echo",
         [](const std::string& url, Outputs& o) {
             // 7 has no named counterpart, and the named form leaves the method at its default.
             // Equality therefore shows that an out-of-range number is taken as that default.
             return ObjectRequest(url, 7, "a=1", nullptr, nullptr, &o.headers);
         },
         [](const std::string& url, Outputs& o) {
             return ObjectRequest(url, {.body = "a=1", .headers = &o.headers});
         }},
        {"a redirect left alone", "/redirect?to=%2Fecho",
         [](const std::string& url, Outputs& o) {
             // The ninth argument pairs with noRedirect. The path names /redirect with /echo as
             // its target, and both forms must return the same status and response headers without
             // following it.
             return ObjectRequest(url, 0, {}, nullptr, nullptr, nullptr, &o.responseHeaders, &o.status, true);
         },
         [](const std::string& url, Outputs& o) {
             return ObjectRequest(
                 url, {.responseHeaders = &o.responseHeaders, .status = &o.status, .noRedirect = true});
         }},
        {"cookies merged", setCookie,
         [](const std::string& url, Outputs& o) {
             // Cookies start as "old=1", so both forms must merge the response cookie into the
             // same text and report the same new cookies.
             return ObjectRequest(url, 0, {}, &o.cookies, &o.newCookies);
         },
         [](const std::string& url, Outputs& o) {
             return ObjectRequest(url, {.cookies = &o.cookies, .newCookies = &o.newCookies});
         }},
    };
    ExpectSameExchange(rows);
}

TEST(RequestOptions, ConnectionRequestNamedIsConnectionRequestPositional) {
    const std::vector<Row> rows = {
        {"a plain GET", "/echo", [](const std::string& url, Outputs&) { return ConnectionRequest(url); },
         [](const std::string& url, Outputs&) { return ConnectionRequest(url, ConnectionRequestOptions{}); }},
        {"a POST whose bytes come from the text", "/echo",
         [](const std::string& url, Outputs& o) {
             // The argument order differs from ObjectRequest: there is no status, noRedirect comes
             // eighth, and the ninth is an out pointer for the body bytes, which starts empty
             // here.
             return ConnectionRequest(url, 1, "a=1", &o.cookies, &o.newCookies, &o.headers,
                                      &o.responseHeaders, false, &o.bodyBytes);
         },
         [](const std::string& url, Outputs& o) {
             return ConnectionRequest(url, {.method = Method::Post,
                                            .body = "a=1",
                                            .cookies = &o.cookies,
                                            .newCookies = &o.newCookies,
                                            .headers = &o.headers,
                                            .responseHeaders = &o.responseHeaders,
                                            .bodyBytes = &o.bodyBytes});
         }},
        {"a HEAD", "/echo",
         [](const std::string& url, Outputs& o) {
             // Method 2 pairs with Method::Head. A HEAD response carries no body, so the exchange
             // check rests on the response headers being written.
             return ConnectionRequest(url, 2, {}, nullptr, nullptr, nullptr, &o.responseHeaders);
         },
         [](const std::string& url, Outputs& o) {
             return ConnectionRequest(url, {.method = Method::Head, .responseHeaders = &o.responseHeaders});
         }},
        {"a redirect left alone", "/redirect?to=%2Fecho",
         [](const std::string& url, Outputs& o) {
             // The cookie text is given without a newCookies output.
             return ConnectionRequest(url, 0, {}, &o.cookies, nullptr, nullptr, &o.responseHeaders, true);
         },
         [](const std::string& url, Outputs& o) {
             return ConnectionRequest(
                 url, {.cookies = &o.cookies, .responseHeaders = &o.responseHeaders, .noRedirect = true});
         }},
    };
    ExpectSameExchange(rows);
}

} // namespace
} // namespace web
