#include "app/player/PlayerWidget.h"

#include "app/player/PlayerControls.h"
#include "app/player/VideoWidget.h"

#include <QActionGroup>
#include <QAudioOutput>
#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QVideoSink>
#include <cmath>

namespace app::player {

namespace {

constexpr qint64 kSeekStep = 5000;
constexpr int kVolumeStep = 5;
constexpr double kRates[] = {0.5, 1.0, 1.25, 1.5, 2.0};

// The address text as a media address: an absolute path is a local file, anything else must
// be a URL with a scheme.
QUrl MediaUrl(const QString& text) {
    if (text.startsWith(u'/')) {
        return QUrl::fromLocalFile(text);
    }
    return QUrl(text, QUrl::TolerantMode);
}

} // namespace

PlayerWidget::PlayerWidget(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::CustomContextMenu);

    m_mediaPlayer = new QMediaPlayer(this);
    m_audioOutput = new QAudioOutput(this);
    m_mediaPlayer->setAudioOutput(m_audioOutput);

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
    m_videoWidget->installEventFilter(this);
    m_messageLabel = new QLabel(videoArea);
    m_messageLabel->setObjectName(QStringLiteral("playerMessage"));
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setMargin(12);
    m_messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_messageLabel->setAutoFillBackground(true);
    QPalette palette = m_messageLabel->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    m_messageLabel->setPalette(palette);
    videoStack->addWidget(m_videoWidget);
    videoStack->addWidget(m_messageLabel);
    m_messageLabel->hide();
    m_mediaPlayer->setVideoSink(m_videoWidget->videoSink());

    m_controls = new PlayerControls(this);
    m_controls->setObjectName(QStringLiteral("playerControls"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(videoArea, 1);
    column->addWidget(m_controls);

    connect(m_controls, &PlayerControls::playPauseClicked, this, &PlayerWidget::TogglePlayPause);
    connect(m_controls, &PlayerControls::stopClicked, this, &PlayerWidget::Stop);
    connect(m_controls, &PlayerControls::seekRequested, m_mediaPlayer, &QMediaPlayer::setPosition);
    connect(m_controls, &PlayerControls::volumeChanged, this, &PlayerWidget::setVolume);
    connect(m_controls, &PlayerControls::muteClicked, this, [this] { setMuted(!isMuted()); });
    connect(m_controls, &PlayerControls::fullScreenClicked, this, [this] { setFullScreen(!isFullScreen()); });

    connect(m_mediaPlayer, &QMediaPlayer::positionChanged, m_controls, &PlayerControls::setPosition);
    connect(m_mediaPlayer, &QMediaPlayer::durationChanged, m_controls, &PlayerControls::setDuration);
    connect(m_mediaPlayer, &QMediaPlayer::seekableChanged, m_controls, &PlayerControls::setSeekable);
    connect(m_mediaPlayer, &QMediaPlayer::playbackStateChanged, this, &PlayerWidget::OnStateChanged);
    connect(m_mediaPlayer, &QMediaPlayer::hasVideoChanged, this,
            [this] { OnStateChanged(m_mediaPlayer->playbackState()); });
    connect(m_mediaPlayer, &QMediaPlayer::mediaStatusChanged, this, &PlayerWidget::OnMediaStatusChanged);
    connect(m_mediaPlayer, &QMediaPlayer::errorOccurred, this, &PlayerWidget::OnError);
    connect(m_audioOutput, &QAudioOutput::volumeChanged, m_controls,
            [this](float volume) { m_controls->setVolume(static_cast<int>(std::lround(volume * 100))); });
    connect(m_audioOutput, &QAudioOutput::mutedChanged, m_controls, &PlayerControls::setMuted);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { ShowContextMenu(this, position); });
    connect(m_videoWidget, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { ShowContextMenu(m_videoWidget, position); });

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
    m_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* opacity = new QGraphicsOpacityEffect(m_hint);
    m_hint->setGraphicsEffect(opacity);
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
    ApplySettings(Settings{});
    m_controls->setSeekable(false);
}

PlayerWidget::~PlayerWidget() {
    // No leaving full screen here: that would reparent a widget that is being destroyed.
    m_mediaPlayer->stop();
    m_mediaPlayer->setSource(QUrl());
    // The player goes first, while the outputs it renders into still exist.
    delete m_mediaPlayer;
    m_mediaPlayer = nullptr;
}

void PlayerWidget::ApplySettings(const Settings& settings) {
    m_settings = settings;
    setVolume(settings.volume);
    setMuted(settings.muted);
    m_mediaPlayer->setPlaybackRate(settings.rate);
    m_videoWidget->setAspectRatioMode(settings.stretchToFit ? Qt::IgnoreAspectRatio : Qt::KeepAspectRatio);
}

void PlayerWidget::setUrl(const QString& text) {
    m_address = text;
    const QUrl url = MediaUrl(text);
    if (!url.isValid() || url.scheme().isEmpty()) {
        m_mediaPlayer->setSource(QUrl());
        ShowMessage(
            QStringLiteral("无法打开这个地址：\n%1\n\n%2").arg(text, ErrorText(QMediaPlayer::ResourceError)));
        return;
    }
    ShowVideo();
    m_mediaPlayer->setSource(url);
    if (m_settings.autoStart) {
        m_mediaPlayer->play();
    }
}

void PlayerWidget::Play() {
    if (!m_mediaPlayer->source().isEmpty()) {
        m_mediaPlayer->play();
    }
}

void PlayerWidget::Pause() {
    m_mediaPlayer->pause();
}

void PlayerWidget::TogglePlayPause() {
    if (m_mediaPlayer->playbackState() == QMediaPlayer::PlayingState) {
        Pause();
    } else {
        Play();
    }
}

void PlayerWidget::Stop() {
    m_mediaPlayer->stop();
}

void PlayerWidget::Release() {
    if (m_mediaPlayer == nullptr) {
        return;
    }
    setFullScreen(false);
    m_mediaPlayer->stop();
    m_mediaPlayer->setSource(QUrl());
}

void PlayerWidget::setVolume(int volume) {
    volume = qBound(0, volume, 100);
    m_audioOutput->setVolume(static_cast<float>(volume) / 100.0f);
    m_controls->setVolume(volume);
}

int PlayerWidget::volume() const {
    return static_cast<int>(std::lround(m_audioOutput->volume() * 100));
}

void PlayerWidget::setMuted(bool muted) {
    m_audioOutput->setMuted(muted);
    m_controls->setMuted(muted);
}

bool PlayerWidget::isMuted() const {
    return m_audioOutput->isMuted();
}

void PlayerWidget::setFullScreen(bool fullScreen) {
    if (m_videoWidget->isFullScreen() != fullScreen) {
        m_videoWidget->setFullScreen(fullScreen);
    }
}

bool PlayerWidget::isFullScreen() const {
    return m_videoWidget->isFullScreen();
}

void PlayerWidget::SeekBy(qint64 milliseconds) {
    if (!m_mediaPlayer->isSeekable()) {
        return;
    }
    qint64 target = qMax<qint64>(0, m_mediaPlayer->position() + milliseconds);
    if (m_mediaPlayer->duration() > 0) {
        target = qMin(target, m_mediaPlayer->duration());
    }
    m_mediaPlayer->setPosition(target);
}

QString PlayerWidget::message() const {
    return m_messageLabel->isHidden() ? QString() : m_messageLabel->text();
}

QVideoSink* PlayerWidget::videoSink() const {
    return m_videoWidget->videoSink();
}

void PlayerWidget::keyPressEvent(QKeyEvent* event) {
    if (!HandleKey(event)) {
        QWidget::keyPressEvent(event);
    }
}

bool PlayerWidget::eventFilter(QObject* watched, QEvent* event) {
    // The video area is a window of its own while full screen; its keys come here too.
    if (watched == m_videoWidget) {
        switch (event->type()) {
        case QEvent::KeyPress:
            return HandleKey(static_cast<QKeyEvent*>(event));
        case QEvent::MouseMove:
            if (isFullScreen()) {
                RevealControls();
            }
            break;
        case QEvent::Resize:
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
    auto* column = static_cast<QBoxLayout*>(layout());
    if (fullScreen) {
        // The bar goes with the picture, over its bottom edge, hidden until the mouse moves.
        column->removeWidget(m_controls);
        m_controls->setParent(m_videoWidget);
        m_controls->hide();
        m_hintFade->stop();
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_hint->graphicsEffect())) {
            effect->setOpacity(1.0);
        }
        PlaceOverlays();
        m_hint->show();
        m_hint->raise();
        m_hintTimer.start();
    } else {
        m_hintTimer.stop();
        m_hintFade->stop();
        m_hint->hide();
        m_controlsTimer.stop();
        m_controls->setParent(this);
        column->addWidget(m_controls);
        m_controls->show();
    }
}

void PlayerWidget::RevealControls() {
    if (m_controls->parentWidget() != m_videoWidget) {
        return;
    }
    PlaceOverlays();
    m_controls->show();
    m_controls->raise();
    m_controlsTimer.start();
}

void PlayerWidget::PlaceOverlays() {
    const QRect area = m_videoWidget->rect();
    if (m_controls->parentWidget() == m_videoWidget) {
        const int height = m_controls->sizeHint().height();
        m_controls->setGeometry(0, area.height() - height, area.width(), height);
    }
    m_hint->adjustSize();
    m_hint->move((area.width() - m_hint->width()) / 2, area.height() / 4);
}

bool PlayerWidget::HandleKey(QKeyEvent* event) {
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
        m_videoWidget->setAspectRatioMode(on ? Qt::IgnoreAspectRatio : Qt::KeepAspectRatio);
    });
    QMenu* rates = m_menu->addMenu(QStringLiteral("播放速度"));
    rates->setObjectName(QStringLiteral("rateMenu"));
    auto* rateGroup = new QActionGroup(rates);
    for (double rate : kRates) {
        QAction* action = rates->addAction(QStringLiteral("%1x").arg(rate));
        action->setObjectName(QStringLiteral("rateAction%1").arg(rate));
        action->setCheckable(true);
        action->setData(rate);
        rateGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, rate] {
            m_settings.rate = rate;
            m_mediaPlayer->setPlaybackRate(rate);
        });
    }
    // The menu shows the present state each time it opens.
    connect(m_menu, &QMenu::aboutToShow, this, [this, mute, fullScreen, stretch, rates] {
        mute->setChecked(isMuted());
        fullScreen->setChecked(isFullScreen());
        stretch->setChecked(m_videoWidget->aspectRatioMode() == Qt::IgnoreAspectRatio);
        for (QAction* action : rates->actions()) {
            action->setChecked(qFuzzyCompare(action->data().toDouble(), m_mediaPlayer->playbackRate()));
        }
    });
}

void PlayerWidget::ShowContextMenu(QWidget* source, const QPoint& position) {
    if (m_settings.contextMenu) {
        m_menu->popup(source->mapToGlobal(position));
    }
}

void PlayerWidget::ShowMessage(const QString& text) {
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

void PlayerWidget::OnStateChanged(QMediaPlayer::PlaybackState state) {
    m_controls->setState(state);
    if (state == QMediaPlayer::PlayingState && m_settings.fullScreen && !m_fullScreenApplied &&
        m_mediaPlayer->hasVideo()) {
        m_fullScreenApplied = true; // once: after the user leaves full screen, it stays left
        setFullScreen(true);
    }
}

void PlayerWidget::OnMediaStatusChanged(QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::InvalidMedia && message().isEmpty()) {
        m_controls->setState(QMediaPlayer::StoppedState);
        ShowMessage(QStringLiteral("无法播放这个地址：\n%1\n\n%2")
                        .arg(m_address, ErrorText(QMediaPlayer::FormatError)));
    }
}

QString PlayerWidget::ErrorText(QMediaPlayer::Error error) {
    switch (error) {
    case QMediaPlayer::NoError:
        return {};
    case QMediaPlayer::ResourceError:
        return QStringLiteral("取不到这个媒体：地址打不开、连接被拒绝，或者文件不存在。");
    case QMediaPlayer::FormatError:
        return QStringLiteral("这个媒体的格式无法播放。");
    case QMediaPlayer::NetworkError:
        return QStringLiteral("网络出错，媒体没能传过来。");
    case QMediaPlayer::AccessDeniedError:
        return QStringLiteral("没有权限读取这个媒体。");
    }
    return QStringLiteral("播放出错了。");
}

void PlayerWidget::OnError(QMediaPlayer::Error error, const QString& description) {
    setFullScreen(false);
    // Playback is over: the bar offers Play again, not Pause.
    m_mediaPlayer->stop();
    m_controls->setState(QMediaPlayer::StoppedState);
    QString text = QStringLiteral("无法播放这个地址：\n%1\n\n%2").arg(m_address, ErrorText(error));
    if (!description.isEmpty()) {
        text += QStringLiteral("\n（%1）").arg(description);
    }
    ShowMessage(text);
}

} // namespace app::player
