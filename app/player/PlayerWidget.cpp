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

namespace player {

namespace {

constexpr qint64 SeekStep = 5000;
constexpr int VolumeStep = 5;
constexpr double Rates[] = {0.5, 1.0, 1.25, 1.5, 2.0};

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

    mediaPlayer_ = new QMediaPlayer(this);
    audioOutput_ = new QAudioOutput(this);
    mediaPlayer_->setAudioOutput(audioOutput_);

    auto* videoArea = new QWidget(this);
    videoArea->setObjectName(QStringLiteral("videoArea"));
    // A box layout, not a stacked one: a box layout leaves alone the video widget while it is a
    // full-screen window of its own (a stacked layout would resize it back, ending full screen).
    auto* videoStack = new QVBoxLayout(videoArea);
    videoStack->setContentsMargins(0, 0, 0, 0);
    videoStack->setSpacing(0);
    videoWidget_ = new VideoWidget(videoArea);
    videoWidget_->setObjectName(QStringLiteral("videoWidget"));
    videoWidget_->setContextMenuPolicy(Qt::CustomContextMenu);
    videoWidget_->installEventFilter(this);
    messageLabel = new QLabel(videoArea);
    messageLabel->setObjectName(QStringLiteral("playerMessage"));
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    messageLabel->setMargin(12);
    messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageLabel->setAutoFillBackground(true);
    QPalette palette = messageLabel->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    messageLabel->setPalette(palette);
    videoStack->addWidget(videoWidget_);
    videoStack->addWidget(messageLabel);
    messageLabel->hide();
    mediaPlayer_->setVideoSink(videoWidget_->videoSink());

    controls_ = new PlayerControls(this);
    controls_->setObjectName(QStringLiteral("playerControls"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(videoArea, 1);
    column->addWidget(controls_);

    connect(controls_, &PlayerControls::playPauseClicked, this, &PlayerWidget::togglePlayPause);
    connect(controls_, &PlayerControls::stopClicked, this, &PlayerWidget::stop);
    connect(controls_, &PlayerControls::seekRequested, mediaPlayer_, &QMediaPlayer::setPosition);
    connect(controls_, &PlayerControls::volumeChanged, this, &PlayerWidget::setVolume);
    connect(controls_, &PlayerControls::muteClicked, this, [this] { setMuted(!isMuted()); });
    connect(controls_, &PlayerControls::fullScreenClicked, this, [this] { setFullScreen(!isFullScreen()); });

    connect(mediaPlayer_, &QMediaPlayer::positionChanged, controls_, &PlayerControls::setPosition);
    connect(mediaPlayer_, &QMediaPlayer::durationChanged, controls_, &PlayerControls::setDuration);
    connect(mediaPlayer_, &QMediaPlayer::seekableChanged, controls_, &PlayerControls::setSeekable);
    connect(mediaPlayer_, &QMediaPlayer::playbackStateChanged, this, &PlayerWidget::OnStateChanged);
    connect(mediaPlayer_, &QMediaPlayer::hasVideoChanged, this,
            [this] { OnStateChanged(mediaPlayer_->playbackState()); });
    connect(mediaPlayer_, &QMediaPlayer::mediaStatusChanged, this, &PlayerWidget::OnMediaStatusChanged);
    connect(mediaPlayer_, &QMediaPlayer::errorOccurred, this, &PlayerWidget::OnError);
    connect(audioOutput_, &QAudioOutput::volumeChanged, controls_,
            [this](float volume) { controls_->setVolume(static_cast<int>(std::lround(volume * 100))); });
    connect(audioOutput_, &QAudioOutput::mutedChanged, controls_, &PlayerControls::setMuted);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { ShowContextMenu(this, position); });
    connect(videoWidget_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { ShowContextMenu(videoWidget_, position); });

    connect(videoWidget_, &VideoWidget::fullScreenChanged, this, &PlayerWidget::OnFullScreenChanged);

    // The hint of the full-screen picture: how to leave it.
    hint = new QLabel(QStringLiteral("按 Esc 退出全屏"), videoWidget_);
    hint->setObjectName(QStringLiteral("fullScreenHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setMargin(14);
    hint->setAutoFillBackground(true);
    QPalette hintColours = hint->palette();
    hintColours.setColor(QPalette::Window, QColor(0, 0, 0, 170));
    hintColours.setColor(QPalette::WindowText, Qt::white);
    hint->setPalette(hintColours);
    QFont hintFont = hint->font();
    hintFont.setPointSizeF(hintFont.pointSizeF() * 2.2);
    hint->setFont(hintFont);
    hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* opacity = new QGraphicsOpacityEffect(hint);
    hint->setGraphicsEffect(opacity);
    hintFade = new QPropertyAnimation(opacity, "opacity", hint);
    hintFade->setDuration(700);
    hintFade->setStartValue(1.0);
    hintFade->setEndValue(0.0);
    connect(hintFade, &QPropertyAnimation::finished, hint, &QWidget::hide);
    hint->hide();
    hintTimer.setSingleShot(true);
    hintTimer.setInterval(HintMilliseconds);
    connect(&hintTimer, &QTimer::timeout, hintFade, [this] { hintFade->start(); });
    controlsTimer.setSingleShot(true);
    controlsTimer.setInterval(ControlsMilliseconds);
    connect(&controlsTimer, &QTimer::timeout, this, [this] {
        if (isFullScreen() && !controls_->underMouse()) {
            controls_->hide();
        } else if (isFullScreen()) {
            controlsTimer.start(); // not while the mouse is on the bar
        }
    });
    // Mouse movement over the full-screen picture brings the control bar back.
    videoWidget_->setMouseTracking(true);

    BuildContextMenu();
    applySettings(Settings{});
    controls_->setSeekable(false);
}

PlayerWidget::~PlayerWidget() {
    // No leaving full screen here: that would reparent a widget that is being destroyed.
    mediaPlayer_->stop();
    mediaPlayer_->setSource(QUrl());
    // The player goes first, while the outputs it renders into still exist.
    delete mediaPlayer_;
    mediaPlayer_ = nullptr;
}

void PlayerWidget::applySettings(const Settings& settings) {
    current = settings;
    setVolume(settings.volume);
    setMuted(settings.muted);
    mediaPlayer_->setPlaybackRate(settings.rate);
    videoWidget_->setAspectRatioMode(settings.stretchToFit ? Qt::IgnoreAspectRatio : Qt::KeepAspectRatio);
}

void PlayerWidget::setUrl(const QString& text) {
    address = text;
    const QUrl url = MediaUrl(text);
    if (!url.isValid() || url.scheme().isEmpty()) {
        mediaPlayer_->setSource(QUrl());
        ShowMessage(
            QStringLiteral("无法打开这个地址：\n%1\n\n%2").arg(text, ErrorText(QMediaPlayer::ResourceError)));
        return;
    }
    ShowVideo();
    mediaPlayer_->setSource(url);
    if (current.autoStart) {
        mediaPlayer_->play();
    }
}

void PlayerWidget::play() {
    if (!mediaPlayer_->source().isEmpty()) {
        mediaPlayer_->play();
    }
}

void PlayerWidget::pause() {
    mediaPlayer_->pause();
}

void PlayerWidget::togglePlayPause() {
    if (mediaPlayer_->playbackState() == QMediaPlayer::PlayingState) {
        pause();
    } else {
        play();
    }
}

void PlayerWidget::stop() {
    mediaPlayer_->stop();
}

void PlayerWidget::release() {
    if (mediaPlayer_ == nullptr) {
        return;
    }
    setFullScreen(false);
    mediaPlayer_->stop();
    mediaPlayer_->setSource(QUrl());
}

void PlayerWidget::setVolume(int volume) {
    volume = qBound(0, volume, 100);
    audioOutput_->setVolume(static_cast<float>(volume) / 100.0f);
    controls_->setVolume(volume);
}

int PlayerWidget::volume() const {
    return static_cast<int>(std::lround(audioOutput_->volume() * 100));
}

void PlayerWidget::setMuted(bool muted) {
    audioOutput_->setMuted(muted);
    controls_->setMuted(muted);
}

bool PlayerWidget::isMuted() const {
    return audioOutput_->isMuted();
}

void PlayerWidget::setFullScreen(bool fullScreen) {
    if (videoWidget_->isFullScreen() != fullScreen) {
        videoWidget_->setFullScreen(fullScreen);
    }
}

bool PlayerWidget::isFullScreen() const {
    return videoWidget_->isFullScreen();
}

void PlayerWidget::seekBy(qint64 milliseconds) {
    if (!mediaPlayer_->isSeekable()) {
        return;
    }
    qint64 target = qMax<qint64>(0, mediaPlayer_->position() + milliseconds);
    if (mediaPlayer_->duration() > 0) {
        target = qMin(target, mediaPlayer_->duration());
    }
    mediaPlayer_->setPosition(target);
}

QString PlayerWidget::message() const {
    return messageLabel->isHidden() ? QString() : messageLabel->text();
}

QVideoSink* PlayerWidget::videoSink() const {
    return videoWidget_->videoSink();
}

void PlayerWidget::keyPressEvent(QKeyEvent* event) {
    if (!HandleKey(event)) {
        QWidget::keyPressEvent(event);
    }
}

bool PlayerWidget::eventFilter(QObject* watched, QEvent* event) {
    // The video area is a window of its own while full screen; its keys come here too.
    if (watched == videoWidget_) {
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
    controls_->setFullScreen(fullScreen);
    auto* column = static_cast<QBoxLayout*>(layout());
    if (fullScreen) {
        // The bar goes with the picture, over its bottom edge, hidden until the mouse moves.
        column->removeWidget(controls_);
        controls_->setParent(videoWidget_);
        controls_->hide();
        hintFade->stop();
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(hint->graphicsEffect())) {
            effect->setOpacity(1.0);
        }
        PlaceOverlays();
        hint->show();
        hint->raise();
        hintTimer.start();
    } else {
        hintTimer.stop();
        hintFade->stop();
        hint->hide();
        controlsTimer.stop();
        controls_->setParent(this);
        column->addWidget(controls_);
        controls_->show();
    }
}

void PlayerWidget::RevealControls() {
    if (controls_->parentWidget() != videoWidget_) {
        return;
    }
    PlaceOverlays();
    controls_->show();
    controls_->raise();
    controlsTimer.start();
}

void PlayerWidget::PlaceOverlays() {
    const QRect area = videoWidget_->rect();
    if (controls_->parentWidget() == videoWidget_) {
        const int height = controls_->sizeHint().height();
        controls_->setGeometry(0, area.height() - height, area.width(), height);
    }
    hint->adjustSize();
    hint->move((area.width() - hint->width()) / 2, area.height() / 4);
}

bool PlayerWidget::HandleKey(QKeyEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;
    }
    switch (event->key()) {
    case Qt::Key_Space:
        togglePlayPause();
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
        seekBy(-SeekStep);
        break;
    case Qt::Key_Right:
        seekBy(SeekStep);
        break;
    case Qt::Key_Up:
        setVolume(volume() + VolumeStep);
        break;
    case Qt::Key_Down:
        setVolume(volume() - VolumeStep);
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
    menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("playerMenu"));
    QAction* playPause = menu->addAction(QStringLiteral("播放/暂停"), this, &PlayerWidget::togglePlayPause);
    playPause->setObjectName(QStringLiteral("playPauseAction"));
    playPause->setShortcut(Qt::Key_Space);
    QAction* stopAction = menu->addAction(QStringLiteral("停止"), this, &PlayerWidget::stop);
    stopAction->setObjectName(QStringLiteral("stopAction"));
    menu->addSeparator();
    QAction* mute = menu->addAction(QStringLiteral("静音"));
    mute->setObjectName(QStringLiteral("muteAction"));
    mute->setCheckable(true);
    mute->setShortcut(Qt::Key_M);
    connect(mute, &QAction::triggered, this, &PlayerWidget::setMuted);
    QAction* fullScreen = menu->addAction(QStringLiteral("全屏"));
    fullScreen->setObjectName(QStringLiteral("fullScreenAction"));
    fullScreen->setCheckable(true);
    fullScreen->setShortcut(Qt::Key_F);
    connect(fullScreen, &QAction::triggered, this, &PlayerWidget::setFullScreen);
    QAction* stretch = menu->addAction(QStringLiteral("拉伸画面"));
    stretch->setObjectName(QStringLiteral("stretchAction"));
    stretch->setCheckable(true);
    connect(stretch, &QAction::triggered, this, [this](bool on) {
        current.stretchToFit = on;
        videoWidget_->setAspectRatioMode(on ? Qt::IgnoreAspectRatio : Qt::KeepAspectRatio);
    });
    QMenu* rates = menu->addMenu(QStringLiteral("播放速度"));
    rates->setObjectName(QStringLiteral("rateMenu"));
    auto* rateGroup = new QActionGroup(rates);
    for (double rate : Rates) {
        QAction* action = rates->addAction(QStringLiteral("%1x").arg(rate));
        action->setObjectName(QStringLiteral("rateAction%1").arg(rate));
        action->setCheckable(true);
        action->setData(rate);
        rateGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, rate] {
            current.rate = rate;
            mediaPlayer_->setPlaybackRate(rate);
        });
    }
    // The menu shows the present state each time it opens.
    connect(menu, &QMenu::aboutToShow, this, [this, mute, fullScreen, stretch, rates] {
        mute->setChecked(isMuted());
        fullScreen->setChecked(isFullScreen());
        stretch->setChecked(videoWidget_->aspectRatioMode() == Qt::IgnoreAspectRatio);
        for (QAction* action : rates->actions()) {
            action->setChecked(qFuzzyCompare(action->data().toDouble(), mediaPlayer_->playbackRate()));
        }
    });
}

void PlayerWidget::ShowContextMenu(QWidget* source, const QPoint& position) {
    if (current.contextMenu) {
        menu->popup(source->mapToGlobal(position));
    }
}

void PlayerWidget::ShowMessage(const QString& text) {
    setFullScreen(false);
    messageLabel->setText(text);
    videoWidget_->hide();
    messageLabel->show();
}

void PlayerWidget::ShowVideo() {
    messageLabel->clear();
    messageLabel->hide();
    videoWidget_->show();
}

void PlayerWidget::OnStateChanged(QMediaPlayer::PlaybackState state) {
    controls_->setState(state);
    if (state == QMediaPlayer::PlayingState && current.fullScreen && !fullScreenApplied &&
        mediaPlayer_->hasVideo()) {
        fullScreenApplied = true; // once: after the user leaves full screen, it stays left
        setFullScreen(true);
    }
}

void PlayerWidget::OnMediaStatusChanged(QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::InvalidMedia && message().isEmpty()) {
        controls_->setState(QMediaPlayer::StoppedState);
        ShowMessage(QStringLiteral("无法播放这个地址：\n%1\n\n%2")
                        .arg(address, ErrorText(QMediaPlayer::FormatError)));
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
    mediaPlayer_->stop();
    controls_->setState(QMediaPlayer::StoppedState);
    QString text = QStringLiteral("无法播放这个地址：\n%1\n\n%2").arg(address, ErrorText(error));
    if (!description.isEmpty()) {
        text += QStringLiteral("\n（%1）").arg(description);
    }
    ShowMessage(text);
}

} // namespace player
