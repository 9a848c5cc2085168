/*
 * Connects a media backend, loaded once per process, to a video area, a message label and a
 * control bar. User input from the bar's signals, keys and the context menu becomes backend calls.
 * The backend's reports come back through the private MediaEvents overrides and update the bar and
 * the message area. Public methods check for a null backend, so a player without the media stack
 * still builds and shows its message. In full screen the VideoWidget becomes its own window;
 * OnFullScreenChanged moves the control bar onto it, and the event filter carries its keys, mouse
 * moves and resizes back here.
 */
#include "app/player/PlayerWidget.h"

#include "app/player/MediaBackendLoader.h"
#include "app/player/PlayerControls.h"
#include "app/player/VideoWidget.h"

#include <QActionGroup>
#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <cmath>
#include <cstdio>

namespace app::player {

namespace {

// Left/Right step. For example, Right at 58000 ms of a 60000 ms media asks for 63000, and SeekTo
// clamps that to 59750.
constexpr qint64 kSeekStep = 5000;
// Up/Down step on the 0..100 scale. setVolume clamps, so 98 + 5 gives 100.
constexpr int kVolumeStep = 5;
// Speeds in the context menu. Each one's objectName is built with QString::arg, giving for example
// "rateAction0.5" and "rateAction1.25".
constexpr double kRates[] = {0.5, 1.0, 1.25, 1.5, 2.0};

// The address text as a media address: an absolute path is a local file, anything else must
// be a URL with a scheme.
QUrl MediaUrl(const QString& text) {
    // Only a leading slash counts as a local path. A relative path such as "videos/a.mp4" gets no
    // scheme and is then refused by setUrl.
    if (text.startsWith(u'/')) {
        return QUrl::fromLocalFile(text);
    }
    // Tolerant parsing accepts some malformed text instead of making the URL invalid. setUrl still
    // checks validity and the scheme.
    return QUrl(text, QUrl::TolerantMode);
}

} // namespace

PlayerWidget::PlayerWidget(QWidget* parent) : QWidget(parent) {
    // StrongFocus lets keyPressEvent receive the keyboard controls. CustomContextMenu turns
    // right-clicks into customContextMenuRequested, handled below.
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::CustomContextMenu);

    // The media stack, loaded with the first player.
    const MediaBackendLoad& load = LoadMediaBackend();
    // A null factory leaves m_backend null, which the rest of the widget treats as "no media
    // stack".
    if (load.factory != nullptr) {
        // The backend gets *this as its MediaEvents receiver, so its reports arrive in the On*
        // overrides of this class.
        m_backend = load.factory->CreateBackend(*this);
    } else {
        std::fprintf(stderr, "video-resolver: the player cannot play: %s\n", qUtf8Printable(load.error));
    }

    auto* videoArea = new QWidget(this);
    videoArea->setObjectName(QStringLiteral("videoArea"));
    // A box layout, not a stacked one: a box layout leaves alone the video widget while it is a
    // full-screen window of its own (a stacked layout would resize it back, ending full screen).
    auto* videoStack = new QVBoxLayout(videoArea);
    videoStack->setContentsMargins(0, 0, 0, 0);
    videoStack->setSpacing(0);
    m_videoWidget = new VideoWidget(videoArea);
    m_videoWidget->setObjectName(QStringLiteral("videoWidget"));
    m_videoWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter sees the video widget's keys, mouse moves and resizes, including while it is a
    // separate full-screen window.
    m_videoWidget->installEventFilter(this);
    m_messageLabel = new QLabel(videoArea);
    m_messageLabel->setObjectName(QStringLiteral("playerMessage"));
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setMargin(12);
    m_messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Without auto fill, the black Window colour set below would not be painted behind the text.
    m_messageLabel->setAutoFillBackground(true);
    QPalette palette = m_messageLabel->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    m_messageLabel->setPalette(palette);
    videoStack->addWidget(m_videoWidget);
    videoStack->addWidget(m_messageLabel);
    m_messageLabel->hide();
    // The pointer may be null. VideoWidget then gets an empty image and paints only black.
    m_videoWidget->setBackend(m_backend.get());

    // The bar starts in the column layout and moves onto the picture in full screen
    // (OnFullScreenChanged).
    m_controls = new PlayerControls(this);
    m_controls->setObjectName(QStringLiteral("playerControls"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Stretch factor 1 gives all spare height to the video area; the bar keeps its size hint.
    column->addWidget(videoArea, 1);
    column->addWidget(m_controls);

    connect(m_controls, &PlayerControls::playPauseClicked, this, &PlayerWidget::TogglePlayPause);
    connect(m_controls, &PlayerControls::stopClicked, this, &PlayerWidget::Stop);
    connect(m_controls, &PlayerControls::seekRequested, this, &PlayerWidget::SeekTo);
    connect(m_controls, &PlayerControls::volumeChanged, this, &PlayerWidget::setVolume);
    // Mute and full screen toggle from the player's present state, not from any state the bar
    // holds.
    connect(m_controls, &PlayerControls::muteClicked, this, [this] { setMuted(!isMuted()); });
    connect(m_controls, &PlayerControls::fullScreenClicked, this, [this] { setFullScreen(!isFullScreen()); });

    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { ShowContextMenu(this, position); });
    // The video widget has its own CustomContextMenu policy, so its right-clicks need their own
    // connection. Each connection passes its own widget so the point is mapped from the right
    // coordinates.
    connect(m_videoWidget, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { ShowContextMenu(m_videoWidget, position); });

    // This also runs when VideoWidget leaves full screen by itself, on Esc or a double click, so
    // the bar and hint follow every change.
    connect(m_videoWidget, &VideoWidget::fullScreenChanged, this, &PlayerWidget::OnFullScreenChanged);

    // The hint of the full-screen picture: how to leave it.
    m_hint = new QLabel(QStringLiteral("按 Esc 退出全屏"), m_videoWidget);
    m_hint->setObjectName(QStringLiteral("fullScreenHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setMargin(14);
    m_hint->setAutoFillBackground(true);
    QPalette hintColours = m_hint->palette();
    hintColours.setColor(QPalette::Window, QColor(0, 0, 0, 170));
    hintColours.setColor(QPalette::WindowText, Qt::white);
    m_hint->setPalette(hintColours);
    QFont hintFont = m_hint->font();
    hintFont.setPointSizeF(hintFont.pointSizeF() * 2.2);
    m_hint->setFont(hintFont);
    // Clicks and double clicks on the hint pass through to the video widget beneath.
    m_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* opacity = new QGraphicsOpacityEffect(m_hint);
    m_hint->setGraphicsEffect(opacity);
    // Fades opacity from 1 to 0 over 700 ms, then the finished connection hides the hint. The
    // effect keeps 0 afterwards, which is why OnFullScreenChanged resets it.
    m_hintFade = new QPropertyAnimation(opacity, "opacity", m_hint);
    m_hintFade->setDuration(700);
    m_hintFade->setStartValue(1.0);
    m_hintFade->setEndValue(0.0);
    connect(m_hintFade, &QPropertyAnimation::finished, m_hint, &QWidget::hide);
    m_hint->hide();
    m_hintTimer.setSingleShot(true);
    m_hintTimer.setInterval(kHintMilliseconds);
    connect(&m_hintTimer, &QTimer::timeout, m_hintFade, [this] { m_hintFade->start(); });
    m_controlsTimer.setSingleShot(true);
    m_controlsTimer.setInterval(kControlsMilliseconds);
    // Outside full screen a timeout does nothing. Inside, the bar hides at the first timeout that
    // finds the mouse off it.
    connect(&m_controlsTimer, &QTimer::timeout, this, [this] {
        if (isFullScreen() && !m_controls->underMouse()) {
            m_controls->hide();
        } else if (isFullScreen()) {
            m_controlsTimer.start(); // not while the mouse is on the bar
        }
    });
    // Mouse movement over the full-screen picture brings the control bar back.
    m_videoWidget->setMouseTracking(true);

    BuildContextMenu();
    // Pushes the default settings into the backend and the bar: volume 50, not muted, rate 1.0,
    // stretch on.
    ApplySettings(Settings{});
    // The bar starts unable to seek until OnSeekableChanged reports otherwise.
    m_controls->setSeekable(false);
    if (m_backend == nullptr) {
        // With no backend the whole bar is disabled and the missing-backend text replaces the
        // picture.
        m_controls->setEnabled(false);
        ShowMessage(MissingBackendText());
    }
}

PlayerWidget::~PlayerWidget() {
    // No leaving full screen here: that would reparent a widget that is being destroyed. The
    // playback ends first, while the widgets it reports to still exist.
    m_videoWidget->setBackend(nullptr);
    m_backend.reset();
}

void PlayerWidget::ApplySettings(const Settings& settings) {
    // Stored first because autoStart, fullScreen and contextMenu are read from m_settings later,
    // not applied here.
    m_settings = settings;
    setVolume(settings.volume);
    setMuted(settings.muted);
    setPlaybackRate(settings.rate);
    m_videoWidget->setStretchToFit(settings.stretchToFit);
}

void PlayerWidget::setUrl(const QString& text) {
    // The address is kept even when it fails, so url() returns it and the error messages quote it.
    m_address = text;
    if (m_backend == nullptr) {
        ShowMessage(MissingBackendText());
        return;
    }
    const QUrl url = MediaUrl(text);
    if (!url.isValid() || url.scheme().isEmpty()) {
        // Clearing the source makes source() empty, so Play() refuses until a usable address is
        // set.
        m_backend->setSource(QUrl());
        ShowMessage(
            QStringLiteral("无法打开这个地址：\n%1\n\n%2").arg(text, ErrorText(MediaError::Resource)));
        return;
    }
    // Clearing an earlier message first also matters for OnMediaStatusChanged, which shows its
    // error only while no message is up.
    ShowVideo();
    m_backend->setSource(url);
    if (m_settings.autoStart) {
        m_backend->Play();
    }
}

void PlayerWidget::Play() {
    // Play needs a source, so it does nothing after Release or a refused address.
    if (m_backend != nullptr && !m_backend->source().isEmpty()) {
        m_backend->Play();
    }
}

void PlayerWidget::Pause() {
    if (m_backend != nullptr) {
        m_backend->Pause();
    }
}

void PlayerWidget::TogglePlayPause() {
    // Any state other than Playing, whether paused or stopped, leads to Play.
    if (playbackState() == PlaybackState::Playing) {
        Pause();
    } else {
        Play();
    }
}

void PlayerWidget::Stop() {
    if (m_backend != nullptr) {
        m_backend->Stop();
    }
}

void PlayerWidget::Release() {
    // Leaves full screen first, so the video widget is back inside the player before the media is
    // dropped.
    setFullScreen(false);
    if (m_backend != nullptr) {
        m_backend->Stop();
        m_backend->setSource(QUrl());
    }
}

void PlayerWidget::setVolume(int volume) {
    // Clamped, then scaled for the backend: 120 becomes 100 and then 1.0; 50 becomes 0.5.
    volume = qBound(0, volume, 100);
    if (m_backend != nullptr) {
        m_backend->setVolume(static_cast<float>(volume) / 100.0f);
    }
    m_controls->setVolume(volume);
}

int PlayerWidget::volume() const {
    // Read back from the backend and rounded, for example 0.5 gives 50. Without a backend the
    // bar's value is used.
    return m_backend != nullptr ? static_cast<int>(std::lround(m_backend->volume() * 100))
                                : m_controls->volume();
}

void PlayerWidget::setMuted(bool muted) {
    if (m_backend != nullptr) {
        m_backend->setMuted(muted);
    }
    m_controls->setMuted(muted);
}

bool PlayerWidget::isMuted() const {
    // Without a backend, falls back to the muted value of the last applied settings.
    return m_backend != nullptr ? m_backend->isMuted() : m_settings.muted;
}

void PlayerWidget::setPlaybackRate(double rate) {
    // Stored even without a backend, so playbackRate() still returns it.
    m_settings.rate = rate;
    if (m_backend != nullptr) {
        m_backend->setPlaybackRate(rate);
    }
}

double PlayerWidget::playbackRate() const {
    return m_backend != nullptr ? m_backend->playbackRate() : m_settings.rate;
}

PlaybackState PlayerWidget::playbackState() const {
    return m_backend != nullptr ? m_backend->state() : PlaybackState::Stopped;
}

qint64 PlayerWidget::position() const {
    return m_backend != nullptr ? m_backend->position() : 0;
}

qint64 PlayerWidget::duration() const {
    return m_backend != nullptr ? m_backend->duration() : 0;
}

bool PlayerWidget::isSeekable() const {
    return m_backend != nullptr && m_backend->isSeekable();
}

QUrl PlayerWidget::source() const {
    return m_backend != nullptr ? m_backend->source() : QUrl();
}

void PlayerWidget::setFullScreen(bool fullScreen) {
    if (fullScreen && !message().isEmpty()) {
        return; // a message in place of the picture: nothing to show full screen
    }
    // Only a real change reaches VideoWidget, which emits fullScreenChanged on each change.
    if (m_videoWidget->isFullScreen() != fullScreen) {
        m_videoWidget->setFullScreen(fullScreen);
    }
}

bool PlayerWidget::isFullScreen() const {
    return m_videoWidget->isFullScreen();
}

void PlayerWidget::SeekBy(qint64 milliseconds) {
    // Starts from the backend's current position. A result below zero is clamped in SeekTo.
    SeekTo(position() + milliseconds);
}

void PlayerWidget::SeekTo(qint64 milliseconds) {
    // Also false when there is no backend, so m_backend is non-null below.
    if (!isSeekable()) {
        return;
    }
    qint64 target = qMax<qint64>(0, milliseconds);
    // A seek to the very end (the seek bar's right end, Right within 5 s of the end) would leave
    // the media stack with nothing to play and no end either: the picture stands still while the
    // state says playing. Short of the end, the last moment plays and playback ends as usual.
    if (duration() > kEndMargin) {
        target = qMin(target, duration() - kEndMargin);
    }
    m_backend->setPosition(target);
}

QString PlayerWidget::message() const {
    // The label's text counts only while the label is shown; ShowVideo clears and hides it.
    return m_messageLabel->isHidden() ? QString() : m_messageLabel->text();
}

void PlayerWidget::keyPressEvent(QKeyEvent* event) {
    if (!HandleKey(event)) {
        // Unhandled keys go to the base class, which passes them on to parent widgets.
        QWidget::keyPressEvent(event);
    }
}

bool PlayerWidget::eventFilter(QObject* watched, QEvent* event) {
    // The video area is a window of its own while full screen; its keys come here too.
    if (watched == m_videoWidget) {
        switch (event->type()) {
        case QEvent::KeyPress:
            // Returning true stops the key here. False lets the video widget's own keyPressEvent
            // and its parents handle it.
            return HandleKey(static_cast<QKeyEvent*>(event));
        case QEvent::MouseMove:
            // Mouse tracking on the video widget makes these moves arrive without a button held.
            if (isFullScreen()) {
                RevealControls();
            }
            break;
        case QEvent::Resize:
            // Keeps the bar and hint placed when the full-screen window gets its size.
            PlaceOverlays();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PlayerWidget::OnFullScreenChanged(bool fullScreen) {
    m_controls->setFullScreen(fullScreen);
    // This is the column layout made in the constructor.
    auto* column = static_cast<QBoxLayout*>(layout());
    if (fullScreen) {
        // The bar goes with the picture, over its bottom edge, hidden until the mouse moves.
        column->removeWidget(m_controls);
        m_controls->setParent(m_videoWidget);
        m_controls->hide();
        // A fade still running, or one that already ended at 0, would leave the new hint
        // invisible.
        m_hintFade->stop();
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_hint->graphicsEffect())) {
            effect->setOpacity(1.0);
        }
        PlaceOverlays();
        m_hint->show();
        m_hint->raise();
        // After kHintMilliseconds the fade starts, and the hint is gone 700 ms later.
        m_hintTimer.start();
    } else {
        m_hintTimer.stop();
        m_hintFade->stop();
        m_hint->hide();
        m_controlsTimer.stop();
        // setParent leaves a widget hidden, hence the explicit show after re-adding the bar to the
        // column.
        m_controls->setParent(this);
        column->addWidget(m_controls);
        m_controls->show();
    }
}

void PlayerWidget::RevealControls() {
    // Acts only while the bar lies on the picture, which is only in full screen.
    if (m_controls->parentWidget() != m_videoWidget) {
        return;
    }
    PlaceOverlays();
    m_controls->show();
    m_controls->raise();
    // Restarting on every move keeps the bar up until kControlsMilliseconds after the last move.
    m_controlsTimer.start();
}

void PlayerWidget::PlaceOverlays() {
    const QRect area = m_videoWidget->rect();
    if (m_controls->parentWidget() == m_videoWidget) {
        // For example, a 1920x1080 picture and a bar hint of 40 put the bar at y 1040, full width.
        // A 400-wide hint goes at x 760, y 270.
        const int height = m_controls->sizeHint().height();
        m_controls->setGeometry(0, area.height() - height, area.width(), height);
    }
    m_hint->adjustSize();
    m_hint->move((area.width() - m_hint->width()) / 2, area.height() / 4);
}

bool PlayerWidget::HandleKey(QKeyEvent* event) {
    // Keys with Ctrl, Alt or Meta are left to other handlers; Shift alone does not block them.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;
    }
    switch (event->key()) {
    case Qt::Key_Space:
        TogglePlayPause();
        break;
    case Qt::Key_F:
        setFullScreen(!isFullScreen());
        break;
    case Qt::Key_Escape:
        // Outside full screen Esc is left unhandled, so it can reach parent widgets.
        if (!isFullScreen()) {
            return false;
        }
        setFullScreen(false);
        break;
    case Qt::Key_Left:
        SeekBy(-kSeekStep);
        break;
    case Qt::Key_Right:
        SeekBy(kSeekStep);
        break;
    case Qt::Key_Up:
        setVolume(volume() + kVolumeStep);
        break;
    case Qt::Key_Down:
        setVolume(volume() - kVolumeStep);
        break;
    case Qt::Key_M:
        setMuted(!isMuted());
        break;
    default:
        return false;
    }
    event->accept();
    return true;
}

void PlayerWidget::BuildContextMenu() {
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("playerMenu"));
    QAction* playPause = m_menu->addAction(QStringLiteral("播放/暂停"), this, &PlayerWidget::TogglePlayPause);
    playPause->setObjectName(QStringLiteral("playPauseAction"));
    playPause->setShortcut(Qt::Key_Space);
    QAction* stopAction = m_menu->addAction(QStringLiteral("停止"), this, &PlayerWidget::Stop);
    stopAction->setObjectName(QStringLiteral("stopAction"));
    m_menu->addSeparator();
    QAction* mute = m_menu->addAction(QStringLiteral("静音"));
    mute->setObjectName(QStringLiteral("muteAction"));
    mute->setCheckable(true);
    mute->setShortcut(Qt::Key_M);
    // triggered carries the new checked state, which goes straight into setMuted or setFullScreen.
    connect(mute, &QAction::triggered, this, &PlayerWidget::setMuted);
    QAction* fullScreen = m_menu->addAction(QStringLiteral("全屏"));
    fullScreen->setObjectName(QStringLiteral("fullScreenAction"));
    fullScreen->setCheckable(true);
    fullScreen->setShortcut(Qt::Key_F);
    connect(fullScreen, &QAction::triggered, this, &PlayerWidget::setFullScreen);
    QAction* stretch = m_menu->addAction(QStringLiteral("拉伸画面"));
    stretch->setObjectName(QStringLiteral("stretchAction"));
    stretch->setCheckable(true);
    connect(stretch, &QAction::triggered, this, [this](bool on) {
        m_settings.stretchToFit = on;
        m_videoWidget->setStretchToFit(on);
    });
    QMenu* rates = m_menu->addMenu(QStringLiteral("播放速度"));
    rates->setObjectName(QStringLiteral("rateMenu"));
    // The group is exclusive by default, so at most one speed is checked.
    auto* rateGroup = new QActionGroup(rates);
    for (double rate : kRates) {
        QAction* action = rates->addAction(QStringLiteral("%1x").arg(rate));
        action->setObjectName(QStringLiteral("rateAction%1").arg(rate));
        action->setCheckable(true);
        action->setData(rate);
        rateGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, rate] { setPlaybackRate(rate); });
    }
    // The menu shows the present state each time it opens.
    connect(m_menu, &QMenu::aboutToShow, this, [this, mute, fullScreen, stretch, rates] {
        mute->setChecked(isMuted());
        fullScreen->setChecked(isFullScreen());
        stretch->setChecked(m_videoWidget->stretchToFit());
        for (QAction* action : rates->actions()) {
            // qFuzzyCompare matches the doubles. A rate not in kRates, such as 0.75 from settings,
            // leaves no speed checked.
            action->setChecked(qFuzzyCompare(action->data().toDouble(), playbackRate()));
        }
    });
}

void PlayerWidget::ShowContextMenu(QWidget* source, const QPoint& position) {
    // With contextMenu off, right-clicks do nothing.
    if (m_settings.contextMenu) {
        m_menu->popup(source->mapToGlobal(position));
    }
}

void PlayerWidget::ShowMessage(const QString& text) {
    // Leaves full screen first: the label lives in the player's video area, not in the full-screen
    // window.
    setFullScreen(false);
    m_messageLabel->setText(text);
    m_videoWidget->hide();
    m_messageLabel->show();
}

void PlayerWidget::ShowVideo() {
    m_messageLabel->clear();
    m_messageLabel->hide();
    m_videoWidget->show();
}

void PlayerWidget::OnStateChanged(PlaybackState state) {
    m_controls->setState(state);
    // Needs hasVideo too, so audio-only media never goes full screen automatically.
    if (state == PlaybackState::Playing && m_settings.fullScreen && !m_fullScreenApplied &&
        m_backend->hasVideo()) {
        m_fullScreenApplied = true; // once: after the user leaves full screen, it stays left
        setFullScreen(true);
    }
    // Emitted on every call, including those from OnHasVideoChanged, so listeners may see the same
    // state twice.
    emit playbackStateChanged(state);
}

void PlayerWidget::OnHasVideoChanged(bool) {
    // Video can be reported after Playing. Rerunning with the present state gives the automatic
    // full screen another chance.
    OnStateChanged(m_backend->state());
}

void PlayerWidget::OnPositionChanged(qint64 milliseconds) {
    m_controls->setPosition(milliseconds);
}

void PlayerWidget::OnDurationChanged(qint64 milliseconds) {
    m_controls->setDuration(milliseconds);
}

void PlayerWidget::OnSeekableChanged(bool seekable) {
    m_controls->setSeekable(seekable);
}

void PlayerWidget::OnFrame(bool hasPicture) {
    // Repaints on every frame report. The signal goes out only when there is a picture.
    m_videoWidget->ShowNewFrame();
    if (hasPicture) {
        emit frameArrived();
    }
}

void PlayerWidget::OnMediaStatusChanged(MediaStatus status) {
    // An existing message, for example one from OnError, is not overwritten.
    if (status == MediaStatus::Invalid && message().isEmpty()) {
        // Only the bar is set to stopped here; the backend is not told to stop.
        m_controls->setState(PlaybackState::Stopped);
        ShowMessage(
            QStringLiteral("无法播放这个地址：\n%1\n\n%2").arg(m_address, ErrorText(MediaError::Format)));
    }
}

QString PlayerWidget::ErrorText(MediaError error) {
    switch (error) {
    case MediaError::None:
        return {};
    case MediaError::Resource:
        return QStringLiteral("取不到这个媒体：地址打不开、连接被拒绝，或者文件不存在。");
    case MediaError::Format:
        return QStringLiteral("这个媒体的格式无法播放。");
    case MediaError::Network:
        return QStringLiteral("网络出错，媒体没能传过来。");
    case MediaError::AccessDenied:
        return QStringLiteral("没有权限读取这个媒体。");
    case MediaError::Other:
        break;
    }
    // MediaError::Other breaks out of the switch to this generic text, as does any value not
    // listed.
    return QStringLiteral("播放出错了。");
}

QString PlayerWidget::MissingBackendText() {
    return QStringLiteral("无法在线观看：播放组件没能加载。\n\n请重新安装本软件，"
                          "或者补装它需要的多媒体组件（详细原因写在程序的错误输出里）。");
}

void PlayerWidget::OnError(MediaError error, const QString& detail) {
    setFullScreen(false);
    // Playback is over: the bar offers Play again, not Pause.
    m_backend->Stop();
    m_controls->setState(PlaybackState::Stopped);
    QString text = QStringLiteral("无法播放这个地址：\n%1\n\n%2").arg(m_address, ErrorText(error));
    // The backend's own detail is appended in brackets only when it is non-empty.
    if (!detail.isEmpty()) {
        text += QStringLiteral("\n（%1）").arg(detail);
    }
    ShowMessage(text);
}

} // namespace app::player
