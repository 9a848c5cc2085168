#pragma once

// The seam between the player window and the media stack. The player (app_core) knows only Qt
// Widgets; the media stack (Qt Multimedia on GStreamer) lives in a plugin that is loaded the first
// time the player opens (MediaBackendLoader.h), so that the program starts without it.
//
// The seam is plain virtual functions both ways, with no Qt signals and no symbol the plugin would
// have to find in the program: a backend plays one address at a time, reports what happens through
// MediaEvents on the GUI thread, and hands each picture over as an image that the player draws.

#include <QImage>
#include <QString>
#include <QUrl>
#include <QtPlugin>
#include <memory>

namespace app::player {

enum class PlaybackState { Stopped, Playing, Paused };

enum class MediaStatus { NoMedia, Loading, Loaded, Stalled, Buffering, Buffered, EndOfMedia, Invalid };

enum class MediaError { None, Resource, Format, Network, AccessDenied, Other };

// What a backend reports, always on the GUI thread, to the one it plays for.
class MediaEvents {
public:
    virtual void OnStateChanged(PlaybackState state) = 0;
    virtual void OnMediaStatusChanged(MediaStatus status) = 0;
    // `detail` is the media stack's own text (English), for the log and for brackets after ours.
    virtual void OnError(MediaError error, const QString& detail) = 0;
    virtual void OnPositionChanged(qint64 milliseconds) = 0;
    virtual void OnDurationChanged(qint64 milliseconds) = 0;
    virtual void OnSeekableChanged(bool seekable) = 0;
    virtual void OnHasVideoChanged(bool hasVideo) = 0;
    // The picture has changed: MediaBackend::currentImage() gives it. `hasPicture` is false when
    // the stream cleared it (the area goes black).
    virtual void OnFrame(bool hasPicture) = 0;

protected:
    ~MediaEvents() = default;
};

// One playback. Every call is made on the GUI thread.
class MediaBackend {
public:
    virtual ~MediaBackend() = default;

    // Opens `url` (an empty one lets go of the media). Playback starts with Play().
    virtual void setSource(const QUrl& url) = 0;
    virtual QUrl source() const = 0;

    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual PlaybackState state() const = 0;
    virtual MediaStatus mediaStatus() const = 0;

    virtual qint64 position() const = 0;
    virtual void setPosition(qint64 milliseconds) = 0;
    virtual qint64 duration() const = 0;
    virtual bool isSeekable() const = 0;
    virtual bool hasVideo() const = 0;

    // 0..1.
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
    virtual bool isMuted() const = 0;
    virtual void setMuted(bool muted) = 0;
    virtual double playbackRate() const = 0;
    virtual void setPlaybackRate(double rate) = 0;

    // The latest picture, null before the first. Converted when asked for, at most once a frame.
    virtual QImage currentImage() = 0;
};

// What the plugin exports: makes backends.
class MediaBackendFactory {
public:
    virtual ~MediaBackendFactory() = default;
    // A new backend that reports to `events`, which must outlive it.
    virtual std::unique_ptr<MediaBackend> CreateBackend(MediaEvents& events) = 0;
};

} // namespace app::player

#define VR_MEDIA_BACKEND_FACTORY_IID "example.video_resolver.MediaBackendFactory/1"
Q_DECLARE_INTERFACE(app::player::MediaBackendFactory, VR_MEDIA_BACKEND_FACTORY_IID)
