/*
 * Turns a URL's last path segment into a file name and swaps media extensions. ProposedFileName
 * drops the query and fragment, skips the scheme and host, and percent-decodes the segment. It
 * then walks it one UTF-8 sequence at a time, writing "_" for unsafe or ill-formed bytes and
 * dropping format characters, before trimming and LimitLength. WithMediaExtension relies on
 * StemAndExtension's lower-cased split. Both public builders catch every exception and fall back
 * to a fixed result, "download.bin" or the name unchanged.
 */
#include "download/FileName.h"

#include "base/Ascii.h"
#include "base/Percent.h"
#include "base/Utf8.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

namespace download {

namespace {

// With ".part.meta" (10 bytes) and ".tmp" (4 bytes), this is 255 - 14 = 241 bytes.
constexpr std::size_t kMaxFileNameBytes = kMaxProposedNameBytes;
constexpr std::size_t kMaxExtensionBytes = 16;

// Unicode's format characters (general category Cf): invisible, and some of them reorder how
// the rest of a name is displayed (U+202E shows "exe.mp4" as "4pm.exe").
bool IsFormatCharacter(char32_t c) {
    static constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const auto& [first, last] : kRanges) {
        if (c >= first && c <= last) {
            return true;
        }
    }
    return false;
}

// Characters that stand for "_" in a name: C0 and C1 controls, DEL, line and paragraph
// separators, path separators and what other systems refuse in names.
bool IsUnsafeInFileName(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c < 0x80 && std::strchr("/\\<>:\"|?*", static_cast<int>(c)) != nullptr);
}

// Cuts `name` to kMaxFileNameBytes at a character boundary, keeping a short extension.
std::string LimitLength(const std::string& name) {
    if (name.size() <= kMaxFileNameBytes) {
        return name;
    }
    std::string extension;
    const std::size_t dot = name.rfind('.');
    // dot > 0 keeps a leading-dot name whole, and the size counts the dot, so ".jpeg" (5 bytes) is
    // kept.
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtensionBytes) {
        extension = name.substr(dot);
    }
    // Example: at 241 bytes with ".mp4", the stem gets 237 bytes.
    const std::size_t room = kMaxFileNameBytes - extension.size();
    std::size_t cut = 0;
    // Whole characters only: a 3-byte character starting at 236 would end past 237, so the cut
    // stops at 236 and the result may be a few bytes under the limit.
    while (cut < room) {
        // The name is well-formed UTF-8 by now; a stray byte would count as one.
        const std::size_t length = std::max<std::size_t>(base::DecodeUtf8(name, cut).length, 1);
        if (cut + length > room) {
            break;
        }
        cut += length;
    }
    return name.substr(0, cut) + extension;
}

bool IsMediaExtension(const std::string& extension) {
    static const char* const kKnown[] = {".mp4", ".m4v",  ".m4a", ".mov", ".mkv", ".webm", ".ts",  ".m2ts",
                                         ".mts", ".m3u8", ".m3u", ".mpd", ".flv", ".avi",  ".bin", ".mpg"};
    return std::find(std::begin(kKnown), std::end(kKnown), extension) != std::end(kKnown);
}

} // namespace

std::string StemAndExtension(const std::string& name, std::string& extension) {
    const std::size_t dot = name.rfind('.');
    // ".bashrc" therefore has no extension and keeps its whole name as stem.
    if (dot == std::string::npos || dot == 0) {
        extension.clear();
        return name;
    }
    extension = base::ToLowerAscii(name.substr(dot));
    return name.substr(0, dot);
}

std::string ProposedFileName(const std::string& url) {
    try {
        std::string_view rest(url);
        // The query and fragment go before "://" is looked for, so a "://" inside a query is never
        // taken for the scheme.
        rest = rest.substr(0, rest.find_first_of("?#"));
        const std::size_t scheme = rest.find("://");
        if (scheme != std::string_view::npos) {
            const std::size_t pathStart = rest.find('/', scheme + 3);
            rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
        }
        const std::size_t slash = rest.rfind('/');
        // Decoding comes after the segment is chosen, so "a%2Fb" stays one segment and its "/"
        // later becomes "_".
        const std::string decoded =
            base::PercentDecode(slash == std::string_view::npos ? rest : rest.substr(slash + 1));

        std::string name;
        for (std::size_t i = 0; i < decoded.size();) {
            const base::Utf8Sequence sequence = base::DecodeUtf8(decoded, i);
            const std::size_t length = sequence.length;
            if (length == 0) {
                name.push_back('_'); // every byte of an ill-formed sequence
                ++i;
                continue;
            }
            const char32_t c = sequence.codePoint;
            if (IsUnsafeInFileName(c)) {
                name.push_back('_');
            } else if (!IsFormatCharacter(c)) {
                name.append(decoded, i, length);
            }
            i += length;
        }
        // Example: " ..a.b. " becomes "a.b"; a name of only blanks and dots falls back.
        const std::size_t first = name.find_first_not_of(" .");
        if (first == std::string::npos) {
            return "download.bin";
        }
        name = name.substr(first, name.find_last_not_of(" .") - first + 1);
        return LimitLength(name);
    } catch (...) {
        return "download.bin";
    }
}

std::string WithMediaExtension(const std::string& fileName, const std::string& extension) {
    try {
        std::string current;
        const std::string stem = StemAndExtension(fileName, current);
        // Example with ".mp4": "clip.M3U8" gives "clip.mp4", since the extension is compared
        // lower-cased, while "notes.txt" gives "notes.txt.mp4".
        return (IsMediaExtension(current) ? stem : fileName) + extension;
    } catch (...) {
        return fileName;
    }
}

} // namespace download
