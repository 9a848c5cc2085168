/*
 * Skins the kit's own widget classes over a proxied base style and passes every other widget and
 * element to that base. InstallStyle wraps the application's current style once. From then on Qt
 * calls polish and unpolish as widgets take or drop the style, and these set palette colours for
 * Label and EditBox. The three draw and size overrides recognise kit widgets with qobject_cast and
 * hand them to the painting helpers in the anonymous namespace. Each helper saves and restores the
 * painter, so later drawing by the base style sees the painter unchanged.
 */
#include "app/kit/Style.h"

#include "app/kit/Controls.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

namespace app::kit {

namespace {

// Colours of the kit.
const QColor kTextColour(0x10, 0x26, 0x3a);
const QColor kEditFill(255, 255, 255, 225);
const QColor kEditBorder(0x7f, 0xa2, 0xc2);
const QColor kEditText(0x1d, 0x2b, 0x38);
const QColor kSelection(0x3d, 0x84, 0xc6);
const QColor kFocusBorder(0x2f, 0x74, 0xb0);
const QColor kButtonBorder(0x5f, 0x8d, 0xb5);
const QColor kButtonBorderDisabled(0xa9, 0xb8, 0xc5);
const QColor kButtonText(0x12, 0x30, 0x49);
const QColor kButtonTextDisabled(0x8a, 0x99, 0xa6);
const QColor kPanelFill(255, 255, 255, 70);
const QColor kPanelBorder(70, 110, 150, 150);

// A text button is this much wider than its caption needs, and at least this large.
constexpr int kButtonPadding = 16;
constexpr QSize kButtonMinimum(76, 30);

// `rect` less half a pixel all round: a one-pixel pen then draws on whole pixels.
QRectF Inside(const QRect& rect) {
    // For QRect(0, 0, 100, 30) this gives 0.5..99.5 across: a one-pixel pen centred there covers
    // exactly pixel columns 0 and 99 instead of two half-covered columns under antialiasing.
    return QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
}

void DrawEditPanel(const QStyleOption& option, QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(option.state.testFlag(QStyle::State_HasFocus) ? kFocusBorder : kEditBorder, 1));
    painter.setBrush(kEditFill);
    painter.drawRoundedRect(Inside(option.rect), 3, 3);
    painter.restore();
}

void DrawTextButton(const QStyleOptionButton& option, QPainter& painter) {
    const bool enabled = option.state.testFlag(QStyle::State_Enabled);
    // State_On counts as pressed, so a checked button keeps the pressed gradient, though only
    // State_Sunken shifts the caption below.
    const bool pressed = option.state.testAnyFlags(QStyle::State_Sunken | QStyle::State_On);
    // A disabled button never shows hover, so its gradient stays the resting one.
    const bool hovered = enabled && option.state.testFlag(QStyle::State_MouseOver);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, option.rect.top(), 0, option.rect.top() + option.rect.height());
    if (pressed) {
        fill.setColorAt(0, QColor(0xa9, 0xcb, 0xe9));
        fill.setColorAt(1, QColor(0xe4, 0xf0, 0xfb));
    } else if (hovered) {
        fill.setColorAt(0, Qt::white);
        fill.setColorAt(1, QColor(0xb9, 0xd7, 0xf2));
    } else {
        fill.setColorAt(0, QColor(0xfd, 0xfe, 0xff));
        fill.setColorAt(1, QColor(0xcf, 0xe2, 0xf3));
    }
    // Disabled wins over everything; otherwise hover or focus picks kFocusBorder, else
    // kButtonBorder.
    const QColor border =
        !enabled ? kButtonBorderDisabled
                 : (hovered || option.state.testFlag(QStyle::State_HasFocus) ? kFocusBorder : kButtonBorder);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(Inside(option.rect), 4, 4);
    painter.setPen(enabled ? kButtonText : kButtonTextDisabled);
    const int shift = option.state.testFlag(QStyle::State_Sunken) ? 1 : 0;
    // The text keeps a two-pixel inset at each side; when sunken, shift is 1 and the whole rect
    // moves one pixel right and one down with its size kept (left inset 3, right inset 1).
    painter.drawText(option.rect.adjusted(2 + shift, shift, -2 + shift, shift),
                     Qt::AlignCenter | Qt::TextShowMnemonic, option.text);
    painter.restore();
}

void DrawGroupPanel(const QStyleOption& option, QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kPanelBorder, 1));
    painter.setBrush(kPanelFill);
    painter.drawRoundedRect(Inside(option.rect), 5, 5);
    painter.restore();
}

// The plate of a skinned icon button: a soft round tile that brightens under the mouse.
void DrawIconPlate(const QStyleOption& option, QPainter& painter) {
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const QColor fill = option.state.testFlag(QStyle::State_Sunken)
                            ? QColor(200, 220, 240, 210)
                            : (hovered ? QColor(255, 255, 255, 200) : QColor(255, 255, 255, 120));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset 1.5 puts the one-pixel outline on half-pixel lines, one pixel inside the rect.
    path.addRoundedRect(QRectF(option.rect).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
    painter.fillPath(path, fill);
    // The outline's alpha follows hover only; pressing changes just the fill.
    painter.setPen(QPen(QColor(70, 110, 150, hovered ? 200 : 120), 1));
    painter.drawPath(path);
    painter.restore();
}

void DrawIconFocus(const QStyleOption& option, QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(47, 116, 176), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    // One pixel further in than the plate's path, with the radius one smaller (7 against 8), so
    // the dotted frame runs parallel inside the plate's outline.
    painter.drawRoundedRect(QRectF(option.rect).adjusted(2.5, 2.5, -2.5, -2.5), 7, 7);
    painter.restore();
}

} // namespace

Style::Style(const QString& baseStyle) : QProxyStyle(baseStyle) {}

void Style::polish(QWidget* widget) {
    // The base style polishes first, so the palette set below is the one the widget keeps.
    QProxyStyle::polish(widget);
    if (qobject_cast<Label*>(widget) != nullptr) {
        QPalette colours = widget->palette();
        colours.setColor(QPalette::WindowText, kTextColour);
        widget->setPalette(colours);
    } else if (qobject_cast<EditBox*>(widget) != nullptr) {
        // The editor inside takes these colours over; its base is see-through, so that the
        // box's panel shows behind the text.
        QPalette colours = widget->palette();
        colours.setColor(QPalette::Base, Qt::transparent);
        colours.setColor(QPalette::Text, kEditText);
        colours.setColor(QPalette::Highlight, kSelection);
        colours.setColor(QPalette::HighlightedText, Qt::white);
        widget->setPalette(colours);
    }
}

void Style::unpolish(QWidget* widget) {
    if (qobject_cast<Label*>(widget) != nullptr || qobject_cast<EditBox*>(widget) != nullptr) {
        // Puts back a default-constructed palette only for the two kinds polish changed, so a
        // widget leaving this style does not keep the kit's colours.
        widget->setPalette(QPalette());
    }
    QProxyStyle::unpolish(widget);
}

void Style::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const {
    // qobject_cast of a null widget gives null, so elements drawn without a widget always reach
    // the base style.
    if (element == PE_PanelLineEdit && qobject_cast<const EditBox*>(widget) != nullptr) {
        DrawEditPanel(*option, *painter);
        return;
    }
    if (qobject_cast<const IconButton*>(widget) != nullptr) {
        if (element == PE_PanelButtonBevel) {
            DrawIconPlate(*option, *painter);
            return;
        }
        if (element == PE_FrameFocusRect) {
            DrawIconFocus(*option, *painter);
            return;
        }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void Style::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                        const QWidget* widget) const {
    if (element == CE_PushButton && qobject_cast<const TextButton*>(widget) != nullptr) {
        // An option that is not a QStyleOptionButton falls through to the base style; otherwise
        // DrawTextButton paints plate, border and caption in one go, and no separate label or
        // focus-rect pass runs.
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            DrawTextButton(*button, *painter);
            return;
        }
    }
    if (element == CE_ShapedFrame && qobject_cast<const GroupBox*>(widget) != nullptr) {
        DrawGroupPanel(*option, *painter);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

QSize Style::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                              const QWidget* widget) const {
    QSize size = QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
    if (type == CT_PushButton && qobject_cast<const TextButton*>(widget) != nullptr) {
        // Width grows by the padding, then both sides are raised to the minimum: a base 60 x 24
        // becomes 76 x 24, then 76 x 30; a base 100 x 34 becomes 116 x 34 and stays.
        size.rwidth() += kButtonPadding;
        size = size.expandedTo(kButtonMinimum);
    }
    return size;
}

void InstallStyle() {
    static bool installed = false;
    // Without a QApplication (none yet, or only a QCoreApplication) nothing is installed and a
    // later call may still do it; after one install every call returns at once.
    if (installed || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    installed = true;
    // The new style is built from the current style's name, so its base is a fresh instance of
    // that style; QApplication::setStyle takes ownership of the object passed in.
    QApplication::setStyle(new Style(QApplication::style()->name()));
}

} // namespace app::kit
