#pragma once
// One resolution: from a page address to the media address behind it, or the reason why not.

#include "service/PageFetch.h"

#include <string>

namespace vrs {

struct Resolution {
    bool found = false;
    std::string mediaAddress; // when found
    std::string info;         // a short message for the user, in Chinese
};

// Fetches the page within `limits` and finds its media address (see ExtractMediaAddress);
// a response that is itself media resolves to its own final address.
Resolution ResolvePage(const std::string& pageAddress, const FetchLimits& limits);

} // namespace vrs
