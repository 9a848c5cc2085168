#pragma once

// What the tool needs of its agreement with the parsing service (base/ServiceContract.h): where
// the service is, how a page address is put to it, and how long the tool waits for the service
// to answer at all.
//
// The built-in base address is fixed at build time (-DServiceBaseAddress=...); at start,
// --service or VIDEO_RESOLVER_SERVICE may name another one (StartOptions.h), and the main window
// is given the address in force.

#include "base/ServiceContract.h"

#include <string>

namespace app {

// The parsing service's base address built into the program (ends in "/").
extern const char* const kServiceBaseAddress;
// The service's API path, appended to the base address (base/ServiceContract.h has the whole
// contract: the path, the reply's members and their values).
inline constexpr const char* kApiPath = base::kServiceApiPath;
// Time-out of the probe of the base address, in seconds.
inline constexpr int kProbeTimeoutSeconds = 5;

// `value` as a URL query value: every byte except the unreserved A-Z a-z 0-9 - . _ ~ becomes %XX.
std::string PercentEncodeQueryValue(const std::string& value);

// The API address for a page address: base + "go.php?url=" + the page address, encoded so
// that it reaches the service whole.
std::string ApiAddress(const std::string& baseAddress, const std::string& pageAddress);

} // namespace app
