#include "app/kit/SkinnedWindow.h"

#include "app/kit/Controls.h"
#include "app/kit/Kit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QWindow>

namespace kit {

namespace {

constexpr int MinimizeWidth = 28;
constexpr int CloseWidth = 39;
constexpr int CaptionHeight = 20;

IconButton* MakeCaptionControl(QWidget* parent, const QString& name, const QString& picture,
                               const QString& toolTip) {
    auto* button = new IconButton(parent);
    button->setObjectName(name);
    button->setSkinned(false);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setNormalPicture(QStringLiteral(":/assets/caption_%1_normal.png").arg(picture));
    button->setHoverPicture(QStringLiteral(":/assets/caption_%1_hover.png").arg(picture));
    button->setPressedPicture(QStringLiteral(":/assets/caption_%1_pressed.png").arg(picture));
    return button;
}

// `picture` scaled to cover `target`, keeping its proportions: centred across, anchored
// vertically as `alignment` says, the rest cropped. Shared between windows through QPixmapCache.
QPixmap CoverPicture(const QPixmap& picture, QSize target, Qt::Alignment alignment) {
    const QString key =
        QStringLiteral("kit-cover-%1-%2x%3").arg(picture.cacheKey()).arg(target.width()).arg(target.height());
    QPixmap cover;
    if (!QPixmapCache::find(key, &cover)) {
        const QPixmap scaled =
            picture.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const int top = alignment.testFlag(Qt::AlignBottom)    ? scaled.height() - target.height()
                        : alignment.testFlag(Qt::AlignVCenter) ? (scaled.height() - target.height()) / 2
                                                               : 0;
        cover = scaled.copy((scaled.width() - target.width()) / 2, top, target.width(), target.height());
        QPixmapCache::insert(key, cover);
    }
    return cover;
}

} // namespace

SkinnedWindow::SkinnedWindow(QWidget* parent) : QDialog(parent) {
    Initialize();
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground, false);
    minimizeButton = MakeCaptionControl(this, QStringLiteral("minimizeControl"), QStringLiteral("min"),
                                        QStringLiteral("最小化"));
    maximizeButton = MakeCaptionControl(this, QStringLiteral("maximizeControl"), QStringLiteral("max"),
                                        QStringLiteral("最大化"));
    maximizeButton->hide();
    closeButton = MakeCaptionControl(this, QStringLiteral("closeControl"), QStringLiteral("close"),
                                     QStringLiteral("关闭"));
    minimizeButton->resize(MinimizeWidth, CaptionHeight);
    maximizeButton->resize(MinimizeWidth, CaptionHeight);
    closeButton->resize(CloseWidth, CaptionHeight);
    connect(minimizeButton, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(maximizeButton, &QAbstractButton::clicked, this, [this] {
        if (isMaximized()) {
            showNormal();
        } else {
            showMaximized();
        }
    });
    connect(closeButton, &QAbstractButton::clicked, this, &QWidget::close);
    PlaceCaptionControls();
}

SkinnedWindow::~SkinnedWindow() = default;

void SkinnedWindow::setBackgroundPicture(const QString& path) {
    backgroundPath = path;
    background = QPixmap(path);
    scaledBackground = QPixmap();
    update();
}

void SkinnedWindow::setBackgroundPixmap(const QPixmap& pixmap) {
    backgroundPath.clear();
    background = pixmap;
    scaledBackground = QPixmap();
    update();
}

void SkinnedWindow::setBackgroundAlignment(Qt::Alignment alignment) {
    anchor = alignment;
    scaledBackground = QPixmap();
    update();
}

bool SkinnedWindow::minimizeControlVisible() const {
    return !minimizeButton->isHidden();
}

void SkinnedWindow::setMinimizeControlVisible(bool visible) {
    minimizeButton->setHidden(!visible);
    PlaceCaptionControls();
}

bool SkinnedWindow::maximizeControlVisible() const {
    return !maximizeButton->isHidden();
}

void SkinnedWindow::setMaximizeControlVisible(bool visible) {
    maximizeButton->setHidden(!visible);
    PlaceCaptionControls();
}

void SkinnedWindow::UpdateMaximizeControl() {
    const bool maximized = isMaximized();
    const QString picture = maximized ? QStringLiteral("restore") : QStringLiteral("max");
    maximizeButton->setNormalPicture(QStringLiteral(":/assets/caption_%1_normal.png").arg(picture));
    maximizeButton->setHoverPicture(QStringLiteral(":/assets/caption_%1_hover.png").arg(picture));
    maximizeButton->setPressedPicture(QStringLiteral(":/assets/caption_%1_pressed.png").arg(picture));
    const QString name = maximized ? QStringLiteral("还原") : QStringLiteral("最大化");
    maximizeButton->setToolTip(name);
    maximizeButton->setAccessibleName(name);
}

bool SkinnedWindow::closeControlVisible() const {
    return !closeButton->isHidden();
}

void SkinnedWindow::setCloseControlVisible(bool visible) {
    closeButton->setHidden(!visible);
    PlaceCaptionControls();
}

void SkinnedWindow::setCaptionInset(int pixels) {
    inset = pixels;
    PlaceCaptionControls();
}

void SkinnedWindow::ShowInTaskbar(QWidget* window) {
    Qt::WindowFlags flags = window->windowFlags();
    flags &= ~(Qt::WindowType_Mask | Qt::WindowDoesNotAcceptFocus);
    flags |= Qt::Window;
    if (flags != window->windowFlags()) {
        const bool wasVisible = window->isVisible();
        window->setWindowFlags(flags);
        if (wasVisible) {
            window->show();
        }
    }
    if (QWindow* handle = window->windowHandle()) {
        handle->setFlags(flags);
    }
}

void SkinnedWindow::PlaceCaptionControls() {
    int right = width() - inset;
    for (IconButton* button : {closeButton, maximizeButton, minimizeButton}) {
        if (button->isHidden()) {
            continue;
        }
        right -= button->width();
        button->move(right, 0);
        button->raise();
    }
}

void SkinnedWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (background.isNull()) {
        painter.fillRect(rect(), QColor(0xd8, 0xe8, 0xf6));
    } else {
        // Scaling a large picture smoothly is costly: do it once per size, not on every paint.
        if (scaledBackground.size() != size() * devicePixelRatio()) {
            scaledBackground = CoverPicture(background, size() * devicePixelRatio(), anchor);
            scaledBackground.setDevicePixelRatio(devicePixelRatio());
        }
        painter.drawPixmap(0, 0, scaledBackground);
    }
    painter.setPen(QColor(0x5a, 0x7e, 0x9e));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void SkinnedWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceCaptionControls();
}

void SkinnedWindow::showEvent(QShowEvent* event) {
    // The native window exists by now and is not yet on screen.
    if (!createdRaised) {
        createdRaised = true;
        emit created();
    }
    QDialog::showEvent(event);
}

void SkinnedWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging = true;
        dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void SkinnedWindow::mouseMoveEvent(QMouseEvent* event) {
    if (dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void SkinnedWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging = false;
    }
    QDialog::mouseReleaseEvent(event);
}

void SkinnedWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        UpdateMaximizeControl();
    }
}

void SkinnedWindow::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel) && !escapeCloses) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace kit
