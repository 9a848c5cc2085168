// The player under a user's restless hands: seeks (clicks on the seek bar, arrow keys), pause and
// play, volume and mute keys, maximise and restore, full screen and back, window resizes, in a
// random mix (a fixed seed per row), on an MP4 file and on an HLS stream served by a real nginx on
// loopback. After every step the player must be doing what it says: while its state is playing,
// pictures keep arriving and the position moves on.
//
// VR_PLAYER_SOAK_STEPS and VR_PLAYER_SOAK_SEED (environment) make a longer or another run.

#include "AppTestSupport.h"
#include "MediaFixtures.h"
#include "app/MainWindow.h"
#include "app/PlayerWindow.h"
#include "app/kit/Controls.h"
#include "app/player/PlayerControls.h"
#include "app/player/PlayerWidget.h"
#include "app/player/VideoWidget.h"
#include "support/NginxServer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSlider>
#include <QtPlugin>
#include <QtTest>
#include <memory>

Q_IMPORT_PLUGIN(MultimediaPlayerPlugin)

using app::player::PlaybackState;
using app::player::PlayerWidget;

namespace {

// How long a playing player may go without a new picture and an advancing position before it
// counts as frozen. Generous: a seek on an HLS stream fetches segments afresh, and the
// sanitizer builds decode slowly.
constexpr int kProgressTimeout = 6000;

int EnvironmentNumber(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

class PlayerSoakTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void playsOnThroughRestlessUse_data();
    void playsOnThroughRestlessUse();
    void seekToTheEndEndsPlayback_data();
    void seekToTheEndEndsPlayback();

private:
    std::unique_ptr<fixture::NginxServer> m_nginx;
    std::unique_ptr<app::MainWindow> m_mainWindow;
};

void PlayerSoakTests::initTestCase() {
    QVERIFY(!apptest::MediaFixture(QStringLiteral("long.mp4")).isEmpty());
    QVERIFY(!apptest::MediaFixture(QStringLiteral("hls/index.m3u8")).isEmpty());
    m_nginx = std::make_unique<fixture::NginxServer>(
        fixture::NginxServer::StaticSite(apptest::MediaFixtureDirectory().toStdString()));
    m_mainWindow = std::make_unique<app::MainWindow>();
}

void PlayerSoakTests::cleanupTestCase() {
    m_nginx.reset();
}

void PlayerSoakTests::playsOnThroughRestlessUse_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("seed");
    QTest::newRow("mp4") << "/long.mp4" << 5;
    QTest::newRow("hls") << "/hls/index.m3u8" << 1;
}

void PlayerSoakTests::playsOnThroughRestlessUse() {
    QFETCH(QString, path);
    QFETCH(int, seed);
    const int steps = EnvironmentNumber("VR_PLAYER_SOAK_STEPS", 30);
    QRandomGenerator random(static_cast<quint32>(EnvironmentNumber("VR_PLAYER_SOAK_SEED", seed)));

    m_mainWindow->setResultText(QString::fromStdString(m_nginx->Url(path.toStdString())));
    app::PlayerWindow window(m_mainWindow.get());
    PlayerWidget* player = window.player();
    int frames = 0;
    connect(player, &PlayerWidget::frameArrived, &window, [&frames] { ++frames; });
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(frames >= 3 && player->playbackState() == PlaybackState::Playing, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(player->duration() > 15000, 10000);
    auto* seekBar = player->controls()->findChild<QSlider*>(QStringLiteral("seekSlider"));
    auto* expand = qobject_cast<app::kit::IconButton*>(apptest::Control(&window, QStringLiteral("按钮EX1")));
    QVERIFY(seekBar != nullptr && expand != nullptr);

    QStringList done; // what was done so far, for the failure message
    // Keys go where the user's keys go: to the full-screen picture while there is one.
    const auto key = [&](Qt::Key which) {
        QTest::keyClick(player->isFullScreen() ? static_cast<QWidget*>(player->videoWidget())
                                               : static_cast<QWidget*>(player),
                        which);
    };
    const QList<std::pair<QString, std::function<void()>>> actions{
        {"click on the seek bar",
         [&] {
             if (player->isFullScreen()) {
                 key(Qt::Key_Escape);
             }
             // Anywhere but the last seconds, so that the end of the media does not stop it.
             const int x = int(seekBar->width() * (0.05 + 0.7 * random.generateDouble()));
             QTest::mouseClick(seekBar, Qt::LeftButton, {}, QPoint(x, seekBar->height() / 2));
         }},
        {"right", [&] { key(Qt::Key_Right); }},
        {"left", [&] { key(Qt::Key_Left); }},
        {"space", [&] { key(Qt::Key_Space); }},
        {"up", [&] { key(Qt::Key_Up); }},
        {"down", [&] { key(Qt::Key_Down); }},
        {"mute", [&] { key(Qt::Key_M); }},
        {"full screen", [&] { key(Qt::Key_F); }},
        {"maximise or restore",
         [&] {
             if (player->isFullScreen()) {
                 key(Qt::Key_Escape);
             }
             expand->click();
         }},
        {"resize",
         [&] {
             if (!window.isMaximized() && !player->isFullScreen()) {
                 window.resize(306 + random.bounded(500), 559 + random.bounded(100));
             }
         }},
    };

    for (int step = 0; step < steps; ++step) {
        const auto& [name, act] = actions[random.bounded(int(actions.size()))];
        // Near the end, back to the start first: the end of the media rightly stops playback.
        if (player->duration() - player->position() < 4000) {
            player->SeekTo(1000);
            done.append(QStringLiteral("(back to 1 s)"));
        }
        act();
        done.append(name);
        QTest::qWait(40 + random.bounded(300));
        if (player->playbackState() != PlaybackState::Playing) {
            continue;
        }
        // Playing, so it must show: new pictures and a position that moves on.
        const int framesBefore = frames;
        const qint64 positionBefore = player->position();
        QElapsedTimer clock;
        clock.start();
        const bool progressed = QTest::qWaitFor(
            [&] {
                return player->playbackState() != PlaybackState::Playing ||
                       (frames >= framesBefore + 3 && player->position() != positionBefore);
            },
            kProgressTimeout);
        QVERIFY2(progressed,
                 qPrintable(QStringLiteral("frozen while playing (%1 frames, position %2 ms, %3 ms) "
                                           "after: %4")
                                .arg(frames - framesBefore)
                                .arg(player->position())
                                .arg(clock.elapsed())
                                .arg(done.join(QStringLiteral(", ")))));
        QVERIFY2(player->message().isEmpty(), qPrintable(player->message()));
    }

    // At the end it still plays on request, from wherever it is.
    if (player->isFullScreen()) {
        key(Qt::Key_Escape);
    }
    if (player->playbackState() != PlaybackState::Playing) {
        player->Play();
    }
    const int framesBefore = frames;
    QTRY_VERIFY_WITH_TIMEOUT(frames >= framesBefore + 10, kProgressTimeout);
    QCOMPARE(player->playbackState(), PlaybackState::Playing);
}

void PlayerSoakTests::seekToTheEndEndsPlayback_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("beforeEnd"); // milliseconds before the end the seek asks for
    for (const char* path : {"/long.mp4", "/hls/index.m3u8"}) {
        for (int beforeEnd : {-1000, 0, 40}) {
            QTest::addRow("%s, %d ms before the end", path, beforeEnd)
                << QString::fromLatin1(path) << beforeEnd;
        }
    }
}

void PlayerSoakTests::seekToTheEndEndsPlayback() {
    QFETCH(QString, path);
    QFETCH(int, beforeEnd);
    m_mainWindow->setResultText(QString::fromStdString(m_nginx->Url(path.toStdString())));
    app::PlayerWindow window(m_mainWindow.get());
    PlayerWidget* player = window.player();
    int frames = 0;
    connect(player, &PlayerWidget::frameArrived, &window, [&frames] { ++frames; });
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(frames >= 3 && player->playbackState() == PlaybackState::Playing, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(player->duration() > 15000, 10000);
    player->SeekTo(player->duration() - beforeEnd); // as the seek bar's end or Right near the end do
    // It plays to the end and stops there, as at the natural end: never "playing" with no
    // pictures and a position that stands still.
    QElapsedTimer clock;
    clock.start();
    qint64 lastPosition = -1;
    int lastFrames = -1;
    qint64 stillSince = 0;
    while (player->playbackState() == PlaybackState::Playing && clock.elapsed() < 15000) {
        if (player->position() != lastPosition || frames != lastFrames) {
            lastPosition = player->position();
            lastFrames = frames;
            stillSince = clock.elapsed();
        }
        QVERIFY2(clock.elapsed() - stillSince < 4000,
                 qPrintable(QStringLiteral("frozen at %1 ms of %2 while playing")
                                .arg(lastPosition)
                                .arg(player->duration())));
        QTest::qWait(50);
    }
    QCOMPARE(player->playbackState(), PlaybackState::Stopped);
    QVERIFY2(player->message().isEmpty(), qPrintable(player->message()));
    // Play starts it again, from the start.
    const int framesBefore = frames;
    player->Play();
    QTRY_VERIFY_WITH_TIMEOUT(frames >= framesBefore + 5, kProgressTimeout);
    QCOMPARE(player->playbackState(), PlaybackState::Playing);
    QVERIFY(player->position() < player->duration() / 2);
}

QTEST_MAIN(PlayerSoakTests)
#include "PlayerSoakTests.moc"
