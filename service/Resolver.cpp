#include "service/Resolver.h"

#include "service/MediaExtract.h"
#include "service/Uri.h"

#include <memory>

namespace vrs {

namespace {

Resolution Failure(std::string info) {
    return Resolution{false, {}, std::move(info)};
}

Resolution Found(const std::string& address) {
    return Resolution{true, EncodeUnsafeBytes(address), "解析成功"};
}

std::string MegabytesText(std::size_t bytes) {
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
}

std::string SecondsText(std::chrono::milliseconds time) {
    return std::to_string((time.count() + 999) / 1000) + " 秒";
}

} // namespace

void ServiceLog::Line(std::string_view text) const {
    if (m_file == nullptr) {
        return;
    }
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
}

asio::awaitable<ParseOutcome> ParsePage(ResolutionContext& ctx, FetchResult page) {
    // The job owns what it reads: it may outlive this coroutine when it overruns the deadline.
    auto html = std::make_shared<const std::string>(std::move(page.body));
    auto address = std::make_shared<const std::string>(std::move(page.finalAddress));
    PageParser parser = ctx.parser;
    // The body stays counted against the held bytes until the job, run or dropped, is gone.
    std::function<std::optional<std::string>()> job = [html, address, parser, hold = page.bodyHold]() {
        return parser ? parser(*html, *address) : ExtractMediaAddress(*html, *address);
    };
    CpuResult<std::optional<std::string>> parsed =
        co_await ctx.cpu.Run<std::optional<std::string>>(std::move(job), ctx.deadline);
    switch (parsed.outcome) {
    case CpuOutcome::Done:
        if (parsed.value && *parsed.value) {
            co_return ParseOutcome{ParseStatus::Found, std::move(**parsed.value)};
        }
        co_return ParseOutcome{ParseStatus::NotFound, {}};
    case CpuOutcome::Busy:
        co_return ParseOutcome{ParseStatus::Busy, {}};
    case CpuOutcome::TimedOut:
        co_return ParseOutcome{ParseStatus::TimedOut, {}};
    case CpuOutcome::Failed:
        break;
    }
    co_return ParseOutcome{ParseStatus::Failed, {}};
}

asio::awaitable<Resolution> Resolve(ResolutionContext& ctx, std::string pageAddress) {
    const std::string address = CleanAddressText(pageAddress);
    if (address.empty()) {
        co_return Failure("请输入视频页面的地址");
    }
    if (!IsWebAddress(address)) {
        co_return Failure("只能解析 http 或 https 开头的网页地址");
    }
    FetchRequest request;
    request.address = address;
    request.deadline = ctx.deadline;
    FetchResult fetched = co_await ctx.fetcher.Fetch(std::move(request));
    switch (fetched.status) {
    case FetchStatus::Media:
        co_return Found(fetched.finalAddress);
    case FetchStatus::Page:
        break;
    case FetchStatus::HttpError:
        co_return Failure("视频页面无法访问（HTTP " + std::to_string(fetched.httpStatus) + "）");
    case FetchStatus::Refused:
        co_return Failure("出于安全考虑，不解析内网或本机地址");
    case FetchStatus::TooLarge:
        co_return Failure("视频页面太大（超过 " + MegabytesText(ctx.limits.maxBytes) + "），无法解析");
    case FetchStatus::TimedOut:
        co_return Failure("视频页面响应超时，请稍后再试");
    case FetchStatus::TooManyRedirects:
        co_return Failure("视频页面跳转次数过多，无法访问");
    case FetchStatus::CertificateError:
        co_return Failure("视频页面的安全证书无效，已停止访问");
    case FetchStatus::NotFound:
        co_return Failure("找不到视频页面所在的网站，请检查地址");
    case FetchStatus::ConnectFailed:
        co_return Failure("无法连接到视频页面所在的网站");
    case FetchStatus::Busy:
        co_return Failure("解析服务繁忙，请稍后再试");
    case FetchStatus::Failed:
        co_return Failure("视频页面无法访问");
    }
    const ParseOutcome parsed = co_await ParsePage(ctx, std::move(fetched));
    switch (parsed.status) {
    case ParseStatus::Found:
        co_return Found(parsed.address);
    case ParseStatus::NotFound:
        break;
    case ParseStatus::TimedOut:
        co_return Failure("视频页面过于复杂，未能在 " + SecondsText(ctx.limits.timeout) + "内解析完成");
    case ParseStatus::Busy:
        co_return Failure("解析服务繁忙，请稍后再试");
    case ParseStatus::Failed:
        co_return Failure("视频页面无法解析");
    }
    co_return Failure("页面中没有找到视频地址");
}

} // namespace vrs
