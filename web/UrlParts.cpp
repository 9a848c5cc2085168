#include "web/UrlParts.h"

#include "base/Ascii.h"
#include "base/Number.h"
#include "web/TextUtil.h"

#include <limits>

namespace web {

namespace {

// The leading decimal digits of `text` as a number; 0 when there are none or the number does
// not fit an int.
int LeadingDecimal(std::string_view text) {
    const auto value = base::ParseLeadingInteger<unsigned>(text);
    return value && *value <= static_cast<unsigned>(std::numeric_limits<int>::max())
               ? static_cast<int>(*value)
               : 0;
}

} // namespace

std::string GetUrlHost(std::string_view url, bool mainDomainOnly, bool keepPort) {
    std::string s = base::ToLowerAscii(url);
    if (s.empty() || s.back() != '/') {
        s.push_back('/');
    }

    std::string host;
    if (s.starts_with("https://")) {
        host = TextBetween(s, "https://", "/");
    } else {
        // Any "http://" counts, even one inside a query; only a scheme-less text gets one put in front.
        if (!ContainsText(s, "http://")) {
            s.insert(0, "http://");
        }
        host = TextBetween(s, "http://", "/");
    }

    if (mainDomainOnly) {
        // Purely textual: the last two labels, so numeric addresses are cut too.
        const TextList labels = SplitText(host, ".");
        if (labels.size() >= 2) {
            host = labels[labels.size() - 2] + "." + labels.back();
        }
    }

    if (!keepPort) {
        const std::size_t colon = host.find(':');
        if (colon != std::string::npos) {
            host.resize(colon);
        }
    }
    return host;
}

int GetUrlPort(std::string_view url) {
    const std::string hostAndPort = GetUrlHost(url, false, true);
    const std::size_t colon = hostAndPort.rfind(':');
    if (colon != std::string::npos) {
        return LeadingDecimal(std::string_view(hostAndPort).substr(colon + 1));
    }
    return base::StartsWithIgnoreCase(url, "https") ? 443 : 80;
}

std::string GetUrlPath(std::string_view url) {
    const std::string host = GetUrlHost(url);
    // The first occurrence of the host text, which may lie before the real host (as in "http://http/x").
    const std::size_t hostAt = FindText(url, host, 0, true);
    if (hostAt == std::string_view::npos) {
        return "/";
    }
    const std::size_t slash = url.find('/', hostAt);
    return slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));
}

} // namespace web
