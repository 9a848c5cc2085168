/*
 * Turns each Reason into its user message through one constant table indexed by the enumeration's
 * value, which a compile-time check keeps complete and in order. Message copies an entry and fills
 * its first "{}" with a detail. FoundMessage, WithTextNote and JoinedMessages build longer
 * messages from entries, joined with full-width brackets or a full-width semicolon. The last three
 * functions format the details, rounding up.
 */
#include "service/Messages.h"

#include <array>
#include <utility>

namespace vrs {

namespace {

// In the order of the reasons; "{}" stands for the detail.
constexpr std::array<std::pair<Reason, std::string_view>, 46> kMessages{{
    {Reason::Found, "解析成功"},

    {Reason::OnlyAdvert, "页面中只找到广告视频，可能不是正片"},
    {Reason::OnlyPreview, "页面中只找到预览短片，可能不是正片"},
    {Reason::OnlyDecorative, "页面中只找到一段静音循环播放的短片"},
    {Reason::OnlyRelated, "页面中只找到相关推荐里的视频，可能不是本页的视频"},
    {Reason::FirstOfList, "页面列出了多个视频，这是排在最前的一个"},
    {Reason::OnlySmall, "页面中只找到一个缩略图大小的短片"},
    {Reason::NothingBetter, "页面中没有更可靠的视频地址"},

    {Reason::NoAddress, "请输入视频页面的地址"},
    {Reason::NotWebAddress, "只能解析 http 或 https 开头的网页地址"},
    {Reason::NoUrlParameter, "缺少 url 参数，请提供视频页面的地址"},
    {Reason::UnsafeAddress, "网页地址中含有控制字符或网址不能包含的字符，已拒绝解析"},
    {Reason::MalformedAddress, "网页地址中的网站名或端口无效，请检查地址"},
    {Reason::AddressFromText, "已从分享的文字中取出网址"},

    {Reason::PageHttpError, "视频页面无法访问（{}）"},
    {Reason::PageRefused, "出于安全考虑，不解析内网或本机地址"},
    {Reason::PageTooLarge, "视频页面太大（超过 {}），无法解析"},
    {Reason::PageTimedOut, "视频页面响应超时，请稍后再试"},
    {Reason::PageTooManyRedirects, "视频页面跳转次数过多，无法访问"},
    {Reason::PageCertificateError, "视频页面的安全证书无效，已停止访问"},
    {Reason::PageHostNotFound, "找不到视频页面所在的网站，请检查地址"},
    {Reason::PageConnectFailed, "无法连接到视频页面所在的网站"},
    {Reason::PageUnreachable, "视频页面无法访问"},
    {Reason::Busy, "解析服务繁忙，请稍后再试"},
    {Reason::NotPlayable, "该地址的内容不是可播放的视频"},
    {Reason::ParseTimedOut, "视频页面过于复杂，未能在 {}内解析完成"},
    {Reason::PageUnparsable, "视频页面无法解析"},

    {Reason::HopHttpError, "页面中的播放器页面无法访问（{}）"},
    {Reason::HopRefused, "页面中的播放器页面位于内网或本机地址，出于安全考虑未访问"},
    {Reason::HopTimedOut, "页面中的播放器页面响应超时，请稍后再试"},
    {Reason::HopUnreachable, "页面中的播放器页面无法访问"},
    {Reason::HopNotPlayable, "页面中的播放器地址不是可播放的视频"},
    {Reason::HopUnparsable, "页面中的播放器页面无法解析"},
    {Reason::HopNothingFound, "页面中的播放器页面里没有找到视频地址"},
    {Reason::HopCandidatesFailed, "页面中的播放器页面里的视频地址都无法播放"},

    {Reason::NothingFound, "页面中没有找到视频地址"},
    {Reason::CheckTimedOut, "未能在 {}内确认视频地址，请稍后再试"},
    {Reason::CandidatesRefused, "页面中的视频地址指向内网或本机地址，出于安全考虑未访问"},
    {Reason::CandidatesFailed, "页面中的视频地址都无法播放（检查了 {} 个）"},

    {Reason::YtDlpNothingFound, "解析组件也没有找到视频"},
    {Reason::YtDlpTimedOut, "解析组件未能在时限内给出结果"},
    {Reason::YtDlpTooLarge, "解析组件的输出过大，已停止"},
    {Reason::YtDlpBusy, "解析组件繁忙"},
    {Reason::YtDlpFailed, "解析组件无法运行"},
    {Reason::YtDlpAddressRefused, "解析组件给出的地址指向内网或本机地址，已拒绝"},
    {Reason::YtDlpNotPlayable, "解析组件给出的地址无法播放"},
}};

// Every reason has its message, at its own place in the table.
constexpr bool EveryReasonInOrder() {
    // Entry i must hold the reason whose value is i and a non-empty text, so a reason inserted,
    // moved or left blank fails the build rather than shifting every later message.
    for (std::size_t i = 0; i < kMessages.size(); ++i) {
        if (static_cast<std::size_t>(kMessages[i].first) != i || kMessages[i].second.empty()) {
            return false;
        }
    }
    // With YtDlpNotPlayable last in the enumeration, this makes the table's length equal the
    // number of reasons.
    return kMessages.size() == static_cast<std::size_t>(Reason::YtDlpNotPlayable) + 1;
}
static_assert(EveryReasonInOrder(), "kMessages lists every reason once, in the order of the enumeration");

} // namespace

std::string Message(Reason reason, std::string_view detail) {
    // Indexing by the reason's value relies on the static_assert above. Only the first "{}" is
    // filled; a message without one drops the detail, so Message(Reason::Found, "x") is just
    // "解析成功".
    std::string text(kMessages[static_cast<std::size_t>(reason)].second);
    if (const auto blank = text.find("{}"); blank != std::string::npos) {
        text.replace(blank, 2, detail);
    }
    return text;
}

std::string FoundMessage(std::optional<Reason> caveat) {
    // Example: caveat OnlyAdvert gives "解析成功（页面中只找到广告视频，可能不是正片）"; the caveat's message is taken
    // with an empty detail.
    return caveat ? Message(Reason::Found) + "（" + Message(*caveat) + "）" : Message(Reason::Found);
}

std::string WithTextNote(std::string_view message) {
    return std::string(message) + "（" + Message(Reason::AddressFromText) + "）";
}

std::string JoinedMessages(std::string_view first, std::string_view second) {
    return std::string(first) + "；" + std::string(second);
}

std::string HttpStatusText(long status) {
    return "HTTP " + std::to_string(status);
}

std::string MegabytesText(std::size_t bytes) {
    // Rounds up to whole mebibytes: 16777216 bytes gives "16 MB", 16777217 gives "17 MB", and zero
    // gives "0 MB".
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
}

std::string SecondsText(std::chrono::milliseconds time) {
    // Rounds up to whole seconds: 15000 ms gives "15 秒", and 14001 ms gives "15 秒" too.
    return std::to_string((time.count() + 999) / 1000) + " 秒";
}

} // namespace vrs
