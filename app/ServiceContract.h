#pragma once

// What the tool and the parsing service agree on: where the service is, how a page address is
// put to it, and how long the tool waits for the service to answer at all.
//
// The built-in base address is fixed at build time (-DServiceBaseAddress=...); at start,
// --service or VIDEO_RESOLVER_SERVICE may name another one (StartOptions.h), and the main window
// is given the address in force.

#include <string>

namespace app {

// The parsing service's base address built into the program (ends in "/").
extern const char* const kServiceBaseAddress;
// The service's API path, appended to the base address.
inline constexpr char kApiPath[] = "go.php?url=";
// Time-out of the probe of the base address, in seconds.
inline constexpr int kProbeTimeoutSeconds = 5;

// `value` as a URL query value: every byte except the unreserved A-Z a-z 0-9 - . _ ~ becomes %XX.
std::string PercentEncodeQueryValue(const std::string& value);

// The API address for a page address: base + "go.php?url=" + the page address, encoded so
// that it reaches the service whole.
std::string ApiAddress(const std::string& baseAddress, const std::string& pageAddress);

} // namespace app
