#pragma once

// The kit's look: one application style over the style Qt chose for the desktop. It skins the
// kit's controls and leaves every other widget (file dialogs, menus, the player's controls) to
// the style beneath:
//  - edit boxes (EditBox): a white, slightly see-through panel with round corners, its border
//    darker blue while the box has the focus; the text in dark blue-grey;
//  - text buttons (TextButton): a light blue gradient plate with round corners, lighter under
//    the mouse, darker and the caption shifted by a pixel while pressed, the border blue under
//    the mouse or with the focus; at least 76 x 30 pixels and 16 wider than the caption needs;
//  - group boxes (GroupBox): a faint white panel with a thin blue-grey border;
//  - icon buttons (IconButton, when skinned): a soft round plate that brightens under the mouse,
//    and a dotted focus frame;
//  - labels (Label): dark blue text.
//
// A layout gets this look by using the kit's controls. A style sheet would not be slower:
// bench/app_bench.cpp shows and paints the main window and the kit's controls both ways, and the
// sheet took about the same time or a little less. The style is kept because it draws the pictures
// exactly as the kit drew them before (screenshots match pixel for pixel); the sheet in app_bench
// is a close approximation of them.

#include <QProxyStyle>

namespace app::kit {

class Style : public QProxyStyle {
    Q_OBJECT

public:
    // Over the style named `baseStyle` (QStyleFactory's key), or Qt's default style.
    explicit Style(const QString& baseStyle = QString());

    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget = nullptr) const override;
};

// Makes the kit's style the application's style, over the style in use, the first time it is
// called with a QApplication. GUI thread only. Every kit control calls it when it is made.
void InstallStyle();

} // namespace app::kit
