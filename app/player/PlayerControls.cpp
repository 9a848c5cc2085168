#include "app/player/PlayerControls.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <algorithm>
#include <climits>

namespace player {

namespace {

enum class Glyph { Play, Pause, Stop, Volume, Muted, FullScreen, LeaveFullScreen };

// Light glyphs for the dark control bar (the style's media icons are dark and vanish on it).
QIcon GlyphIcon(Glyph glyph) {
    constexpr int Size = 32; // drawn at twice the button's icon size, sharp on high-DPI screens
    QPixmap pixmap(Size, Size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0xf0, 0xf0, 0xf0);
    painter.setBrush(ink);
    painter.setPen(Qt::NoPen);
    const auto speaker = [&] {
        painter.drawPolygon(QPolygonF({QPointF(4, 12), QPointF(10, 12), QPointF(17, 5), QPointF(17, 27),
                                       QPointF(10, 20), QPointF(4, 20)}));
    };
    switch (glyph) {
    case Glyph::Play:
        painter.drawPolygon(QPolygonF({QPointF(9, 5), QPointF(27, 16), QPointF(9, 27)}));
        break;
    case Glyph::Pause:
        painter.drawRect(QRectF(8, 6, 6, 20));
        painter.drawRect(QRectF(18, 6, 6, 20));
        break;
    case Glyph::Stop:
        painter.drawRect(QRectF(8, 8, 16, 16));
        break;
    case Glyph::Volume:
        speaker();
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ink, 2.5));
        painter.drawArc(QRectF(14, 10, 10, 12), -60 * 16, 120 * 16);
        painter.drawArc(QRectF(14, 5, 16, 22), -60 * 16, 120 * 16);
        break;
    case Glyph::Muted:
        speaker();
        painter.setPen(QPen(ink, 2.5));
        painter.drawLine(QPointF(21, 11), QPointF(29, 21));
        painter.drawLine(QPointF(29, 11), QPointF(21, 21));
        break;
    case Glyph::FullScreen:
    case Glyph::LeaveFullScreen: {
        // Four corner brackets: at the corners, opening inwards (enter), or drawn in towards the
        // middle with their corners there (leave).
        painter.setPen(QPen(ink, 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        const bool enter = glyph == Glyph::FullScreen;
        constexpr qreal Near = 5;
        constexpr qreal Far = 27;
        constexpr qreal Arm = 8;
        for (const qreal x : {Near, Far}) {
            for (const qreal y : {Near, Far}) {
                const qreal dx = x == Near ? 1 : -1; // towards the middle
                const qreal dy = y == Near ? 1 : -1;
                if (enter) {
                    painter.drawPolyline(
                        QPolygonF({QPointF(x, y + dy * Arm), QPointF(x, y), QPointF(x + dx * Arm, y)}));
                } else {
                    // Shorter, so that the middle stays open and the four do not read as a cross.
                    constexpr qreal Inner = 6;
                    const QPointF corner(x + dx * Inner, y + dy * Inner);
                    painter.drawPolyline(QPolygonF({QPointF(x, corner.y()), corner, QPointF(corner.x(), y)}));
                }
            }
        }
        break;
    }
    }
    painter.end();
    pixmap.setDevicePixelRatio(2.0);
    return QIcon(pixmap);
}

QToolButton* MakeButton(QWidget* parent, const QString& name, Glyph glyph, const QString& accessibleName,
                        const QString& tip) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(GlyphIcon(glyph));
    button->setAccessibleName(accessibleName);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus); // keys belong to the player
    button->setIconSize(QSize(16, 16));
    return button;
}

} // namespace

PlayerControls::PlayerControls(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
    palette.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    palette.setColor(QPalette::ButtonText, QColor(0xe0, 0xe0, 0xe0));
    setPalette(palette);

    playButton = MakeButton(this, QStringLiteral("playButton"), Glyph::Play, QStringLiteral("播放"),
                            QStringLiteral("播放 (空格)"));
    stopButton = MakeButton(this, QStringLiteral("stopButton"), Glyph::Stop, QStringLiteral("停止"),
                            QStringLiteral("停止"));
    muteButton = MakeButton(this, QStringLiteral("muteButton"), Glyph::Volume, QStringLiteral("静音"),
                            QStringLiteral("静音 (M)"));
    fullScreenButton = MakeButton(this, QStringLiteral("fullScreenButton"), Glyph::FullScreen,
                                  QStringLiteral("全屏"), QStringLiteral("全屏 (F)"));

    seekSlider = new QSlider(Qt::Horizontal, this);
    seekSlider->setObjectName(QStringLiteral("seekSlider"));
    seekSlider->setFocusPolicy(Qt::NoFocus);
    seekSlider->setRange(0, 0);
    seekSlider->setToolTip(QStringLiteral("播放进度"));
    seekSlider->setAccessibleName(QStringLiteral("播放进度"));

    volumeSlider = new QSlider(Qt::Horizontal, this);
    volumeSlider->setObjectName(QStringLiteral("volumeSlider"));
    volumeSlider->setFocusPolicy(Qt::NoFocus);
    volumeSlider->setRange(0, 100);
    volumeSlider->setFixedWidth(72);
    volumeSlider->setToolTip(QStringLiteral("音量"));
    volumeSlider->setAccessibleName(QStringLiteral("音量"));

    timeLabel = new QLabel(this);
    timeLabel->setObjectName(QStringLiteral("timeLabel"));
    timeLabel->setAccessibleName(QStringLiteral("播放时间"));
    QFont small = timeLabel->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    timeLabel->setFont(small);

    auto* seekRow = new QHBoxLayout;
    seekRow->setContentsMargins(6, 0, 6, 0);
    seekRow->addWidget(seekSlider, 1);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(2, 0, 10, 0); // the player reaches past the window edge
    buttonRow->setSpacing(2);
    buttonRow->addWidget(playButton);
    buttonRow->addWidget(stopButton);
    buttonRow->addWidget(timeLabel);
    buttonRow->addStretch(1);
    buttonRow->addWidget(muteButton);
    buttonRow->addWidget(volumeSlider);
    buttonRow->addWidget(fullScreenButton);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(0);
    column->addLayout(seekRow);
    column->addLayout(buttonRow);

    connect(playButton, &QToolButton::clicked, this, &PlayerControls::playPauseClicked);
    connect(stopButton, &QToolButton::clicked, this, &PlayerControls::stopClicked);
    connect(muteButton, &QToolButton::clicked, this, &PlayerControls::muteClicked);
    connect(fullScreenButton, &QToolButton::clicked, this, &PlayerControls::fullScreenClicked);
    connect(seekSlider, &QSlider::sliderMoved, this, [this](int value) {
        position = value;
        UpdateTimeLabel();
        emit seekRequested(value);
    });
    connect(seekSlider, &QSlider::actionTriggered, this, [this](int action) {
        // Clicks on the groove (page steps) seek as well; dragging is handled by sliderMoved.
        if (action == QAbstractSlider::SliderPageStepAdd || action == QAbstractSlider::SliderPageStepSub) {
            emit seekRequested(seekSlider->sliderPosition());
        }
    });
    connect(volumeSlider, &QSlider::valueChanged, this, &PlayerControls::volumeChanged);
    UpdateTimeLabel();
}

void PlayerControls::setState(QMediaPlayer::PlaybackState newState) {
    state = newState;
    const bool playing = state == QMediaPlayer::PlayingState;
    playButton->setIcon(GlyphIcon(playing ? Glyph::Pause : Glyph::Play));
    playButton->setAccessibleName(playing ? QStringLiteral("暂停") : QStringLiteral("播放"));
    playButton->setToolTip(playing ? QStringLiteral("暂停 (空格)") : QStringLiteral("播放 (空格)"));
    stopButton->setEnabled(state != QMediaPlayer::StoppedState);
}

void PlayerControls::setDuration(qint64 milliseconds) {
    duration = qMax<qint64>(0, milliseconds);
    seekSlider->setRange(0, static_cast<int>(qMin<qint64>(duration, INT_MAX)));
    seekSlider->setPageStep(static_cast<int>(std::clamp<qint64>(duration / 10, 1000, 60000)));
    UpdateTimeLabel();
}

void PlayerControls::setPosition(qint64 milliseconds) {
    position = milliseconds;
    if (!seekSlider->isSliderDown()) {
        seekSlider->setValue(static_cast<int>(qMin<qint64>(milliseconds, INT_MAX)));
    }
    UpdateTimeLabel();
}

void PlayerControls::setSeekable(bool seekable) {
    seekSlider->setEnabled(seekable);
}

void PlayerControls::setVolume(int volume) {
    const QSignalBlocker blocker(volumeSlider);
    volumeSlider->setValue(volume);
}

void PlayerControls::setMuted(bool mute) {
    muted = mute;
    muteButton->setIcon(GlyphIcon(mute ? Glyph::Muted : Glyph::Volume));
    muteButton->setAccessibleName(mute ? QStringLiteral("取消静音") : QStringLiteral("静音"));
    muteButton->setToolTip(mute ? QStringLiteral("取消静音 (M)") : QStringLiteral("静音 (M)"));
}

void PlayerControls::setFullScreen(bool fullScreen) {
    fullScreenButton->setIcon(GlyphIcon(fullScreen ? Glyph::LeaveFullScreen : Glyph::FullScreen));
    fullScreenButton->setAccessibleName(fullScreen ? QStringLiteral("退出全屏") : QStringLiteral("全屏"));
    fullScreenButton->setToolTip(fullScreen ? QStringLiteral("退出全屏 (Esc)") : QStringLiteral("全屏 (F)"));
}

int PlayerControls::volume() const {
    return volumeSlider->value();
}

QString PlayerControls::timeText() const {
    return timeLabel->text();
}

QString PlayerControls::FormatTime(qint64 milliseconds, bool withHours) {
    const qint64 seconds = qMax<qint64>(0, milliseconds) / 1000;
    const QChar zero(u'0');
    if (withHours) {
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, zero)
            .arg(seconds % 60, 2, 10, zero);
    }
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, zero).arg(seconds % 60, 2, 10, zero);
}

void PlayerControls::UpdateTimeLabel() {
    const bool hours = duration >= 3600 * 1000;
    timeLabel->setText(FormatTime(position, hours) + QStringLiteral(" / ") + FormatTime(duration, hours));
}

} // namespace player
