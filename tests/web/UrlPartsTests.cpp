#include "web/UrlParts.h"

#include <gtest/gtest.h>
#include <string>

namespace web {
namespace {

TEST(UrlParts, HostPortAndPath) {
    struct Case {
        std::string url;
        std::string host;         // no options
        std::string hostWithPort; // keepPort
        int port;
        std::string path;
    };
    const Case cases[] = {
        {"HTTP://Video.Site.TEST/Path/To?A=1", "video.site.test", "video.site.test", 80, "/Path/To?A=1"},
        {"https://site.test", "site.test", "site.test", 443, "/"},
        {"site.test/watch", "site.test", "site.test", 80, "/watch"},
        {"http://site.test:8080/x", "site.test", "site.test:8080", 8080, "/x"},
        {"https://site.test:8443", "site.test", "site.test:8443", 8443, "/"},
        {"HTTPS://Site.test", "site.test", "site.test", 443, "/"},
        {"http://site.test?x=1", "site.test?x=1", "site.test?x=1", 80, "/"},
        {"site.test/?next=http://other.test/", "other.test", "other.test", 80, "/"},
        {"", "", "", 80, "/"},
        {"http://http/x", "http", "http", 80, "//http/x"},
        {"http://user@Site.Test:81/A?b=C#F", "user@site.test", "user@site.test:81", 81, "/A?b=C#F"},
        {"http://\xC3\x84.Test/\xC3\x84", "\xC3\x84.test", "\xC3\x84.test", 80, "/\xC3\x84"},
        // Only "http://" and "https://" are schemes; anything else is part of a scheme-less address.
        {"ftp://site.test/a", "ftp", "ftp:", 0, "//site.test/a"},
        // The port test looks at five characters only, the host test at "https://".
        {"httpsite.test/x", "httpsite.test", "httpsite.test", 443, "/x"},
        // Port text: leading decimal digits, 0 when there are none or the number is too large.
        {"http://site.test:/x", "site.test", "site.test:", 0, "/x"},
        {"http://site.test:80abc/", "site.test", "site.test:80abc", 80, "/"},
        {"http://site.test:a:90/", "site.test", "site.test:a:90", 90, "/"},
        {"http://site.test:-5/", "site.test", "site.test:-5", 0, "/"},
        {"http://site.test:2147483647/", "site.test", "site.test:2147483647", 2147483647, "/"},
        {"http://site.test:2147483648/", "site.test", "site.test:2147483648", 0, "/"},
        {"http://site.test:99999999999999999999/", "site.test", "site.test:99999999999999999999", 0, "/"},
    };
    for (const Case& c : cases) {
        // The brackets make an empty address visible as "[]" in a failure message.
        SCOPED_TRACE("[" + c.url + "]");
        EXPECT_EQ(GetUrlHost(c.url), c.host);
        // The second argument false keeps the full host; MainDomainOnly passes true there.
        EXPECT_EQ(GetUrlHost(c.url, false, true), c.hostWithPort);
        EXPECT_EQ(GetUrlPort(c.url), c.port);
        EXPECT_EQ(GetUrlPath(c.url), c.path);
    }
}

TEST(UrlParts, MainDomainOnly) {
    struct Case {
        std::string url;
        bool keepPort;
        std::string host;
    };
    const Case cases[] = {
        {"a.b.site.test", false, "site.test"},
        {"http://Localhost/", false, "localhost"},
        {"192.168.1.10", false, "1.10"},
        {"http://video.site.test:8080/", false, "site.test"},
        {"http://video.site.test:8080/", true, "site.test:8080"},
        {"http://10.0.0.1:8080", true, "0.1:8080"},
        {"https://site.test.", false, "test."},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.url + "] keepPort " + std::to_string(c.keepPort));
        EXPECT_EQ(GetUrlHost(c.url, true, c.keepPort), c.host);
    }
}

TEST(UrlParts, LongAddress) {
    // 1 << 16 is 65536 'Q' characters; host and port must be unaffected and the whole query must
    // reach the path.
    const std::string query(1 << 16, 'Q');
    const std::string url = "http://Site.Test/p?" + query;
    EXPECT_EQ(GetUrlHost(url), "site.test");
    EXPECT_EQ(GetUrlPort(url), 80);
    EXPECT_EQ(GetUrlPath(url), "/p?" + query);
}

} // namespace
} // namespace web
