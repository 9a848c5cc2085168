// The page address read once: out of an address or a share text, refused when it holds what no
// URL carries, serialized once; and outside text made safe for a log line.

#include "service/PageAddress.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vrs {
namespace {

using namespace std::string_literals;

struct AddressCase {
    const char* name;
    std::string text;
    AddressVerdict verdict;
    std::string address; // when Ok
    bool fromText = false;
};

void PrintTo(const AddressCase& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<AddressCase> kAddressCases = {
    {"Plain", "  https://v.example.com/watch?v=1\n", AddressVerdict::Ok, "https://v.example.com/watch?v=1"},
    {"HostLowerCasedPathEncoded", "HTTP://Example.COM/视频?q=猫", AddressVerdict::Ok,
     "http://example.com/%E8%A7%86%E9%A2%91?q=%E7%8C%AB"},
    {"InternationalHost", "https://bücher.example/a", AddressVerdict::Ok, "https://xn--bcher-kva.example/a"},
    {"QuotesAndBracketsEncoded", "http://a.example/\"x\"<y>", AddressVerdict::Ok,
     "http://a.example/%22x%22%3Cy%3E"},
    {"AsciiAddressBrokenOverLines", "http://a.example/long\n/path", AddressVerdict::Ok,
     "http://a.example/long/path"},
    {"AddressInTheQuery", "http://a.example/go?url=http://b.example/", AddressVerdict::Ok,
     "http://a.example/go?url=http://b.example/"},
    {"BlankInATypedQuery", "http://a.example/q?b=x y", AddressVerdict::Ok, "http://a.example/q?b=x%20y"},
    {"IPv6Literal", "http://[::1]:8080/v", AddressVerdict::Ok, "http://[::1]:8080/v"},
    // What one reader ends the address at and another does not.
    {"NulBeforeUserInformation", "http://127.0.0.1:8080\0@youtube.com/"s, AddressVerdict::Unsafe, ""},
    {"NulAtTheEnd", "http://a.example/v\0"s, AddressVerdict::Unsafe, ""},
    {"Escape", "http://a.example/\x1b[2J", AddressVerdict::Unsafe, ""},
    {"Delete", "http://a.example/\x7f", AddressVerdict::Unsafe, ""},
    {"VerticalTab", "http://a.example/\v/x", AddressVerdict::Unsafe, ""},
    {"NulInAShareText", "【标题】 http://a.example/v\0 复制"s, AddressVerdict::Unsafe, ""},
    {"BackslashBeforeUserInformation", "http://127.0.0.1:8080\\@youtube.com/", AddressVerdict::Unsafe, ""},
    {"PortNotANumber", "http://a.example:80x/", AddressVerdict::Malformed, ""},
    {"HostWithAForbiddenCharacter", "http://a^b.example/", AddressVerdict::Malformed, ""},
    {"Empty", " \t\n", AddressVerdict::Empty, ""},
    {"OtherScheme", "ftp://a.example/v", AddressVerdict::NotWeb, ""},
    {"TextWithoutAddress", "看看这个视频", AddressVerdict::NotWeb, ""},
    {"SchemeAlone", "复制 https://，打开", AddressVerdict::NotWeb, ""},
    // Share texts, in the shapes the share buttons of the big apps give.
    {"BilibiliTitleInBrackets", "【这是一个标题-哔哩哔哩】 https://b23.tv/AbCdEf1", AddressVerdict::Ok,
     "https://b23.tv/AbCdEf1", true},
    {"DouyinCodeAround",
     "7.43 复制打开抖音，看看【用户的作品】今天的晚霞 # 风景  https://v.douyin.com/iRNBvKxY/ a@b.nQ 09/12 "
     "DHv:/ ",
     AddressVerdict::Ok, "https://v.douyin.com/iRNBvKxY/", true},
    {"XiaohongshuFullWidthComma",
     "64 用户发布了一篇小红书笔记，快来看吧！ 😆 AbCd 😆 "
     "http://xhslink.com/a/AbCdEf，复制本条信息，打开【小红书】App查看精彩内容！",
     AddressVerdict::Ok, "http://xhslink.com/a/AbCdEf", true},
    {"KuaishouAddressFirst",
     "https://v.kuaishou.com/AbCd 标题 \"该作品在快手被播放过1万次，点击链接，打开【快手】直接观看！",
     AddressVerdict::Ok, "https://v.kuaishou.com/AbCd", true},
    {"WeiboZeroWidthSpace", "【标题】#话题# 详情 http://t.cn/A6AbCdEf\u200b", AddressVerdict::Ok,
     "http://t.cn/A6AbCdEf", true},
    {"TaobaoQueryThenCode", "【淘宝】https://m.tb.cn/h.AbCd?tk=XyZ CZ0001 「商品名」\n点击链接直接打开",
     AddressVerdict::Ok, "https://m.tb.cn/h.AbCd?tk=XyZ", true},
    {"ZhihuTitleLine", "标题 - 知乎\nhttps://www.zhihu.com/question/123/answer/456", AddressVerdict::Ok,
     "https://www.zhihu.com/question/123/answer/456", true},
    {"ChineseLineAfterAddress", "https://b23.tv/AbC\n复制此链接", AddressVerdict::Ok, "https://b23.tv/AbC",
     true},
    {"IqiyiFullStop", "《标题》第1集 https://m.iqiyi.com/v_abc.html。", AddressVerdict::Ok,
     "https://m.iqiyi.com/v_abc.html", true},
    {"CurlyQuotes", "“https://www.youtube.com/watch?v=dQw4w9WgXcQ”", AddressVerdict::Ok,
     "https://www.youtube.com/watch?v=dQw4w9WgXcQ", true},
    {"SentenceInParentheses", "Look at this (https://x.com/user/status/123).", AddressVerdict::Ok,
     "https://x.com/user/status/123", true},
    {"ParenthesesOfTheAddressKept", "see https://en.wikipedia.org/wiki/Foo_(bar).", AddressVerdict::Ok,
     "https://en.wikipedia.org/wiki/Foo_(bar)", true},
    {"TikTokInternational", "Check out this video! https://vm.tiktok.com/ZMAbCd/ #fyp", AddressVerdict::Ok,
     "https://vm.tiktok.com/ZMAbCd/", true},
    {"FirstOfTwo", "https://a.example/1 https://b.example/2", AddressVerdict::Ok, "https://a.example/1",
     true},
    // The check applies to the address taken out of a text.
    {"BackslashInAShareText", "【标题】 http://127.0.0.1:8080\\@youtube.com/ 复制", AddressVerdict::Unsafe,
     "", true},
};

class ReadPageAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ReadPageAddressTest, ReadsOnceAndSerializes) {
    const AddressCase& c = GetParam();
    const PageAddress read = ReadPageAddress(c.text);
    EXPECT_EQ(read.verdict, c.verdict);
    EXPECT_EQ(read.address, c.address);
    EXPECT_EQ(read.fromText, c.fromText);
    if (read.verdict == AddressVerdict::Ok) {
        // Serialized once: reading the result again changes nothing.
        const PageAddress again = ReadPageAddress(read.address);
        EXPECT_EQ(again.address, read.address);
        EXPECT_FALSE(again.fromText);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ReadPageAddressTest, ::testing::ValuesIn(kAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogSafe, NothingFromOutsideEndsOrDrivesALine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain text, 中文 kept", "plain text, 中文 kept"},
        {"x\r\n127.0.0.1 GET /forged -> status 1", "x\\r\\n127.0.0.1 GET /forged -> status 1"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"nul\0tab\t"s, "nul\\x00tab\\t"},
        {"a\\x1b", "a\\\\x1b"},
        {"\x7f", "\\x7f"},
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},                    // the C1 CSI
        {"\xe2\x80\xa8", "\\xe2\\x80\\xa8"}, // the line separator
        {"bad \xff\xfe utf-8", "bad \\xff\\xfe utf-8"},
    };
    for (const auto& [text, logged] : cases) {
        EXPECT_EQ(LogSafe(text), logged);
    }
}

} // namespace
} // namespace vrs
