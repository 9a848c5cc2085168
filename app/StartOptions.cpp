/*
 * Turns the program's arguments and environment into the service address it uses, and writes the
 * help text. ParseStartOptions keeps the last address it is given: the environment's comes first,
 * and any --service after it replaces it. It then checks that one address once through
 * ServiceAddressFrom, so a faulty environment value that a valid --service overrides does no harm.
 * Any error returns at once, with the built-in address still in place.
 */
#include "app/StartOptions.h"

#include <QUrl>

namespace app {

std::optional<std::string> ServiceAddressFrom(const std::string& text) {
    // StrictMode makes QUrl reject stray characters instead of repairing them, so isValid catches
    // them.
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    // The API path is appended to the address: it must end in "/".
    QUrl address = url;
    if (!address.path().endsWith(QLatin1Char('/'))) {
        address.setPath(address.path() + QLatin1Char('/'));
    }
    return address.toString(QUrl::FullyEncoded).toStdString();
}

StartOptions ParseStartOptions(const std::vector<std::string>& arguments, const char* environmentValue,
                               const std::string& builtIn, bool strict) {
    StartOptions options;
    options.serviceAddress = builtIn;
    std::optional<std::string> given;
    const char* givenBy = nullptr;
    // An empty variable counts as unset, so the built-in address stays.
    if (environmentValue != nullptr && *environmentValue != '\0') {
        given = environmentValue;
        givenBy = kServiceEnvironmentVariable;
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-h" || argument == "--help") {
            options.showHelp = true;
        } else if (argument == "--service") {
            // A trailing --service with nothing after it is an error, not an empty address.
            if (i + 1 == arguments.size()) {
                options.error = "--service 后面缺少服务地址";
                return options;
            }
            // ++i consumes the address, so an address that looks like an option, such as "--help",
            // is not read as one.
            given = arguments[++i];
            givenBy = "--service";
        } else if (argument.starts_with("--service=")) {
            given = argument.substr(std::string("--service=").size());
            givenBy = "--service";
        } else if (strict) {
            options.error = "不认识的参数：" + argument;
            return options;
        }
    }
    if (given) {
        const std::optional<std::string> address = ServiceAddressFrom(*given);
        if (!address) {
            options.error =
                std::string(givenBy) + " 给出的不是可用的服务地址：\"" + *given +
                "\"（需要 http:// 或 https:// 开头、带主机名的地址，例如 http://127.0.0.1:8765/）";
            return options;
        }
        options.serviceAddress = *address;
    }
    return options;
}

std::string HelpText(const std::string& builtIn) {
    return "用法：video-resolver [--service 地址]\n"
           "\n"
           "视频地址解析：把视频页面的地址换成媒体文件的真实地址。\n"
           "\n"
           "选项：\n"
           "  --service 地址  使用这个解析服务，代替内置的地址。地址以 http:// 或 https://\n"
           "                  开头；末尾缺少的 \"/\" 会自动补上。\n"
           "  -h, --help      显示这段说明。\n"
           "\n"
           "环境变量：\n"
           "  " +
           std::string(kServiceEnvironmentVariable) +
           "  同 --service；两者都给出时以 --service 为准。\n"
           "\n"
           "都没有给出时使用内置的解析服务：" +
           builtIn +
           "\n"
           "服务地址在本机（http://localhost、127.x.x.x 或 [::1]）而那里还没有服务应答时，\n"
           "本程序在这个主机和端口上启动本地解析服务 video-resolver-service；\n"
           "使用它的最后一个本程序结束后，它也随之结束。\n"
           "\n"
           "退出码：0 正常结束；2 命令行或环境变量有误。\n";
}

} // namespace app
