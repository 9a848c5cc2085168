// Fuzzes URL decomposition: the whole input is the address.
//
// Checked: the host is lower-case and holds no "/"; without keepPort it holds no ":"; with
// mainDomainOnly it holds at most one "."; the host without its port is the host with its
// port cut at the first ":"; the port is never negative and is 80 or 443 when the address
// names none; the path starts with "/" and is either "/" or the tail of the address.

#include "FuzzCheck.h"
#include "base/Ascii.h"
#include "web/UrlParts.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string CutAtColon(std::string text) {
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        text.resize(colon);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);

    std::string hosts[2][2];
    for (int mainDomainOnly = 0; mainDomainOnly < 2; ++mainDomainOnly) {
        for (int keepPort = 0; keepPort < 2; ++keepPort) {
            const std::string host = web::GetUrlHost(url, mainDomainOnly != 0, keepPort != 0);
            FUZZ_CHECK(base::ToLowerAscii(host) == host, host);
            FUZZ_CHECK(host.find('/') == std::string::npos, host);
            if (keepPort == 0) {
                FUZZ_CHECK(host.find(':') == std::string::npos, host);
            }
            if (mainDomainOnly != 0) {
                FUZZ_CHECK(std::count(host.begin(), host.end(), '.') <= 1, host);
            }
            hosts[mainDomainOnly][keepPort] = host;
        }
        FUZZ_CHECK(hosts[mainDomainOnly][0] == CutAtColon(hosts[mainDomainOnly][1]), hosts[mainDomainOnly][0]);
    }
    // Keeping the last two labels never empties a host part nor fills an empty one.
    FUZZ_CHECK(hosts[0][1].empty() == hosts[1][1].empty(), hosts[0][1]);

    const int port = web::GetUrlPort(url);
    FUZZ_CHECK(port >= 0);
    if (hosts[0][1].find(':') == std::string::npos) {
        FUZZ_CHECK(port == 80 || port == 443);
    }

    const std::string path = web::GetUrlPath(url);
    FUZZ_CHECK(!path.empty() && path.front() == '/', path);
    FUZZ_CHECK(path == "/" || url.ends_with(path), path);
    return 0;
}
