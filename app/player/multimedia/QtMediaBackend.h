#pragma once

// The media backend on Qt Multimedia (on its GStreamer backend): a QMediaPlayer with an audio
// output and a video sink whose frames it hands over as images. Part of the player plugin, the
// only code of the program that links Qt Multimedia.

#include "app/player/MediaBackend.h"

#include <QObject>
#include <QVideoFrame>

class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

namespace app::player::multimedia {

class QtMediaBackend final : public QObject, public MediaBackend {
public:
    explicit QtMediaBackend(MediaEvents& events);
    ~QtMediaBackend() override;

    void setSource(const QUrl& url) override;
    QUrl source() const override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    PlaybackState state() const override;
    MediaStatus mediaStatus() const override;
    qint64 position() const override;
    void setPosition(qint64 milliseconds) override;
    qint64 duration() const override;
    bool isSeekable() const override;
    bool hasVideo() const override;
    float volume() const override;
    void setVolume(float volume) override;
    bool isMuted() const override;
    void setMuted(bool muted) override;
    double playbackRate() const override;
    void setPlaybackRate(double rate) override;
    QImage currentImage() override;

private:
    void OnFrame(const QVideoFrame& frame);

    MediaEvents& m_events;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_audio = nullptr;
    QVideoSink* m_sink = nullptr;
    QVideoFrame m_frame;
    QImage m_image; // `m_frame` converted, made when asked for
    bool m_imageCurrent = false;
};

} // namespace app::player::multimedia
