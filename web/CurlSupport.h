#pragma once

// libcurl basics shared by the web layers: one-time initialisation, certificate checks with
// the process's trusted certificates, and the encoding of addresses for the request line.

#include <string>
#include <string_view>

namespace web {

// Initialises libcurl once per process, thread-safely, before the first handle. Never cleaned
// up: requests may still run on other threads while the process ends. False when it failed.
bool EnsureCurl();

// Turns on verification of the peer's certificate and host name for `curlHandle` (a CURL*),
// against the system store plus every certificate given to AddTrustedCertificateFile().
void ApplyCertificateChecks(void* curlHandle);

// Trusts the certificates of a PEM file for the rest of the process, in addition to the system
// store (for a private or test certificate authority). False when the file holds none.
bool AddTrustedCertificateFile(const std::string& pemFile);

// Percent-encodes the bytes of an object path that cannot stand in a request line (controls,
// blanks, non-ASCII, '"', '<', '>', '\\', '^', '`', '{', '|', '}' and a '%' that does not start
// an escape); existing "%XX" escapes and everything else stay as they are.
std::string EncodeObjectPath(std::string_view path);

// `text` with every "%XX" escape turned back into its byte; other bytes stay as they are.
std::string PercentDecode(std::string_view text);

} // namespace web
