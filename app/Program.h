#pragma once

// Start and end of the process.

#include <functional>
#include <string>

class MainWindow;

// Ends the process at once with exit code 0. Output is flushed; no static destructor and no
// application teardown runs, so a worker that is still running cannot race them: it simply
// ends with the process.
[[noreturn]] void EndProcess();

// Creates MainWindow without an owner (service at `baseAddress`), lets `prepare` see it,
// shows it modally and ends the process with exit code 0 once it is gone.
// Needs a QApplication. Never returns.
[[noreturn]] void RunProgram(const std::string& baseAddress,
                             const std::function<void(MainWindow&)>& prepare = {});
