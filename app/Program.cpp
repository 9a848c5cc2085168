#include "app/Program.h"

#include "app/MainWindow.h"

#include <cstdio>
#include <cstdlib>

void EndProcess() {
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
