/*
 * Runs FileDownload against a local FixtureServer and checks both the returned DownloadResult and
 * what stays on disk. Content makes reproducible bytes, and ServeFile answers like a static server
 * whose Range handling a Ranges value picks. Data goes to the path PartFilePath gives and reaches
 * the target only on success. The tests check when that partial file survives (interruption,
 * cancel, an HTTP error) and when it must be gone. ProposedFileName is checked on URL strings
 * alone.
 */
#include "support/FixtureServer.h"
#include "web/FileDownload.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace web {
namespace {

namespace fs = std::filesystem;
using fixture::FixtureServer;
using fixture::HeaderList;
using fixture::ReceivedRequest;
using fixture::Reply;

// File contents no single repeated pattern could fake: every offset gives a different byte run.
std::string Content(std::size_t size, unsigned seed = 1) {
    std::string data(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : data) {
        state = state * 1664525u + 1013904223u;
        // Only the top byte is kept, since the low bits of a power-of-two-modulus linear
        // congruential step repeat with short periods.
        c = static_cast<char>(state >> 24);
    }
    return data;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A path that cannot be opened reads as an empty string, not an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// Start of a "Range: bytes=N-" request header.
std::optional<std::size_t> RangeStart(const ReceivedRequest& request) {
    const auto range = request.Header("Range");
    // rfind at position 0 only tests for a "bytes=" prefix; any other value counts as no range.
    if (!range || range->rfind("bytes=", 0) != 0) {
        return std::nullopt;
    }
    // stoull stops at the first non-digit, so "bytes=700-" gives 700.
    return std::stoull(range->substr(6));
}

// Served answers a range with 206, Ignored with the whole file as if none were asked, Refused with
// 416.
enum class Ranges { Served, Ignored, Refused };

// Answers like a static file server: 206 for a satisfiable range when ranges are served,
// 416 for any range when they are refused, else 200 with the whole content.
void ServeFile(const ReceivedRequest& request, Reply& reply, const std::string& content, Ranges ranges) {
    const auto start = RangeStart(request);
    // Refused rejects even a range starting at 0.
    if (start && ranges == Ranges::Refused) {
        reply.SendResponse(416, {{"Content-Range", "bytes */" + std::to_string(content.size())}}, "");
        return;
    }
    // A start at or past the end falls through to a full 200. With 10 bytes and a start of 4, the
    // header reads bytes 4-9/10 and six bytes follow.
    if (start && ranges == Ranges::Served && *start < content.size()) {
        const std::string range = "bytes " + std::to_string(*start) + "-" +
                                  std::to_string(content.size() - 1) + "/" + std::to_string(content.size());
        reply.SendResponse(206, {{"Content-Range", range}, {"Accept-Ranges", "bytes"}},
                           content.substr(*start));
        return;
    }
    reply.SendResponse(200, {{"Content-Type", "application/octet-stream"}}, content);
}

class FileDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the Xs in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/file-download-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        target_ = dir_ / "video.mp4";
        // The partial path comes from the library's PartFilePath, so the tests follow whatever
        // name it derives.
        part_ = PartFilePath(target_.string());
    }
    // remove_all deletes a symlink without following it, which matters for the /dev/full test.
    void TearDown() override { fs::remove_all(dir_); }

    void ServeAt(const std::string& path, const std::string& content, Ranges ranges) {
        server_.Handle(path, [content, ranges](const ReceivedRequest& request, Reply& reply) {
            ServeFile(request, reply, content, ranges);
        });
    }

    FixtureServer server_;
    fs::path dir_;
    fs::path target_;
    std::string part_;
};

TEST_F(FileDownloadTest, CompleteDownloadLandsInTargetWithProgress) {
    const std::string content = Content(3 * 1024 * 1024 + 17);
    ServeAt("/file", content, Ranges::Served);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    DownloadOptions options;
    options.progress = [&](std::int64_t received, std::int64_t total) {
        progress.emplace_back(received, total);
    };

    // No partial file exists, so the download must send no Range and report no resume offset.
    const DownloadResult result = FileDownload(server_.Url("/file"), target_.string(), options);

    EXPECT_EQ(result.status, DownloadStatus::Ok) << result.error;
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_EQ(result.resumedFrom, 0);
    EXPECT_EQ(result.bytesReceived, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(ReadFile(target_), content);
    EXPECT_FALSE(fs::exists(part_));
    EXPECT_FALSE(server_.LastRequest().Header("Range").has_value());
    // At least two reports are required, the last giving the full size for both values, with the
    // received count never going back.
    ASSERT_GE(progress.size(), 2u);
    const auto size = static_cast<std::int64_t>(content.size());
    EXPECT_EQ(progress.back(), std::make_pair(size, size));
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_LE(progress[i - 1].first, progress[i].first);
    }
}

TEST_F(FileDownloadTest, EmptyFileIsCreated) {
    ServeAt("/empty", "", Ranges::Served);
    const DownloadResult result = FileDownload(server_.Url("/empty"), target_.string());
    EXPECT_EQ(result.status, DownloadStatus::Ok) << result.error;
    ASSERT_TRUE(fs::exists(target_));
    EXPECT_EQ(fs::file_size(target_), 0u);
    EXPECT_FALSE(fs::exists(part_));
}

// A ".part" from an earlier run: resumed only when the server answers the range with 206.
struct PartCase {
    const char* name;
    Ranges ranges;
    // Whether the earlier part holds the true start of the content or unrelated bytes from another
    // seed.
    bool partMatchesContent;
    bool resumed;
    std::size_t requests;
};

class ExistingPartTest : public FileDownloadTest, public ::testing::WithParamInterface<PartCase> {};

TEST_P(ExistingPartTest, ResumesOrRestarts) {
    const PartCase& c = GetParam();
    const std::string content = Content(2 * 1024 * 1024 + 5, 7);
    const std::size_t kept = 700 * 1024 + 3;
    ServeAt("/file", content, c.ranges);
    // A mismatched part is never resumed here, so the final match with content proves it was
    // thrown away.
    WriteFile(part_, c.partMatchesContent ? content.substr(0, kept) : Content(kept, 99));

    const DownloadResult result = FileDownload(server_.Url("/file"), target_.string());

    EXPECT_EQ(result.status, DownloadStatus::Ok) << result.error;
    EXPECT_EQ(ReadFile(target_), content);
    EXPECT_FALSE(fs::exists(part_));
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), c.requests);
    // Whatever the server does, the first request asks to continue from the kept 716803 bytes.
    EXPECT_EQ(RangeStart(requests.front()), std::optional<std::size_t>(kept));
    if (c.resumed) {
        EXPECT_EQ(result.httpStatus, 206);
        EXPECT_EQ(result.resumedFrom, static_cast<std::int64_t>(kept));
        EXPECT_EQ(result.bytesReceived, static_cast<std::int64_t>(content.size() - kept));
    } else {
        EXPECT_EQ(result.httpStatus, 200);
        EXPECT_EQ(result.resumedFrom, 0);
        // Only Refused makes a second request; with Ignored the one 200 body is already the whole
        // file.
        if (requests.size() == 2) {
            EXPECT_FALSE(RangeStart(requests[1]).has_value()); // asked again from the start
        }
    }
}

// Served resumes in one request; Ignored restarts from its single 200 reply; Refused gets 416 and
// asks again without a range.
INSTANTIATE_TEST_SUITE_P(Servers, ExistingPartTest,
                         ::testing::Values(PartCase{"RangeServed", Ranges::Served, true, true, 1},
                                           PartCase{"RangeIgnored", Ranges::Ignored, false, false, 1},
                                           PartCase{"RangeRefused", Ranges::Refused, false, false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// How the connection of an interrupted transfer ends: closed, or reset (RST).
class InterruptedTransferTest : public FileDownloadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InterruptedTransferTest, KeepsPartAndNextRunFetchesOnlyTheRest) {
    const bool reset = GetParam();
    const std::string content = Content(1024 * 1024, 3);
    const std::size_t sent = 300000;
    // A request without a range gets a 200 header and only the first sent body bytes before the
    // connection ends; the second run's ranged request is answered normally.
    server_.Handle("/flaky", [&content, sent, reset](const ReceivedRequest& request, Reply& reply) {
        if (!RangeStart(request)) {
            const std::string full = FixtureServer::Response(200, {}, content);
            // full.size() minus content.size() is the header length, so this sends the header plus
            // 300000 of the 1048576 body bytes.
            reply.Send(std::string_view(full).substr(0, full.size() - content.size() + sent));
            if (reset) {
                reply.Reset();
            }
            return; // the connection ends mid-body
        }
        ServeFile(request, reply, content, Ranges::Served);
    });

    const DownloadResult first = FileDownload(server_.Url("/flaky"), target_.string());
    EXPECT_EQ(first.status, DownloadStatus::NetworkError);
    EXPECT_FALSE(first.error.empty());
    EXPECT_FALSE(fs::exists(target_));
    // A reset may drop bytes that were still on their way; what was kept is the file's start.
    const std::string kept = ReadFile(part_);
    // After a plain close the part holds exactly the 300000 bytes sent; after a reset any prefix
    // is accepted.
    EXPECT_EQ(kept, content.substr(0, reset ? kept.size() : sent));
    EXPECT_LE(kept.size(), sent);

    const DownloadResult second = FileDownload(server_.Url("/flaky"), target_.string());
    EXPECT_EQ(second.status, DownloadStatus::Ok) << second.error;
    EXPECT_EQ(second.resumedFrom, static_cast<std::int64_t>(kept.size()));
    EXPECT_EQ(second.bytesReceived, static_cast<std::int64_t>(content.size() - kept.size()));
    EXPECT_EQ(ReadFile(target_), content);
    EXPECT_FALSE(fs::exists(part_));
}

INSTANTIATE_TEST_SUITE_P(Endings, InterruptedTransferTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Reset" : "Closed";
                         });

TEST_F(FileDownloadTest, CancelKeepsPartAndLeavesTargetUntouched) {
    const std::string content = Content(4 * 1024 * 1024, 5);
    const std::size_t first = 64 * 1024;
    // This handler ignores any Range, sends the header with the first 64 KiB, then pauses twenty
    // seconds before the rest.
    server_.Handle("/slow", [&content, first](const ReceivedRequest&, Reply& reply) {
        const std::string full = FixtureServer::Response(200, {}, content);
        const std::size_t head = full.size() - content.size();
        reply.Send(std::string_view(full).substr(0, head + first));
        reply.Stall(20000); // the rest would come much later; cancelling must not wait for it
        reply.Send(std::string_view(full).substr(head + first));
    });
    WriteFile(target_, "an older file the user chose to replace");
    std::atomic<bool> cancel{false};
    std::int64_t lastReceived = 0;
    DownloadOptions options;
    options.cancel = &cancel;
    // Cancel is asked from inside the first report that counts any bytes.
    options.progress = [&](std::int64_t received, std::int64_t) {
        lastReceived = received;
        if (received > 0) {
            cancel = true;
        }
    };

    const DownloadResult result = FileDownload(server_.Url("/slow"), target_.string(), options);

    EXPECT_EQ(result.status, DownloadStatus::Cancelled);
    EXPECT_EQ(ReadFile(target_), "an older file the user chose to replace");
    ASSERT_TRUE(fs::exists(part_));
    const std::string part = ReadFile(part_);
    EXPECT_GT(part.size(), 0u);
    EXPECT_LE(part.size(), first);
    EXPECT_EQ(part, content.substr(0, part.size()));
    // The part holds exactly as many bytes as progress last reported.
    EXPECT_EQ(static_cast<std::int64_t>(part.size()), lastReceived);
}

TEST_F(FileDownloadTest, HttpErrorWritesNothing) {
    // Both passes share one fixture; the fresh pass must leave no part, so the second sees only
    // the part it writes.
    for (const bool withPart : {false, true}) {
        SCOPED_TRACE(withPart ? "with an earlier part" : "fresh");
        if (withPart) {
            WriteFile(part_, "earlier bytes");
        }
        const DownloadResult result =
            FileDownload(server_.Url("/respond?status=404&body=not%20here"), target_.string());
        EXPECT_EQ(result.status, DownloadStatus::HttpError);
        EXPECT_EQ(result.httpStatus, 404);
        EXPECT_FALSE(fs::exists(target_));
        if (withPart) {
            // An error reply leaves an earlier part byte for byte as it was.
            EXPECT_EQ(ReadFile(part_), "earlier bytes");
        } else {
            EXPECT_FALSE(fs::exists(part_));
        }
    }
}

TEST_F(FileDownloadTest, FullDiskIsAWriteErrorAndLeavesNothing) {
    // The ".part" is a link to /dev/full: every write fails with "No space left on device".
    fs::create_symlink("/dev/full", part_);
    ServeAt("/file", Content(256 * 1024), Ranges::Served);

    const DownloadResult result = FileDownload(server_.Url("/file"), target_.string());

    EXPECT_EQ(result.status, DownloadStatus::WriteError);
    // The errno of the failed write comes back in systemError.
    EXPECT_EQ(result.systemError, ENOSPC) << result.error;
    EXPECT_FALSE(result.error.empty());
    EXPECT_FALSE(fs::exists(target_));
    // symlink_status looks at the link itself; plain exists would follow it to /dev/full, which
    // always exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(part_)));
}

TEST_F(FileDownloadTest, MissingDirectoryIsAWriteError) {
    ServeAt("/file", Content(1000), Ranges::Served);
    const fs::path target = dir_ / "no-such-dir" / "video.mp4";
    const DownloadResult result = FileDownload(server_.Url("/file"), target.string());
    EXPECT_EQ(result.status, DownloadStatus::WriteError);
    EXPECT_FALSE(result.error.empty());
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(FileDownloadTest, FollowsRedirectsWithinTheLimit) {
    const std::string content = Content(5000);
    ServeAt("/file", content, Ranges::Served);
    const DownloadResult result = FileDownload(
        server_.Url("/redirect?to=" + FixtureServer::Encode(server_.Url("/file"))), target_.string());
    EXPECT_EQ(result.status, DownloadStatus::Ok) << result.error;
    EXPECT_EQ(ReadFile(target_), content);

    const fs::path other = dir_ / "loop.bin";
    const DownloadResult loop = FileDownload(server_.Url("/loop"), other.string());
    EXPECT_EQ(loop.status, DownloadStatus::NetworkError);
    // 2u counts the redirect and the file fetched above.
    EXPECT_EQ(server_.RequestCount(), 2u + 11u); // the first request and 10 redirects
    EXPECT_FALSE(fs::exists(other));
    EXPECT_FALSE(fs::exists(PartFilePath(other.string())));
}

TEST_F(FileDownloadTest, UnsafeBytesArePercentEncodedOnTheWire) {
    const std::string content = Content(100);
    ServeAt("/media/", content, Ranges::Served);
    // Spaces and the UTF-8 bytes are escaped, while ?, & and = keep their role and an existing %41
    // is sent as is, not escaped twice.
    const DownloadResult result =
        FileDownload(server_.Url("/media/my clip \xe4\xbd\xa0.mp4?t=a b&x=%41"), target_.string());
    EXPECT_EQ(result.status, DownloadStatus::Ok) << result.error;
    EXPECT_EQ(server_.LastRequest().target, "/media/my%20clip%20%E4%BD%A0.mp4?t=a%20b&x=%41");
    EXPECT_EQ(ReadFile(target_), content);
}

TEST_F(FileDownloadTest, UntrustedCertificateIsRefused) {
    // A TLS fixture whose certificate nothing in this file trusts.
    FixtureServer tls(FixtureServer::Mode::Tls);
    const DownloadResult result = FileDownload(tls.Url("/bytes?n=100"), target_.string());
    EXPECT_EQ(result.status, DownloadStatus::NetworkError);
    EXPECT_FALSE(result.error.empty());
    EXPECT_FALSE(fs::exists(target_));
    EXPECT_FALSE(fs::exists(part_));
}

TEST(ProposedFileName, FromTheLastPathSegment) {
    struct Case {
        std::string url;
        std::string name;
    };
    // Query and fragment are dropped before the last segment is taken, escapes are decoded, and
    // each of the nine escaped separators and reserved characters, invalid UTF-8 and NUL becomes
    // one underscore. Edge spaces and dots are trimmed, a lone % stays, and an empty or dot-only
    // segment falls back to download.bin.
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ProposedFileName(c.url), c.name);
    }
}

TEST(ProposedFileName, LongNamesKeepTheirExtensionWithinTheLimit) {
    std::string stem;
    for (int i = 0; i < 100; ++i) {
        stem += "\xe8\xa7\x86"; // 3 bytes each
    }
    // 300 stem bytes plus .mp4 is 304, over 255; 251 bytes remain for the stem, so the largest
    // whole-character cut is 83 characters, 249 bytes, though the test only demands some
    // whole-character prefix.
    const std::string name = ProposedFileName("http://h/" + stem + ".mp4");
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
    EXPECT_EQ((name.size() - 4) % 3, 0u); // cut between characters
    EXPECT_EQ(name.substr(0, name.size() - 4), stem.substr(0, name.size() - 4));
}

} // namespace
} // namespace web
