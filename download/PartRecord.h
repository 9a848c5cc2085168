#pragma once

// What FileDownload keeps beside a ".part" to resume it safely, and how it reads the answer to a
// ranged request: the record of the file a ".part" belongs to (the address's digest, the
// server's validator, the full length) and the Content-Range of a 206 response.

#include <cstdint>
#include <string>

namespace download {

// "Content-Range: bytes first-last/total".
struct ContentRange {
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t total = -1; // -1 also for "*"
    bool valid = false;
};

// The value of a Content-Range field; `valid` only for "bytes first-last/total" with
// first <= last < total (letter case and surrounding blanks do not matter).
ContentRange ParseContentRange(const std::string& value);

// The address as the record keeps it: its SHA-256 digest in hex ("sha256:..."). Equal addresses
// give equal digests; an address's access token (signed links carry one) is not written to disk.
std::string AddressDigest(const std::string& address);

// A validator that If-Range may carry: a strong entity tag, else the Last-Modified date (empty
// when there is neither).
std::string ValidatorOf(const std::string& etag, const std::string& lastModified);

// What a ".part" is a part of, as its record file keeps it.
struct PartRecord {
    std::string address;   // AddressDigest of the address
    std::string validator; // the ETag or Last-Modified value, sent back as If-Range
    std::int64_t length = -1;

    // The record file's text.
    std::string Text() const;
    // Reads a record file's text; false when it is not one (or names no validator or length).
    static bool Parse(const std::string& text, PartRecord& record);
};

} // namespace download
