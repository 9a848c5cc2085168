#pragma once

// An embedded media player: a video area that fills with the picture, its proportions kept, its
// control bar, a context menu and keyboard control (space play/pause, F full screen, Esc leave
// full screen, Left/Right seek 5 s, Up/Down volume). Errors never open a dialog: they appear as
// text in the video area, in Chinese (ErrorText), with the media stack's own words in brackets.
// Setting an address opens it and, with autoStart, plays it.
//
// The media stack is a backend (MediaBackend.h) from the player plugin, loaded when the first
// player is made. Without it the video area says, in Chinese, that the player cannot work, the
// controls are disabled and the loader's reason goes to standard error.
//
// Full screen shows "按 Esc 退出全屏" for a few seconds, fading out (objectName
// "fullScreenHint"); the control bar lies over the bottom of the picture then, appears when the
// mouse moves and hides again after a pause.

#include "app/player/MediaBackend.h"
#include "app/player/Settings.h"

#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <memory>

class QLabel;
class QMenu;
class QPropertyAnimation;

namespace app::player {

class PlayerControls;
class VideoWidget;

class PlayerWidget : public QWidget, private MediaEvents {
    Q_OBJECT
    Q_PROPERTY(QString url READ url WRITE setUrl)

public:
    explicit PlayerWidget(QWidget* parent = nullptr);
    ~PlayerWidget() override;

    // Applies `settings` to the player (volume, mute, rate, stretch, ...).
    void ApplySettings(const Settings& settings);
    const Settings& settings() const { return m_settings; }

    // The address as given. A text that is not a usable address shows an error.
    QString url() const { return m_address; }
    void setUrl(const QString& text);

    void Play();
    void Pause();
    void TogglePlayPause();
    void Stop();
    // Stops playback and lets go of the media, the audio device and the video output.
    void Release();

    void setVolume(int volume);
    int volume() const;
    void setMuted(bool muted);
    bool isMuted() const;
    void setFullScreen(bool fullScreen);
    bool isFullScreen() const;
    void SeekBy(qint64 milliseconds);
    // Seeks to `milliseconds`, at most kEndMargin short of the end.
    void SeekTo(qint64 milliseconds);
    static constexpr qint64 kEndMargin = 250;
    void setPlaybackRate(double rate);
    double playbackRate() const;

    PlaybackState playbackState() const;
    qint64 position() const;
    qint64 duration() const;
    bool isSeekable() const;
    // The media the backend holds; empty when none (or after Release).
    QUrl source() const;
    // Whether the media stack could be loaded.
    bool hasBackend() const { return m_backend != nullptr; }

    // The text shown in the video area in place of the picture; empty while there is none.
    QString message() const;
    // What a playback error means, in the tool's words.
    static QString ErrorText(MediaError error);
    // What the video area says when the media stack cannot be loaded.
    static QString MissingBackendText();

    // How long the full-screen hint stays before it fades, and how long the control bar stays
    // in full screen after the mouse last moved.
    static constexpr int kHintMilliseconds = 3000;
    static constexpr int kControlsMilliseconds = 2500;
    QLabel* fullScreenHint() const { return m_hint; }

    VideoWidget* videoWidget() const { return m_videoWidget; }
    PlayerControls* controls() const { return m_controls; }
    QMenu* contextMenu() const { return m_menu; }

signals:
    // A new picture has reached the video area.
    void frameArrived();
    void playbackStateChanged(app::player::PlaybackState state);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the backend reports.
    void OnStateChanged(PlaybackState state) override;
    void OnMediaStatusChanged(MediaStatus status) override;
    void OnError(MediaError error, const QString& detail) override;
    void OnPositionChanged(qint64 milliseconds) override;
    void OnDurationChanged(qint64 milliseconds) override;
    void OnSeekableChanged(bool seekable) override;
    void OnHasVideoChanged(bool hasVideo) override;
    void OnFrame(bool hasPicture) override;

    bool HandleKey(QKeyEvent* event);
    void BuildContextMenu();
    void ShowContextMenu(QWidget* source, const QPoint& position);
    void ShowMessage(const QString& text);
    void ShowVideo();
    void OnFullScreenChanged(bool fullScreen);
    // In full screen: the control bar over the bottom of the picture, hidden again later.
    void RevealControls();
    void PlaceOverlays();

    Settings m_settings;
    QString m_address;
    bool m_fullScreenApplied = false;
    std::unique_ptr<MediaBackend> m_backend;
    VideoWidget* m_videoWidget = nullptr;
    QLabel* m_messageLabel = nullptr;
    PlayerControls* m_controls = nullptr;
    QMenu* m_menu = nullptr;
    QLabel* m_hint = nullptr;
    QPropertyAnimation* m_hintFade = nullptr;
    QTimer m_hintTimer;
    QTimer m_controlsTimer;
};

} // namespace app::player
