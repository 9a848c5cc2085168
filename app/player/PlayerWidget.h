#pragma once

// An embedded media player: a video area with the picture stretched to fit, its control bar,
// a context menu and keyboard control (space play/pause, F full screen, Esc leave full screen,
// Left/Right seek 5 s, Up/Down volume). Errors never open a dialog: they appear as text in the
// video area, in Chinese (ErrorText), with the media stack's own words in brackets. Setting an
// address opens it and, with autoStart, plays it.
//
// Full screen shows "按 Esc 退出全屏" for a few seconds, fading out (objectName
// "fullScreenHint"); the control bar lies over the bottom of the picture then, appears when the
// mouse moves and hides again after a pause.

#include "app/player/Settings.h"

#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

class QAudioOutput;
class QLabel;
class QMenu;
class QPropertyAnimation;
class QVideoSink;

namespace app::player {

class PlayerControls;
class VideoWidget;

class PlayerWidget : public QWidget {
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

    // The text shown in the video area in place of the picture; empty while there is none.
    QString message() const;
    // What a playback error means, in the tool's words.
    static QString ErrorText(QMediaPlayer::Error error);

    // How long the full-screen hint stays before it fades, and how long the control bar stays
    // in full screen after the mouse last moved.
    static constexpr int kHintMilliseconds = 3000;
    static constexpr int kControlsMilliseconds = 2500;
    QLabel* fullScreenHint() const { return m_hint; }

    QMediaPlayer* mediaPlayer() const { return m_mediaPlayer; }
    QAudioOutput* audioOutput() const { return m_audioOutput; }
    VideoWidget* videoWidget() const { return m_videoWidget; }
    QVideoSink* videoSink() const;
    PlayerControls* controls() const { return m_controls; }
    QMenu* contextMenu() const { return m_menu; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool HandleKey(QKeyEvent* event);
    void BuildContextMenu();
    void ShowContextMenu(QWidget* source, const QPoint& position);
    void ShowMessage(const QString& text);
    void ShowVideo();
    void OnStateChanged(QMediaPlayer::PlaybackState state);
    void OnMediaStatusChanged(QMediaPlayer::MediaStatus status);
    void OnError(QMediaPlayer::Error error, const QString& description);
    void OnFullScreenChanged(bool fullScreen);
    // In full screen: the control bar over the bottom of the picture, hidden again later.
    void RevealControls();
    void PlaceOverlays();

    Settings m_settings;
    QString m_address;
    bool m_fullScreenApplied = false;
    QMediaPlayer* m_mediaPlayer = nullptr;
    QAudioOutput* m_audioOutput = nullptr;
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
