#pragma once

// The kit's controls, each with one default skin. Every control that carries text exposes
// it as the Q_PROPERTY `text` (QString), so `widget->property("text")` reads any of them.
// All of them can be promoted custom widgets in Qt Designer layouts (header "app/kit/Controls.h").

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

class QLineEdit;
class QPlainTextEdit;

namespace app::kit {

// Text on a transparent background.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget* parent = nullptr);
};

// An edit box, single-line (default) or multi-line (wrapping plain text).
// Signals:
//  - clicked(x, y): a mouse button was pressed inside the box (position in box coordinates),
//    raised before the box itself handles the press;
//  - returnPressed(): Enter/Return in single-line mode;
//  - textChanged(text): any change of the text, by the user or by setText.
// With replaceOnDrop, a link or text dropped on the box replaces the whole text instead of
// being inserted at the drop position.
class EditBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged USER true)
    Q_PROPERTY(bool multiLine READ multiLine WRITE setMultiLine)
    Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)
    Q_PROPERTY(bool replaceOnDrop READ replaceOnDrop WRITE setReplaceOnDrop)
    Q_PROPERTY(QString placeholderText READ placeholderText WRITE setPlaceholderText)

public:
    explicit EditBox(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);

    bool multiLine() const { return m_plainEdit != nullptr; }
    void setMultiLine(bool multi);

    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);

    bool replaceOnDrop() const { return m_replaceOnDrop; }
    void setReplaceOnDrop(bool replace) { m_replaceOnDrop = replace; }

    QString placeholderText() const { return m_placeholder; }
    void setPlaceholderText(const QString& text);

    // Room kept free of text inside the border, on top of the box's own inset: the editor
    // lies inside it (another control may lie over that part of the box).
    QMargins textMargins() const { return m_textMargins; }
    void setTextMargins(const QMargins& textMargins);

    // A rectangle of a multi-line box (box coordinates) that another control covers, such as
    // a label in its lower-right corner. A text that ends above it uses the whole width; a
    // longer one wraps in the part left of it (textMargins), so that no line runs under it.
    QRect coveredArea() const { return m_coveredArea; }
    void setCoveredArea(const QRect& area);

    // The editor inside: exactly one of them is non-null, depending on the mode.
    QLineEdit* lineEdit() const { return m_singleEdit; }
    QPlainTextEdit* textEdit() const { return m_plainEdit; }
    // The widget that takes keyboard input and mouse clicks.
    QWidget* editor() const;

signals:
    void clicked(int x, int y);
    void returnPressed();
    void textChanged(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BuildEditor(bool multi, const QString& text);
    QRect EditorArea() const;
    // The text margins that keep `text` clear of the covered area.
    QMargins MarginsFor(const QString& text) const;

    QLineEdit* m_singleEdit = nullptr;
    QPlainTextEdit* m_plainEdit = nullptr;
    bool m_readOnly = false;
    bool m_replaceOnDrop = false;
    QString m_placeholder;
    QMargins m_textMargins;
    QRect m_coveredArea;
};

// A push button with a caption.
class TextButton : public QPushButton {
    Q_OBJECT
public:
    explicit TextButton(QWidget* parent = nullptr);
    explicit TextButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A framed panel without a title that groups controls.
class GroupBox : public QFrame {
    Q_OBJECT
public:
    explicit GroupBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A picture scaled to the box, keeping its proportions, centred.
class PictureBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString picture READ picture WRITE setPicture)
public:
    explicit PictureBox(QWidget* parent = nullptr);
    QString picture() const { return m_picturePath; }
    void setPicture(const QString& path);
    void setPixmap(const QPixmap& pixmap);
    QPixmap pixmap() const { return m_pixmap; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_picturePath;
    QPixmap m_pixmap;
    QPixmap m_scaled; // `image` as last drawn
    qint64 m_scaledKey = 0;
};

// A button without caption drawn from three pictures: normal, hover and pressed
// (a missing hover or pressed picture falls back to the normal one), on the kit's button skin.
// The `skinned` property draws the skin plate behind the picture (default on); caption
// controls of the window frame turn it off.
class IconButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString normalPicture READ normalPicture WRITE setNormalPicture)
    Q_PROPERTY(QString hoverPicture READ hoverPicture WRITE setHoverPicture)
    Q_PROPERTY(QString pressedPicture READ pressedPicture WRITE setPressedPicture)
    Q_PROPERTY(bool skinned READ skinned WRITE setSkinned)
public:
    explicit IconButton(QWidget* parent = nullptr);

    QString normalPicture() const { return m_paths[0]; }
    void setNormalPicture(const QString& path);
    QString hoverPicture() const { return m_paths[1]; }
    void setHoverPicture(const QString& path);
    QString pressedPicture() const { return m_paths[2]; }
    void setPressedPicture(const QString& path);
    bool skinned() const { return m_skinned; }
    void setSkinned(bool on);

    // The picture that matches the button's present state.
    QPixmap currentPicture() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void LoadPicture(int index, const QString& path);

    QString m_paths[3];
    QPixmap m_pictures[3];
    bool m_hovered = false;
    bool m_skinned = true;
    QPixmap m_scaled; // the picture as last drawn
    qint64 m_scaledKey = 0;
};

} // namespace app::kit
