#pragma once

// A frameless, skinned top-level window: a background picture scaled to cover the window
// (cropped, never stretched out of proportion; the top part stays unless told otherwise), dragging
// anywhere on the background moves the window (the window system's move where it offers one), and
// its own caption controls (minimise, maximise/restore when asked for, close) in the top-right
// corner, drawn from the caption pictures.
//
// It is a QDialog so that it can be shown modally with exec(); it is created as a normal
// top-level window (Qt::Window, never a tool window) so it gets a taskbar button.
// Closing it through its close control, Escape (when enabled) or close() rejects it.

#include <QDialog>
#include <QPixmap>
#include <QPoint>

namespace app::kit {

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
    QString backgroundPicture() const { return m_backgroundPath; }
    void setBackgroundPicture(const QString& path);
    void setBackgroundPixmap(const QPixmap& pixmap);
    QPixmap backgroundPixmap() const { return m_background; }
    // Which part of the picture stays when it is cropped: top (default), centre or bottom.
    Qt::Alignment backgroundAlignment() const { return m_anchor; }
    void setBackgroundAlignment(Qt::Alignment alignment);

    // Caption controls, drawn from the caption pictures (objectNames "minimizeControl",
    // "maximizeControl", "closeControl"), each with a Chinese accessible name. Minimise and
    // close are shown by default; maximise, which shows the restore pictures while the window
    // is maximised and then restores it, only when asked for.
    bool minimizeControlVisible() const;
    void setMinimizeControlVisible(bool visible);
    bool maximizeControlVisible() const;
    void setMaximizeControlVisible(bool visible);
    IconButton* maximizeControl() const { return m_maximizeButton; }
    bool closeControlVisible() const;
    void setCloseControlVisible(bool visible);
    IconButton* minimizeControl() const { return m_minimizeButton; }
    IconButton* closeControl() const { return m_closeButton; }

    // Distance in pixels between the right edge and the rightmost caption control.
    int captionInset() const { return m_inset; }
    void setCaptionInset(int pixels);

    // Whether Escape rejects the window (QDialog's behaviour); on by default.
    bool closesOnEscape() const { return m_escapeCloses; }
    void setClosesOnEscape(bool closes) { m_escapeCloses = closes; }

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

    QString m_backgroundPath;
    QPixmap m_background;
    QPixmap m_scaledBackground; // `m_background` scaled to the window's present size
    Qt::Alignment m_anchor = Qt::AlignTop;
    IconButton* m_minimizeButton = nullptr;
    IconButton* m_maximizeButton = nullptr;
    IconButton* m_closeButton = nullptr;
    int m_inset = 0;
    bool m_escapeCloses = true;
    bool m_createdRaised = false;
    bool m_dragging = false; // following the mouse by itself
    QPoint m_dragOffset;
};

} // namespace app::kit
