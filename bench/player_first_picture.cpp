// player_first_picture: how long Watch takes to show the first picture, as a user meets it the
// first time in a run of the program: from the player window's creation (which loads the player
// plugin and the media stack) to the first frame reaching its video area.
//
//   player_first_picture [--runs N] [--clip PATH]
//
// Each run is a fresh process (the plugin and GStreamer load once per process), on Qt's offscreen
// platform, playing a 4 s clip made with ffmpeg (or --clip) from a file. The plugin is found the
// way the program finds it, relative to this program: build/bench/../lib/video-resolver. Prints
// every run and the median; no figure fails the run.

#include "app/MainWindow.h"
#include "app/PlayerWindow.h"
#include "app/player/PlayerWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// In the child: one Watch, timed. Prints the milliseconds, or -1 when no picture came in 20 s.
int MeasureOnce(const QString& clip) {
    app::MainWindow mainWindow;
    mainWindow.setResultText(QUrl::fromLocalFile(clip).toString());
    QElapsedTimer clock;
    clock.start();
    qint64 first = -1;
    app::PlayerWindow window(&mainWindow);
    QObject::connect(window.player(), &app::player::PlayerWidget::frameArrived, &window, [&] {
        if (first < 0) {
            first = clock.elapsed();
        }
    });
    window.show();
    while (first < 0 && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    std::printf("%lld\n", static_cast<long long>(first));
    std::fflush(stdout);
    // The process ends as the program's does, without tearing the media stack down.
    std::_Exit(first >= 0 ? 0 : 1);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && QByteArray(argv[1]) == "--child") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication application(argc, argv);
        return MeasureOnce(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication application(argc, argv);
    int runs = 7;
    QString clip;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--runs") && i + 1 < arguments.size()) {
            runs = std::max(1, arguments[++i].toInt());
        } else if (arguments[i] == QLatin1String("--clip") && i + 1 < arguments.size()) {
            clip = arguments[++i];
        } else {
            std::fprintf(stderr, "usage: player_first_picture [--runs N] [--clip PATH]\n");
            return 2;
        }
    }
    QTemporaryDir directory;
    if (clip.isEmpty()) {
        clip = directory.filePath(QStringLiteral("clip.mp4"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral(VR_FFMPEG), {"-v",
                                                 "error",
                                                 "-y",
                                                 "-f",
                                                 "lavfi",
                                                 "-i",
                                                 "testsrc=size=640x360:rate=25",
                                                 "-f",
                                                 "lavfi",
                                                 "-i",
                                                 "sine=frequency=440",
                                                 "-t",
                                                 "4",
                                                 "-c:v",
                                                 "libx264",
                                                 "-preset",
                                                 "ultrafast",
                                                 "-pix_fmt",
                                                 "yuv420p",
                                                 "-c:a",
                                                 "aac",
                                                 "-movflags",
                                                 "+faststart",
                                                 clip});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "player_first_picture: ffmpeg could not make the clip\n");
            return 1;
        }
    }
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), clip});
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            std::fprintf(stderr, "player_first_picture: run %d showed no picture\n", run + 1);
            return 1;
        }
        times.push_back(child.readAllStandardOutput().trimmed().toDouble());
        std::printf("run %d: %.0f ms\n", run + 1, times.back());
    }
    std::sort(times.begin(), times.end());
    std::printf("Watch to first picture, first use in a fresh process: median %.0f ms of %d runs\n",
                times[times.size() / 2], runs);
    return 0;
}
