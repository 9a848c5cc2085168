#pragma once

// Decomposition of an address as a user writes it: with or without a scheme, any letter case,
// with or without a port or path. Never fails; nonsense yields a host that cannot be reached.

#include <string>
#include <string_view>

namespace web {

// Lower-cased host part. `mainDomainOnly` keeps the last two dot-separated labels;
// `keepPort` keeps a ":port" suffix.
std::string GetUrlHost(std::string_view url, bool mainDomainOnly = false, bool keepPort = false);

// The explicit port, else 443 for an address starting with "https" (any case), else 80.
int GetUrlPort(std::string_view url);

// The object path from the first "/" after the host, letters, query and fragment unchanged; "/" when none.
std::string GetUrlPath(std::string_view url);

} // namespace web
