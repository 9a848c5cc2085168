#pragma once

// The video area: draws the pictures of a media backend, scaled to fill the area with their
// proportions kept (bars above and below, or left and right, where the shapes differ), or at their
// own size when stretching is off (scaled down only when larger than the area). A press on it is
// its own, never a window move, so that a double click reaches it: a double click toggles full
// screen and Esc leaves it. It paints the pictures itself, so it needs no native child window: it
// can be grabbed, other widgets can lie above it, and full screen is a plain window state.

#include <QImage>
#include <QWidget>

namespace app::player {

class MediaBackend;

class VideoWidget : public QWidget {
    Q_OBJECT

public:
    explicit VideoWidget(QWidget* parent = nullptr);

    // Where the pictures come from; null: none (the area stays black).
    void setBackend(MediaBackend* backend);
    // A new picture is there: draw it.
    void ShowNewFrame();

    bool stretchToFit() const { return m_stretch; }
    void setStretchToFit(bool stretch);

    // Where the present picture is drawn, in this widget's coordinates; empty while there is none.
    QRect pictureRect() const;
    // Where a picture of `pictureSize` is drawn in an area of `areaSize`.
    static QRect PictureRect(QSize pictureSize, QSize areaSize, bool stretch);

    // Makes the video area a full-screen window of its own, or puts it back in its place.
    void setFullScreen(bool fullScreen);

    // The present picture; null before the first.
    QImage currentImage() const;

signals:
    void fullScreenChanged(bool fullScreen);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    MediaBackend* m_backend = nullptr;
    bool m_stretch = true;
};

} // namespace app::player
