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

namespace app::kit {

namespace {

// The kit's default skin, painted rather than style-sheeted: style sheets are parsed and
// applied per widget, which makes a window slow to build and to paint.
const QColor kTextColour(0x10, 0x26, 0x3a);
const QColor kEditFill(255, 255, 255, 225);
const QColor kEditBorder(0x7f, 0xa2, 0xc2);
const QColor kFocusBorder(0x2f, 0x74, 0xb0);
const QColor kButtonBorder(0x5f, 0x8d, 0xb5);
const QColor kPanelFill(255, 255, 255, 70);
const QColor kPanelBorder(70, 110, 150, 150);
constexpr int kEditInset = 5; // between the painted border and the text

// Beyond this many characters the multi-line box wraps anywhere instead of at word
// boundaries: looking for a word boundary in a long unbroken run (an address of a megabyte)
// costs time that grows with the square of the run, minutes for a megabyte, all of it on the
// GUI thread. Wrapping anywhere lays out such a text in a fraction of a second.
constexpr qsizetype kWordWrapLimit = 4096;

QTextOption::WrapMode WrapModeFor(const QString& text) {
    return text.size() > kWordWrapLimit ? QTextOption::WrapAnywhere
                                        : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

// Beyond this many characters a text is taken to reach a covered area without laying it out.
constexpr qsizetype kCoverCheckLimit = 2000;
// Space between the text and a covered area.
constexpr int kCoverGap = 6;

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
    colours.setColor(QPalette::WindowText, kTextColour);
    setPalette(colours);
}

EditBox::EditBox(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    BuildEditor(false, {});
}

QWidget* EditBox::editor() const {
    if (m_plainEdit) {
        return m_plainEdit;
    }
    return m_singleEdit;
}

void EditBox::BuildEditor(bool multi, const QString& text) {
    delete m_singleEdit;
    delete m_plainEdit;
    m_singleEdit = nullptr;
    m_plainEdit = nullptr;
    QWidget* inner = nullptr;
    if (multi) {
        m_plainEdit = new QPlainTextEdit(this);
        m_plainEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        m_plainEdit->setWordWrapMode(WrapModeFor(text));
        m_plainEdit->setPlainText(text);
        m_plainEdit->setReadOnly(m_readOnly);
        m_plainEdit->setPlaceholderText(m_placeholder);
        m_plainEdit->setTabChangesFocus(true);
        m_plainEdit->setFrameShape(QFrame::NoFrame);
        m_plainEdit->document()->setDocumentMargin(2);
        MakeTransparent(m_plainEdit);
        MakeTransparent(m_plainEdit->viewport());
        connect(m_plainEdit, &QPlainTextEdit::textChanged, this, [this] {
            const QString now = m_plainEdit->toPlainText();
            // Typing may carry the text down to a covered area (or back up from it).
            setTextMargins(MarginsFor(now));
            emit textChanged(now);
        });
        // Clicks and drops arrive at the viewport, not at the editor itself.
        m_plainEdit->viewport()->installEventFilter(this);
        inner = m_plainEdit;
    } else {
        m_singleEdit = new QLineEdit(this);
        // An address may be very long; the line edit's default limit would cut it.
        m_singleEdit->setMaxLength(std::numeric_limits<int>::max());
        m_singleEdit->setText(text);
        m_singleEdit->setReadOnly(m_readOnly);
        m_singleEdit->setPlaceholderText(m_placeholder);
        m_singleEdit->setFrame(false);
        MakeTransparent(m_singleEdit);
        connect(m_singleEdit, &QLineEdit::textChanged, this, &EditBox::textChanged);
        connect(m_singleEdit, &QLineEdit::returnPressed, this, &EditBox::returnPressed);
        inner = m_singleEdit;
    }
    inner->installEventFilter(this);
    inner->setGeometry(EditorArea());
    setFocusProxy(inner);
    inner->show();
}

QString EditBox::text() const {
    return m_plainEdit ? m_plainEdit->toPlainText() : m_singleEdit->text();
}

void EditBox::setText(const QString& text) {
    if (m_plainEdit) {
        // A change of mode lays out the text the box holds at that moment: switch to wrapping
        // anywhere before a long text comes in, and back to word boundaries only after a long
        // text has gone, so that a long text is never laid out at word boundaries.
        const QTextOption::WrapMode mode = WrapModeFor(text);
        if (mode == QTextOption::WrapAnywhere) {
            m_plainEdit->setWordWrapMode(mode);
        }
        // The margins for the new text first, with the box empty: a change of margins lays out
        // the text the box holds, and a long text is laid out once, not twice.
        const QMargins wanted = MarginsFor(text);
        if (wanted != m_textMargins) {
            m_plainEdit->clear();
            setTextMargins(wanted);
        }
        m_plainEdit->setPlainText(text);
        m_plainEdit->setWordWrapMode(mode);
    } else {
        m_singleEdit->setText(text);
    }
}

void EditBox::setMultiLine(bool multi) {
    if (multi != multiLine()) {
        BuildEditor(multi, text());
    }
}

void EditBox::setReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    if (m_plainEdit) {
        m_plainEdit->setReadOnly(readOnly);
    } else {
        m_singleEdit->setReadOnly(readOnly);
    }
}

void EditBox::setPlaceholderText(const QString& text) {
    m_placeholder = text;
    if (m_plainEdit) {
        m_plainEdit->setPlaceholderText(text);
    } else {
        m_singleEdit->setPlaceholderText(text);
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
        if (m_replaceOnDrop && !m_readOnly) {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!DroppedText(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
        }
        break;
    case QEvent::Drop:
        if (m_replaceOnDrop && !m_readOnly) {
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
    m_coveredArea = area;
    setTextMargins(MarginsFor(text()));
}

QMargins EditBox::MarginsFor(const QString& text) const {
    if (m_plainEdit == nullptr || m_coveredArea.isEmpty()) {
        return {};
    }
    const QRect area = EditorArea().marginsAdded(m_textMargins); // the editor's area without margins
    const qreal inset = m_plainEdit->document()->documentMargin();
    const qreal above = m_coveredArea.top() - area.top() - 2 * inset;
    if (text.size() <= kCoverCheckLimit &&
        TextHeight(text, m_plainEdit->font(), WrapModeFor(text), area.width() - 2 * inset) <= above) {
        return {};
    }
    return QMargins(0, 0, std::max(0, area.right() - m_coveredArea.left() + 1 + kCoverGap), 0);
}

void EditBox::setTextMargins(const QMargins& textMargins) {
    if (textMargins != m_textMargins) {
        m_textMargins = textMargins;
        editor()->setGeometry(EditorArea());
    }
}

QRect EditBox::EditorArea() const {
    // Single-line text sits in the middle; multi-line text starts at the top.
    const QRect inner =
        m_plainEdit ? rect().adjusted(2, 2, -2, -2) : rect().adjusted(kEditInset, 2, -kEditInset, -2);
    return inner.marginsRemoved(m_textMargins);
}

void EditBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    editor()->setGeometry(EditorArea());
}

void EditBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(editor()->hasFocus() ? kFocusBorder : kEditBorder, 1));
    painter.setBrush(kEditFill);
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
        !isEnabled() ? QColor(0xa9, 0xb8, 0xc5) : (hovered || hasFocus() ? kFocusBorder : kButtonBorder);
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
    painter.setPen(QPen(kPanelBorder, 1));
    painter.setBrush(kPanelFill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

void PictureBox::setPicture(const QString& path) {
    m_picturePath = path;
    m_pixmap = QPixmap(path);
    update();
}

void PictureBox::setPixmap(const QPixmap& pixmap) {
    m_picturePath.clear();
    m_pixmap = pixmap;
    update();
}

void PictureBox::paintEvent(QPaintEvent*) {
    if (m_pixmap.isNull()) {
        return;
    }
    QPainter painter(this);
    const QPixmap& fitted = FitPicture(m_pixmap, size(), m_scaled, m_scaledKey);
    painter.drawPixmap((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted);
}

IconButton::IconButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void IconButton::LoadPicture(int index, const QString& path) {
    m_paths[index] = path;
    m_pictures[index] = QPixmap(path);
    update();
}

void IconButton::setNormalPicture(const QString& path) {
    LoadPicture(0, path);
}
void IconButton::setHoverPicture(const QString& path) {
    LoadPicture(1, path);
}
void IconButton::setPressedPicture(const QString& path) {
    LoadPicture(2, path);
}

void IconButton::setSkinned(bool on) {
    m_skinned = on;
    update();
}

QPixmap IconButton::currentPicture() const {
    if (isDown() && !m_pictures[2].isNull()) {
        return m_pictures[2];
    }
    if ((m_hovered || isDown()) && !m_pictures[1].isNull()) {
        return m_pictures[1];
    }
    return m_pictures[0];
}

QSize IconButton::sizeHint() const {
    return m_pictures[0].isNull() ? QSize(32, 32) : m_pictures[0].size().boundedTo(QSize(64, 64));
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRect area = rect();
    if (m_skinned) {
        // The kit's button plate: a soft round tile that brightens under the mouse.
        const QColor fill = isDown() ? QColor(200, 220, 240, 210)
                                     : (m_hovered ? QColor(255, 255, 255, 200) : QColor(255, 255, 255, 120));
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
        painter.fillPath(path, fill);
        painter.setPen(QPen(QColor(70, 110, 150, m_hovered ? 200 : 120), 1));
        painter.drawPath(path);
        area = rect().adjusted(6, 6, -6, -6);
    }
    const QPixmap picture = currentPicture();
    if (!picture.isNull()) {
        const QPixmap& fitted = FitPicture(picture, area.size(), m_scaled, m_scaledKey);
        painter.drawPixmap(area.left() + (area.width() - fitted.width()) / 2,
                           area.top() + (area.height() - fitted.height()) / 2, fitted);
    }
    if (hasFocus() && m_skinned) {
        painter.setPen(QPen(QColor(47, 116, 176), 1, Qt::DotLine));
        painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 7, 7);
    }
}

void IconButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace app::kit
