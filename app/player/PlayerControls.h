#pragma once

// The player's control bar: play/pause, stop, a seek bar with the position and duration,
// mute, volume and full screen. It only shows state and reports what the user asks for;
// the player decides what happens.

#include <QMediaPlayer>
#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace player {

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

    QToolButton* playButton = nullptr;
    QToolButton* stopButton = nullptr;
    QToolButton* muteButton = nullptr;
    QToolButton* fullScreenButton = nullptr;
    QSlider* seekSlider = nullptr;
    QSlider* volumeSlider = nullptr;
    QLabel* timeLabel = nullptr;
    QMediaPlayer::PlaybackState state = QMediaPlayer::StoppedState;
    qint64 duration = 0;
    qint64 position = 0;
    bool muted = false;
};

} // namespace player
