#pragma once

// The player's control bar: play/pause, stop, a seek bar with the position and duration,
// mute, volume and full screen. It only shows state and reports what the user asks for;
// the player decides what happens.
//
// A click on the seek bar (or the volume bar) puts it at the clicked point, as in media players,
// not a page step towards it; dragging asks for the handle's position as it goes, at most every
// kSeekIntervalMilliseconds, and for where it is let go. The time label is named "播放时间" for
// screen readers and carries the time itself as its text and its description.

#include "app/player/MediaBackend.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace app::player {

class PlayerControls : public QWidget {
    Q_OBJECT

public:
    explicit PlayerControls(QWidget* parent = nullptr);

    void setState(PlaybackState state);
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

    static constexpr int kSeekIntervalMilliseconds = 150;

signals:
    void playPauseClicked();
    void stopClicked();
    void seekRequested(qint64 milliseconds);
    void volumeChanged(int volume);
    void muteClicked();
    void fullScreenClicked();

private:
    void UpdateTimeLabel();
    // The seek bar's handle is at `milliseconds` by the user's hand.
    void OnSeekBarMoved(qint64 milliseconds);
    void SendPendingSeek();

    QToolButton* m_playButton = nullptr;
    QToolButton* m_stopButton = nullptr;
    QToolButton* m_muteButton = nullptr;
    QToolButton* m_fullScreenButton = nullptr;
    QSlider* m_seekSlider = nullptr;
    QSlider* m_volumeSlider = nullptr;
    QLabel* m_timeLabel = nullptr;
    qint64 m_duration = 0;
    qint64 m_position = 0;
    // While the seek bar is dragged: seeks at most one an interval, the latest position asked
    // for sent when the interval ends or the handle is let go.
    QTimer m_seekInterval;
    qint64 m_pendingSeek = -1;
    qint64 m_lastSeek = -1;
};

} // namespace app::player
