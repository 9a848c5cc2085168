// Names of saved files and what an address names by its extension: no network, no files.

#include "base/Utf8.h"
#include "download/Download.h"
#include "download/FileName.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace download {
namespace {

TEST(ProposedFileName, FromTheLastPathSegment) {
    struct Case {
        std::string url;
        std::string name;
    };
    // Each row shows one rule: query and fragment are dropped; slashes, backslashes and reserved
    // characters become underscores, as do bytes that are not valid UTF-8 and escaped NULs; spaces
    // and dots are trimmed from both ends; a "%" that starts no valid escape stays; text before
    // the address is skipped; an empty or ".." segment falls back to "download.bin".
    const Case cases[] = {
        {"http://cdn.example.com/v/clip.mp4", "clip.mp4"},
        {"https://cdn.example.com/v/clip.mp4?token=a/b.exe&x=1#frag", "clip.mp4"},
        {"http://h/%E8%A7%86%E9%A2%91%201.mp4", "\xe8\xa7\x86\xe9\xa2\x91 1.mp4"},
        {"http://h/a%2Fb%5Cc%3A%2A%3F%22%3C%3E%7C.flv", "a_b_c_______.flv"},
        {"http://h/bad%FFbyte%00.mp4", "bad_byte_.mp4"},
        {"http://h/dir/", "download.bin"},
        {"http://h", "download.bin"},
        {"http://h?x=/y.mp4", "download.bin"},
        {"http://h/..", "download.bin"},
        {"http://h/%20.hidden.mp4.%20", "hidden.mp4"},
        {"http://h/100%.mp4", "100%.mp4"},
        {"", "download.bin"},
        {"\xe6\x92\xad\xe6\x94\xbe http://h/x/y.m3u8", "y.m3u8"},
        // Format characters go: a right-to-left override would show "clip4pm.exe" as "clipexe.mp4".
        {"http://h/clip%E2%80%AE4pm.exe", "clip4pm.exe"},
        {"http://h/%E2%81%A6a%E2%81%A7%E2%81%A8b%E2%81%A9.mp4", "ab.mp4"},  // isolates U+2066..2069
        {"http://h/a%E2%80%8Eb%E2%80%8Fc%D8%9Cd.mp4", "abcd.mp4"},          // U+200E, U+200F, U+061C
        {"http://h/%EF%BB%BFa%E2%80%8Bb%E2%80%8Dc%C2%ADd.mp4", "abcd.mp4"}, // U+FEFF, U+200B, U+200D, U+00AD
        {"http://h/%E2%80%AA%E2%80%AB%E2%80%AC%E2%80%AD", "download.bin"},  // nothing but controls
        {"http://h/a%C2%85b%E2%80%A8c%E2%80%A9d.mp4", "a_b_c_d.mp4"}, // NEL, line and paragraph separators
        {"http://h/%E8%A7%86%E2%80%AE%E9%A2%91.mp4",
         "\xe8\xa7\x86\xe9\xa2\x91.mp4"}, // letters around it stay
    };
    for (const Case& c : cases) {
        // Tags any failure with the address, so a failing row can be told apart from the others.
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ProposedFileName(c.url), c.name);
    }
}

TEST(ProposedFileName, LongNamesKeepTheirExtensionWithinTheLimit) {
    // The stem is 100 three-byte characters, 300 bytes, so with ".mp4" the address names 304
    // bytes, over the 255 allowed, and must be cut.
    std::string stem;
    for (int i = 0; i < 100; ++i) {
        stem += "\xe8\xa7\x86"; // 3 bytes each
    }
    const std::string name = ProposedFileName("http://h/" + stem + ".mp4");
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
    // Left of the extension only whole three-byte characters may remain; a stem length that is not
    // a multiple of 3 would mean a character was split.
    EXPECT_EQ((name.size() - 4) % 3, 0u); // cut between characters
    // The cut keeps the leading characters and drops the trailing ones.
    EXPECT_EQ(name.substr(0, name.size() - 4), stem.substr(0, name.size() - 4));
}

// Creates and removes `name` in `directory`.
void ExpectCreatable(const std::string& directory, const std::string& name) {
    std::string path = directory;
    path.append("/").append(name);
    // O_EXCL makes the open fail if the file already exists, so a name left over from an earlier
    // case shows up as a failure instead of being reused.
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
    // Prints the name's length and the error text, so a name over the file system's limit can be
    // told from other errors.
    EXPECT_GE(fd, 0) << name.size() << " bytes: " << std::strerror(errno);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(path.c_str());
    }
}

// Every name a download writes beside a long proposed name can be created: the parts, the
// record and its temporary, a stream's part and the names a saved stream may take.
TEST(ProposedFileName, TheLongestTemporaryNameFits) {
    struct Case {
        std::string name;
        std::string character; // repeated to make the name long
        std::string ending;    // of the address
    };
    const Case cases[] = {
        {"ASCII", "a", ".mp4"},
        {"two-byte characters", "\xc3\xa9", ".mp4"},
        {"three-byte characters", "\xe8\xa7\x86", ".mkv"},
        {"four-byte characters", "\xf0\x9f\x8e\xac", ".webm"},
        {"mixed, no extension",
         "\xe8\xa7\x86"
         "a"
         "\xf0\x9f\x8e\xac",
         ""},
        {"a stream's manifest", "\xe8\xa7\x86", ".m3u8"},
        {"an extension too long to keep", "\xe8\xa7\x86", ".aaaaaaaaaaaaaaaaaaaaaaaa"},
    };
    // mkdtemp writes the random part over the X's in place, so the pattern must be a writable
    // array; the names are then created on a real file system with its own length limit.
    char pattern[] = "/tmp/file-name-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stem;
        // At least 400 bytes, so every case needs cutting.
        while (stem.size() < 400) {
            stem += c.character;
        }
        const std::string name = SaveFileName("http://h/" + stem + c.ending);
        EXPECT_LE(name.size(), kMaxProposedNameBytes);
        // A UTF-8 character is at most 4 bytes, so a cut that keeps whole characters can land at
        // most 3 bytes under the limit; anything shorter cut more than it had to.
        EXPECT_GT(name.size() + 4, kMaxProposedNameBytes) << "cut shorter than it had to be";
        for (std::size_t at = 0; at < name.size();) { // well-formed UTF-8: cut between characters
            // A length of 0 marks a byte that does not start a well-formed character.
            const std::size_t length = base::DecodeUtf8(name, at).length;
            ASSERT_GT(length, 0u) << "ill-formed at byte " << at;
            at += length;
        }
        std::string extension;
        // Switching the name to ".mkv" and splitting it gives the stem and extension that a
        // numbered copy would use.
        const std::string nameStem = StemAndExtension(WithMediaExtension(name, ".mkv"), extension);
        std::string numbered = nameStem;
        // " (999)" makes the longest numbered variant that is checked.
        numbered.append(" (999)").append(extension);
        std::string recordTemporary = name;
        recordTemporary.append(kPartRecordSuffix).append(kReplacingSuffix);
        // Each suffix is appended to the cut name and must still give a name the file system
        // accepts.
        for (const std::string_view suffix : {kPartSuffix, kPartRecordSuffix, kStreamPartSuffix}) {
            std::string written = name;
            written.append(suffix);
            ASSERT_NO_FATAL_FAILURE(ExpectCreatable(directory, written));
        }
        ASSERT_NO_FATAL_FAILURE(ExpectCreatable(directory, recordTemporary));
        ASSERT_NO_FATAL_FAILURE(ExpectCreatable(directory, numbered));
    }
    ::rmdir(pattern);
}

TEST(StreamKind, ByTheAddressExtension) {
    // The query and fragment are ignored, so only the path's extension decides.
    EXPECT_EQ(StreamKindOfAddress("https://cdn.example.com/a/master.m3u8?token=x#t=3"), StreamKind::Hls);
    // The extension is matched without regard to case.
    EXPECT_EQ(StreamKindOfAddress("http://h/live/INDEX.M3U8"), StreamKind::Hls);
    EXPECT_EQ(StreamKindOfAddress("http://h/list.m3u"), StreamKind::Hls);
    EXPECT_EQ(StreamKindOfAddress("http://h/v/manifest.mpd"), StreamKind::Dash);
    // An extension inside the query does not count.
    EXPECT_EQ(StreamKindOfAddress("http://h/v/clip.mp4?next=x.m3u8"), StreamKind::None);
    // A dotted host is not a path extension.
    EXPECT_EQ(StreamKindOfAddress("http://h.m3u8/"), StreamKind::None);
    EXPECT_EQ(StreamKindOfAddress(""), StreamKind::None);
}

TEST(StreamKind, TheExtensionFollowsTheContainer) {
    // A known extension is replaced by the container's.
    EXPECT_EQ(WithMediaExtension("clip.mp4", ".mkv"), "clip.mkv");
    EXPECT_EQ(WithMediaExtension("playlist.m3u8", ".mp4"), "playlist.mp4");
    EXPECT_EQ(WithMediaExtension("manifest.MPD", ".ts"), "manifest.ts");
    EXPECT_EQ(WithMediaExtension("clip", ".mp4"), "clip.mp4");
    // An unknown extension stays and the new one is appended.
    EXPECT_EQ(WithMediaExtension("my.holiday", ".mp4"), "my.holiday.mp4");
    // A name that is only ".mp4" is treated as having no extension, so ".mkv" is appended.
    EXPECT_EQ(WithMediaExtension(".mp4", ".mkv"), ".mp4.mkv");
}

} // namespace
} // namespace download
