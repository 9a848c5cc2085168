// Runs the program's start-up against a given service and drives it to one of its ends, so
// that a test can check how the process ends from the outside (exit code, no crash).
//
//   app_end_driver confirm <base>   Parse against a stalling service, then the close button
//                                   answered with "关闭软件" while the run waits.
//   app_end_driver cancel <base>    as confirm, but answered with "手贱点错" first (the run goes
//                                   on), then closed with "关闭软件".
//   app_end_driver close <base>     Parse, then the GUI thread stays busy until the run waits
//                                   for it, then the window is closed by other means.
//   app_end_driver wait <base>      Parse, then waits (for a termination signal).
//   app_end_driver copy-confirm <base> <text>
//                                   Parse against a stalling service, <text> into the result
//                                   box, Copy, then the close button answered with "关闭软件".
//   app_end_driver copy-close <base> <text>
//                                   As copy-confirm, but the GUI thread stays busy until the run
//                                   waits for it, then the window is closed by other means.
//   app_end_driver copy-bare-exit <base> <text>
//                                   As copy-confirm, but the process ends by a bare _Exit,
//                                   without what EndProcess does (a control for the tests).
//   app_end_driver download-exit <url> <target>
//                                   Downloads <url> into <target> in the download dialog and,
//                                   once data has arrived, ends the process the program's way
//                                   (EndProcess) while the transfer runs.
//   app_end_driver download-wait <url> <target>
//                                   As download-exit, but waits to be killed instead.
// Prints what happened, one line per step, on standard output.

#include "AppTestSupport.h"
#include "app/DownloadDialog.h"
#include "app/MainWindow.h"
#include "app/Program.h"
#include "app/ResolveWorker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

using app::EndProcess;
using app::MainWindow;
using app::RunningResolveWorkers;
using app::RunProgram;

namespace {

void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void Press(MainWindow& window, const char* name) {
    qobject_cast<QAbstractButton*>(apptest::Control(&window, QString::fromUtf8(name)))->click();
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]).starts_with("download-")) {
        const bool exit = std::string(argv[1]) == "download-exit";
        const QString target = QString::fromLocal8Bit(argv[3]);
        auto* dialog = new app::DownloadDialog(argv[2], target);
        dialog->show();
        dialog->start();
        auto* watch = new QTimer(dialog);
        QObject::connect(watch, &QTimer::timeout, dialog, [watch, target, exit] {
            if (QFileInfo(target + QStringLiteral(".part")).size() > 0) {
                watch->stop();
                Say("receiving");
                if (exit) {
                    EndProcess();
                }
            }
        });
        watch->start(10);
        return app.exec();
    }
    if (argc == 4 && std::string(argv[1]).starts_with("copy-")) {
        const std::string mode = argv[1];
        const QString text = QString::fromLocal8Bit(argv[3]);
        RunProgram(argv[2], [mode, text](MainWindow& window) {
            QTimer::singleShot(0, &window, [&window, mode, text] {
                Press(window, "按钮EX1");
                Say(RunningResolveWorkers() == 1 ? "parse started" : "no run");
                apptest::SetTextOf(&window, apptest::kResultBox, text);
                auto* answerer = new apptest::MessageBoxAnswerer(QStringLiteral("知道了"), &window);
                Press(window, "按钮EX2");
                Say(answerer->texts() == QStringList{QStringLiteral("复制成功！")} ? "copied" : "not copied");
                if (mode == "copy-close") {
                    std::this_thread::sleep_for(std::chrono::milliseconds(800));
                    Say("closing window");
                    window.close();
                } else if (mode == "copy-bare-exit") {
                    Say("bare exit");
                    std::_Exit(0);
                } else {
                    answerer->setCaption(QStringLiteral("关闭软件"));
                    Say("confirming");
                    Press(window, "按钮EX5");
                    Say("not ended");
                }
            });
        });
    }
    if (argc != 3) {
        return 2;
    }
    const std::string mode = argv[1];
    RunProgram(argv[2], [mode](MainWindow& window) {
        QTimer::singleShot(0, &window, [&window, mode] {
            Press(window, "按钮EX1");
            Say(RunningResolveWorkers() == 1 ? "parse started" : "no run");
            if (mode == "wait") {
                return;
            }
            if (mode == "close") {
                // Let the run reach a step that waits for the GUI thread, then close.
                std::this_thread::sleep_for(std::chrono::milliseconds(800));
                Say("closing window");
                window.close();
                return;
            }
            auto* answerer = new apptest::MessageBoxAnswerer(
                mode == "cancel" ? QStringLiteral("手贱点错") : QStringLiteral("关闭软件"), &window);
            Press(window, "按钮EX5");
            // Only reached when the confirmation was declined.
            Say(RunningResolveWorkers() == 1 ? "still running" : "run gone");
            answerer->setCaption(QStringLiteral("关闭软件"));
            Say("confirming");
            Press(window, "按钮EX5");
            Say("not ended");
        });
    });
}
