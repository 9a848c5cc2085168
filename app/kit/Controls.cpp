#include "app/kit/Controls.h"

#include <QDropEvent>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>
#include <limits>

namespace kit {

namespace {

// The kit's default skin, painted rather than style-sheeted: style sheets are parsed and
// applied per widget, which makes a window slow to build and to paint.
const QColor TextColour(0x10, 0x26, 0x3a);
const QColor EditFill(255, 255, 255, 225);
const QColor EditBorder(0x7f, 0xa2, 0xc2);
const QColor FocusBorder(0x2f, 0x74, 0xb0);
const QColor ButtonBorder(0x5f, 0x8d, 0xb5);
const QColor PanelFill(255, 255, 255, 70);
const QColor PanelBorder(70, 110, 150, 150);
constexpr int EditInset = 5; // between the painted border and the text

// Beyond this many characters the multi-line box wraps anywhere instead of at word
// boundaries: looking for a word boundary in a long unbroken run (an address of a megabyte)
// costs time that grows with the square of the run, minutes for a megabyte, all of it on the
// GUI thread. Wrapping anywhere lays out such a text in a fraction of a second.
constexpr qsizetype WordWrapLimit = 4096;

QTextOption::WrapMode WrapModeFor(const QString& text) {
    return text.size() > WordWrapLimit ? QTextOption::WrapAnywhere
                                       : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

// Beyond this many characters a text is taken to reach a covered area without laying it out.
constexpr qsizetype CoverCheckLimit = 2000;
// Space between the text and a covered area.
constexpr int CoverGap = 6;

// The height `text` takes in `font` when its lines are `width` pixels wide.
qreal TextHeight(const QString& text, const QFont& font, QTextOption::WrapMode mode, qreal width) {
    QTextOption option;
    option.setWrapMode(mode);
    qreal height = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            height += line.height();
        }
        layout.endLayout();
    }
    return height;
}

// A see-through editor: the edit box paints the background and the border around it.
void MakeTransparent(QWidget* editor) {
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, QColor(0x1d, 0x2b, 0x38));
    palette.setColor(QPalette::Highlight, QColor(0x3d, 0x84, 0xc6));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    editor->setPalette(palette);
    editor->setAutoFillBackground(false);
}

// The text a drop would bring: links first (as written, not percent-encoded), then plain text.
QString DroppedText(const QMimeData* data) {
    if (data->hasUrls() && !data->urls().isEmpty()) {
        return data->urls().constFirst().toString();
    }
    if (data->hasText()) {
        return data->text();
    }
    return {};
}

// `picture` scaled smoothly to fit `area`, keeping its proportions. Scaling a large picture is
// costly: `cache` keeps the widget's last result, QPixmapCache shares results between windows.
const QPixmap& FitPicture(const QPixmap& picture, QSize area, QPixmap& cache, qint64& cacheKey) {
    const QSize size = picture.size().scaled(area, Qt::KeepAspectRatio);
    if (cacheKey != picture.cacheKey() || cache.size() != size) {
        cacheKey = picture.cacheKey();
        if (picture.size() == size) {
            cache = picture;
        } else {
            const QString key =
                QStringLiteral("kit-fit-%1-%2x%3").arg(cacheKey).arg(size.width()).arg(size.height());
            if (!QPixmapCache::find(key, &cache)) {
                cache = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                QPixmapCache::insert(key, cache);
            }
        }
    }
    return cache;
}

} // namespace

Label::Label(QWidget* parent) : QLabel(parent) {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, TextColour);
    setPalette(colours);
}

EditBox::EditBox(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    BuildEditor(false, {});
}

QWidget* EditBox::editor() const {
    if (plainEdit) {
        return plainEdit;
    }
    return singleEdit;
}

void EditBox::BuildEditor(bool multi, const QString& text) {
    delete singleEdit;
    delete plainEdit;
    singleEdit = nullptr;
    plainEdit = nullptr;
    QWidget* inner = nullptr;
    if (multi) {
        plainEdit = new QPlainTextEdit(this);
        plainEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        plainEdit->setWordWrapMode(WrapModeFor(text));
        plainEdit->setPlainText(text);
        plainEdit->setReadOnly(readOnlyFlag);
        plainEdit->setPlaceholderText(placeholder);
        plainEdit->setTabChangesFocus(true);
        plainEdit->setFrameShape(QFrame::NoFrame);
        plainEdit->document()->setDocumentMargin(2);
        MakeTransparent(plainEdit);
        MakeTransparent(plainEdit->viewport());
        connect(plainEdit, &QPlainTextEdit::textChanged, this, [this] {
            const QString now = plainEdit->toPlainText();
            // Typing may carry the text down to a covered area (or back up from it).
            setTextMargins(MarginsFor(now));
            emit textChanged(now);
        });
        // Clicks and drops arrive at the viewport, not at the editor itself.
        plainEdit->viewport()->installEventFilter(this);
        inner = plainEdit;
    } else {
        singleEdit = new QLineEdit(this);
        // An address may be very long; the line edit's default limit would cut it.
        singleEdit->setMaxLength(std::numeric_limits<int>::max());
        singleEdit->setText(text);
        singleEdit->setReadOnly(readOnlyFlag);
        singleEdit->setPlaceholderText(placeholder);
        singleEdit->setFrame(false);
        MakeTransparent(singleEdit);
        connect(singleEdit, &QLineEdit::textChanged, this, &EditBox::textChanged);
        connect(singleEdit, &QLineEdit::returnPressed, this, &EditBox::returnPressed);
        inner = singleEdit;
    }
    inner->installEventFilter(this);
    inner->setGeometry(EditorArea());
    setFocusProxy(inner);
    inner->show();
}

QString EditBox::text() const {
    return plainEdit ? plainEdit->toPlainText() : singleEdit->text();
}

void EditBox::setText(const QString& text) {
    if (plainEdit) {
        // A change of mode lays out the text the box holds at that moment: switch to wrapping
        // anywhere before a long text comes in, and back to word boundaries only after a long
        // text has gone, so that a long text is never laid out at word boundaries.
        const QTextOption::WrapMode mode = WrapModeFor(text);
        if (mode == QTextOption::WrapAnywhere) {
            plainEdit->setWordWrapMode(mode);
        }
        // The margins for the new text first, with the box empty: a change of margins lays out
        // the text the box holds, and a long text is laid out once, not twice.
        const QMargins wanted = MarginsFor(text);
        if (wanted != margins) {
            plainEdit->clear();
            setTextMargins(wanted);
        }
        plainEdit->setPlainText(text);
        plainEdit->setWordWrapMode(mode);
    } else {
        singleEdit->setText(text);
    }
}

void EditBox::setMultiLine(bool multi) {
    if (multi != multiLine()) {
        BuildEditor(multi, text());
    }
}

void EditBox::setReadOnly(bool readOnly) {
    readOnlyFlag = readOnly;
    if (plainEdit) {
        plainEdit->setReadOnly(readOnly);
    } else {
        singleEdit->setReadOnly(readOnly);
    }
}

void EditBox::setPlaceholderText(const QString& text) {
    placeholder = text;
    if (plainEdit) {
        plainEdit->setPlaceholderText(text);
    } else {
        singleEdit->setPlaceholderText(text);
    }
}

bool EditBox::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint at = static_cast<QWidget*>(watched)->mapTo(this, mouse->position().toPoint());
            emit clicked(at.x(), at.y());
        }
        break;
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        update(); // the border shows where the focus is
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
        if (dropReplaces && !readOnlyFlag) {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!DroppedText(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
        }
        break;
    case QEvent::Drop:
        if (dropReplaces && !readOnlyFlag) {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString dropped = DroppedText(drop->mimeData());
            if (!dropped.isEmpty()) {
                setText(dropped);
                drop->acceptProposedAction();
                editor()->setFocus(Qt::OtherFocusReason);
                return true;
            }
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void EditBox::setCoveredArea(const QRect& area) {
    covered = area;
    setTextMargins(MarginsFor(text()));
}

QMargins EditBox::MarginsFor(const QString& text) const {
    if (plainEdit == nullptr || covered.isEmpty()) {
        return {};
    }
    const QRect area = EditorArea().marginsAdded(margins); // the editor's area without margins
    const qreal inset = plainEdit->document()->documentMargin();
    const qreal above = covered.top() - area.top() - 2 * inset;
    if (text.size() <= CoverCheckLimit &&
        TextHeight(text, plainEdit->font(), WrapModeFor(text), area.width() - 2 * inset) <= above) {
        return {};
    }
    return QMargins(0, 0, std::max(0, area.right() - covered.left() + 1 + CoverGap), 0);
}

void EditBox::setTextMargins(const QMargins& textMargins) {
    if (textMargins != margins) {
        margins = textMargins;
        editor()->setGeometry(EditorArea());
    }
}

QRect EditBox::EditorArea() const {
    // Single-line text sits in the middle; multi-line text starts at the top.
    const QRect inner =
        plainEdit ? rect().adjusted(2, 2, -2, -2) : rect().adjusted(EditInset, 2, -EditInset, -2);
    return inner.marginsRemoved(margins);
}

void EditBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    editor()->setGeometry(EditorArea());
}

void EditBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(editor()->hasFocus() ? FocusBorder : EditBorder, 1));
    painter.setBrush(EditFill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

TextButton::TextButton(QWidget* parent) : TextButton(QString(), parent) {}

TextButton::TextButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    // Enter in an edit box must not press some button of the window by accident.
    setAutoDefault(false);
    setDefault(false);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool hovered = underMouse() && isEnabled();
    QLinearGradient fill(0, 0, 0, height());
    if (isDown() || isChecked()) {
        fill.setColorAt(0, QColor(0xa9, 0xcb, 0xe9));
        fill.setColorAt(1, QColor(0xe4, 0xf0, 0xfb));
    } else if (hovered) {
        fill.setColorAt(0, Qt::white);
        fill.setColorAt(1, QColor(0xb9, 0xd7, 0xf2));
    } else {
        fill.setColorAt(0, QColor(0xfd, 0xfe, 0xff));
        fill.setColorAt(1, QColor(0xcf, 0xe2, 0xf3));
    }
    const QColor border =
        !isEnabled() ? QColor(0xa9, 0xb8, 0xc5) : (hovered || hasFocus() ? FocusBorder : ButtonBorder);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.setPen(isEnabled() ? QColor(0x12, 0x30, 0x49) : QColor(0x8a, 0x99, 0xa6));
    painter.setFont(font());
    const int shift = isDown() ? 1 : 0;
    painter.drawText(rect().adjusted(2 + shift, shift, -2 + shift, shift),
                     Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

GroupBox::GroupBox(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
}

void GroupBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(PanelBorder, 1));
    painter.setBrush(PanelFill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

void PictureBox::setPicture(const QString& path) {
    picturePath = path;
    image = QPixmap(path);
    update();
}

void PictureBox::setPixmap(const QPixmap& pixmap) {
    picturePath.clear();
    image = pixmap;
    update();
}

void PictureBox::paintEvent(QPaintEvent*) {
    if (image.isNull()) {
        return;
    }
    QPainter painter(this);
    const QPixmap& fitted = FitPicture(image, size(), scaled, scaledKey);
    painter.drawPixmap((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted);
}

IconButton::IconButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void IconButton::SetPicture(int index, const QString& path) {
    paths[index] = path;
    pictures[index] = QPixmap(path);
    update();
}

void IconButton::setNormalPicture(const QString& path) {
    SetPicture(0, path);
}
void IconButton::setHoverPicture(const QString& path) {
    SetPicture(1, path);
}
void IconButton::setPressedPicture(const QString& path) {
    SetPicture(2, path);
}

void IconButton::setSkinned(bool on) {
    plate = on;
    update();
}

QPixmap IconButton::currentPicture() const {
    if (isDown() && !pictures[2].isNull()) {
        return pictures[2];
    }
    if ((hovered || isDown()) && !pictures[1].isNull()) {
        return pictures[1];
    }
    return pictures[0];
}

QSize IconButton::sizeHint() const {
    return pictures[0].isNull() ? QSize(32, 32) : pictures[0].size().boundedTo(QSize(64, 64));
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRect area = rect();
    if (plate) {
        // The kit's button plate: a soft round tile that brightens under the mouse.
        const QColor fill = isDown() ? QColor(200, 220, 240, 210)
                                     : (hovered ? QColor(255, 255, 255, 200) : QColor(255, 255, 255, 120));
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
        painter.fillPath(path, fill);
        painter.setPen(QPen(QColor(70, 110, 150, hovered ? 200 : 120), 1));
        painter.drawPath(path);
        area = rect().adjusted(6, 6, -6, -6);
    }
    const QPixmap picture = currentPicture();
    if (!picture.isNull()) {
        const QPixmap& fitted = FitPicture(picture, area.size(), scaled, scaledKey);
        painter.drawPixmap(area.left() + (area.width() - fitted.width()) / 2,
                           area.top() + (area.height() - fitted.height()) / 2, fitted);
    }
    if (hasFocus() && plate) {
        painter.setPen(QPen(QColor(47, 116, 176), 1, Qt::DotLine));
        painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 7, 7);
    }
}

void IconButton::enterEvent(QEnterEvent* event) {
    hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
    hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace kit
