#include "app/ResolveWorker.h"

#include "app/LocalService.h"
#include "app/MainWindow.h"
#include "app/ServiceContract.h"
#include "app/SkinnedMessageBox.h"
#include "app/ThreadHandOff.h"
#include "web/Bytes.h"
#include "web/ConnectionRequest.h"
#include "web/ObjectRequest.h"

#include "json/JsonDocument.h"
#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <thread>

namespace app {

namespace {

std::atomic<int> runningWorkers{0};

// Runs `task` on the GUI thread and waits until it has finished (never call it on the GUI thread).
template <typename Task> void OnGuiThread(Task&& task) {
    RunOnGuiThread(std::forward<Task>(task));
}

// One of the window's texts (MainWindow::addressText and the like), read on the GUI thread.
std::string ReadText(const QPointer<MainWindow>& window, QString (MainWindow::*read)() const) {
    std::string text;
    OnGuiThread([&] {
        if (window) {
            text = (window->*read)().toStdString();
        }
    });
    return text;
}

// One of the window's texts (MainWindow::setAddressText and the like), written on the GUI thread.
void WriteText(const QPointer<MainWindow>& window, void (MainWindow::*write)(const QString&),
               const std::string& text) {
    OnGuiThread([&] {
        if (window) {
            (window->*write)(QString::fromStdString(text));
        }
    });
}

void ShowMessage(const QPointer<MainWindow>& window, const std::string& text) {
    OnGuiThread([&] {
        if (window) {
            ShowNotice(text);
        }
    });
}

} // namespace

void ResolveWorker(const std::string& baseAddress, const QPointer<MainWindow>& window) {
    auto document = std::make_unique<json::JsonDocument>();

    auto probeService = [&baseAddress] {
        return web::BodyText(web::ObjectRequest(baseAddress, {.timeoutSeconds = kProbeTimeoutSeconds}));
    };
    std::string probe = probeService();
    // A local service this process keeps may have gone (a crash): started again, it is asked once more.
    if (probe.empty() && RestartLocalService(baseAddress)) {
        probe = probeService();
    }
    if (probe.empty()) {
        ShowMessage(window, "API调用接口抽疯了，暂时无法链接，无法提供解析服务！");
        return;
    }

    const std::string pageAddress = ReadText(window, &MainWindow::addressText);
    web::Bytes body = web::ConnectionRequest(ApiAddress(baseAddress, pageAddress));
    const bool tooLarge = body.size() > kMaxReplyBytes;
    const std::string reply = tooLarge ? std::string() : web::BodyText(body);
    body = web::Bytes();

    if (tooLarge || (!document->Load(reply) && document->LoadRanOutOfMemory())) {
        WriteText(window, &MainWindow::setStatusText, "获取失败");
        ShowMessage(window, kReplyTooLargeMessage);
        return;
    }
    const std::string status = document->GetText("status");
    const std::string info = document->GetText("info");
    if (status == "0") {
        WriteText(window, &MainWindow::setStatusText, "获取失败");
        ShowMessage(window, info);
        WriteText(window, &MainWindow::setAddressText, info);
    } else {
        const std::string data = document->GetText("data");
        WriteText(window, &MainWindow::setResultText, data);
        WriteText(window, &MainWindow::setStatusText, "获取成功");
    }
    document->Clear();
}

void StartResolveWorker(const std::string& baseAddress, MainWindow* window) {
    ++runningWorkers;
    std::thread([baseAddress, target = QPointer<MainWindow>(window)] {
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

} // namespace app
