#pragma once

// The tool's main window: the address box with its Parse button, the result box with the
// status label, the Copy / Watch / Download buttons, the banner and the close button.
// Its layout is MainWindow.ui; every control's objectName is its layout name.

#include "app/kit/SkinnedWindow.h"

#include <functional>
#include <memory>
#include <string>

namespace app {

namespace Ui {
class MainWindow;
}

class MainWindow : public kit::SkinnedWindow {
    Q_OBJECT

public:
    // `serviceBaseAddress`: the parsing service the Parse runs talk to.
    explicit MainWindow(std::string serviceBaseAddress, QWidget* parent = nullptr);
    MainWindow();
    ~MainWindow() override;

    const std::string& serviceBaseAddress() const { return m_baseAddress; }
    void setServiceBaseAddress(std::string address) { m_baseAddress = std::move(address); }

    // What "关闭软件" in the close confirmation does; EndProcess() unless replaced.
    void setProcessEnd(std::function<void()> end) { m_processEnd = std::move(end); }

    // The texts of the controls that the resolution runs, the result actions and the player
    // window read and write: the address box (编辑框EX1), the result box (编辑框EX2) and the
    // status label (标签EX2). GUI thread only: a worker hands each call to the GUI thread.
    QString addressText() const;
    void setAddressText(const QString& text);
    QString resultText() const;
    void setResultText(const QString& text);
    QString statusText() const;
    void setStatusText(const QString& text);

    // Handlers, all on the GUI thread.
    void OnMainWindowCreated();
    void OnAddressBoxEvent(int x, int y);
    void OnParseClicked();
    void OnCloseClicked();
    void OnCopyClicked();
    void OnWatchClicked();
    void OnDownloadClicked();

private:
    std::unique_ptr<Ui::MainWindow> m_ui;
    std::string m_baseAddress;
    std::function<void()> m_processEnd;
};

} // namespace app
