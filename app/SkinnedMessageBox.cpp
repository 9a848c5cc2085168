/*
 * Shows the application's skinned modal message box. The background picture is loaded once. When
 * the box is asked for off the GUI thread, it is handed to the GUI thread and the caller waits
 * there for the pressed button's position.
 */
#include "app/SkinnedMessageBox.h"

#include "app/ThreadHandOff.h"
#include "app/kit/Kit.h"
#include "app/kit/MessageBox.h"

#include <QApplication>
#include <QFile>
#include <QThread>

namespace app {

const QByteArray& MessagePicture() {
    // Built on first use, after kit::Initialize. When the resource cannot be opened, the picture
    // stays empty and every later call returns that same empty array.
    static const QByteArray kPicture = [] {
        kit::Initialize();
        QFile file(QStringLiteral(":/assets/message.jpg"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return kPicture;
}

int SkinnedMessageBox(const std::string& title, const std::string& text,
                      const std::vector<std::string>& captions, const QByteArray& picture) {
    auto show = [&] {
        QStringList list;
        for (const std::string& caption : captions) {
            list.append(QString::fromStdString(caption));
        }
        return kit::ShowMessageBox(QString::fromStdString(title), QString::fromStdString(text), list,
                                   picture);
    };
    QCoreApplication* application = QCoreApplication::instance();
    // Without an application object no box can be shown, so the result is 0, as if the box were
    // closed without a button.
    if (application == nullptr) {
        return 0;
    }
    if (QThread::currentThread() == application->thread()) {
        return show();
    }
    // Never from the GUI thread itself: a blocking queued call there would wait on itself.
    int result = 0;
    RunOnGuiThread([&] { result = show(); });
    return result;
}

void ShowNotice(const std::string& text) {
    SkinnedMessageBox(kMessageTitle, text, {kMessageCaption}, MessagePicture());
}

} // namespace app
