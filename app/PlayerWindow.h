#pragma once

// The player window: plays the address of the main window's result box in an embedded
// player (播放器1), with one icon button (按钮EX1) under it that toggles the window between
// maximised and its normal size. Its layout is PlayerWindow.ui. Closing the window stops
// playback and lets go of the media. The picture starts below the frame's caption controls,
// which sit on a light plate (objectName "captionPlate"), so that nothing covers the picture and
// the controls read clearly in every window state.

#include "app/kit/SkinnedWindow.h"

#include <QPointer>
#include <memory>

namespace app {

namespace Ui {
class PlayerWindow;
}

namespace player {
class PlayerWidget;
}

class MainWindow;

class PlayerWindow : public kit::SkinnedWindow {
    Q_OBJECT

public:
    // `mainWindow`: the window whose result box (编辑框EX2) holds the address to play.
    explicit PlayerWindow(const MainWindow* mainWindow, QWidget* parent = nullptr);
    ~PlayerWindow() override;

    player::PlayerWidget* player() const;

    // Handlers, on the GUI thread.
    void OnPlayerWindowCreated();
    void OnPlayerButtonClicked();

    void done(int result) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void PlaceControls();
    void UpdateButton();

    std::unique_ptr<Ui::PlayerWindow> m_ui;
    QPointer<const MainWindow> m_mainWindow;
    QWidget* m_captionPlate = nullptr;
};

} // namespace app
