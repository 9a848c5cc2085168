#include "app/kit/Controls.h"

#include "app/kit/Style.h"

#include <QDropEvent>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QStyleOption>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>
#include <limits>

namespace app::kit {

namespace {

// Between the panel's border and the editor: a single line keeps its text off the border at
// the sides, a text box uses the panel up to the border.
constexpr int kLineInset = 5;
constexpr int kBorderInset = 2;
// Between the plate of a skinned icon button and its picture.
constexpr int kPlateInset = 6;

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
    InstallStyle();
}

EditBox::EditBox(QWidget* parent) : QWidget(parent) {
    InstallStyle();
    setFocusPolicy(Qt::StrongFocus);
}

void EditBox::AdoptEditor(QWidget* editor, QWidget* surface) {
    // See-through: the box's panel shows behind the text (the style gives the editor the box's
    // colours, its base transparent).
    editor->setAutoFillBackground(false);
    editor->installEventFilter(this);
    if (surface != editor) {
        surface->setAutoFillBackground(false);
        surface->installEventFilter(this);
    }
    setFocusProxy(editor);
    editor->setGeometry(EditorArea());
}

bool EditBox::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = static_cast<QWidget*>(watched)->mapTo(this, mouse->position().toPoint());
        emit clicked(at.x(), at.y());
        break;
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        update(); // the border shows where the focus is
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
        if (m_replaceOnDrop) {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!DroppedText(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
        }
        break;
    case QEvent::Drop:
        if (m_replaceOnDrop) {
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

void EditBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    editor()->setGeometry(EditorArea());
}

void EditBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame panel;
    panel.initFrom(this); // the focus is the editor's (the box's focus proxy)
    panel.lineWidth = 1;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
}

LineEditBox::LineEditBox(QWidget* parent) : EditBox(parent), m_edit(new QLineEdit(this)) {
    // An address may be very long; the line edit's default limit would cut it.
    m_edit->setMaxLength(std::numeric_limits<int>::max());
    m_edit->setFrame(false);
    connect(m_edit, &QLineEdit::textChanged, this, &EditBox::textChanged);
    connect(m_edit, &QLineEdit::returnPressed, this, &LineEditBox::returnPressed);
    AdoptEditor(m_edit, m_edit);
}

QString LineEditBox::text() const {
    return m_edit->text();
}

void LineEditBox::setText(const QString& text) {
    m_edit->setText(text);
}

QWidget* LineEditBox::editor() const {
    return m_edit;
}

QRect LineEditBox::EditorArea() const {
    // The line sits in the middle, off the border at the sides.
    return rect().adjusted(kLineInset, kBorderInset, -kLineInset, -kBorderInset);
}

TextEditBox::TextEditBox(QWidget* parent) : EditBox(parent), m_edit(new QPlainTextEdit(this)) {
    m_edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_edit->setWordWrapMode(WrapModeFor({}));
    m_edit->setTabChangesFocus(true);
    m_edit->setFrameShape(QFrame::NoFrame);
    m_edit->document()->setDocumentMargin(2);
    connect(m_edit, &QPlainTextEdit::textChanged, this, [this] {
        const QString now = m_edit->toPlainText();
        // Typing may carry the text down to a covered area (or back up from it).
        ApplyTextMargins(MarginsFor(now));
        emit textChanged(now);
    });
    // Clicks and drops arrive at the viewport, not at the editor itself.
    AdoptEditor(m_edit, m_edit->viewport());
}

QString TextEditBox::text() const {
    return m_edit->toPlainText();
}

void TextEditBox::setText(const QString& text) {
    // A change of wrap mode lays out the text the box holds at that moment: switch to wrapping
    // anywhere before a long text comes in, and back to word boundaries only after a long text
    // has gone, so that a long text is never laid out at word boundaries.
    const QTextOption::WrapMode mode = WrapModeFor(text);
    if (mode == QTextOption::WrapAnywhere) {
        m_edit->setWordWrapMode(mode);
    }
    // The margins for the new text first, with the box empty: a change of margins lays out the
    // text the box holds, and a long text is laid out once, not twice.
    const QMargins wanted = MarginsFor(text);
    if (wanted != m_textMargins) {
        m_edit->clear();
        ApplyTextMargins(wanted);
    }
    m_edit->setPlainText(text);
    m_edit->setWordWrapMode(mode);
}

QWidget* TextEditBox::editor() const {
    return m_edit;
}

void TextEditBox::setCoveredArea(const QRect& area) {
    m_coveredArea = area;
    ApplyTextMargins(MarginsFor(text()));
}

QMargins TextEditBox::MarginsFor(const QString& text) const {
    if (m_coveredArea.isEmpty()) {
        return {};
    }
    const QRect area = EditorArea().marginsAdded(m_textMargins); // the editor's area without margins
    const qreal inset = m_edit->document()->documentMargin();
    const qreal above = m_coveredArea.top() - area.top() - 2 * inset;
    if (text.size() <= kCoverCheckLimit &&
        TextHeight(text, m_edit->font(), WrapModeFor(text), area.width() - 2 * inset) <= above) {
        return {};
    }
    return QMargins(0, 0, std::max(0, area.right() - m_coveredArea.left() + 1 + kCoverGap), 0);
}

void TextEditBox::ApplyTextMargins(const QMargins& margins) {
    if (margins != m_textMargins) {
        m_textMargins = margins;
        m_edit->setGeometry(EditorArea());
    }
}

QRect TextEditBox::EditorArea() const {
    // The text starts at the top and uses the panel up to its border.
    return rect()
        .adjusted(kBorderInset, kBorderInset, -kBorderInset, -kBorderInset)
        .marginsRemoved(m_textMargins);
}

TextButton::TextButton(QWidget* parent) : TextButton(QString(), parent) {}

TextButton::TextButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    InstallStyle();
    // Enter in an edit box must not press some button of the window by accident.
    setAutoDefault(false);
    setDefault(false);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

GroupBox::GroupBox(QWidget* parent) : QFrame(parent) {
    InstallStyle();
    setFrameShape(QFrame::NoFrame); // the style draws the panel; the frame takes no room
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
    InstallStyle();
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void IconButton::LoadPicture(int state, const QString& path) {
    m_paths[state] = path;
    m_pictures[state] = QPixmap(path);
    update();
}

void IconButton::setNormalPicture(const QString& path) {
    LoadPicture(kNormal, path);
}

void IconButton::setHoverPicture(const QString& path) {
    LoadPicture(kHover, path);
}

void IconButton::setPressedPicture(const QString& path) {
    LoadPicture(kPressed, path);
}

void IconButton::setSkinned(bool skinned) {
    m_skinned = skinned;
    update();
}

QPixmap IconButton::currentPicture() const {
    if (isDown() && !m_pictures[kPressed].isNull()) {
        return m_pictures[kPressed];
    }
    if ((m_hovered || isDown()) && !m_pictures[kHover].isNull()) {
        return m_pictures[kHover];
    }
    return m_pictures[kNormal];
}

QSize IconButton::sizeHint() const {
    return m_pictures[kNormal].isNull() ? QSize(32, 32) : m_pictures[kNormal].size().boundedTo(QSize(64, 64));
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect area = rect();
    QStyleOption plate;
    if (m_skinned) {
        // The plate under the picture, and the focus around it, are the style's.
        plate.initFrom(this);
        plate.state.setFlag(QStyle::State_MouseOver, m_hovered);
        plate.state.setFlag(QStyle::State_Sunken, isDown());
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &plate, &painter, this);
        area = rect().adjusted(kPlateInset, kPlateInset, -kPlateInset, -kPlateInset);
    }
    const QPixmap picture = currentPicture();
    if (!picture.isNull()) {
        painter.setRenderHint(QPainter::Antialiasing);
        const QPixmap& fitted = FitPicture(picture, area.size(), m_scaled, m_scaledKey);
        painter.drawPixmap(area.left() + (area.width() - fitted.width()) / 2,
                           area.top() + (area.height() - fitted.height()) / 2, fitted);
    }
    if (m_skinned && hasFocus()) {
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &plate, &painter, this);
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
