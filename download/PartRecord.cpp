/*
 * Reads and writes the small text record kept beside a resumable partial file, and reads the
 * Content-Range of a ranged response. Text writes exactly the four newline-terminated lines that
 * Parse accepts, so a written record reads back equal. ParseContentRange and the record's length
 * both rely on ParseNumber, which takes digits only and refuses values beyond 63 bits.
 */
#include "download/PartRecord.h"

#include "base/Ascii.h"
#include "base/Number.h"
#include "web/TextUtil.h"

#include <algorithm>
#include <cstdint>
#include <openssl/evp.h>
#include <string_view>

namespace download {

namespace {

constexpr const char* kRecordHeading = "video-resolver part 1";

// A decimal number (digits only) from `text` at `i`, moving `i` past it; -1 when there is none
// or it does not fit 63 bits.
std::int64_t ParseNumber(std::string_view text, std::size_t& i) {
    // Clamping `i` to the size keeps substr from throwing when `i` is already past the end; the
    // empty rest then yields no number.
    std::size_t length = 0;
    const auto value =
        base::ParseLeadingInteger<std::uint64_t>(text.substr(std::min(i, text.size())), &length);
    // The bound keeps the cast below non-negative, so -1 stays free to mean "no number".
    if (!value || *value > static_cast<std::uint64_t>(INT64_MAX)) {
        return -1;
    }
    i += length;
    return static_cast<std::int64_t>(*value);
}

} // namespace

ContentRange ParseContentRange(const std::string& value) {
    ContentRange range;
    const std::string text = base::ToLowerAscii(base::Trim(value));
    if (!text.starts_with("bytes ")) {
        return range;
    }
    // 6 skips "bytes ", which was matched just above.
    std::size_t i = 6;
    range.first = ParseNumber(text, i);
    if (range.first < 0 || i >= text.size() || text[i] != '-') {
        return range;
    }
    ++i;
    range.last = ParseNumber(text, i);
    // Example: "bytes 100-199/1000" gives first 100, last 199 and total 1000; "bytes 200-100/1000"
    // fails here because last is below first.
    if (range.last < range.first || i >= text.size() || text[i] != '/') {
        return range;
    }
    ++i;
    range.total = ParseNumber(text, i);
    // A "*" total parses as -1, so it is never valid; any text after the total also fails, because
    // `i` must reach the end.
    range.valid = range.total > range.last && i == text.size();
    return range;
}

std::string AddressDigest(const std::string& address) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(address.data(), address.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    return "sha256:" + base::LowerHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string ValidatorOf(const std::string& etag, const std::string& lastModified) {
    // Only a quoted tag is used; a weak tag starts with "W/", so the front check fails and the
    // date is used instead.
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
        return etag; // "W/..." (weak) is not comparable byte for byte
    }
    return lastModified;
}

std::string PartRecord::Text() const {
    return std::string(kRecordHeading) + "\naddress " + address + "\nvalidator " + validator + "\nlength " +
           std::to_string(length) + "\n";
}

bool PartRecord::Parse(const std::string& text, PartRecord& record) {
    const web::TextList lines = web::SplitText(text, "\n");
    // Text ends in a newline, so splitting yields a fifth, empty piece; five pieces with the last
    // one empty means exactly four lines.
    if (lines.size() != 5 || lines[0] != kRecordHeading || !lines[1].starts_with("address ") ||
        !lines[2].starts_with("validator ") || !lines[3].starts_with("length ") || !lines[4].empty()) {
        return false;
    }
    // The offsets 8, 10 and 7 are the lengths of the field prefixes checked above.
    record.address = lines[1].substr(8);
    record.validator = lines[2].substr(10);
    std::size_t i = 7;
    record.length = ParseNumber(lines[3], i);
    // `i` must reach the end of the line, so "length 12x" is refused.
    return !record.address.empty() && !record.validator.empty() && record.length > 0 && i == lines[3].size();
}

} // namespace download
