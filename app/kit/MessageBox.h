#pragma once

// The kit's modal message box: a skinned window with a title, a message (line breaks "\n" or
// "\r\n" are shown as line breaks; beyond 2000 characters or 20 lines it is cut and ends in
// "…"), one button per caption in the given order, and a background picture given as image bytes.
// Its layout is MessageBox.ui; it is as tall as its message needs, within reason.
//
// Found by tests: objectName "SkinnedMessageBox"; the title label "messageTitle", the text
// label "messageText", the buttons are app::kit::TextButton with the caption as their text
// (objectNames "messageButton1", "messageButton2", ...).

#include "app/kit/SkinnedWindow.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace app::kit {

namespace Ui {
class MessageBox;
}

class MessageBox : public SkinnedWindow {
    Q_OBJECT
public:
    MessageBox(const QString& title, const QString& text, const QStringList& captions,
               const QByteArray& picture, QWidget* parent = nullptr);
    ~MessageBox() override;

    // Shows the box modally; the 1-based position of the pressed caption, or 0 when the box
    // was closed without pressing one (close control, Escape).
    int Run();

    QString title() const;
    QString text() const;

private:
    std::unique_ptr<Ui::MessageBox> m_ui;
};

// Shows a message box modal to the whole application and returns what MessageBox::Run
// returns. Must be called on the GUI thread. Without a parent the box is centred over the
// active window.
int ShowMessageBox(const QString& title, const QString& text, const QStringList& captions,
                   const QByteArray& picture, QWidget* parent = nullptr);

} // namespace app::kit
