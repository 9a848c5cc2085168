/*
 * Implements the frameless kit window. The constructor sets up the kit and its style, creates the
 * three caption controls and lays them out from the right edge; the visibility and inset setters
 * and resizeEvent run that layout again. paintEvent draws the background scaled to cover the
 * window, cached both in a member and in QPixmapCache, then a one-pixel border. A left-button
 * press on the background asks the window system to move the window, or moves it through
 * mouse-move events when that is not possible. Window-state changes swap the maximise control's
 * pictures and names, and showEvent raises created() on the first show only.
 */
#include "app/kit/SkinnedWindow.h"

#include "app/kit/Controls.h"
#include "app/kit/Kit.h"
#include "app/kit/Style.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QWindow>

namespace app::kit {

namespace {

// Sizes of the caption controls in pixels, set once in the constructor; PlaceCaptionControls reads
// the widths back from the buttons.
constexpr int kMinimizeWidth = 28;
constexpr int kCloseWidth = 39;
constexpr int kCaptionHeight = 20;

// Builds an unskinned caption control that never takes the focus. Its pictures are named from
// `picture`: "min" gives ":/assets/caption_min_normal.png", then "_hover" and "_pressed".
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
    // The key joins the source pixmap's cacheKey with the target size, so each picture is scaled
    // once per size; another size or another pixmap gives another key.
    const QString key =
        QStringLiteral("kit-cover-%1-%2x%3").arg(picture.cacheKey()).arg(target.width()).arg(target.height());
    QPixmap cover;
    if (!QPixmapCache::find(key, &cover)) {
        const QPixmap scaled =
            picture.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // KeepAspectRatioByExpanding makes the scaled picture at least as large as the target both
        // ways, so the offsets are never negative. AlignBottom keeps the bottom rows, AlignVCenter
        // the middle, any other alignment the top. Example: 400x300 into 200x200 scales to
        // 267x200; the copy starts at x = (267-200)/2 = 33, and top is 0 because the heights
        // match.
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
    InstallStyle();
    // Frameless because the window draws its own caption controls; Qt::Window keeps it top-level
    // even when it has a parent.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground, false);
    m_minimizeButton = MakeCaptionControl(this, QStringLiteral("minimizeControl"), QStringLiteral("min"),
                                          QStringLiteral("最小化"));
    m_maximizeButton = MakeCaptionControl(this, QStringLiteral("maximizeControl"), QStringLiteral("max"),
                                          QStringLiteral("最大化"));
    // Created hidden, so it stays out of the layout until setMaximizeControlVisible(true), while
    // maximizeControl() and UpdateMaximizeControl always have a button to work on.
    m_maximizeButton->hide();
    m_closeButton = MakeCaptionControl(this, QStringLiteral("closeControl"), QStringLiteral("close"),
                                       QStringLiteral("关闭"));
    m_minimizeButton->resize(kMinimizeWidth, kCaptionHeight);
    m_maximizeButton->resize(kMinimizeWidth, kCaptionHeight);
    m_closeButton->resize(kCloseWidth, kCaptionHeight);
    connect(m_minimizeButton, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(m_maximizeButton, &QAbstractButton::clicked, this, [this] {
        if (isMaximized()) {
            showNormal();
        } else {
            showMaximized();
        }
    });
    connect(m_closeButton, &QAbstractButton::clicked, this, &QWidget::close);
    // Uses the width at construction; resizeEvent places the controls again on every size change.
    PlaceCaptionControls();
}

SkinnedWindow::~SkinnedWindow() = default;

void SkinnedWindow::setBackgroundPicture(const QString& path) {
    m_backgroundPath = path;
    m_background = QPixmap(path);
    // paintEvent only compares sizes, so without this reset a new picture would keep showing the
    // old scaled copy.
    m_scaledBackground = QPixmap();
    update();
}

void SkinnedWindow::setBackgroundPixmap(const QPixmap& pixmap) {
    m_backgroundPath.clear();
    m_background = pixmap;
    m_scaledBackground = QPixmap();
    update();
}

void SkinnedWindow::setBackgroundAlignment(Qt::Alignment alignment) {
    m_anchor = alignment;
    // The cached copy was cropped with the old anchor, so it is dropped for the same reason.
    m_scaledBackground = QPixmap();
    update();
}

bool SkinnedWindow::minimizeControlVisible() const {
    // isHidden rather than isVisible reports the setting even before the window itself is shown.
    return !m_minimizeButton->isHidden();
}

void SkinnedWindow::setMinimizeControlVisible(bool visible) {
    m_minimizeButton->setHidden(!visible);
    PlaceCaptionControls();
}

bool SkinnedWindow::maximizeControlVisible() const {
    return !m_maximizeButton->isHidden();
}

void SkinnedWindow::setMaximizeControlVisible(bool visible) {
    m_maximizeButton->setHidden(!visible);
    PlaceCaptionControls();
}

// Runs on every window-state change and switches between the "restore" and "max" picture sets and
// their names.
void SkinnedWindow::UpdateMaximizeControl() {
    const bool maximized = isMaximized();
    const QString picture = maximized ? QStringLiteral("restore") : QStringLiteral("max");
    m_maximizeButton->setNormalPicture(QStringLiteral(":/assets/caption_%1_normal.png").arg(picture));
    m_maximizeButton->setHoverPicture(QStringLiteral(":/assets/caption_%1_hover.png").arg(picture));
    m_maximizeButton->setPressedPicture(QStringLiteral(":/assets/caption_%1_pressed.png").arg(picture));
    const QString name = maximized ? QStringLiteral("还原") : QStringLiteral("最大化");
    m_maximizeButton->setToolTip(name);
    m_maximizeButton->setAccessibleName(name);
}

bool SkinnedWindow::closeControlVisible() const {
    return !m_closeButton->isHidden();
}

void SkinnedWindow::setCloseControlVisible(bool visible) {
    m_closeButton->setHidden(!visible);
    PlaceCaptionControls();
}

void SkinnedWindow::setCaptionInset(int pixels) {
    m_inset = pixels;
    PlaceCaptionControls();
}

// Clears the window-type bits and the no-focus flag, then sets Qt::Window. setWindowFlags is only
// called when the flags differ; because it hides a shown widget, the window is shown again only if
// it was visible. The native window, when one exists, gets the same flags.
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

// Places the visible controls right to left from width minus inset: close, then maximise, then
// minimise; hidden ones take no room. Example: width 400, inset 0, maximise hidden puts close at x
// 361 and minimise at 333. raise keeps them above widgets from the layout.
void SkinnedWindow::PlaceCaptionControls() {
    int right = width() - m_inset;
    for (IconButton* button : {m_closeButton, m_maximizeButton, m_minimizeButton}) {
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
    if (m_background.isNull()) {
        // Without a picture the window gets a plain fill.
        painter.fillRect(rect(), QColor(0xd8, 0xe8, 0xf6));
    } else {
        // Scaling a large picture smoothly is costly: do it once per size, not on every paint.
        if (m_scaledBackground.size() != size() * devicePixelRatio()) {
            // The cover is made in device pixels and tagged with the ratio, so it is drawn at the
            // window's logical size, sharp on high-density screens.
            m_scaledBackground = CoverPicture(m_background, size() * devicePixelRatio(), m_anchor);
            m_scaledBackground.setDevicePixelRatio(devicePixelRatio());
        }
        painter.drawPixmap(0, 0, m_scaledBackground);
    }
    painter.setPen(QColor(0x5a, 0x7e, 0x9e));
    // Shrunk by one pixel so the right and bottom edges of the border fall inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void SkinnedWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceCaptionControls();
}

void SkinnedWindow::showEvent(QShowEvent* event) {
    // The native window exists by now and is not yet on screen.
    if (!m_createdRaised) {
        // Set before emitting, so showing the window again after hiding it does not raise
        // created() a second time.
        m_createdRaised = true;
        emit created();
    }
    QDialog::showEvent(event);
}

void SkinnedWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        // The window system moves the window, as it moves any other (on Wayland nothing else can
        // move it). Where it cannot be asked (an X server without a window manager, the offscreen
        // platform), the window follows the mouse by itself.
        QWindow* handle = windowHandle();
        // startSystemMove returns false when the platform cannot move the window; m_dragging then
        // lets mouseMoveEvent move it. The offset is the press point relative to the frame's
        // top-left, so the pointer keeps its spot on the window.
        m_dragging = handle == nullptr || !handle->startSystemMove();
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        return;
    }
    QDialog::mousePressEvent(event);
}

void SkinnedWindow::mouseMoveEvent(QMouseEvent* event) {
    // Also checks that the left button is still held, so a release that went elsewhere stops the
    // drag.
    if (m_dragging && event->buttons().testFlag(Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void SkinnedWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
    }
    QDialog::mouseReleaseEvent(event);
}

void SkinnedWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        // WindowStateChange comes from any source, including the window system, so the control's
        // pictures follow every maximise and restore.
        UpdateMaximizeControl();
    }
}

void SkinnedWindow::keyPressEvent(QKeyEvent* event) {
    // With closesOnEscape off, Escape is ignored and passes on instead of reaching QDialog, which
    // would reject the window; every other key still goes to QDialog.
    if (event->matches(QKeySequence::Cancel) && !m_escapeCloses) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace app::kit
