#pragma once

// What the file and the stream download share: the address as it goes on the wire, the libcurl
// settings of every download transfer, how a streaming manifest is recognised, the target's
// directory and the write errors.

#include "download/DownloadTypes.h"
#include "download/TargetDirectory.h"

#include <curl/curl.h>
#include <string>
#include <string_view>

namespace download {

// The address with the bytes after its authority that a request line cannot carry
// percent-encoded (base::EncodeRequestTarget: existing "%XX" escapes stay).
std::string RequestAddress(const std::string& url);

// `reference` resolved against the absolute address `baseAddress` (RFC 3986), as libcurl's URL
// parser does it; empty when either cannot be read or `reference` holds a line break.
std::string ResolveAddress(const std::string& baseAddress, const std::string& reference);

// True when `url` starts with "http://" or "https://" (any letter case).
bool IsHttpAddress(std::string_view url);

// The settings of every download transfer on `easy`: the program's transfer policy
// (base/TransferPolicy.h: http and https only, also for redirects, certificates and host names
// verified) with redirects followed up to options.maxRedirects, the connect and stall time-outs
// of `options` and the environment's proxy; the downloads' user agent and buffer size.
void ApplyDownloadSettings(CURL* easy, const DownloadOptions& options);

// True for the Content-Type of an HLS playlist or a DASH manifest (parameters ignored).
bool IsManifestType(const std::string& contentType);
// True when a body starts like an HLS playlist ("#EXTM3U") or a DASH manifest (XML whose root
// element is <MPD>).
bool LooksLikeManifest(std::string_view bytes);

// The system's words for an error number.
std::string SystemErrorText(int error);

// What a download says of a target that is a symbolic link (never written through).
inline constexpr char kTargetIsALink[] = "the target is a symbolic link";

// `result` as a write error with the system's error number `error` and its words.
DownloadResult WriteErrorResult(int error, DownloadResult result);

// Opens `directory` for `targetPath` and refuses a target that is a symbolic link. False, with
// `result` the write error, when either fails.
bool OpenTarget(TargetDirectory& directory, const std::string& targetPath, DownloadResult& result);

} // namespace download
