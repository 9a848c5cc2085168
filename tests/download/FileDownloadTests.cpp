/*
 * Exercises FileDownload end to end against a FixtureServer and, for resumes, a real nginx: whole
 * and empty files, transfers cut off by a closed or reset connection or by killing a driver
 * process, cancellation, HTTP errors, a full disk, a link as target, stream manifests, redirects,
 * URL encoding and an untrusted certificate. FileDownloadTest gives each test a fresh directory
 * under /tmp, its target and ".part" paths, and a server. ServeFile and ServeFixtureFile answer
 * like static file servers, with the handling of ranges and validators chosen by each test. A
 * resume is expected only for an untouched ".part" whose file a strong validator shows unchanged;
 * otherwise the download starts over.
 */
#include "base/Percent.h"
#include "download/FileDownload.h"
#include "support/ChildProcess.h"
#include "support/FixtureServer.h"
#include "support/NginxServer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>
#include <vector>

namespace download {
namespace {

namespace fs = std::filesystem;
using fixture::FixtureServer;
using fixture::HeaderList;
using fixture::ReceivedRequest;
using fixture::Reply;

// File contents no single repeated pattern could fake: every offset gives a different byte run.
std::string Content(std::size_t size, unsigned seed = 1) {
    // Each byte is the top 8 bits of a 32-bit state, advanced by one multiply-and-add step per
    // byte from a start derived from seed; different seeds give contents that differ throughout,
    // so an old and a new version of a file never share a prefix by chance.
    std::string data(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : data) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return data;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream truncates any existing file and is closed at the end of the statement.
void WriteFile(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// Start of a "Range: bytes=N-" request header.
std::optional<std::size_t> RangeStart(const ReceivedRequest& request) {
    // Only the "bytes=N-" form is read: std::stoull stops at the dash, so "bytes=300000-" gives
    // 300000, and it throws when no digits follow "bytes=".
    const auto range = request.Header("Range");
    if (!range || range->rfind("bytes=", 0) != 0) {
        return std::nullopt;
    }
    return std::stoull(range->substr(6));
}

// Served answers ranges with 206, Ignored sends the whole file with 200, and Refused answers any
// range with 416.
enum class Ranges { Served, Ignored, Refused };

// The strong entity tag the fixture's files carry unless a test says otherwise.
const std::string kEtag = "\"v1\"";

// Answers like a static file server: 206 for a satisfiable range when ranges are served and the
// If-Range validator (when sent) is the file's, 416 for any range when they are refused, else
// 200 with the whole content. `etag` empty: the file carries no validator.
void ServeFile(const ReceivedRequest& request, Reply& reply, const std::string& content, Ranges ranges,
               const std::string& etag = kEtag) {
    // If-Range naming another file than this one asks for all of it.
    const auto ifRange = request.Header("If-Range");
    // Without If-Range any range counts. With it, the range counts only when the file has an ETag
    // equal to it character for character, so a request carrying the tag "v1" for a file now
    // tagged "v2" gets the whole file with 200.
    const bool sameFile = !ifRange || (!etag.empty() && *ifRange == etag);
    const std::optional<std::size_t> range = RangeStart(request);
    const bool ranged = sameFile && range.has_value();
    const std::size_t start = range.value_or(0);
    HeaderList headers;
    if (!etag.empty()) {
        headers.emplace_back("ETag", etag);
    }
    if (ranged && ranges == Ranges::Refused) {
        headers.emplace_back("Content-Range", "bytes */" + std::to_string(content.size()));
        reply.SendResponse(416, headers, "");
        return;
    }
    // A start at or past the end, such as 1000 for a 1000-byte file, falls through to 200 with the
    // whole content. A start of 300 in a 1000-byte file gets "bytes 300-999/1000" and the last 700
    // bytes.
    if (ranged && ranges == Ranges::Served && start < content.size()) {
        headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                  std::to_string(content.size() - 1) + "/" +
                                                  std::to_string(content.size()));
        headers.emplace_back("Accept-Ranges", "bytes");
        reply.SendResponse(206, headers, content.substr(start));
        return;
    }
    headers.emplace_back("Content-Type", "application/octet-stream");
    reply.SendResponse(200, headers, content);
}

class FileDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in pattern in place, so afterwards pattern names the created
        // directory.
        char pattern[] = "/tmp/file-download-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_target = m_dir / "video.mp4";
        // PartFilePath gives the ".part" name FileDownload uses for the target, so tests check
        // that file without building its name themselves.
        m_part = PartFilePath(m_target.string());
    }
    void TearDown() override { fs::remove_all(m_dir); }

    void ServeAt(const std::string& path, const std::string& content, Ranges ranges) {
        // The handler keeps its own copy of content, so it stays valid after the caller's string
        // is gone.
        m_server.Handle(path, [content, ranges](const ReceivedRequest& request, Reply& reply) {
            ServeFile(request, reply, content, ranges);
        });
    }

    FixtureServer m_server;
    fs::path m_dir;
    fs::path m_target;
    std::string m_part;
};

TEST_F(FileDownloadTest, CompleteDownloadLandsInTargetWithProgress) {
    const std::string content = Content(3 * 1024 * 1024 + 17);
    ServeAt("/file", content, Ranges::Served);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    DownloadOptions options;
    options.progress = [&](std::int64_t received, std::int64_t total) {
        progress.emplace_back(received, total);
    };

    const DownloadResult result = FileDownload(m_server.Url("/file"), m_target.string(), options);

    EXPECT_EQ(result.status, DownloadStatus::Ok) << result.error;
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_EQ(result.resumedFrom, 0);
    EXPECT_EQ(result.bytesReceived, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(ReadFile(m_target), content);
    EXPECT_FALSE(fs::exists(m_part));
    // With no ".part" to continue, the download is expected to send no Range header.
    EXPECT_FALSE(m_server.LastRequest().Header("Range").has_value());
    ASSERT_GE(progress.size(), 2u);
    const auto size = static_cast<std::int64_t>(content.size());
    // Progress must end at (size, size) and never go backwards, and a file of this size is
    // expected to report at least twice.
    EXPECT_EQ(progress.back(), std::make_pair(size, size));
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_LE(progress[i - 1].first, progress[i].first);
    }
}

TEST_F(FileDownloadTest, EmptyFileIsCreated) {
    ServeAt("/empty", "", Ranges::Served);
    const DownloadResult result = FileDownload(m_server.Url("/empty"), m_target.string());
    EXPECT_EQ(result.status, DownloadStatus::Ok) << result.error;
    ASSERT_TRUE(fs::exists(m_target));
    EXPECT_EQ(fs::file_size(m_target), 0u);
    EXPECT_FALSE(fs::exists(m_part));
}

// ---- Interrupted, then resumed: only the same file ---------------------------------------------

// The driver (tests/web/DownloadDriver.cpp) downloads `url` into `target` in a process of its
// own and is killed with SIGKILL once `pauseAt` bytes are in the ".part": a real interruption.
void InterruptDownload(const std::string& url, const fs::path& target, std::size_t pauseAt) {
    // The driver prints "paused N" from its progress callback once N bytes are in, then sleeps.
    // SIGKILL leaves FileDownload no chance to clean up, so the ".part" and its record stay as an
    // abrupt end leaves them.
    fixture::ChildProcess driver(
        {VR_DOWNLOAD_DRIVER, "file", url, target.string(), "--pause-at", std::to_string(pauseAt)});
    const auto line = driver.ReadLine(std::chrono::seconds(20));
    ASSERT_TRUE(line && line->starts_with("paused ")) << (line ? *line : "no answer from the driver");
    driver.Signal(SIGKILL);
    const auto status = driver.Wait(std::chrono::seconds(10));
    // The driver must have died of SIGKILL, not exited; an exit would mean it finished or failed
    // before the pause.
    ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

// How the server answers once the transfer was interrupted (the file may have changed).
enum class Answer {
    AsServer,             // nginx, or a file server that keeps the rules
    NoValidators,         // the file never carried ETag or Last-Modified
    WeakEtagOnly,         // only W/"..." (not comparable byte for byte)
    IgnoresIfRange,       // 206 of the file as it is now, whatever If-Range says (its new ETag with it)
    RangeStartsElsewhere, // 206 whose Content-Range starts at 0
    OtherTotal,           // 206 whose Content-Range names another length
    CutWithoutLength,     // 206 that fits, without Content-Length, closed after 1000 bytes
    IgnoresRanges,        // 200 and the whole file to every request
    RefusesRanges,        // 416 to every range
};
// Nginx gives both ETag and Last-Modified. NginxLastModifiedOnly serves from /lm/, where the
// configuration turns ETags off. Fixture is the in-process server giving the row's Answer.
enum class Origin { Nginx, NginxLastModifiedOnly, Fixture };
enum class Change { None, SameSize, OtherSize };
// AsLeft keeps the ".part" as the killed driver left it, and OtherAddress leaves one from another
// URL under the same target. Symlink replaces it with a link to another file, and HardLinked gives
// it a second name.
enum class Leftover { AsLeft, OtherAddress, Symlink, HardLinked };
enum class Outcome { Resumed, Restarted, EndsShortThenResumes };

struct ResumeRow {
    std::string name;
    Origin origin;
    Answer answer;
    Change change;
    Leftover leftover;
    Outcome outcome;
};

// A fixture file whose answers switch from well-behaved (the interrupted transfer) to the row's.
struct FixtureFile {
    // The server's handler and the test share this through a shared_ptr, and mutex guards every
    // field because the test changes them between requests. Until misbehaving is set, the handler
    // answers as a well-behaved server, so the interrupted transfer runs normally whatever the
    // row.
    std::mutex mutex;
    std::string content;
    std::string etag;
    bool misbehaving = false;
    Answer answer = Answer::AsServer;
};

void ServeFixtureFile(FixtureFile& file, const ReceivedRequest& request, Reply& reply) {
    std::unique_lock lock(file.mutex);
    const std::string content = file.content;
    const std::string etag = file.etag;
    // Everything is copied under the lock, and the lock is released before replying, so a slow
    // reply never holds up the test while it changes the file.
    const Answer answer = file.misbehaving ? file.answer : Answer::AsServer;
    lock.unlock();
    const auto start = RangeStart(request);
    const std::string size = std::to_string(content.size());
    // Writes a raw 206 from first to the last byte with the given total, the ETag when there is
    // one, and Connection: close. Without withLength it drops Content-Length and sends only 1000
    // bytes, so only the closed connection ends the body. For 2097229 bytes and first 300000 the
    // header reads "bytes 300000-2097228/2097229".
    auto partial = [&](std::size_t first, const std::string& total, bool withLength) {
        std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                           "-" + std::to_string(content.size() - 1) + "/" + total + "\r\n";
        if (!etag.empty()) {
            head += "ETag: " + etag + "\r\n";
        }
        const std::string body = content.substr(first);
        if (withLength) {
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        }
        reply.Send(head + "Connection: close\r\n\r\n" + (withLength ? body : body.substr(0, 1000)));
    };
    switch (answer) {
    case Answer::AsServer:
    case Answer::NoValidators:
    case Answer::WeakEtagOnly:
        // NoValidators and WeakEtagOnly behave like a proper server; only the etag the row set,
        // empty or weak, differs.
        ServeFile(request, reply, content, Ranges::Served, etag);
        return;
    case Answer::IgnoresIfRange:
        if (start && *start < content.size()) {
            partial(*start, size, true);
            return;
        }
        break;
    case Answer::RangeStartsElsewhere:
        if (start) {
            // Any range at all gets the whole file, labelled as starting at 0.
            partial(0, size, true);
            return;
        }
        break;
    case Answer::OtherTotal:
        if (start && *start < content.size()) {
            // The range is right, but the total claims 4096 bytes more than the file has.
            partial(*start, std::to_string(content.size() + 4096), true);
            return;
        }
        break;
    case Answer::CutWithoutLength:
        if (start && *start < content.size()) {
            partial(*start, size, false);
            return;
        }
        break;
    case Answer::IgnoresRanges:
        break;
    case Answer::RefusesRanges:
        ServeFile(request, reply, content, Ranges::Refused, etag);
        return;
    }
    // IgnoresRanges, and any answer whose request carried no usable range, gets the whole file
    // with 200.
    ServeFile(request, reply, content, Ranges::Ignored, etag);
}

TEST_F(FileDownloadTest, AResumedFileIsTheSameFile) {
    const std::vector<ResumeRow> rows = {
        {"nginx, file unchanged", Origin::Nginx, Answer::AsServer, Change::None, Leftover::AsLeft,
         Outcome::Resumed},
        {"nginx, changed in place, same size", Origin::Nginx, Answer::AsServer, Change::SameSize,
         Leftover::AsLeft, Outcome::Restarted},
        {"nginx, changed to another size", Origin::Nginx, Answer::AsServer, Change::OtherSize,
         Leftover::AsLeft, Outcome::Restarted},
        {"nginx without ETag, file unchanged", Origin::NginxLastModifiedOnly, Answer::AsServer, Change::None,
         Leftover::AsLeft, Outcome::Resumed},
        {"nginx without ETag, changed in place, same size", Origin::NginxLastModifiedOnly, Answer::AsServer,
         Change::SameSize, Leftover::AsLeft, Outcome::Restarted},
        {"nginx without ETag, changed to another size", Origin::NginxLastModifiedOnly, Answer::AsServer,
         Change::OtherSize, Leftover::AsLeft, Outcome::Restarted},
        {"no ETag and no Last-Modified, file unchanged", Origin::Fixture, Answer::NoValidators, Change::None,
         Leftover::AsLeft, Outcome::Restarted},
        {"no ETag and no Last-Modified, changed in place", Origin::Fixture, Answer::NoValidators,
         Change::SameSize, Leftover::AsLeft, Outcome::Restarted},
        {"only a weak ETag", Origin::Fixture, Answer::WeakEtagOnly, Change::None, Leftover::AsLeft,
         Outcome::Restarted},
        {"a server that ignores If-Range, changed in place", Origin::Fixture, Answer::IgnoresIfRange,
         Change::SameSize, Leftover::AsLeft, Outcome::Restarted},
        {"206 from another start", Origin::Fixture, Answer::RangeStartsElsewhere, Change::None,
         Leftover::AsLeft, Outcome::Restarted},
        {"206 naming another length", Origin::Fixture, Answer::OtherTotal, Change::None, Leftover::AsLeft,
         Outcome::Restarted},
        {"206 without Content-Length, cut after 1000 bytes", Origin::Fixture, Answer::CutWithoutLength,
         Change::None, Leftover::AsLeft, Outcome::EndsShortThenResumes},
        {"ranges ignored (200)", Origin::Fixture, Answer::IgnoresRanges, Change::None, Leftover::AsLeft,
         Outcome::Restarted},
        {"ranges refused (416)", Origin::Fixture, Answer::RefusesRanges, Change::None, Leftover::AsLeft,
         Outcome::Restarted},
        {".part left by another address", Origin::Fixture, Answer::AsServer, Change::None,
         Leftover::OtherAddress, Outcome::Restarted},
        {".part is a symbolic link", Origin::Fixture, Answer::AsServer, Change::None, Leftover::Symlink,
         Outcome::Restarted},
        {".part has another hard link", Origin::Fixture, Answer::AsServer, Change::None, Leftover::HardLinked,
         Outcome::Restarted},
    };
    // A file of 2 MiB and 77 bytes with the pause at 300000 leaves a ".part" well short of the
    // whole file.
    constexpr std::size_t kSize = 2 * 1024 * 1024 + 77;
    constexpr std::size_t kPauseAt = 300000;

    const fs::path site = m_dir / "site";
    fs::create_directories(site);
    // nginx logs what each request asked, to show the validator that went with a range.
    fixture::NginxServer nginx("    log_format ranges '$request_uri|$status|$http_range|$http_if_range';\n" +
                               fixture::NginxServer::StaticSite(
                                   site.string(), "        access_log @PREFIX@/logs/ranges.log ranges;\n"
                                                  "        location /lm/ { etag off; }\n"));
    // One row; a failed assertion ends the row, not the table.
    auto runRow = [&](const ResumeRow& row, int index) {
        const fs::path rowDir = m_dir / ("row" + std::to_string(index));
        fs::create_directories(rowDir);
        const fs::path target = rowDir / "video.mp4";
        const std::string part = PartFilePath(target.string());
        const std::string record = PartRecordPath(target.string());
        // Seeds from the row's index keep rows apart; the changed file uses index + 1000, and
        // OtherSize also adds 12345 bytes.
        const std::string original = Content(kSize, static_cast<unsigned>(index));
        std::string current = original;
        if (row.change == Change::SameSize) {
            current = Content(kSize, static_cast<unsigned>(index) + 1000);
        } else if (row.change == Change::OtherSize) {
            current = Content(kSize + 12345, static_cast<unsigned>(index) + 1000);
        }

        // The origin, serving the original file.
        std::string url;
        fs::path servedFile;
        // Made for every row but handed to the server only for fixture rows; for nginx rows, the
        // lock and flag below touch nothing that is served.
        auto fixtureFile = std::make_shared<FixtureFile>();
        if (row.origin == Origin::Fixture) {
            const std::string path = "/row" + std::to_string(index) + "/video.mp4";
            fixtureFile->content = original;
            // The tag "v1" by default, none for NoValidators, and a weak tag for WeakEtagOnly.
            fixtureFile->etag = row.answer == Answer::NoValidators   ? ""
                                : row.answer == Answer::WeakEtagOnly ? "W/\"weak1\""
                                                                     : kEtag;
            fixtureFile->answer = row.answer;
            m_server.Handle(path, [fixtureFile](const ReceivedRequest& request, Reply& reply) {
                ServeFixtureFile(*fixtureFile, request, reply);
            });
            url = m_server.Url(path);
        } else {
            const std::string directory = row.origin == Origin::Nginx ? "" : "lm/";
            servedFile = site / (directory + "row" + std::to_string(index) + ".mp4");
            fs::create_directories(servedFile.parent_path());
            WriteFile(servedFile, original);
            url = nginx.Url("/" + directory + "row" + std::to_string(index) + ".mp4");
        }

        // Interrupted: killed with 300000 bytes or more in the ".part". A leftover of another
        // address is another clip under the same name.
        std::string interruptedUrl = url;
        std::string interrupted = original;
        // OtherAddress downloads a different clip, seeded with index + 5000, from another path
        // into the same target, so the ".part" found later belongs to another URL and must not be
        // continued.
        if (row.leftover == Leftover::OtherAddress) {
            const std::string other = "/row" + std::to_string(index) + "-other/video.mp4";
            interrupted = Content(kSize, static_cast<unsigned>(index) + 5000);
            ServeAt(other, interrupted, Ranges::Served);
            interruptedUrl = m_server.Url(other);
        }
        InterruptDownload(interruptedUrl, target, kPauseAt);
        ASSERT_FALSE(fs::exists(target));
        const std::string kept = ReadFile(part);
        ASSERT_GE(kept.size(), kPauseAt);
        ASSERT_LT(kept.size(), interrupted.size());
        ASSERT_EQ(kept, interrupted.substr(0, kept.size()));
        // What the ".part" is a part of is recorded only when the server gave a validator.
        const bool validated = row.answer != Answer::NoValidators && row.answer != Answer::WeakEtagOnly;
        ASSERT_EQ(fs::exists(record), validated);

        // Meanwhile: the file changes on the server, the ".part" is tampered with.
        const std::string victim = (rowDir / "victim.txt").string();
        if (row.leftover == Leftover::Symlink) {
            WriteFile(victim, "the user's own file");
            fs::remove(part);
            // The ".part" becomes a symbolic link to the user's file; FileDownload must neither
            // take it as a start nor write through it, and the victim's contents are checked at
            // the end.
            fs::create_symlink(victim, part);
        } else if (row.leftover == Leftover::HardLinked) {
            // victim becomes a second name for the ".part"'s data, so appending to that data would
            // change victim too.
            fs::create_hard_link(part, victim);
        }
        if (row.change != Change::None) {
            if (row.origin == Origin::Fixture) {
                std::lock_guard lock(fixtureFile->mutex);
                fixtureFile->content = current;
                if (!fixtureFile->etag.empty()) {
                    fixtureFile->etag = row.answer == Answer::WeakEtagOnly ? "W/\"weak2\"" : "\"v2\"";
                }
            } else {
                // nginx's validators come from the modification time and the size: a later time.
                WriteFile(servedFile, current);
                struct stat info {};
                ASSERT_EQ(::stat(servedFile.c_str(), &info), 0);
                // A same-size rewrite within the same second could keep the old validators, so
                // both times move 100 seconds on.
                const utimbuf later{info.st_atime + 100, info.st_mtime + 100};
                ASSERT_EQ(::utime(servedFile.c_str(), &later), 0);
            }
        }
        {
            std::lock_guard lock(fixtureFile->mutex);
            // From here the handler gives the row's answer; the flag is set for every row,
            // including those that change nothing.
            fixtureFile->misbehaving = true;
        }
        // The interrupted requests are already on m_server's list, so the resume's requests start
        // at this index.
        const std::size_t requestsBefore = m_server.RequestCount();

        DownloadResult result = FileDownload(url, target.string());

        if (row.outcome == Outcome::EndsShortThenResumes) {
            // The short answer is no file: the ".part" keeps what came, and still fits the file.
            EXPECT_EQ(result.status, DownloadStatus::NetworkError) << result.error;
            EXPECT_FALSE(fs::exists(target));
            const std::string longer = ReadFile(part);
            EXPECT_EQ(longer.size(), kept.size() + 1000);
            // This row changes nothing, so current equals original, and the 1000 extra bytes must
            // be the file's next ones.
            EXPECT_EQ(longer, current.substr(0, longer.size()));
            EXPECT_TRUE(fs::exists(record));
            {
                std::lock_guard lock(fixtureFile->mutex);
                // misbehaving stays set, but AsServer makes the next answer a normal 206, which
                // must continue from longer.size().
                fixtureFile->answer = Answer::AsServer;
            }
            result = FileDownload(url, target.string());
            EXPECT_EQ(result.status, DownloadStatus::Ok) << result.error;
            EXPECT_EQ(result.resumedFrom, static_cast<std::int64_t>(longer.size()));
        } else {
            EXPECT_EQ(result.status, DownloadStatus::Ok) << result.error;
            EXPECT_EQ(result.resumedFrom,
                      row.outcome == Outcome::Resumed ? static_cast<std::int64_t>(kept.size()) : 0);
        }
        EXPECT_TRUE(ReadFile(target) == current) << "the saved file is not the server's file";
        EXPECT_EQ(result.savedPath, target.string());
        // symlink_status makes a dangling link count as existing, so no ".part" of any kind may
        // remain, nor its record.
        EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
        EXPECT_FALSE(fs::exists(record));

        // What went over the wire for the resume.
        if (row.origin == Origin::Fixture) {
            const auto requests = m_server.Requests();
            ASSERT_GT(requests.size(), requestsBefore);
            const ReceivedRequest& first = requests[requestsBefore];
            // A range goes out only with a strong validator and an untouched leftover. Its
            // If-Range carries the tag "v1" the ".part" was made from, even when the server now
            // says "v2"; that mismatch is what makes the server answer with the whole file.
            const bool rangeExpected = validated && row.leftover == Leftover::AsLeft;
            EXPECT_EQ(RangeStart(first).has_value(), rangeExpected);
            if (rangeExpected) {
                EXPECT_EQ(first.Header("If-Range"), std::optional<std::string>(kEtag));
            }
        } else {
            const std::string log = ReadFile(nginx.Prefix() + "/logs/ranges.log");
            // The prefix reads like "/row1.mp4|206|bytes=<kept size>-|": status 206 when nginx
            // honoured If-Range, 200 when it sent the whole new file.
            const std::string line = "/" + std::string(row.origin == Origin::Nginx ? "" : "lm/") + "row" +
                                     std::to_string(index) + ".mp4|" +
                                     (row.outcome == Outcome::Resumed ? "206" : "200") +
                                     "|bytes=" + std::to_string(kept.size()) + "-|";
            // rfind finds the last matching line, the resume's request, and the If-Range value is
            // the rest of that line.
            const std::size_t at = log.rfind(line);
            ASSERT_NE(at, std::string::npos) << log;
            const std::string ifRange = log.substr(at + line.size(), log.find('\n', at) - at - line.size());
            // A strong ETag where nginx gives one, else the Last-Modified date (nginx writes a
            // double quote in its log as \x22).
            EXPECT_EQ(ifRange.starts_with("\\x22"), row.origin == Origin::Nginx) << ifRange;
            EXPECT_EQ(ifRange.ends_with(" GMT"), row.origin == Origin::NginxLastModifiedOnly) << ifRange;
        }
        if (row.leftover == Leftover::Symlink) {
            EXPECT_EQ(ReadFile(victim), "the user's own file");
        } else if (row.leftover == Leftover::HardLinked) {
            EXPECT_TRUE(ReadFile(victim) == kept); // the other name still holds what it held
        }
    };
    // ++index makes rows count from 1, naming the first directory row1 and seeding its content
    // with 1.
    int index = 0;
    for (const ResumeRow& row : rows) {
        SCOPED_TRACE(row.name);
        runRow(row, ++index);
    }
}

// How the connection of an interrupted transfer ends: closed, or reset (RST).
class InterruptedTransferTest : public FileDownloadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InterruptedTransferTest, KeepsPartAndNextRunFetchesOnlyTheRest) {
    const bool reset = GetParam();
    const std::string content = Content(std::size_t{1024} * 1024, 3);
    const std::size_t sent = 300000;
    // Requests without a range get the headers and the first 300000 body bytes of a 200, then the
    // connection ends, closed or reset. Ranged requests are served normally.
    m_server.Handle("/flaky", [&content, reset](const ReceivedRequest& request, Reply& reply) {
        if (!RangeStart(request)) {
            const std::string full = FixtureServer::Response(200, {{"ETag", kEtag}}, content);
            // The header length is full.size() - content.size(); adding sent cuts the reply
            // exactly 300000 bytes into the body.
            reply.Send(std::string_view(full).substr(0, full.size() - content.size() + sent));
            if (reset) {
                reply.Reset();
            }
            return; // the connection ends mid-body
        }
        ServeFile(request, reply, content, Ranges::Served);
    });

    const DownloadResult first = FileDownload(m_server.Url("/flaky"), m_target.string());
    EXPECT_EQ(first.status, DownloadStatus::NetworkError);
    EXPECT_FALSE(first.error.empty());
    EXPECT_FALSE(fs::exists(m_target));
    // A reset may drop bytes that were still on their way; what was kept is the file's start.
    const std::string kept = ReadFile(m_part);
    // After a close all 300000 bytes are kept; after a reset, only a prefix of them is required.
    EXPECT_EQ(kept, content.substr(0, reset ? kept.size() : sent));
    EXPECT_LE(kept.size(), sent);

    const DownloadResult second = FileDownload(m_server.Url("/flaky"), m_target.string());
    EXPECT_EQ(second.status, DownloadStatus::Ok) << second.error;
    EXPECT_EQ(second.resumedFrom, static_cast<std::int64_t>(kept.size()));
    // bytesReceived counts only this run's bytes, not those already in the ".part".
    EXPECT_EQ(second.bytesReceived, static_cast<std::int64_t>(content.size() - kept.size()));
    EXPECT_EQ(ReadFile(m_target), content);
    EXPECT_FALSE(fs::exists(m_part));
}

INSTANTIATE_TEST_SUITE_P(Endings, InterruptedTransferTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Reset" : "Closed";
                         });

TEST_F(FileDownloadTest, CancelKeepsPartAndLeavesTargetUntouched) {
    const std::string content = Content(std::size_t{4} * 1024 * 1024, 5);
    const std::size_t first = std::size_t{64} * 1024;
    // Sends the headers and 64 KiB of body, then waits 20 s; a cancel that waited for the rest
    // would make the test last that long.
    m_server.Handle("/slow", [&content](const ReceivedRequest&, Reply& reply) {
        const std::string full = FixtureServer::Response(200, {}, content);
        const std::size_t head = full.size() - content.size();
        reply.Send(std::string_view(full).substr(0, head + first));
        reply.Stall(20000); // the rest would come much later; cancelling must not wait for it
        reply.Send(std::string_view(full).substr(head + first));
    });
    WriteFile(m_target, "an older file the user chose to replace");
    std::atomic<bool> cancel{false};
    std::int64_t lastReceived = 0;
    DownloadOptions options;
    options.cancel = &cancel;
    // The first positive count sets cancel, so FileDownload is expected to stop right after that
    // write.
    options.progress = [&](std::int64_t received, std::int64_t) {
        lastReceived = received;
        if (received > 0) {
            cancel = true;
        }
    };

    const DownloadResult result = FileDownload(m_server.Url("/slow"), m_target.string(), options);

    EXPECT_EQ(result.status, DownloadStatus::Cancelled);
    // The existing target stays as it was: a cancelled download replaces nothing.
    EXPECT_EQ(ReadFile(m_target), "an older file the user chose to replace");
    ASSERT_TRUE(fs::exists(m_part));
    const std::string part = ReadFile(m_part);
    EXPECT_GT(part.size(), 0u);
    EXPECT_LE(part.size(), first);
    EXPECT_EQ(part, content.substr(0, part.size()));
    // The last reported count equals the ".part"'s size, so every byte reported was written.
    EXPECT_EQ(static_cast<std::int64_t>(part.size()), lastReceived);
}

TEST_F(FileDownloadTest, HttpErrorWritesNothing) {
    // The fresh pass runs first and leaves no ".part", so in the second pass the earlier bytes are
    // the only ones there.
    for (const bool withPart : {false, true}) {
        SCOPED_TRACE(withPart ? "with an earlier part" : "fresh");
        if (withPart) {
            WriteFile(m_part, "earlier bytes");
        }
        // A 404 that has a body: that body must not be saved anywhere.
        const DownloadResult result =
            FileDownload(m_server.Url("/respond?status=404&body=not%20here"), m_target.string());
        EXPECT_EQ(result.status, DownloadStatus::HttpError);
        EXPECT_EQ(result.httpStatus, 404);
        EXPECT_FALSE(fs::exists(m_target));
        if (withPart) {
            EXPECT_EQ(ReadFile(m_part), "earlier bytes");
        } else {
            EXPECT_FALSE(fs::exists(m_part));
        }
    }
}

TEST_F(FileDownloadTest, FullDiskIsAWriteErrorAndLeavesNothing) {
    // The driver downloads onto a tmpfs of 256 KiB of its own: writes fail with "No space left
    // on device" part-way through the 1 MiB file.
    ServeAt("/file", Content(std::size_t{1024} * 1024), Ranges::Served);
    const fs::path disk = m_dir / "small";
    fs::create_directories(disk);
    fixture::ChildProcess driver({VR_DOWNLOAD_DRIVER, "file", m_server.Url("/file"),
                                  (disk / "video.mp4").string(), "--small-disk", "262144"});
    const std::string output = driver.ReadAll(std::chrono::seconds(30));
    // Without permission for a mount namespace, the driver prints no-small-disk and the test is
    // skipped rather than failed.
    if (output.starts_with("no-small-disk")) {
        GTEST_SKIP() << "no mount namespace here for a small disk: " << output;
    }
    // errno must be ENOSPC, and a "left" line with no names means the driver found the directory
    // empty afterwards.
    EXPECT_NE(output.find("result status=WriteError "), std::string::npos) << output;
    EXPECT_NE(output.find(" errno=" + std::to_string(ENOSPC) + " "), std::string::npos) << output;
    EXPECT_NE(output.find("\nleft\n"), std::string::npos)
        << "the .part and its record must not stay: " << output;
}

TEST_F(FileDownloadTest, ATargetThatIsALinkIsNotReplaced) {
    ServeAt("/file", Content(5000), Ranges::Served);
    const fs::path elsewhere = m_dir / "elsewhere.txt";
    WriteFile(elsewhere, "the file the link points at");
    fs::create_symlink(elsewhere, m_target);

    const DownloadResult result = FileDownload(m_server.Url("/file"), m_target.string());

    EXPECT_EQ(result.status, DownloadStatus::WriteError);
    // The link is refused before any request, with ELOOP as systemError; neither the link nor the
    // file it points at changes.
    EXPECT_EQ(result.systemError, ELOOP) << result.error;
    EXPECT_TRUE(fs::is_symlink(m_target));
    EXPECT_EQ(ReadFile(elsewhere), "the file the link points at");
    EXPECT_FALSE(fs::exists(m_part));
    EXPECT_EQ(m_server.RequestCount(), 0u); // refused before anything was fetched
}

TEST_F(FileDownloadTest, StreamManifestsAreNotSavedAsFiles) {
    struct Case {
        std::string name;
        std::string contentType;
        std::string body;
        DownloadStatus status;
    };
    const std::string longText(3000, 'x');
    // Manifests are recognised by Content-Type, in any letter case and with parameters, or by the
    // start of the body: leading bytes before #EXTM3U, or an XML declaration and a comment before
    // <MPD. Only the start counts, so #EXTM3U after 3000 bytes, or a root named MPDX, is an
    // ordinary file.
    const std::vector<Case> cases = {
        {"HLS by its type", "application/vnd.apple.mpegurl", "#EXTM3U\n", DownloadStatus::StreamManifest},
        {"HLS by its type, other spelling", "Audio/X-MpegURL; charset=utf-8", "",
         DownloadStatus::StreamManifest},
        {"DASH by its type", "application/dash+xml", "<MPD/>", DownloadStatus::StreamManifest},
        {"HLS by its first bytes", "text/plain", "\xEF\xBB\xBF#EXTM3U\n#EXT-X-VERSION:3\n",
         DownloadStatus::StreamManifest},
        {"DASH by its first bytes", "application/xml",
         "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\">" +
             longText,
         DownloadStatus::StreamManifest},
        {"a short file", "text/plain", "seven b", DownloadStatus::Ok},
        {"XML that is no manifest", "application/xml", "<?xml version=\"1.0\"?><MPDX/>", DownloadStatus::Ok},
        {"a longer text file", "text/plain", longText + "#EXTM3U", DownloadStatus::Ok},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/manifest" + std::to_string(++index);
        const std::string contentType = c.contentType;
        const std::string body = c.body;
        // Each case copies its type and body into its own route and saves to its own target.
        m_server.Handle(path, [contentType, body](const ReceivedRequest&, Reply& reply) {
            reply.SendResponse(200, {{"Content-Type", contentType}}, body);
        });
        const fs::path target = m_dir / ("saved" + std::to_string(index));
        const DownloadResult result = FileDownload(m_server.Url(path), target.string());
        EXPECT_EQ(result.status, c.status) << result.error;
        if (c.status == DownloadStatus::Ok) {
            EXPECT_EQ(ReadFile(target), c.body);
        } else {
            EXPECT_FALSE(fs::exists(target));
            EXPECT_FALSE(fs::exists(PartFilePath(target.string())));
        }
    }
}

TEST_F(FileDownloadTest, MissingDirectoryIsAWriteError) {
    ServeAt("/file", Content(1000), Ranges::Served);
    const fs::path target = m_dir / "no-such-dir" / "video.mp4";
    const DownloadResult result = FileDownload(m_server.Url("/file"), target.string());
    EXPECT_EQ(result.status, DownloadStatus::WriteError);
    EXPECT_FALSE(result.error.empty());
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(FileDownloadTest, FollowsRedirectsWithinTheLimit) {
    const std::string content = Content(5000);
    ServeAt("/file", content, Ranges::Served);
    // The redirect target is percent-encoded so that it fits in the query of /redirect.
    const DownloadResult result = FileDownload(
        m_server.Url("/redirect?to=" + base::PercentEncode(m_server.Url("/file"))), m_target.string());
    EXPECT_EQ(result.status, DownloadStatus::Ok) << result.error;
    EXPECT_EQ(ReadFile(m_target), content);

    const fs::path other = m_dir / "loop.bin";
    const DownloadResult loop = FileDownload(m_server.Url("/loop"), other.string());
    EXPECT_EQ(loop.status, DownloadStatus::NetworkError);
    // The 2 are the first download's redirect and its file request.
    EXPECT_EQ(m_server.RequestCount(), 2u + 11u); // the first request and 10 redirects
    EXPECT_FALSE(fs::exists(other));
    EXPECT_FALSE(fs::exists(PartFilePath(other.string())));
}

TEST_F(FileDownloadTest, UnsafeBytesArePercentEncodedOnTheWire) {
    const std::string content = Content(100);
    ServeAt("/media/", content, Ranges::Served);
    // Spaces and non-ASCII bytes in the path and query go out as %XX with upper-case hex, while
    // the existing %41 stays as it is instead of being encoded again as %2541.
    const DownloadResult result =
        FileDownload(m_server.Url("/media/my clip \xe4\xbd\xa0.mp4?t=a b&x=%41"), m_target.string());
    EXPECT_EQ(result.status, DownloadStatus::Ok) << result.error;
    EXPECT_EQ(m_server.LastRequest().target, "/media/my%20clip%20%E4%BD%A0.mp4?t=a%20b&x=%41");
    EXPECT_EQ(ReadFile(m_target), content);
}

TEST_F(FileDownloadTest, UntrustedCertificateIsRefused) {
    // A TLS server whose certificate this test never adds to the trusted set, so the download
    // fails before anything is written.
    FixtureServer tls(FixtureServer::Mode::Tls);
    const DownloadResult result = FileDownload(tls.Url("/bytes?n=100"), m_target.string());
    EXPECT_EQ(result.status, DownloadStatus::NetworkError);
    EXPECT_FALSE(result.error.empty());
    EXPECT_FALSE(fs::exists(m_target));
    EXPECT_FALSE(fs::exists(m_part));
}

} // namespace
} // namespace download
