#include "app/Program.h"

#include "app/ClipboardHandOver.h"
#include "app/MainWindow.h"
#include "app/ThreadHandOff.h"

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

// How long the end waits for a clipboard manager to take the clipboard over. Saving a text
// takes it milliseconds; a manager that does not answer must not keep the process.
constexpr std::chrono::milliseconds kClipboardHandOverTimeout{3000};

} // namespace

void EndProcess() {
    // From here on no worker's hand-over runs on the GUI thread and no worker returns from one.
    processEnding.store(true);
    if (QCoreApplication::instance() != nullptr &&
        qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // The windows go at once; the clipboard hand-over below may take a moment.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            window->hide();
        }
        HandOverClipboard(kClipboardHandOverTimeout);
    }
    std::fflush(nullptr);
    std::_Exit(0);
}

void RunProgram(const std::string& baseAddress, const std::function<void(MainWindow&)>& prepare) {
    // Heap-allocated and never destroyed: the process ends underneath it.
    auto* window = new MainWindow(baseAddress);
    if (prepare) {
        prepare(*window);
    }
    window->exec();
    EndProcess();
}
