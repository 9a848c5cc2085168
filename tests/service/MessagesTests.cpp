// The service's messages: one per reason, each its own, with their blanks filled.

#include "service/Messages.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace vrs {
namespace {

constexpr auto kLastReason = static_cast<int>(Reason::YtDlpNotPlayable);

TEST(Messages, EveryReasonHasAMessageOfItsOwn) {
    std::set<std::string> seen;
    for (int i = 0; i <= kLastReason; ++i) {
        const std::string message = Message(static_cast<Reason>(i), "X");
        EXPECT_FALSE(message.empty()) << i;
        EXPECT_EQ(message.find("{}"), std::string::npos) << message;
        EXPECT_TRUE(seen.insert(message).second) << "two reasons say " << message;
        // The user is told what happened, not which program the service runs.
        for (const char* program : {"yt-dlp", "youtube-dl", "ffmpeg", "curl", "nginx"}) {
            EXPECT_EQ(message.find(program), std::string::npos) << message;
        }
    }
}

TEST(Messages, DetailsFillTheBlanks) {
    EXPECT_EQ(Message(Reason::PageHttpError, HttpStatusText(404)), "视频页面无法访问（HTTP 404）");
    EXPECT_EQ(Message(Reason::PageTooLarge, MegabytesText(16 * 1024 * 1024)),
              "视频页面太大（超过 16 MB），无法解析");
    EXPECT_EQ(Message(Reason::ParseTimedOut, SecondsText(std::chrono::milliseconds(700))),
              "视频页面过于复杂，未能在 1 秒内解析完成");
    EXPECT_EQ(Message(Reason::CandidatesFailed, "3"), "页面中的视频地址都无法播放（检查了 3 个）");
    EXPECT_EQ(Message(Reason::NothingFound, "ignored"), "页面中没有找到视频地址");
    EXPECT_EQ(MegabytesText(16 * 1024 * 1024 + 1), "17 MB");
    EXPECT_EQ(SecondsText(std::chrono::milliseconds(15000)), "15 秒");
}

TEST(Messages, AnswersAndJoinedFailures) {
    EXPECT_EQ(FoundMessage(std::nullopt), "解析成功");
    EXPECT_EQ(FoundMessage(Reason::FirstOfList), "解析成功（页面列出了多个视频，这是排在最前的一个）");
    EXPECT_EQ(JoinedMessages(Message(Reason::NothingFound), Message(Reason::YtDlpNothingFound)),
              "页面中没有找到视频地址；解析组件也没有找到视频");
}

} // namespace
} // namespace vrs
