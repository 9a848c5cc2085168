#include "app/PlayerWindow.h"

#include "app/MainWindow.h"
#include "app/kit/Controls.h"
#include "app/player/PlayerWidget.h"
#include "ui_PlayerWindow.h"

#include <QEvent>
#include <QIcon>

namespace {

// The stored layout: the player sits at (1, 0) and reaches 5 pixels past the right edge and to
// 39 pixels above the bottom; the button is centred under it and reaches 4 pixels past the bottom.
constexpr int PlayerLeft = 1;
constexpr int PlayerExtraWidth = 5;
constexpr int PlayerBottomGap = 39;
constexpr int ButtonWidth = 56;
constexpr int ButtonHeight = 47;
constexpr int ButtonBottomGap = 43;

} // namespace

PlayerWindow::PlayerWindow(const MainWindow* mainWindow, QWidget* parent)
    : kit::SkinnedWindow(parent), ui(std::make_unique<Ui::PlayerWindow>()), mainWindow(mainWindow) {
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/assets/app_icon.png")));
    // The player covers the top of the window: keep the frame's caption controls above it.
    setMaximizeControlVisible(true);
    minimizeControl()->raise();
    maximizeControl()->raise();
    closeControl()->raise();
    ui->按钮EX1->raise();

    // The stored settings: start at once, volume 50, rate 1.0, picture stretched to the area,
    // full screen when playback starts, context menu on, errors shown in the player area.
    ui->播放器1->applySettings(player::Settings{});

    connect(this, &kit::SkinnedWindow::created, this, &PlayerWindow::OnPlayerWindowCreated);
    connect(ui->按钮EX1, &QAbstractButton::clicked, this, &PlayerWindow::OnPlayerButtonClicked);
    UpdateButton();
}

PlayerWindow::~PlayerWindow() = default;

player::PlayerWidget* PlayerWindow::player() const {
    return ui->播放器1;
}

void PlayerWindow::OnPlayerWindowCreated() {
    ui->播放器1->setUrl(mainWindow ? mainWindow->resultText() : QString());
    ui->播放器1->setFocus();
}

void PlayerWindow::OnPlayerButtonClicked() {
    if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
    }
}

void PlayerWindow::done(int result) {
    ui->播放器1->release();
    kit::SkinnedWindow::done(result);
}

void PlayerWindow::resizeEvent(QResizeEvent* event) {
    kit::SkinnedWindow::resizeEvent(event);
    PlaceControls();
}

void PlayerWindow::changeEvent(QEvent* event) {
    kit::SkinnedWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        UpdateButton();
    }
}

void PlayerWindow::PlaceControls() {
    const int playerWidth = width() + PlayerExtraWidth;
    ui->播放器1->setGeometry(PlayerLeft, 0, playerWidth, height() - PlayerBottomGap);
    ui->按钮EX1->setGeometry(PlayerLeft + (playerWidth - ButtonWidth) / 2, height() - ButtonBottomGap,
                             ButtonWidth, ButtonHeight);
}

void PlayerWindow::UpdateButton() {
    const bool maximized = isMaximized();
    ui->按钮EX1->setNormalPicture(maximized ? QStringLiteral(":/assets/icon_gather.png")
                                            : QStringLiteral(":/assets/icon_expand.png"));
    ui->按钮EX1->setToolTip(maximized ? QStringLiteral("还原") : QStringLiteral("最大化"));
    ui->按钮EX1->setAccessibleName(ui->按钮EX1->toolTip());
}
