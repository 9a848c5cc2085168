/*
 * Adapts a QMediaPlayer to the MediaBackend interface. The player, an audio output and a video
 * sink are children of this object. The player's signals are turned into the program's enums and
 * passed on to the MediaEvents given at construction, while getters and setters go straight to the
 * player or the audio output. Each frame from the sink is kept as it arrives, and is turned into a
 * QImage only when currentImage asks, with a flag telling whether the cached image still belongs
 * to the latest frame. The destructor cuts every connection before stopping the player, so nothing
 * is reported during teardown.
 */
#include "app/player/multimedia/QtMediaBackend.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QVideoSink>

namespace app::player::multimedia {

namespace {

// StoppedState leaves the switch and shares the final return with any value that has no case, so
// every input maps to some PlaybackState.
PlaybackState StateOf(QMediaPlayer::PlaybackState state) {
    switch (state) {
    case QMediaPlayer::PlayingState:
        return PlaybackState::Playing;
    case QMediaPlayer::PausedState:
        return PlaybackState::Paused;
    case QMediaPlayer::StoppedState:
        break;
    }
    return PlaybackState::Stopped;
}

// InvalidMedia and any value without a case both end as MediaStatus::Invalid.
MediaStatus StatusOf(QMediaPlayer::MediaStatus status) {
    switch (status) {
    case QMediaPlayer::NoMedia:
        return MediaStatus::NoMedia;
    case QMediaPlayer::LoadingMedia:
        return MediaStatus::Loading;
    case QMediaPlayer::LoadedMedia:
        return MediaStatus::Loaded;
    case QMediaPlayer::StalledMedia:
        return MediaStatus::Stalled;
    case QMediaPlayer::BufferingMedia:
        return MediaStatus::Buffering;
    case QMediaPlayer::BufferedMedia:
        return MediaStatus::Buffered;
    case QMediaPlayer::EndOfMedia:
        return MediaStatus::EndOfMedia;
    case QMediaPlayer::InvalidMedia:
        break;
    }
    return MediaStatus::Invalid;
}

// Any QMediaPlayer::Error value without a case here falls out of the switch and becomes
// MediaError::Other.
MediaError ErrorOf(QMediaPlayer::Error error) {
    switch (error) {
    case QMediaPlayer::NoError:
        return MediaError::None;
    case QMediaPlayer::ResourceError:
        return MediaError::Resource;
    case QMediaPlayer::FormatError:
        return MediaError::Format;
    case QMediaPlayer::NetworkError:
        return MediaError::Network;
    case QMediaPlayer::AccessDeniedError:
        return MediaError::AccessDenied;
    }
    return MediaError::Other;
}

} // namespace

// All three helpers take this as their QObject parent, so the audio output and sink are deleted by
// QObject once the destructor body has removed the player.
QtMediaBackend::QtMediaBackend(MediaEvents& events)
    : m_events(events), m_player(new QMediaPlayer(this)), m_audio(new QAudioOutput(this)),
      m_sink(new QVideoSink(this)) {
    // The outputs are attached before any signal is connected, so the player already knows where
    // to render before the first event can fire.
    m_player->setAudioOutput(m_audio);
    m_player->setVideoSink(m_sink);
    // Frames may be handed over on the media stack's own thread: this object lives on the GUI
    // thread, so they reach OnFrame there.
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &QtMediaBackend::OnFrame);
    // Each lambda uses this as its context object, so Qt drops the connection when this object is
    // destroyed; the lambdas only translate the value and forward it.
    connect(m_player, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) { m_events.OnStateChanged(StateOf(state)); });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) { m_events.OnMediaStatusChanged(StatusOf(status)); });
    connect(m_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error error, const QString& detail) {
                m_events.OnError(ErrorOf(error), detail);
            });
    connect(m_player, &QMediaPlayer::positionChanged, this,
            [this](qint64 milliseconds) { m_events.OnPositionChanged(milliseconds); });
    connect(m_player, &QMediaPlayer::durationChanged, this,
            [this](qint64 milliseconds) { m_events.OnDurationChanged(milliseconds); });
    connect(m_player, &QMediaPlayer::seekableChanged, this,
            [this](bool seekable) { m_events.OnSeekableChanged(seekable); });
    connect(m_player, &QMediaPlayer::hasVideoChanged, this,
            [this](bool hasVideo) { m_events.OnHasVideoChanged(hasVideo); });
}

QtMediaBackend::~QtMediaBackend() {
    // Nothing is reported while the playback ends: the one it reports to may be going too.
    disconnect(m_player, nullptr, this, nullptr);
    disconnect(m_sink, nullptr, this, nullptr);
    // Playback is stopped and the source cleared while the player still has its outputs, before it
    // is deleted on the next lines.
    m_player->stop();
    m_player->setSource(QUrl());
    // The player goes first, while the outputs it renders into still exist.
    delete m_player;
    m_player = nullptr;
}

void QtMediaBackend::setSource(const QUrl& url) {
    m_player->setSource(url);
    // An empty URL also drops the kept frame and marks the cache stale, so the next currentImage
    // returns a null QImage instead of the last picture of the old source.
    if (url.isEmpty()) {
        m_frame = QVideoFrame();
        m_imageCurrent = false;
    }
}

QUrl QtMediaBackend::source() const {
    return m_player->source();
}

void QtMediaBackend::Play() {
    m_player->play();
}

void QtMediaBackend::Pause() {
    m_player->pause();
}

void QtMediaBackend::Stop() {
    m_player->stop();
}

PlaybackState QtMediaBackend::state() const {
    return StateOf(m_player->playbackState());
}

MediaStatus QtMediaBackend::mediaStatus() const {
    return StatusOf(m_player->mediaStatus());
}

qint64 QtMediaBackend::position() const {
    return m_player->position();
}

void QtMediaBackend::setPosition(qint64 milliseconds) {
    m_player->setPosition(milliseconds);
}

qint64 QtMediaBackend::duration() const {
    return m_player->duration();
}

bool QtMediaBackend::isSeekable() const {
    return m_player->isSeekable();
}

bool QtMediaBackend::hasVideo() const {
    return m_player->hasVideo();
}

float QtMediaBackend::volume() const {
    return m_audio->volume();
}

void QtMediaBackend::setVolume(float volume) {
    m_audio->setVolume(volume);
}

bool QtMediaBackend::isMuted() const {
    return m_audio->isMuted();
}

void QtMediaBackend::setMuted(bool muted) {
    m_audio->setMuted(muted);
}

double QtMediaBackend::playbackRate() const {
    return m_player->playbackRate();
}

void QtMediaBackend::setPlaybackRate(double rate) {
    m_player->setPlaybackRate(rate);
}

// Converts at most once per frame: the flag is cleared by OnFrame and setSource, and set here
// after conversion, so repeated calls between frames return the same cached image. An invalid
// frame gives a null QImage.
QImage QtMediaBackend::currentImage() {
    if (!m_imageCurrent) {
        m_image = m_frame.isValid() ? m_frame.toImage() : QImage();
        m_imageCurrent = true;
    }
    return m_image;
}

// Only the frame is stored and its validity reported; the costly conversion to QImage waits until
// someone asks for the picture.
void QtMediaBackend::OnFrame(const QVideoFrame& frame) {
    m_frame = frame;
    m_imageCurrent = false;
    m_events.OnFrame(frame.isValid());
}

} // namespace app::player::multimedia
