#pragma once
// What the tool and its parsing service agree on, written once for both (no Qt): where the API
// is below the service's base address, how the page address is put to it, and the members of
// the JSON reply.
//
//   GET <base>go.php?url=<page address, percent-encoded as a query value>
//   -> {"status": "1", "info": "<a message>", "data": "<the media address>"}   found
//      {"status": "0", "info": "<why not, in Chinese>", "data": ""}           not found

#include <string_view>

namespace base {

// The API's page below the base address, and its query parameter that names the video page.
inline constexpr std::string_view kServiceApiPage = "go.php";
inline constexpr std::string_view kServicePageParameter = "url";
// Both as appended to the base address, before the encoded page address.
inline constexpr char kServiceApiPath[] = "go.php?url=";
static_assert(std::string_view(kServiceApiPath).starts_with(kServiceApiPage) &&
                  std::string_view(kServiceApiPath).substr(kServiceApiPage.size()) == "?url=" &&
                  kServicePageParameter == "url",
              "kServiceApiPath is the page and its parameter");

// The members of the reply.
inline constexpr char kReplyStatus[] = "status";
inline constexpr char kReplyInfo[] = "info";
inline constexpr char kReplyData[] = "data";
// The values of "status": found (data holds the media address), or not (info says why).
inline constexpr char kStatusFound[] = "1";
inline constexpr char kStatusFailed[] = "0";

} // namespace base
