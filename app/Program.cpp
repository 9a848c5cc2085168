#include "app/Program.h"

#include "app/ClipboardHandOver.h"
#include "app/MainWindow.h"
#include "app/ThreadHandOff.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace app {

namespace {

// How long the end waits for a clipboard manager to take the clipboard over. Saving a text
// takes it milliseconds; a manager that does not answer must not keep the process.
constexpr std::chrono::milliseconds kClipboardHandOverTimeout{3000};

// The signal handler's end of a socket pair; the GUI thread watches the other end.
int signalWriteEnd = -1;

extern "C" void OnTerminationSignal(int) {
    const char byte = 1;
    // Only async-signal-safe calls here; a full socket buffer means the end is on its way.
    [[maybe_unused]] const ssize_t written = ::write(signalWriteEnd, &byte, 1);
}

} // namespace

void EndOnTerminationSignals() {
    static bool installed = false;
    int ends[2];
    if (installed || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
        return;
    }
    installed = true;
    signalWriteEnd = ends[0];
    auto* notifier = new QSocketNotifier(ends[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { EndProcess(); });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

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
    EndOnTerminationSignals();
    // Heap-allocated and never destroyed: the process ends underneath it.
    auto* window = new MainWindow(baseAddress);
    if (prepare) {
        prepare(*window);
    }
    window->exec();
    EndProcess();
}

} // namespace app
