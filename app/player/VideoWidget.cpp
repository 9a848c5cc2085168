#include "app/player/VideoWidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVideoSink>

namespace app::player {

VideoWidget::VideoWidget(QWidget* parent) : QWidget(parent), m_sink(new QVideoSink(this)) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &VideoWidget::OnFrame);
}

void VideoWidget::setAspectRatioMode(Qt::AspectRatioMode mode) {
    m_aspectMode = mode;
    update();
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

QImage VideoWidget::currentImage() {
    if (!m_imageCurrent) {
        m_image = m_frame.isValid() ? m_frame.toImage() : QImage();
        m_imageCurrent = true;
    }
    return m_image;
}

void VideoWidget::OnFrame(const QVideoFrame& newFrame) {
    m_frame = newFrame;
    m_imageCurrent = false;
    update();
}

void VideoWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QImage picture = currentImage();
    if (picture.isNull()) {
        return;
    }
    QRect target = rect();
    if (m_aspectMode != Qt::IgnoreAspectRatio) {
        const QSize size = picture.size().scaled(rect().size(), m_aspectMode);
        target = QRect(QPoint(0, 0), size);
        target.moveCenter(rect().center());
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

void VideoWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    setFullScreen(!isFullScreen());
    event->accept();
}

} // namespace app::player
