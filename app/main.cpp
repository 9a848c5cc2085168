#include "app/LocalService.h"
#include "app/Program.h"
#include "app/ServiceContract.h"
#include "app/StartOptions.h"
#include "app/Translations.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Arguments(const QStringList& list) {
    std::vector<std::string> arguments;
    for (qsizetype i = 1; i < list.size(); ++i) {
        arguments.push_back(list.at(i).toStdString());
    }
    return arguments;
}

int Refuse(const std::string& error) {
    std::fprintf(stderr, "video-resolver: %s\n（video-resolver --help 显示用法）\n", error.c_str());
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    // The program's own options first, so that --help and a bad service address are answered
    // without a display.
    const char* environmentValue = std::getenv(app::kServiceEnvironmentVariable);
    const app::StartOptions early = app::ParseStartOptions(std::vector<std::string>(argv + 1, argv + argc),
                                                           environmentValue, app::kServiceBaseAddress, false);
    if (!early.error.empty()) {
        return Refuse(early.error);
    }
    if (early.showHelp) {
        std::fputs(app::HelpText(app::kServiceBaseAddress).c_str(), stdout);
        return 0;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("video-resolver"));
    // The desktop entry's name without ".desktop": Wayland's app id, the entry's icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.video_resolver.VideoResolver"));
    // What Qt left of the command line holds nothing else.
    const app::StartOptions options = app::ParseStartOptions(
        Arguments(QCoreApplication::arguments()), environmentValue, app::kServiceBaseAddress, true);
    if (!options.error.empty()) {
        return Refuse(options.error);
    }
    app::InstallQtTranslations();
    // A local service is started, or found, on a thread of its own while the window comes up.
    app::KeepLocalService(options.serviceAddress);
    app::RunProgram(options.serviceAddress);
}
