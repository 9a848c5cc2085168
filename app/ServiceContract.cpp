/*
 * Builds the address a page is sent to: the base address, then the API path, then the page address
 * percent-encoded so that its own "&", "?" or "#" stay inside the query value.
 */
#include "app/ServiceContract.h"

namespace app {

const char* const kServiceBaseAddress = VR_SERVICE_BASE_ADDRESS;

std::string PercentEncodeQueryValue(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            // High nibble, then low nibble: a space (0x20) becomes "%20", and a UTF-8 byte 0xE4
            // becomes "%E4".
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}

std::string ApiAddress(const std::string& baseAddress, const std::string& pageAddress) {
    return baseAddress + kApiPath + PercentEncodeQueryValue(pageAddress);
}

} // namespace app
