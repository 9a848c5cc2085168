/*
 * Builds the player's dark control bar: a seek slider above a row of play, stop, time, mute,
 * volume and full-screen controls, with light glyph icons painted at run time and sliders that
 * jump to the clicked point. User actions leave as signals, such as button clicks, volumeChanged
 * and seekRequested. The player feeds its state back through the setters, which swap icons, names
 * and tooltips, set the seek range and keep the time label current. Seeks are throttled: the first
 * move goes out at once, and later ones within kSeekIntervalMilliseconds wait in m_pendingSeek, so
 * only the latest is sent when the timer ends or the handle is released.
 */
#include "app/player/PlayerControls.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QSlider>
#include <QToolButton>
#include <algorithm>
#include <climits>

namespace app::player {

namespace {

enum class Glyph { Play, Pause, Stop, Volume, Muted, FullScreen, LeaveFullScreen };

// The bar's sliders as media players have them: a left click puts the slider where it is
// clicked (and a drag goes on from there), not a page step towards it. Drawn as the application
// style draws sliders.
class ClickToPointStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    // Left and middle clicks jump the handle to the click point; returning no button for page-set
    // means a click never pages. Every other hint comes from the base style.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_Slider_AbsoluteSetButtons) {
            return Qt::LeftButton | Qt::MiddleButton;
        }
        if (hint == SH_Slider_PageSetButtons) {
            return Qt::NoButton;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The style beneath the application's (the kit's style proxies it), which draws sliders.
QString SliderStyleName() {
    QStyle* style = QApplication::style();
    // Unwraps one level, so with the kit's Style installed this names the style it proxies, and
    // the sliders get a fresh instance of that style rather than the kit's.
    if (auto* proxy = qobject_cast<QProxyStyle*>(style)) {
        style = proxy->baseStyle();
    }
    return style->name();
}

// Light glyphs for the dark control bar (the style's media icons are dark and vanish on it).
QIcon GlyphIcon(Glyph glyph) {
    constexpr int kSize = 32; // drawn at twice the button's icon size, sharp on high-DPI screens
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0xf0, 0xf0, 0xf0);
    painter.setBrush(ink);
    painter.setPen(Qt::NoPen);
    // The speaker shared by Volume and Muted: a box at x 4..10 widening into a cone that reaches x
    // 17, leaving the right half for waves or a cross.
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
        // Angles are in sixteenths of a degree: each arc starts at -60 degrees and spans 120,
        // opening to the right in front of the cone.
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
        constexpr qreal kNear = 5;
        constexpr qreal kFar = 27;
        constexpr qreal kArm = 8;
        for (const qreal x : {kNear, kFar}) {
            for (const qreal y : {kNear, kFar}) {
                const qreal dx = x == kNear ? 1 : -1; // towards the middle
                const qreal dy = y == kNear ? 1 : -1;
                // For the top-left corner (x = y = 5), enter draws (5, 13), (5, 5), (13, 5); leave
                // puts the corner at (11, 11) and draws (5, 11), (11, 11), (11, 5), so its arms
                // point back out to the edges.
                if (enter) {
                    painter.drawPolyline(
                        QPolygonF({QPointF(x, y + dy * kArm), QPointF(x, y), QPointF(x + dx * kArm, y)}));
                } else {
                    // Shorter, so that the middle stays open and the four do not read as a cross.
                    constexpr qreal kInner = 6;
                    const QPointF corner(x + dx * kInner, y + dy * kInner);
                    painter.drawPolyline(QPolygonF({QPointF(x, corner.y()), corner, QPointF(corner.x(), y)}));
                }
            }
        }
        break;
    }
    }
    painter.end();
    // A device pixel ratio of 2 makes the 32-pixel image count as 16 x 16, the icon size
    // MakeButton sets.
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
    // Flat until hovered, so only the glyph shows on the dark bar.
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus); // keys belong to the player
    button->setIconSize(QSize(16, 16));
    return button;
}

} // namespace

PlayerControls::PlayerControls(QWidget* parent) : QWidget(parent) {
    // Without auto-fill the Window colour set below would not be painted behind the bar.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
    palette.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    palette.setColor(QPalette::ButtonText, QColor(0xe0, 0xe0, 0xe0));
    setPalette(palette);

    m_playButton = MakeButton(this, QStringLiteral("playButton"), Glyph::Play, QStringLiteral("播放"),
                              QStringLiteral("播放 (空格)"));
    m_stopButton = MakeButton(this, QStringLiteral("stopButton"), Glyph::Stop, QStringLiteral("停止"),
                              QStringLiteral("停止"));
    m_muteButton = MakeButton(this, QStringLiteral("muteButton"), Glyph::Volume, QStringLiteral("静音"),
                              QStringLiteral("静音 (M)"));
    m_fullScreenButton = MakeButton(this, QStringLiteral("fullScreenButton"), Glyph::FullScreen,
                                    QStringLiteral("全屏"), QStringLiteral("全屏 (F)"));

    m_seekSlider = new QSlider(Qt::Horizontal, this);
    m_seekSlider->setObjectName(QStringLiteral("seekSlider"));
    m_seekSlider->setFocusPolicy(Qt::NoFocus);
    // An empty range until setDuration knows the length.
    m_seekSlider->setRange(0, 0);
    m_seekSlider->setToolTip(QStringLiteral("播放进度"));
    m_seekSlider->setAccessibleName(QStringLiteral("播放进度"));

    m_volumeSlider = new QSlider(Qt::Horizontal, this);
    m_volumeSlider->setObjectName(QStringLiteral("volumeSlider"));
    m_volumeSlider->setFocusPolicy(Qt::NoFocus);
    m_volumeSlider->setRange(0, 100);
    m_volumeSlider->setFixedWidth(72);
    m_volumeSlider->setToolTip(QStringLiteral("音量"));
    m_volumeSlider->setAccessibleName(QStringLiteral("音量"));

    m_timeLabel = new QLabel(this);
    m_timeLabel->setObjectName(QStringLiteral("timeLabel"));
    m_timeLabel->setAccessibleName(QStringLiteral("播放时间"));
    QFont small = m_timeLabel->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_timeLabel->setFont(small);

    // One style object serves both sliders; parented to the bar, it goes when the bar does.
    auto* sliderStyle = new ClickToPointStyle(SliderStyleName());
    sliderStyle->setParent(this);
    m_seekSlider->setStyle(sliderStyle);
    m_volumeSlider->setStyle(sliderStyle);

    auto* seekRow = new QHBoxLayout;
    seekRow->setContentsMargins(6, 0, 6, 0);
    seekRow->addWidget(m_seekSlider, 1);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(2, 0, 10, 0); // the player reaches past the window edge
    buttonRow->setSpacing(2);
    buttonRow->addWidget(m_playButton);
    buttonRow->addWidget(m_stopButton);
    buttonRow->addWidget(m_timeLabel);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_muteButton);
    buttonRow->addWidget(m_volumeSlider);
    buttonRow->addWidget(m_fullScreenButton);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(0);
    column->addLayout(seekRow);
    column->addLayout(buttonRow);

    connect(m_playButton, &QToolButton::clicked, this, &PlayerControls::playPauseClicked);
    connect(m_stopButton, &QToolButton::clicked, this, &PlayerControls::stopClicked);
    connect(m_muteButton, &QToolButton::clicked, this, &PlayerControls::muteClicked);
    connect(m_fullScreenButton, &QToolButton::clicked, this, &PlayerControls::fullScreenClicked);
    // Every change the user makes (a click that sets the value, a drag, a wheel or page step)
    // comes as an action, with the slider's position already where the user put it.
    connect(m_seekSlider, &QSlider::actionTriggered, this,
            [this](int) { OnSeekBarMoved(m_seekSlider->sliderPosition()); });
    // Releasing a drag sends the seek still held back by the interval, without waiting for the
    // timer.
    connect(m_seekSlider, &QSlider::sliderReleased, this, &PlayerControls::SendPendingSeek);
    // Single-shot: SendPendingSeek restarts it on every sent seek, so while moves keep coming,
    // seeks leave at most once per interval.
    m_seekInterval.setSingleShot(true);
    m_seekInterval.setInterval(kSeekIntervalMilliseconds);
    connect(&m_seekInterval, &QTimer::timeout, this, &PlayerControls::SendPendingSeek);
    // setVolume blocks this signal, so it carries the user's changes only.
    connect(m_volumeSlider, &QSlider::valueChanged, this, &PlayerControls::volumeChanged);
    UpdateTimeLabel();
}

void PlayerControls::OnSeekBarMoved(qint64 milliseconds) {
    m_position = milliseconds;
    UpdateTimeLabel();
    // E.g. a click at 5000 with no timer running emits seekRequested(5000) and starts the timer; a
    // move to 7000 inside the interval waits in m_pendingSeek until the timer's end sends it.
    if (!m_seekInterval.isActive()) {
        m_pendingSeek = milliseconds;
        SendPendingSeek();
        return;
    }
    // Within the interval: kept for its end, unless it is where the last seek went (a click
    // reports its point twice; a drag may come back).
    m_pendingSeek = milliseconds == m_lastSeek ? -1 : milliseconds;
}

void PlayerControls::SendPendingSeek() {
    // Nothing held: the timer is not restarted, so the next move is sent at once.
    if (m_pendingSeek < 0) {
        return;
    }
    m_lastSeek = m_pendingSeek;
    m_pendingSeek = -1;
    m_seekInterval.start();
    emit seekRequested(m_lastSeek);
}

void PlayerControls::setState(PlaybackState state) {
    const bool playing = state == PlaybackState::Playing;
    // Icon, accessible name and tooltip change together to show the action a click will take,
    // pause while playing.
    m_playButton->setIcon(GlyphIcon(playing ? Glyph::Pause : Glyph::Play));
    m_playButton->setAccessibleName(playing ? QStringLiteral("暂停") : QStringLiteral("播放"));
    m_playButton->setToolTip(playing ? QStringLiteral("暂停 (空格)") : QStringLiteral("播放 (空格)"));
    // Stop is disabled only when already stopped; a paused player can still stop.
    m_stopButton->setEnabled(state != PlaybackState::Stopped);
}

void PlayerControls::setDuration(qint64 milliseconds) {
    m_duration = qMax<qint64>(0, milliseconds);
    // QSlider holds int milliseconds, so a length beyond INT_MAX (about 24.8 days) is cut to it.
    m_seekSlider->setRange(0, static_cast<int>(qMin<qint64>(m_duration, INT_MAX)));
    // A tenth of the length kept within 1 s..60 s: 90 s gives 9000, 5 s gives 1000 (500 raised), 2
    // h gives 60000 (720000 lowered).
    m_seekSlider->setPageStep(static_cast<int>(std::clamp<qint64>(m_duration / 10, 1000, 60000)));
    UpdateTimeLabel();
}

void PlayerControls::setPosition(qint64 milliseconds) {
    m_position = milliseconds;
    // While the user holds the handle, playback updates do not pull it from under the drag; the
    // time label still follows them.
    if (!m_seekSlider->isSliderDown()) {
        m_seekSlider->setValue(static_cast<int>(qMin<qint64>(milliseconds, INT_MAX)));
    }
    UpdateTimeLabel();
}

void PlayerControls::setSeekable(bool seekable) {
    // A disabled slider takes no clicks, so an unseekable stream gets no seek requests from it.
    m_seekSlider->setEnabled(seekable);
}

void PlayerControls::setVolume(int volume) {
    // Blocked so that showing the backend's volume does not emit volumeChanged back to it.
    const QSignalBlocker blocker(m_volumeSlider);
    m_volumeSlider->setValue(volume);
}

void PlayerControls::setMuted(bool muted) {
    m_muteButton->setIcon(GlyphIcon(muted ? Glyph::Muted : Glyph::Volume));
    m_muteButton->setAccessibleName(muted ? QStringLiteral("取消静音") : QStringLiteral("静音"));
    m_muteButton->setToolTip(muted ? QStringLiteral("取消静音 (M)") : QStringLiteral("静音 (M)"));
}

void PlayerControls::setFullScreen(bool fullScreen) {
    m_fullScreenButton->setIcon(GlyphIcon(fullScreen ? Glyph::LeaveFullScreen : Glyph::FullScreen));
    m_fullScreenButton->setAccessibleName(fullScreen ? QStringLiteral("退出全屏") : QStringLiteral("全屏"));
    m_fullScreenButton->setToolTip(fullScreen ? QStringLiteral("退出全屏 (Esc)")
                                              : QStringLiteral("全屏 (F)"));
}

int PlayerControls::volume() const {
    return m_volumeSlider->value();
}

QString PlayerControls::timeText() const {
    return m_timeLabel->text();
}

QString PlayerControls::FormatTime(qint64 milliseconds, bool withHours) {
    // Negative times show as zero; milliseconds are truncated to whole seconds.
    const qint64 seconds = qMax<qint64>(0, milliseconds) / 1000;
    const QChar zero(u'0');
    if (withHours) {
        // E.g. 3725000 ms gives 1:02:05: hours unpadded, minutes and seconds two digits each.
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, zero)
            .arg(seconds % 60, 2, 10, zero);
    }
    // Minutes are not wrapped at 60 here: 4500000 ms gives 75:00, 125000 gives 02:05.
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, zero).arg(seconds % 60, 2, 10, zero);
}

void PlayerControls::UpdateTimeLabel() {
    // The duration picks one format for both halves, so a long video shows 0:02:05 / 1:30:00
    // rather than mixed widths.
    const bool hours = m_duration >= qint64{3600} * 1000;
    const QString position = FormatTime(m_position, hours);
    const QString duration = FormatTime(m_duration, hours);
    const QString text = position + QStringLiteral(" / ") + duration;
    if (text == m_timeLabel->text()) {
        return; // a screen reader hears of a change only when the shown time changes
    }
    m_timeLabel->setText(text);
    // The accessible description repeats both times as a sentence for screen readers.
    m_timeLabel->setAccessibleDescription(QStringLiteral("已播放 %1，总长 %2").arg(position, duration));
}

} // namespace app::player
