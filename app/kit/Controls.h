#pragma once

// The kit's controls. Their skin (panels, borders, text colours) comes from the kit's style
// (Style.h), which each of them installs; they paint only their content. Every control that
// carries text exposes it as the Q_PROPERTY `text` (QString), so `widget->property("text")`
// reads any of them. All of them can be promoted custom widgets in Qt Designer layouts (header
// "app/kit/Controls.h").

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

// What the two edit boxes share: the box's panel (drawn by the style, its border showing where
// the focus is) with an editor inside it.
// Signals:
//  - clicked(x, y): a mouse button was pressed inside the box (position in box coordinates),
//    raised before the box itself handles the press;
//  - textChanged(text): any change of the text, by the user or by setText.
// With replaceOnDrop, a link or text dropped on the box replaces the whole text instead of
// being inserted at the drop position.
class EditBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged USER true)
    Q_PROPERTY(bool replaceOnDrop READ replaceOnDrop WRITE setReplaceOnDrop)

public:
    virtual QString text() const = 0;
    virtual void setText(const QString& text) = 0;

    bool replaceOnDrop() const { return m_replaceOnDrop; }
    void setReplaceOnDrop(bool replace) { m_replaceOnDrop = replace; }

    // The widget that takes keyboard input and mouse clicks.
    virtual QWidget* editor() const = 0;

signals:
    void clicked(int x, int y);
    void textChanged(const QString& text);

protected:
    explicit EditBox(QWidget* parent);
    // Makes `editor` the box's editor: placed in EditorArea, given the focus, watched for clicks
    // and drops (on `surface`, where they arrive).
    void AdoptEditor(QWidget* editor, QWidget* surface);
    // Where the editor lies in the box.
    virtual QRect EditorArea() const = 0;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_replaceOnDrop = false;
};

// A single-line edit box (the address box). Enter raises returnPressed().
class LineEditBox : public EditBox {
    Q_OBJECT
public:
    explicit LineEditBox(QWidget* parent = nullptr);

    QString text() const override;
    void setText(const QString& text) override;
    QWidget* editor() const override;
    QLineEdit* lineEdit() const { return m_edit; }

signals:
    void returnPressed();

protected:
    QRect EditorArea() const override;

private:
    QLineEdit* m_edit = nullptr;
};

// A multi-line edit box of wrapping plain text (the result box).
class TextEditBox : public EditBox {
    Q_OBJECT
public:
    explicit TextEditBox(QWidget* parent = nullptr);

    QString text() const override;
    void setText(const QString& text) override;
    QWidget* editor() const override;
    QPlainTextEdit* textEdit() const { return m_edit; }

    // A rectangle of the box (box coordinates) that another control covers, such as a label in
    // its lower-right corner. A text that ends above it uses the whole width; a longer one wraps
    // in the part left of it, so that no line runs under it.
    QRect coveredArea() const { return m_coveredArea; }
    void setCoveredArea(const QRect& area);

protected:
    QRect EditorArea() const override;

private:
    // The text margins that keep `text` clear of the covered area.
    QMargins MarginsFor(const QString& text) const;
    // Room kept free of text inside the border, on top of the box's own inset: the editor lies
    // inside it.
    void ApplyTextMargins(const QMargins& margins);

    QPlainTextEdit* m_edit = nullptr;
    QMargins m_textMargins;
    QRect m_coveredArea;
};

// A push button with a caption.
class TextButton : public QPushButton {
    Q_OBJECT
public:
    explicit TextButton(QWidget* parent = nullptr);
    explicit TextButton(const QString& text, QWidget* parent = nullptr);
};

// A framed panel without a title that groups controls.
class GroupBox : public QFrame {
    Q_OBJECT
public:
    explicit GroupBox(QWidget* parent = nullptr);
};

// A picture scaled to the box, keeping its proportions, centred.
class PictureBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString picture READ picture WRITE setPicture)
public:
    explicit PictureBox(QWidget* parent = nullptr);
    QString picture() const { return m_picturePath; }
    void setPicture(const QString& path);
    QPixmap pixmap() const { return m_pixmap; }
    void setPixmap(const QPixmap& pixmap);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_picturePath;
    QPixmap m_pixmap;
    QPixmap m_scaled; // `m_pixmap` as last drawn
    qint64 m_scaledKey = 0;
};

// A button without caption drawn from three pictures: normal, hover and pressed
// (a missing hover or pressed picture falls back to the normal one), on the kit's button plate.
// The `skinned` property puts the plate behind the picture (default on); caption controls of
// the window frame turn it off.
class IconButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString normalPicture READ normalPicture WRITE setNormalPicture)
    Q_PROPERTY(QString hoverPicture READ hoverPicture WRITE setHoverPicture)
    Q_PROPERTY(QString pressedPicture READ pressedPicture WRITE setPressedPicture)
    Q_PROPERTY(bool skinned READ skinned WRITE setSkinned)
public:
    explicit IconButton(QWidget* parent = nullptr);

    QString normalPicture() const { return m_paths[kNormal]; }
    void setNormalPicture(const QString& path);
    QString hoverPicture() const { return m_paths[kHover]; }
    void setHoverPicture(const QString& path);
    QString pressedPicture() const { return m_paths[kPressed]; }
    void setPressedPicture(const QString& path);
    bool skinned() const { return m_skinned; }
    void setSkinned(bool skinned);
    // Whether the pointer is over the button, as its enter and leave events said.
    bool isHovered() const { return m_hovered; }

    // The picture that matches the button's present state.
    QPixmap currentPicture() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    static constexpr int kNormal = 0;
    static constexpr int kHover = 1;
    static constexpr int kPressed = 2;

    void LoadPicture(int state, const QString& path);

    QString m_paths[3];
    QPixmap m_pictures[3];
    bool m_hovered = false;
    bool m_skinned = true;
    QPixmap m_scaled; // the picture as last drawn
    qint64 m_scaledKey = 0;
};

} // namespace app::kit
