#pragma once

// The one message box through which the application talks to the user.

#include <QByteArray>
#include <string>
#include <vector>

namespace app {

// The background picture of every message box: the bytes of the embedded message.jpg.
const QByteArray& MessagePicture();

// A modal message box with the title, the text (which may hold "\r\n" line breaks), one
// button per caption in order, and the picture as its background. Returns the 1-based
// position of the pressed caption, 0 when the box was closed without one.
// Callable from the GUI thread and from worker threads alike: a worker's call is carried out
// on the GUI thread and the worker waits until the box is closed.
int SkinnedMessageBox(const std::string& title, const std::string& text,
                      const std::vector<std::string>& captions, const QByteArray& picture);

// The texts every ordinary message uses.
inline const std::string kMessageTitle = "提示 :";
inline const std::string kMessageCaption = "知道了";

// SkinnedMessageBox with the title "提示 :", the single caption "知道了" and MessagePicture.
void ShowNotice(const std::string& text);

} // namespace app
