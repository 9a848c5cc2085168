#include "service/Resolver.h"

#include "service/MediaExtract.h"
#include "service/Uri.h"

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

} // namespace

Resolution ResolvePage(const std::string& pageAddress, const FetchLimits& limits) {
    const std::string address = CleanAddressText(pageAddress);
    if (address.empty()) {
        return Failure("请输入视频页面的地址");
    }
    if (!IsWebAddress(address)) {
        return Failure("只能解析 http 或 https 开头的网页地址");
    }
    FetchResult fetched = FetchPage(address, limits);
    switch (fetched.status) {
    case FetchStatus::Media:
        return Found(fetched.finalAddress);
    case FetchStatus::Page:
        break;
    case FetchStatus::HttpError:
        return Failure("视频页面无法访问（HTTP " + std::to_string(fetched.httpStatus) + "）");
    case FetchStatus::Refused:
        return Failure("出于安全考虑，不解析内网或本机地址");
    case FetchStatus::TooLarge:
        return Failure("视频页面太大（超过 " + MegabytesText(limits.maxBytes) + "），无法解析");
    case FetchStatus::TimedOut:
        return Failure("视频页面响应超时，请稍后再试");
    case FetchStatus::TooManyRedirects:
        return Failure("视频页面跳转次数过多，无法访问");
    case FetchStatus::CertificateError:
        return Failure("视频页面的安全证书无效，已停止访问");
    case FetchStatus::NotFound:
        return Failure("找不到视频页面所在的网站，请检查地址");
    case FetchStatus::ConnectFailed:
        return Failure("无法连接到视频页面所在的网站");
    case FetchStatus::Failed:
        return Failure("视频页面无法访问");
    }
    if (const auto media = ExtractMediaAddress(fetched.body, fetched.finalAddress)) {
        return Found(*media);
    }
    return Failure("页面中没有找到视频地址");
}

} // namespace vrs
