#include "app/ResultActions.h"

#include "app/DownloadDialog.h"
#include "app/MessageBox.h"
#include "app/PlayerWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QVariant>

namespace {

std::string ResultText(QWidget* mainWindow) {
    const QWidget* box = mainWindow->findChild<QWidget*>(QStringLiteral("编辑框EX2"));
    return box ? box->property("text").toString().toStdString() : std::string();
}

} // namespace

bool IsAddress(const std::string& text) {
    return text.find("http") != std::string::npos;
}

void CopyResultAddress(QWidget* mainWindow) {
    if (!IsAddress(ResultText(mainWindow))) {
        ShowNotice("未解析或未能成功解析，无法复制链接！");
        return;
    }
    // Read again: a worker may have written a newer address since the test.
    QGuiApplication::clipboard()->setText(QString::fromStdString(ResultText(mainWindow)));
    ShowNotice("复制成功！");
}

void WatchResultAddress(QWidget* mainWindow) {
    if (!IsAddress(ResultText(mainWindow))) {
        ShowNotice("未解析或未能成功解析，无法在线观看！！");
        return;
    }
    // The player reads the result box itself; the main window takes no input meanwhile.
    PlayerWindow player(mainWindow, mainWindow);
    player.exec();
}

void DownloadResultAddress(QWidget* mainWindow) {
    if (!IsAddress(ResultText(mainWindow))) {
        ShowNotice("未解析或未能成功解析，无法下载！");
        return;
    }
    StartSystemDownload(ResultText(mainWindow), mainWindow);
}
