// Pictures of the download dialog in its three states, for comparing its look before and after a
// change (scripts/screenshots.sh runs it under its Xvfb):
//
//   window_shots <output directory> [prefix]
//
// writes <prefix>download-running.png (a transfer that has stalled part-way),
// <prefix>download-finished.png and <prefix>download-error.png (a refused connection). The
// files come from a server of its own on 127.0.0.1 and go to a temporary directory.

#include "app/DownloadDialog.h"
#include "support/FixtureServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <string>

namespace app {}
using namespace app; // NOLINT(google-build-using-namespace): the dialog's namespace, whichever it is

namespace {

using fixture::FixtureServer;
using fixture::ReceivedRequest;
using fixture::Reply;

constexpr std::size_t kFileSize = std::size_t{3} * 1024 * 1024 + 321;
constexpr std::size_t kStallAfter = std::size_t{1200} * 1024;

template <typename Done> bool WaitFor(Done done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds) {
        QTest::qWait(20);
    }
    return done();
}

bool Shot(QWidget* window, const QString& path) {
    QTest::qWait(600); // a few ticks of the dialog, and the paint after them
    const bool saved = window->grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_shots <output directory> [prefix]\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString prefix = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QTemporaryDir files;
    std::string body(kFileSize, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = FixtureServer::PatternByte(i);
    }
    FixtureServer server;
    server.Handle("/file/",
                  [&body](const ReceivedRequest&, Reply& reply) { reply.SendResponse(200, {}, body); });
    server.Handle("/stall/", [&body](const ReceivedRequest&, Reply& reply) {
        const std::string response = FixtureServer::Response(200, {}, body);
        reply.Send(std::string_view(response).substr(0, response.size() - body.size() + kStallAfter));
        reply.Stall(20000);
    });
    std::string refused;
    {
        const FixtureServer gone; // a port that was just free again
        refused = gone.Url("/clip.mp4");
    }

    bool ok = true;
    auto show = [&files](const std::string& address, const QString& name) {
        auto* dialog = new DownloadDialog(address, files.filePath(name));
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->move(40, 40);
        dialog->show();
        dialog->start();
        return dialog;
    };

    DownloadDialog* running = show(server.Url("/stall/clip.mp4"), QStringLiteral("视频 片段.mp4"));
    QTest::qWait(1500);
    ok &=
        running->isRunning() && Shot(running, out.filePath(prefix + QStringLiteral("download-running.png")));
    running->cancel();
    ok &= WaitFor([running] { return running->isDone(); }, 10000);
    delete running;

    DownloadDialog* finished = show(server.Url("/file/clip.mp4"), QStringLiteral("视频 完整.mp4"));
    ok &= WaitFor([finished] { return finished->isDone(); }, 20000);
    ok &= Shot(finished, out.filePath(prefix + QStringLiteral("download-finished.png")));
    delete finished;

    DownloadDialog* failed = show(refused, QStringLiteral("视频 失败.mp4"));
    ok &= WaitFor([failed] { return failed->isDone(); }, 20000);
    ok &= Shot(failed, out.filePath(prefix + QStringLiteral("download-error.png")));
    delete failed;
    return ok ? 0 : 1;
}
