#include "app/ResolveWorker.h"

#include "app/MessageBox.h"
#include "app/ThreadHandOff.h"
#include "web/Bytes.h"
#include "web/ConnectionRequest.h"
#include "web/ObjectRequest.h"

#include "json/JsonDocument.h"
#include <QCoreApplication>
#include <QVariant>
#include <atomic>
#include <memory>
#include <thread>

const char* const ServiceBaseAddress = VR_SERVICE_BASE_ADDRESS;

namespace {

std::atomic<int> runningWorkers{0};

const QString AddressBox = QStringLiteral("编辑框EX1");
const QString ResultBox = QStringLiteral("编辑框EX2");
const QString StatusLabel = QStringLiteral("标签EX2");

// Runs `task` on the GUI thread and waits until it has finished (never call it on the GUI thread).
template <typename Task> void OnGuiThread(Task&& task) {
    RunOnGuiThread(std::forward<Task>(task));
}

std::string ReadControlText(const QPointer<QWidget>& window, const QString& name) {
    std::string text;
    OnGuiThread([&] {
        if (window) {
            if (const QWidget* control = window->findChild<QWidget*>(name)) {
                text = control->property("text").toString().toStdString();
            }
        }
    });
    return text;
}

void WriteControlText(const QPointer<QWidget>& window, const QString& name, const std::string& text) {
    OnGuiThread([&] {
        if (window) {
            if (QWidget* control = window->findChild<QWidget*>(name)) {
                control->setProperty("text", QString::fromStdString(text));
            }
        }
    });
}

void ShowMessage(const QPointer<QWidget>& window, const std::string& text) {
    OnGuiThread([&] {
        if (window) {
            ShowNotice(text);
        }
    });
}

} // namespace

std::string PercentEncodeQueryValue(const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[byte >> 4]);
            encoded.push_back(hex[byte & 0x0F]);
        }
    }
    return encoded;
}

std::string ApiAddress(const std::string& baseAddress, const std::string& pageAddress) {
    return baseAddress + ApiPath + PercentEncodeQueryValue(pageAddress);
}

void ResolveWorker(const std::string& baseAddress, QPointer<QWidget> window) {
    auto document = std::make_unique<json::JsonDocument>();

    const std::string probe = web::BodyText(web::ObjectRequest(
        baseAddress, 0, {}, nullptr, nullptr, nullptr, nullptr, nullptr, false, {}, {}, ProbeTimeoutSeconds));
    if (probe.empty()) {
        ShowMessage(window, "API调用接口抽疯了，暂时无法链接，无法提供解析服务！");
        return;
    }

    const std::string pageAddress = ReadControlText(window, AddressBox);
    web::Bytes body = web::ConnectionRequest(ApiAddress(baseAddress, pageAddress));
    const bool tooLarge = body.size() > MaxReplyBytes;
    const std::string reply = tooLarge ? std::string() : web::BodyText(body);
    body = web::Bytes();

    if (tooLarge || (!document->Load(reply) && document->LoadRanOutOfMemory())) {
        WriteControlText(window, StatusLabel, "获取失败");
        ShowMessage(window, ReplyTooLargeMessage);
        return;
    }
    const std::string status = document->GetText("status");
    const std::string info = document->GetText("info");
    if (status == "0") {
        WriteControlText(window, StatusLabel, "获取失败");
        ShowMessage(window, info);
        WriteControlText(window, AddressBox, info);
    } else {
        const std::string data = document->GetText("data");
        WriteControlText(window, ResultBox, data);
        WriteControlText(window, StatusLabel, "获取成功");
    }
    document->Clear();
}

void StartResolveWorker(const std::string& baseAddress, QWidget* window) {
    ++runningWorkers;
    std::thread([baseAddress, target = QPointer<QWidget>(window)] {
        try {
            ResolveWorker(baseAddress, target);
        } catch (...) {
            // Nothing below reports failure by throwing; should anything (out of memory) do so,
            // the run ends quietly instead of taking the process with it.
        }
        --runningWorkers;
    }).detach();
}

int RunningResolveWorkers() {
    return runningWorkers.load();
}
