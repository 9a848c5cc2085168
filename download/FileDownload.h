#pragma once

// Downloads one address into a file.
//
// The data goes to "<target>.part" beside the target and is renamed into place only when every
// byte of the file has arrived and is on disk (fsync). Beside the ".part", "<target>.part.meta"
// records what it is a part of: the address (as its SHA-256 digest, since addresses often carry
// access tokens), the validator the server gave for it (a strong ETag, else Last-Modified) and the
// file's full length. A later run continues a ".part" only
// when that record names the same address; it asks for the rest with Range and If-Range (the
// recorded validator), and keeps the earlier bytes only when the server answers 206 with a
// Content-Range that starts at the ".part"'s end and names the recorded length. Anything else
// (a ".part" without a record or with another address, no validator, a 200, a 416, a
// Content-Range that does not fit) starts the file again from its first byte. The file is
// complete only when the bytes on disk equal the full length (Content-Range's total, or the
// Content-Length of a whole response); a transfer that ends short is a network error.
//
// Files are opened without following symbolic links, relative to the target's directory as it
// was when the download began; new files are created exclusively. A ".part" that is a link or
// not a plain file is never written through: it is replaced. A target that is a symbolic link
// is not replaced (a write error). Certificates and host names are verified; redirects are
// followed, to http and https only, up to a limit. Bytes that cannot stand in a request line
// are percent-encoded.
//
// When the response turns out to be an HLS or DASH manifest (by its Content-Type or its first
// bytes), nothing is written and the result says so (StreamManifest): Download()
// (download/Download.h) then saves the stream with StreamDownload.
//
// What is left behind:
//   Ok              the target holds the complete file; no ".part", no record.
//   Cancelled       ".part" and its record keep what has arrived (a later run resumes it);
//                   target untouched.
//   NetworkError    as Cancelled (a transfer that ended short included).
//   HttpError       nothing written: an earlier ".part" stays as it was; target untouched.
//   WriteError      ".part" and its record removed (a full disk gets its space back); target
//                   untouched.
//   StreamManifest  as HttpError.

#include "download/DownloadTypes.h"

#include <string>

namespace download {

// Downloads `url` into `targetPath` (see above). Synchronous; never throws.
DownloadResult FileDownload(const std::string& url, const std::string& targetPath,
                            const DownloadOptions& options = {});

// "<targetPath>.part": where FileDownload keeps the data until the file is complete.
std::string PartFilePath(const std::string& targetPath);

// "<targetPath>.part.meta": what the ".part" is a part of.
std::string PartRecordPath(const std::string& targetPath);

} // namespace download
