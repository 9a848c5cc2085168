// One instance of the program for the service lifetime tests: starts as the program does
// (KeepLocalService, then RunProgram) against the service address given, and takes commands on
// standard input, one a line:
//   parse <page address>   Parse in the real main window, messages answered with "知道了";
//                          prints "parsed: <status label> | <result box> | <messages>"
//   close                  the close button, answered with "关闭软件" (the process ends)
// Prints "keeper: <state>" (LocalServiceStateName) once keeping the local service has settled.
//
//   lifetime_driver <service base address>

#include "AppTestSupport.h"
#include "app/LocalService.h"
#include "app/MainWindow.h"
#include "app/Program.h"
#include "app/ResolveWorker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <string>
#include <unistd.h>

using app::MainWindow;

namespace {

void Say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void Press(MainWindow& window, const QString& name) {
    qobject_cast<QAbstractButton*>(apptest::Control(&window, name))->click();
}

void Parse(MainWindow& window, apptest::MessageBoxAnswerer& answerer, const QString& page) {
    const qsizetype before = answerer.count();
    window.setAddressText(page);
    Press(window, QStringLiteral("按钮EX1"));
    auto* watch = new QTimer(&window);
    QObject::connect(watch, &QTimer::timeout, &window, [&window, &answerer, watch, before] {
        if (app::RunningResolveWorkers() != 0) {
            return;
        }
        watch->deleteLater();
        QStringList messages = answerer.texts().mid(before);
        Say(QStringLiteral("parsed: %1 | %2 | %3")
                .arg(window.statusText(), window.resultText(), messages.join(QLatin1String(" / "))));
    });
    watch->start(20);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 2) {
        return 2;
    }
    const std::string base = argv[1];
    app::KeepLocalService(base);
    app::RunProgram(base, [](MainWindow& window) {
        auto* answerer = new apptest::MessageBoxAnswerer(QStringLiteral("知道了"), &window);
        auto* settled = new QTimer(&window);
        QObject::connect(settled, &QTimer::timeout, &window, [settled] {
            const app::LocalServiceState state = app::CurrentLocalServiceState();
            if (state != app::LocalServiceState::Working) {
                settled->stop();
                Say(QStringLiteral("keeper: ") + QLatin1String(app::LocalServiceStateName(state)));
            }
        });
        settled->start(10);

        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
        auto* pending = new QByteArray;
        QObject::connect(input, &QSocketNotifier::activated, &window, [&window, answerer, input, pending] {
            char bytes[4096];
            const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
            if (got <= 0) {
                input->setEnabled(false);
                return;
            }
            pending->append(bytes, got);
            for (qsizetype end = pending->indexOf('\n'); end >= 0; end = pending->indexOf('\n')) {
                const QString line = QString::fromUtf8(pending->left(end));
                pending->remove(0, end + 1);
                if (line.startsWith(QLatin1String("parse "))) {
                    Parse(window, *answerer, line.mid(6));
                } else if (line == QLatin1String("close")) {
                    answerer->setCaption(QStringLiteral("关闭软件"));
                    Press(window, QStringLiteral("按钮EX5"));
                }
            }
        });
    });
}
