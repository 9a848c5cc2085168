#include "app/PlayerWindow.h"

#include "app/MainWindow.h"
#include "app/kit/Controls.h"
#include "app/player/PlayerWidget.h"
#include "ui_PlayerWindow.h"

#include <QEvent>
#include <QIcon>
#include <QPainter>

namespace app {

namespace {

// The stored layout: the player sits at (1, 0), 5 pixels wider than the window, so that it reaches
// 6 pixels past the right edge, and ends 39 pixels above the bottom; the button is centred under
// it and reaches 4 pixels past the bottom.
constexpr int kPlayerLeft = 1;
constexpr int kPlayerExtraWidth = 5;
constexpr int kPlayerBottomGap = 39;
constexpr int kButtonWidth = 56;
constexpr int kButtonHeight = 47;
constexpr int kButtonBottomGap = 43;

// A light plate behind the frame's caption controls, as the kit's edit boxes are: their thin
// grey glyphs, faint on the blue of the frame's skin, read clearly on it.
class CaptionPlate : public QWidget {
public:
    explicit CaptionPlate(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("captionPlate"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xf6, 0xf9, 0xfd, 235));
        constexpr qreal kRadius = 5;
        // Square along the window's top and right edges, round at the lower left.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0, -kRadius, kRadius, 0), kRadius, kRadius);
    }
};

} // namespace

PlayerWindow::PlayerWindow(const MainWindow* mainWindow, QWidget* parent)
    : kit::SkinnedWindow(parent), m_ui(std::make_unique<Ui::PlayerWindow>()), m_mainWindow(mainWindow) {
    m_ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/assets/app_icon.png")));
    // The player covers the top of the window: the picture starts below the frame's caption
    // controls, on a strip of the frame's own skin (pressing it moves the window, as a title bar
    // does), and the controls sit on a light plate above the player, readable in every state.
    setMaximizeControlVisible(true);
    m_ui->播放器1->setContentsMargins(0, closeControl()->geometry().bottom() + 1, 0, 0);
    m_captionPlate = new CaptionPlate(this);
    m_captionPlate->raise();
    minimizeControl()->raise();
    maximizeControl()->raise();
    closeControl()->raise();
    m_ui->按钮EX1->raise();
    PlaceControls();

    // The stored settings: start at once, volume 50, rate 1.0, picture stretched to the area (its
    // proportions kept), full screen when playback starts, context menu on, errors shown in the
    // player area.
    m_ui->播放器1->ApplySettings(player::Settings{});

    connect(this, &kit::SkinnedWindow::created, this, &PlayerWindow::OnPlayerWindowCreated);
    connect(m_ui->按钮EX1, &QAbstractButton::clicked, this, &PlayerWindow::OnPlayerButtonClicked);
    UpdateButton();
}

PlayerWindow::~PlayerWindow() = default;

player::PlayerWidget* PlayerWindow::player() const {
    return m_ui->播放器1;
}

void PlayerWindow::OnPlayerWindowCreated() {
    m_ui->播放器1->setUrl(m_mainWindow ? m_mainWindow->resultText() : QString());
    m_ui->播放器1->setFocus();
}

void PlayerWindow::OnPlayerButtonClicked() {
    if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
    }
}

void PlayerWindow::done(int result) {
    m_ui->播放器1->Release();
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
    if (m_captionPlate != nullptr) {
        const QRect controls = minimizeControl()->geometry() | closeControl()->geometry();
        m_captionPlate->setGeometry(controls.left() - 4, 0, width() - controls.left() + 4,
                                    controls.bottom() + 1);
    }
    const int playerWidth = width() + kPlayerExtraWidth;
    m_ui->播放器1->setGeometry(kPlayerLeft, 0, playerWidth, height() - kPlayerBottomGap);
    m_ui->按钮EX1->setGeometry(kPlayerLeft + (playerWidth - kButtonWidth) / 2, height() - kButtonBottomGap,
                               kButtonWidth, kButtonHeight);
}

void PlayerWindow::UpdateButton() {
    const bool maximized = isMaximized();
    m_ui->按钮EX1->setNormalPicture(maximized ? QStringLiteral(":/assets/icon_gather.png")
                                              : QStringLiteral(":/assets/icon_expand.png"));
    m_ui->按钮EX1->setToolTip(maximized ? QStringLiteral("还原") : QStringLiteral("最大化"));
    m_ui->按钮EX1->setAccessibleName(m_ui->按钮EX1->toolTip());
}

} // namespace app
