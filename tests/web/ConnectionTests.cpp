// The connection layer's session, without a network.

#include "web/Connection.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(NetSessionTest, ProxyListChoosesPerScheme) {
    struct Case {
        std::string list;
        bool opens;
        std::string http;
        std::string https;
    };
    // Each row: the list, whether Open succeeds, then the proxy for plain and secure requests.
    // Entries split on spaces or semicolons, a scheme prefix matches in any case, an unprefixed
    // entry serves both, ftp entries are passed over, and an empty value, port 0, a user part or
    // an all-blank list make Open fail.
    const std::vector<Case> cases = {
        {"", true, "", ""},
        {"127.0.0.1:8080", true, "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http=127.0.0.1:8080", true, "http://127.0.0.1:8080", ""},
        {"HTTPS=p.test:1 http=q.test:2", true, "http://q.test:2", "http://p.test:1"},
        {"ftp=f.test:21;all.test:3", true, "http://all.test:3", "http://all.test:3"},
        {"http=", false, "", ""},
        {"p.test:0", false, "", ""},
        {"user@p.test:1", false, "", ""},
        {"  ", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        auto session = web::NetSession::Open("agent", c.list);
        ASSERT_EQ(session != nullptr, c.opens);
        if (session) {
            EXPECT_EQ(session->ProxyFor(false), c.http);
            EXPECT_EQ(session->ProxyFor(true), c.https);
        }
    }
}

} // namespace
