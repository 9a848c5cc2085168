#pragma once

// The player's control bar: play/pause, stop, a seek bar with the position and duration,
// mute, volume and full screen. It only shows state and reports what the user asks for;
// the player decides what happens.

#include <QMediaPlayer>
#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace app::player {

class PlayerControls : public QWidget {
    Q_OBJECT

public:
    explicit PlayerControls(QWidget* parent = nullptr);

    void setState(QMediaPlayer::PlaybackState state);
    void setDuration(qint64 milliseconds);
    void setPosition(qint64 milliseconds);
    void setSeekable(bool seekable);
    void setVolume(int volume);
    void setMuted(bool muted);
    void setFullScreen(bool fullScreen);

    int volume() const;
    // "01:05 / 03:20"; hours appear when the duration has them.
    QString timeText() const;

    static QString FormatTime(qint64 milliseconds, bool withHours);

signals:
    void playPauseClicked();
    void stopClicked();
    void seekRequested(qint64 milliseconds);
    void volumeChanged(int volume);
    void muteClicked();
    void fullScreenClicked();

private:
    void UpdateTimeLabel();

    QToolButton* m_playButton = nullptr;
    QToolButton* m_stopButton = nullptr;
    QToolButton* m_muteButton = nullptr;
    QToolButton* m_fullScreenButton = nullptr;
    QSlider* m_seekSlider = nullptr;
    QSlider* m_volumeSlider = nullptr;
    QLabel* m_timeLabel = nullptr;
    qint64 m_duration = 0;
    qint64 m_position = 0;
};

} // namespace app::player
