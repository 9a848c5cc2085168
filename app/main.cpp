#include "app/Program.h"
#include "app/ResolveWorker.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("video-resolver"));
    RunProgram(ServiceBaseAddress);
}
