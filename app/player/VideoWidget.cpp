#include "app/player/VideoWidget.h"

#include "app/player/MediaBackend.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace app::player {

VideoWidget::VideoWidget(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoWidget::setBackend(MediaBackend* backend) {
    m_backend = backend;
    update();
}

void VideoWidget::ShowNewFrame() {
    update();
}

void VideoWidget::setStretchToFit(bool stretch) {
    m_stretch = stretch;
    update();
}

QImage VideoWidget::currentImage() const {
    return m_backend != nullptr ? m_backend->currentImage() : QImage();
}

QRect VideoWidget::PictureRect(QSize pictureSize, QSize areaSize, bool stretch) {
    if (pictureSize.isEmpty() || areaSize.isEmpty()) {
        return {};
    }
    QSize size = pictureSize;
    if (stretch || size.width() > areaSize.width() || size.height() > areaSize.height()) {
        size = pictureSize.scaled(areaSize, Qt::KeepAspectRatio);
    }
    return {QPoint((areaSize.width() - size.width()) / 2, (areaSize.height() - size.height()) / 2), size};
}

QRect VideoWidget::pictureRect() const {
    return PictureRect(currentImage().size(), size(), m_stretch);
}

void VideoWidget::setFullScreen(bool fullScreen) {
    if (isFullScreen() == fullScreen) {
        return;
    }
    if (fullScreen) {
        // The screen the player is on, taken before the widget becomes a window of its own.
        QScreen* target = screen();
        setWindowFlag(Qt::Window, true);
        if (target != nullptr) {
            // Without a window manager nothing else would size the window to the screen.
            setGeometry(target->geometry());
        }
        showFullScreen();
    } else {
        setWindowFlag(Qt::Window, false);
        showNormal();
        if (parentWidget() != nullptr) {
            setGeometry(parentWidget()->rect()); // back in its place in the player
        }
    }
    emit fullScreenChanged(fullScreen);
}

void VideoWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QImage picture = currentImage();
    const QRect target = PictureRect(picture.size(), size(), m_stretch);
    if (target.isEmpty()) {
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
}

void VideoWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && isFullScreen()) {
        setFullScreen(false);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void VideoWidget::mousePressEvent(QMouseEvent* event) {
    // Kept here: passed on, a press would reach the window, which starts a move of itself and
    // takes the mouse away, so that the second click of a double click never came here.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void VideoWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    setFullScreen(!isFullScreen());
    event->accept();
}

} // namespace app::player
