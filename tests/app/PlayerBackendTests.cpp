// The player plugin as the program meets it: loaded from a file on first use, never at start.
// This program links no media backend, so what it finds is only what is on disk: the real plugin
// file where the program looks for it, or nothing (this test program's own place has none), or a
// broken file.

#include "AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/PlayerWindow.h"
#include "app/kit/Controls.h"
#include "app/player/MediaBackend.h"
#include "app/player/MediaBackendLoader.h"
#include "app/player/PlayerControls.h"
#include "app/player/PlayerWidget.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using app::player::LoadMediaBackendFrom;
using app::player::MediaPluginDirectory;
using app::player::MediaPluginFileName;

namespace {

// The shared objects a process has mapped.
QStringList MappedLibraries(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QStringList libraries;
    if (!maps.open(QIODevice::ReadOnly)) {
        return libraries;
    }
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0 && line.contains(".so")) {
            libraries.append(QString::fromUtf8(line.mid(slash)));
        }
    }
    libraries.removeDuplicates();
    return libraries;
}

// Stands for the real plugin file with one of the libraries it needs renamed to one that is not there.
const char* const kNeedsMissingLibrary = "needs a missing library";

// A do-nothing receiver of a backend's reports.
class Quiet final : public app::player::MediaEvents {
public:
    void OnStateChanged(app::player::PlaybackState) override {}
    void OnMediaStatusChanged(app::player::MediaStatus) override {}
    void OnError(app::player::MediaError, const QString&) override {}
    void OnPositionChanged(qint64) override {}
    void OnDurationChanged(qint64) override {}
    void OnSeekableChanged(bool) override {}
    void OnHasVideoChanged(bool) override {}
    void OnFrame(bool) override {}
};

} // namespace

class PlayerBackendTests : public QObject {
    Q_OBJECT

private slots:
    void programFindsItsPluginBesideIt();
    void unusablePluginFilesAreRefusedWithTheReason_data();
    void unusablePluginFilesAreRefusedWithTheReason();
    void playerWithoutItsPluginSaysSoInChinese();
    void programStartsWithoutTheMediaStack();
};

void PlayerBackendTests::programFindsItsPluginBesideIt() {
    // Where the program looks, from where the program is: the build tree puts the plugin there,
    // as the package installs it beside bin/.
    const QString directory = MediaPluginDirectory(QFileInfo(QStringLiteral(VR_PROGRAM)).absolutePath());
    const app::player::MediaBackendLoad load = LoadMediaBackendFrom(directory);
    QVERIFY2(load.factory != nullptr, qPrintable(load.error));
    QVERIFY(load.error.isEmpty());
    // It makes working backends.
    Quiet quiet;
    std::unique_ptr<app::player::MediaBackend> backend = load.factory->CreateBackend(quiet);
    QVERIFY(backend != nullptr);
    backend->setVolume(0.25f);
    QCOMPARE(backend->volume(), 0.25f);
    QCOMPARE(backend->state(), app::player::PlaybackState::Stopped);
    QVERIFY(backend->currentImage().isNull());
}

void PlayerBackendTests::unusablePluginFilesAreRefusedWithTheReason_data() {
    QTest::addColumn<QByteArray>("content"); // of the plugin file; empty: no file at all
    QTest::addColumn<QString>("reason");     // what the loader's reason must name
    QTest::newRow("no plugin file") << QByteArray() << MediaPluginFileName();
    QTest::newRow("not a library") << QByteArray("not a shared object\n") << MediaPluginFileName();
    QTest::newRow("truncated library") << QByteArray("\x7f"
                                                     "ELF\x02\x01\x01",
                                                     7)
                                       << MediaPluginFileName();
    // The real plugin, made to need a library that is not there (its name changed in the copy).
    QTest::newRow("a library it needs is missing")
        << QByteArray(kNeedsMissingLibrary) << QStringLiteral("libQt6Multimedix.so.6");
}

void PlayerBackendTests::unusablePluginFilesAreRefusedWithTheReason() {
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    if (content == kNeedsMissingLibrary) {
        QFile real(MediaPluginDirectory(QFileInfo(QStringLiteral(VR_PROGRAM)).absolutePath()) +
                   QLatin1Char('/') + MediaPluginFileName());
        QVERIFY(real.open(QIODevice::ReadOnly));
        content = real.readAll();
        const QByteArray needed("libQt6Multimedia.so.6");
        QVERIFY(content.contains(needed));
        content.replace(needed, "libQt6Multimedix.so.6");
    }
    if (!content.isEmpty()) {
        QFile file(directory.filePath(MediaPluginFileName()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const app::player::MediaBackendLoad load = LoadMediaBackendFrom(directory.path());
    QVERIFY(load.factory == nullptr);
    QVERIFY2(load.error.contains(reason), qPrintable(load.error));
}

void PlayerBackendTests::playerWithoutItsPluginSaysSoInChinese() {
    // This test program's place has no plugin beside it: the player opens all the same, says why
    // it cannot play, and closes as usual.
    app::MainWindow mainWindow;
    mainWindow.setResultText(QStringLiteral("http://127.0.0.1:9/clip.mp4"));
    app::PlayerWindow window(&mainWindow);
    window.show();
    app::player::PlayerWidget* player = window.player();
    QVERIFY(!player->hasBackend());
    QCOMPARE(player->message(), app::player::PlayerWidget::MissingBackendText());
    QVERIFY(player->message().contains(QStringLiteral("播放组件")));
    auto* label = player->findChild<QLabel*>(QStringLiteral("playerMessage"));
    QVERIFY(label != nullptr && label->isVisible());
    QVERIFY(!player->controls()->isEnabled());
    // Keys and the context menu's actions do nothing harmful.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_F, Qt::Key_Right, Qt::Key_Up, Qt::Key_M}) {
        QTest::keyClick(player, key);
    }
    QVERIFY(!player->isFullScreen());
    QCOMPARE(player->playbackState(), app::player::PlaybackState::Stopped);
    window.closeControl()->click();
    QVERIFY(!window.isVisible());
}

void PlayerBackendTests::programStartsWithoutTheMediaStack() {
    // The real program, shown on the offscreen platform: its main window up, no Qt Multimedia,
    // GStreamer or sound library loaded.
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VR_PROGRAM),
                  {QStringLiteral("--service"), QStringLiteral("http://127.0.0.1:9/")});
    QVERIFY(program.waitForStarted());
    // Up: the platform plugin and the kit's picture decoders are in, then a moment more for the
    // window to be made and shown.
    QTRY_VERIFY_WITH_TIMEOUT(
        MappedLibraries(program.processId()).join(QLatin1Char(' ')).contains(QStringLiteral("libqoffscreen")),
        15000);
    QTest::qWait(1000);
    const QStringList libraries = MappedLibraries(program.processId());
    QVERIFY(program.state() == QProcess::Running);
    program.kill();
    program.waitForFinished();
    for (const QString& library : libraries) {
        for (const char* stack : {"libQt6Multimedia", "libgst", "libpulse", "player-multimedia"}) {
            QVERIFY2(!library.contains(QLatin1String(stack)), qPrintable(library));
        }
    }
}

QTEST_MAIN(PlayerBackendTests)
#include "PlayerBackendTests.moc"
