#pragma once

// Start and end of the process.

#include <functional>
#include <string>

namespace app {

class MainWindow;

// Ends the process with exit code 0. The windows are hidden, the clipboard is handed to the
// desktop's clipboard manager if this program owns it (HandOverClipboard), output is
// flushed, and the process ends at once: no static destructor and no application teardown
// runs, so a worker that is still running cannot race them. From the first step on, a
// worker's hand-over to the GUI thread no longer runs and the worker waits for the end.
[[noreturn]] void EndProcess();

// From now on SIGTERM, SIGINT and SIGHUP (a desktop session that ends, Ctrl+C) end the process
// as the window's going does: EndProcess, once the GUI thread gets to it. Needs a QApplication.
void EndOnTerminationSignals();

// Creates MainWindow without an owner (service at `baseAddress`), lets `prepare` see it,
// shows it modally and ends the process with exit code 0 once it is gone or a termination
// signal comes (EndOnTerminationSignals). Needs a QApplication. Never returns.
[[noreturn]] void RunProgram(const std::string& baseAddress,
                             const std::function<void(MainWindow&)>& prepare = {});

} // namespace app
