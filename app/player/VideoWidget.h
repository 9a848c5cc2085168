#pragma once

// The video area: draws the frames that reach its video sink, stretched to its size by
// default (or fitted, keeping proportions). A double click toggles full screen and Esc
// leaves it. It paints the frames itself, so it needs no native child window: it can be
// grabbed, other widgets can lie above it, and full screen is a plain window state.

#include <QImage>
#include <QVideoFrame>
#include <QWidget>

class QVideoSink;

namespace app::player {

class VideoWidget : public QWidget {
    Q_OBJECT

public:
    explicit VideoWidget(QWidget* parent = nullptr);

    QVideoSink* videoSink() const { return m_sink; }

    Qt::AspectRatioMode aspectRatioMode() const { return m_aspectMode; }
    void setAspectRatioMode(Qt::AspectRatioMode mode);

    // Makes the video area a full-screen window of its own, or puts it back in its place.
    void setFullScreen(bool fullScreen);

    // The last frame as an image; null before the first frame.
    QImage currentImage();

signals:
    void fullScreenChanged(bool fullScreen);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void OnFrame(const QVideoFrame& frame);

    QVideoSink* m_sink = nullptr;
    QVideoFrame m_frame;
    QImage m_image; // `m_frame` converted, made when painting needs it
    bool m_imageCurrent = false;
    Qt::AspectRatioMode m_aspectMode = Qt::IgnoreAspectRatio;
};

} // namespace app::player
