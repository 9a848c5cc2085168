#pragma once

// A frameless, skinned top-level window: a background picture scaled to cover the window
// (cropped, never stretched out of proportion; the top part stays unless told otherwise), dragging anywhere
// on the background moves the window, and its own drawn caption controls (minimise, maximise/restore when
// asked for, close) in the top-right corner.
//
// It is a QDialog so that it can be shown modally with exec(); it is created as a normal
// top-level window (Qt::Window, never a tool window) so it gets a taskbar button.
// Closing it through its close control, Escape (when enabled) or close() rejects it.

#include <QDialog>
#include <QPixmap>
#include <QPoint>

namespace kit {

class IconButton;

class SkinnedWindow : public QDialog {
    Q_OBJECT
    Q_PROPERTY(QString backgroundPicture READ backgroundPicture WRITE setBackgroundPicture)
    Q_PROPERTY(bool minimizeControlVisible READ minimizeControlVisible WRITE setMinimizeControlVisible)
    Q_PROPERTY(bool maximizeControlVisible READ maximizeControlVisible WRITE setMaximizeControlVisible)
    Q_PROPERTY(bool closeControlVisible READ closeControlVisible WRITE setCloseControlVisible)
    Q_PROPERTY(int captionInset READ captionInset WRITE setCaptionInset)
    Q_PROPERTY(bool closesOnEscape READ closesOnEscape WRITE setClosesOnEscape)

public:
    explicit SkinnedWindow(QWidget* parent = nullptr);
    ~SkinnedWindow() override;

    // Background: a picture file or resource path (":/assets/frame_title.jpg"), or a pixmap.
    QString backgroundPicture() const { return backgroundPath; }
    void setBackgroundPicture(const QString& path);
    void setBackgroundPixmap(const QPixmap& pixmap);
    QPixmap backgroundPixmap() const { return background; }
    // Which part of the picture stays when it is cropped: top (default), centre or bottom.
    Qt::Alignment backgroundAlignment() const { return anchor; }
    void setBackgroundAlignment(Qt::Alignment alignment);

    // Caption controls, drawn from the caption pictures (objectNames "minimizeControl",
    // "maximizeControl", "closeControl"), each with a Chinese accessible name. Minimise and
    // close are shown by default; maximise, which shows the restore pictures while the window
    // is maximised and then restores it, only when asked for.
    bool minimizeControlVisible() const;
    void setMinimizeControlVisible(bool visible);
    bool maximizeControlVisible() const;
    void setMaximizeControlVisible(bool visible);
    IconButton* maximizeControl() const { return maximizeButton; }
    bool closeControlVisible() const;
    void setCloseControlVisible(bool visible);
    IconButton* minimizeControl() const { return minimizeButton; }
    IconButton* closeControl() const { return closeButton; }

    // Distance in pixels between the right edge and the rightmost caption control.
    int captionInset() const { return inset; }
    void setCaptionInset(int pixels);

    // Whether Escape rejects the window (QDialog's behaviour); on by default.
    bool closesOnEscape() const { return escapeCloses; }
    void setClosesOnEscape(bool closes) { escapeCloses = closes; }

    // Makes `window` a normal top-level window with a taskbar button: window type Qt::Window,
    // neither a tool window nor a window that refuses focus. Applies to its native window too.
    static void ShowInTaskbar(QWidget* window);

signals:
    // Raised once, when the native window exists and the window is about to appear.
    void created();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void PlaceCaptionControls();
    void UpdateMaximizeControl();

    QString backgroundPath;
    QPixmap background;
    QPixmap scaledBackground; // `background` scaled to the window's present size
    Qt::Alignment anchor = Qt::AlignTop;
    IconButton* minimizeButton = nullptr;
    IconButton* maximizeButton = nullptr;
    IconButton* closeButton = nullptr;
    int inset = 0;
    bool escapeCloses = true;
    bool createdRaised = false;
    bool dragging = false;
    QPoint dragOffset;
};

} // namespace kit
