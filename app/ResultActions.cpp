#include "app/ResultActions.h"

#include "app/DownloadDialog.h"
#include "app/MainWindow.h"
#include "app/PlayerWindow.h"
#include "app/SkinnedMessageBox.h"

#include <QApplication>
#include <QClipboard>

namespace app {

namespace {

std::string ResultText(const MainWindow* mainWindow) {
    return mainWindow->resultText().toStdString();
}

} // namespace

bool IsAddress(const std::string& text) {
    return text.find("http") != std::string::npos;
}

// Each action reads the result box once: the address test and the action see the same text. A
// worker's writes are handed to the GUI thread, which runs this handler, so the box cannot change
// in between.

void CopyResultAddress(MainWindow* mainWindow) {
    const std::string address = ResultText(mainWindow);
    if (!IsAddress(address)) {
        ShowNotice("未解析或未能成功解析，无法复制链接！");
        return;
    }
    QGuiApplication::clipboard()->setText(QString::fromStdString(address));
    ShowNotice("复制成功！");
}

void WatchResultAddress(MainWindow* mainWindow) {
    if (!IsAddress(ResultText(mainWindow))) {
        ShowNotice("未解析或未能成功解析，无法在线观看！！");
        return;
    }
    // The player reads the result box itself; the main window takes no input meanwhile.
    PlayerWindow player(mainWindow, mainWindow);
    player.exec();
}

void DownloadResultAddress(MainWindow* mainWindow) {
    const std::string address = ResultText(mainWindow);
    if (!IsAddress(address)) {
        ShowNotice("未解析或未能成功解析，无法下载！");
        return;
    }
    StartSystemDownload(address, mainWindow);
}

} // namespace app
