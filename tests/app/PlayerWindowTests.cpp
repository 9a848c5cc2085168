// The player window on the real player: clips made with ffmpeg (MediaFixtures.h), played from a
// file and from a loopback HTTP server, frames counted as they reach the video area. The media
// backend is linked in as a static plugin; player_backend_tests covers the plugin file. This
// machine has no sound device; every test plays with an audio output set all the same.

#include "AppTestSupport.h"
#include "MediaFixtures.h"
#include "app/MainWindow.h"
#include "app/PlayerWindow.h"
#include "app/kit/Controls.h"
#include "app/player/PlayerControls.h"
#include "app/player/PlayerWidget.h"
#include "app/player/VideoWidget.h"
#include "support/FixtureServer.h"

#include <QAbstractSlider>
#include <QAccessible>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QSlider>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QtPlugin>
#include <QtTest>
#include <optional>

// Pulls in the statically linked media backend plugin, so every player made in this program has a
// backend without loading a plugin file from disk.
Q_IMPORT_PLUGIN(MultimediaPlayerPlugin)

using app::MainWindow;
using app::PlayerWindow;
using app::player::MediaError;
using app::player::PlaybackState;

using web::fixture::FixtureServer;
using web::fixture::ReceivedRequest;
using web::fixture::Reply;

namespace {

// Milliseconds allowed for first frames, messages and other waits on real playback; it is the
// limit in WaitPlaying, in OpenInWindow's wait for full screen and in the wait for an error
// message.
constexpr int kPlayTimeout = 15000;

// Counts the frames that reach a player's video area and keeps every tenth as an image.
struct FrameCounter {
    // Incremented once per frameArrived signal, so it counts every frame the video area reports
    // and not only the kept ones.
    int frames = 0;
    // The kept image is refreshed on frames 1, 11, 21 and so on (frames % 10 == 1), so it is set
    // as soon as the first frame arrives and is null until then.
    QImage last;

    // The connection uses `context` as its receiver, so it is dropped when that object (the player
    // window in these tests) is destroyed, and the lambda never touches a counter whose window is
    // gone. The counter must outlive the window it watches, because the lambda holds `this`.
    void Watch(app::player::PlayerWidget* player, QObject* context) {
        // Captures the player by pointer so each kept image is read from its video widget at the
        // moment the frame arrives.
        QObject::connect(player, &app::player::PlayerWidget::frameArrived, context, [this, player] {
            ++frames;
            if (frames % 10 == 1) {
                last = player->videoWidget()->currentImage();
            }
        });
    }
};

// Samples a grid of every fourth pixel in both directions and counts the different colours left
// after masking. A flat picture gives 1, while colour bars give several, so callers use ">= 6" to
// tell real pictures from a blank or uniform area.
int DistinctColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            // The mask keeps the top four bits of each of red, green and blue and drops alpha. For
            // example 0xFF7A7B79 and 0xFF777472 both become 0x707070, so small codec noise around
            // one colour does not count as new colours.
            colours.insert(image.pixel(x, y) & 0xF0F0F0); // ignore compression noise
        }
    }
    // The QSet drops duplicates, so the size is the number of distinct masked colours.
    return int(colours.size());
}

// A plain file server with range support, as media servers have.
void ServeFile(const ReceivedRequest& request, Reply& reply, const QByteArray& content) {
    // Copies the whole clip into a std::string once per request; replies are built from it or from
    // a substring of it.
    const std::string body(content.constData(), std::size_t(content.size()));
    // Zero means "from the beginning", which also covers requests without a Range header.
    std::size_t start = 0;
    // Only headers starting with "bytes=" are read; std::stoull stops at the first non-digit, so
    // "bytes=1000-" and "bytes=1000-1999" both give start 1000 and the end of the range is
    // ignored.
    if (const auto range = request.Header("Range"); range && range->rfind("bytes=", 0) == 0) {
        start = std::stoull(range->substr(6));
    }
    // A start of zero, or one at or past the end of the body, falls through to the plain 200 reply
    // with the whole file instead of a 206.
    if (start > 0 && start < body.size()) {
        // Partial reply from `start` to the last byte. For a 5000-byte clip and "bytes=1000-" the
        // header reads "bytes 1000-4999/5000" and the body is the last 4000 bytes.
        reply.SendResponse(
            206,
            {{"Content-Type", "video/mp4"},
             {"Accept-Ranges", "bytes"},
             {"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(body.size() - 1) +
                                   "/" + std::to_string(body.size())}},
            body.substr(start));
        // Without this return the full 200 reply below would also be sent after the partial one.
        return;
    }
    // Whole-file reply; Accept-Ranges still tells the client that later range requests are
    // accepted.
    reply.SendResponse(200, {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}}, body);
}

} // namespace

// Drives real PlayerWindow instances over one shared MainWindow and one loopback FixtureServer
// made in initTestCase, and checks layout, playback, keys, menus, full screen, accessibility and
// picture geometry.
class PlayerWindowTests : public QObject {
    Q_OBJECT

private slots:
    // Makes the clip fixture, loads it into memory for the server, starts the server and makes the
    // main window; each later test depends on all four.
    void initTestCase();
    // Rows name a control by its object name and give the geometry it must have in a freshly
    // opened window.
    void layout_data();
    void layout();
    // Rows pick where the same clip comes from: the local file or the loopback HTTP server.
    void playsTheResultBoxAddress_data();
    void playsTheResultBoxAddress();
    void watchGivesTheWholeResultTextAndReadsItOnce();
    // Rows are addresses that can never play, each failing in a different way.
    void unplayableAddressShowsTextInThePlayerArea_data();
    void unplayableAddressShowsTextInThePlayerArea();
    void buttonTogglesMaximised();
    void startsFullScreenAndKeysControlThePlayer();
    void contextMenuActsOnThePlayer();
    void closingStopsPlayback();
    void fullScreenHintFadesAndControlsFollowTheMouse();
    void everyButtonHasAChineseAccessibleName();
    void fullScreenIconIsFourCornerBrackets();
    void frameMaximiseControlTogglesTheWindow();
    // Rows combine a clip, its pixel size, a window state and an optional window size.
    void pictureKeepsItsProportions_data();
    void pictureKeepsItsProportions();
    void seekBarClickJumpsToThePointAndDragSeeks();
    void doubleClickOnThePictureTogglesFullScreenBothWays();
    // Rows say where the press starts and whether the drag should move the window.
    void pressOnThePictureNeverMovesTheWindow_data();
    void pressOnThePictureNeverMovesTheWindow();
    void timeIsReadableByScreenReaders();
    // Rows run the check with the window in its normal and in its maximised state.
    void captionControlsStayOffThePicture_data();
    void captionControlsStayOffThePicture();

private:
    // Shows a player window for `address` (put into the main window's result box first).
    std::unique_ptr<PlayerWindow> Open(const QString& address, FrameCounter* counter = nullptr);
    // Waits until `frames` frames have arrived, then requires the playing state and no message, so
    // a player that shows a few frames and then fails still fails here.
    void WaitPlaying(PlayerWindow& window, FrameCounter& counter, int frames);
    // Shows a player window playing the fixture `name`, back in its window after the full screen
    // it starts in.
    std::unique_ptr<PlayerWindow> OpenInWindow(const QString& name, FrameCounter& counter);

    QString m_clipPath;
    // The clip's bytes, served by the /media/clip.mp4 handler; it must stay alive as long as
    // m_server can be asked for it.
    QByteArray m_clip;
    // std::optional so the server is made in initTestCase, after the clip it serves has been
    // loaded, and not when the test object is constructed.
    std::optional<FixtureServer> m_server;
    // The single main window every player window is parented to; its result box supplies the
    // address.
    std::unique_ptr<MainWindow> m_mainWindow;
};

void PlayerWindowTests::initTestCase() {
    // 8 s of colour bars and a tone: long enough to be still playing when a test closes it.
    m_clipPath = apptest::MediaFixture(QStringLiteral("clip.mp4"));
    // An empty path means the fixture could not be made, and MediaFixture has already logged why.
    QVERIFY(!m_clipPath.isEmpty());
    QFile file(m_clipPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_clip = file.readAll();
    // A tiny file would mean ffmpeg wrote no real media; 1000 bytes is only a floor, not the
    // clip's size.
    QVERIFY(m_clip.size() > 1000);

    // The server starts only once the clip bytes are in m_clip, since the handler reads m_clip on
    // every request.
    m_server.emplace();
    // The handler captures `this` and reads m_clip at request time, so any range request is
    // answered from the same bytes.
    m_server->Handle("/media/clip.mp4", [this](const ReceivedRequest& request, Reply& reply) {
        ServeFile(request, reply, m_clip);
    });
    // Made last; every Open() writes into its result box before creating a player window.
    m_mainWindow = std::make_unique<MainWindow>();
}

// The address goes into the result box before the window exists, since the player takes its
// address from there when it starts and not from an argument.
std::unique_ptr<PlayerWindow> PlayerWindowTests::Open(const QString& address, FrameCounter* counter) {
    // "编辑框EX2" is the result box's object name as the kit names controls.
    apptest::SetTextOf(m_mainWindow.get(), QStringLiteral("编辑框EX2"), address);
    // Parented to the main window; the unique_ptr still owns it, so destroying it deletes the
    // window and its player.
    auto window = std::make_unique<PlayerWindow>(m_mainWindow.get());
    // Counting starts before show(), so no frame is missed between showing and connecting.
    if (counter != nullptr) {
        counter->Watch(window->player(), window.get());
    }
    window->show(); // raises the created event, which hands the address to the player
    // Returned already shown; callers wait for frames or messages themselves.
    return window;
}

// `frames` is a threshold on the cumulative count, so callers pass how many frames must have
// arrived in total since Open().
void PlayerWindowTests::WaitPlaying(PlayerWindow& window, FrameCounter& counter, int frames) {
    // The frame count is polled rather than the state, because a state of Playing alone does not
    // prove pictures are arriving.
    QTRY_VERIFY_WITH_TIMEOUT(counter.frames >= frames, kPlayTimeout);
    QCOMPARE(window.player()->playbackState(), PlaybackState::Playing);
    // A non-empty message would mean the player is showing an error text while the counter still
    // advanced.
    QVERIFY(window.player()->message().isEmpty());
}

// Each failure returns nullptr instead of failing here, so the caller's QVERIFY(window != nullptr)
// records the failure in the calling test.
std::unique_ptr<PlayerWindow> PlayerWindowTests::OpenInWindow(const QString& name, FrameCounter& counter) {
    // Makes the fixture on first use, so clips only some tests need are made only when those tests
    // run.
    const QString path = apptest::MediaFixture(name);
    if (path.isEmpty()) {
        return nullptr;
    }
    auto window = Open(QUrl::fromLocalFile(path).toString(), &counter);
    app::player::PlayerWidget* player = window->player();
    // The player goes full screen by itself once playback starts, so the wait is for both three
    // frames and full screen before leaving it.
    if (!QTest::qWaitFor([&] { return counter.frames >= 3 && player->isFullScreen(); }, kPlayTimeout)) {
        return nullptr;
    }
    // Esc is sent to the video widget because while full screen the picture is its own window and
    // keys reach the player through it.
    QTest::keyClick(player->videoWidget(), Qt::Key_Escape);
    // Uses qWaitFor's default timeout, which is shorter than kPlayTimeout; leaving full screen
    // needs no media work.
    if (!QTest::qWaitFor([&] { return !player->isFullScreen(); })) {
        return nullptr;
    }
    return window;
}

// Expected geometries for the stored 306 x 559 window, in the window's own coordinates.
void PlayerWindowTests::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    // The player starts at x = 1 and is 311 wide, so it reaches past the 306-pixel window's right
    // edge; buttonTogglesMaximised checks the same offsets when maximised.
    QTest::newRow("player") << QStringLiteral("播放器1") << QRect(1, 0, 311, 520);
    // The button's centre x is 128 + 56 / 2 = 156, which is the player's centre 1 + 311 / 2 = 156
    // rounded down; buttonTogglesMaximised relies on this alignment.
    QTest::newRow("button") << QStringLiteral("按钮EX1") << QRect(128, 516, 56, 47);
}

// Uses an address that never plays, so layout is checked without waiting for media or a switch to
// full screen.
void PlayerWindowTests::layout() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    auto window = Open(QStringLiteral("file:///nonexistent.mp4"));
    // The stored size must be in force before geometry is compared, or all the rects would be off.
    QCOMPARE(window->size(), QSize(306, 559));
    QWidget* control = apptest::Control(window.get(), name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->geometry(), geometry);
    QVERIFY(control->isVisible());
    // Looked up again by name to check the picture the button shows in the normal state.
    const auto* button =
        qobject_cast<app::kit::IconButton*>(apptest::Control(window.get(), QStringLiteral("按钮EX1")));
    QVERIFY(button != nullptr);
    // The expand picture belongs to the not-maximised state; buttonTogglesMaximised checks that it
    // becomes icon_gather.png when maximised.
    QCOMPARE(button->normalPicture(), QStringLiteral(":/assets/icon_expand.png"));
    // A null current picture would mean the resource path does not load.
    QVERIFY(!button->currentPicture().isNull());
    // The frame's close control stays above the player that covers the top of the window.
    QWidget* close = window->closeControl();
    // childAt at the close control's centre must return the control itself and not the player
    // under it, proving it is stacked above and can receive clicks.
    const QPoint centre = close->geometry().center();
    QCOMPARE(window->childAt(centre), close);
}

// The two rows play the same clip, so any difference in behaviour comes from the transport.
void PlayerWindowTests::playsTheResultBoxAddress_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("file") << QStringLiteral("file");
    QTest::newRow("loopback http") << QStringLiteral("http");
}

// Checks that the player takes the exact result box address, plays real pictures from it and
// reports duration and time.
void PlayerWindowTests::playsTheResultBoxAddress() {
    QFETCH(QString, kind);
    // Both rows must end in the same clip, so the picture and time checks below hold for either.
    const QString address = kind == QLatin1String("file")
                                ? QUrl::fromLocalFile(m_clipPath).toString()
                                : QString::fromStdString(m_server->Url("/media/clip.mp4"));
    // Taken before opening, so the later comparison counts only requests this player made.
    const std::size_t requestsBefore = m_server->RequestCount();
    FrameCounter counter;
    auto window = Open(address, &counter);
    app::player::PlayerWidget* player = window->player();
    // The URL is compared as text: the player must keep the address exactly as it was given.
    QCOMPARE(player->url(), address);
    // Ten frames, not three, so the playback is past its first moments before the checks.
    WaitPlaying(*window, counter, 10);
    // Only the HTTP row can prove the server was used; the file row never touches it.
    if (kind == QLatin1String("http")) {
        QVERIFY(m_server->RequestCount() > requestsBefore);
    }
    // The stored settings are in force.
    QCOMPARE(player->volume(), 50);
    QVERIFY(!player->isMuted());
    QCOMPARE(player->playbackRate(), 1.0);
    QVERIFY(player->videoWidget()->stretchToFit());
    // Real pictures: the colour bars of the clip at its size.
    QTRY_VERIFY_WITH_TIMEOUT(!counter.last.isNull(), kPlayTimeout);
    // The decoded frame must be the clip's own 320 x 180, not a scaled copy.
    QCOMPARE(counter.last.size(), QSize(320, 180));
    // Six distinct masked colours rule out a black or single-colour frame.
    QVERIFY2(DistinctColours(counter.last) >= 6, "the frame is flat");
    // ... and the video area draws them.
    QVERIFY2(DistinctColours(player->videoWidget()->grab().toImage()) >= 6, "the video area is flat");
    // The control bar follows the playback.
    QTRY_VERIFY(player->duration() > 7000);
    // The clip is 8 s, so the total part of the time text reads 00:08 once the duration is known.
    QTRY_VERIFY(player->controls()->timeText().endsWith(QStringLiteral("/ 00:08")));
}

// The poll timer does its checks while OnWatchClicked is still running, so sawModal can only be
// true afterwards if the window was modal during that call.
void PlayerWindowTests::watchGivesTheWholeResultTextAndReadsItOnce() {
    // Watch on the real main window: modal player over it; the result box is read at creation.
    const QString text = QStringLiteral("看这里 ") + QString::fromStdString(m_server->Url("/media/clip.mp4"));
    apptest::SetTextOf(m_mainWindow.get(), QStringLiteral("编辑框EX2"), text);
    QString given;
    QString afterChange;
    bool sawModal = false;
    // QPointer so the final check can see whether the player was deleted along with its window.
    QPointer<app::player::PlayerWidget> media;
    QTimer poll;
    poll.setInterval(20);
    // Fires inside the event loop that runs while the modal window is open; this test's own code
    // does not regain control until OnWatchClicked returns.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* window = qobject_cast<PlayerWindow*>(QApplication::activeModalWidget());
        // Ticks before the modal window is active just wait for the next one.
        if (window == nullptr) {
            return;
        }
        // Stopped first so the body runs once even though it waits and spins the event loop below.
        poll.stop();
        sawModal = true;
        media = window->player();
        given = window->player()->url();
        // Changing the box after the player has taken its address must not reach the player.
        apptest::SetTextOf(m_mainWindow.get(), QStringLiteral("编辑框EX2"),
                           QStringLiteral("http://changed/"));
        // Gives any reaction to the change a chance to reach the player before its URL is read
        // again.
        QTest::qWait(50);
        afterChange = window->player()->url();
        // Closing ends the modal session, which lets OnWatchClicked return to the test.
        window->closeControl()->click();
    });
    poll.start();
    m_mainWindow->OnWatchClicked();
    QVERIFY(sawModal);
    QCOMPARE(given, text);
    // Still the original text: the box is read once, when the player window is made.
    QCOMPARE(afterChange, text);
    QVERIFY(media.isNull()); // the player went with its window
}

// Each row must end with a message naming the address; LOOPBACK is replaced by the server's base
// URL in the test.
void PlayerWindowTests::unplayableAddressShowsTextInThePlayerArea_data() {
    QTest::addColumn<QString>("address");
    // Words around a bare "http" make text that is not a playable address at all.
    QTest::newRow("text around an address") << QStringLiteral("请看 http 这里");
    // Only /media/clip.mp4 is registered on the server, so this path is missing there.
    QTest::newRow("loopback 404") << QStringLiteral("LOOPBACK/missing.mp4");
    QTest::newRow("missing file") << QStringLiteral("file:///nonexistent/dir/clip.mp4");
    QTest::newRow("not media") << QStringLiteral("LOOPBACK/respond?body=plain%20words");
    // Port 1 on loopback is expected to have no listener, so the connection is refused.
    QTest::newRow("refused connection") << QStringLiteral("http://127.0.0.1:1/clip.mp4");
}

// Checks the message layout, the state of the controls and that no dialog or full-screen window
// appears for any failure.
void PlayerWindowTests::unplayableAddressShowsTextInThePlayerArea() {
    QFETCH(QString, address);
    // Url("") gives the server's base, so "LOOPBACK/missing.mp4" becomes an address on the running
    // server.
    address.replace(QStringLiteral("LOOPBACK"), QString::fromStdString(m_server->Url("")));
    auto window = Open(address);
    app::player::PlayerWidget* player = window->player();
    // Errors may be reported asynchronously, so the message is polled.
    QTRY_VERIFY_WITH_TIMEOUT(!player->message().isEmpty(), kPlayTimeout);
    // The message must quote the address exactly as it was given, including text around it.
    QVERIFY(player->message().contains(address));
    // The reason in the tool's own words, the media stack's words at most in brackets after it.
    const QStringList reasons{app::player::PlayerWidget::ErrorText(MediaError::Resource),
                              app::player::PlayerWidget::ErrorText(MediaError::Format),
                              app::player::PlayerWidget::ErrorText(MediaError::Network),
                              app::player::PlayerWidget::ErrorText(MediaError::AccessDenied)};
    QTRY_VERIFY2(reasons.contains(player->message().section(QLatin1Char('\n'), 3, 3)),
                 qPrintable(player->message()));
    const QString tail = player->message().section(QLatin1Char('\n'), 4);
    // Either no detail or one wrapped in full-width brackets, so the player's reason always comes
    // first.
    QVERIFY2(tail.isEmpty() || (tail.startsWith(QStringLiteral("（")) && tail.endsWith(QStringLiteral("）"))),
             qPrintable(player->message()));
    // Playback is over: the bar offers Play, not Pause.
    auto* play = player->controls()->findChild<QToolButton*>(QStringLiteral("playButton"));
    // The play button names its next action, so "播放" shows that playback has ended rather than
    // being paused in place.
    QTRY_COMPARE(play->accessibleName(), QStringLiteral("播放"));
    QCOMPARE(play->toolTip(), QStringLiteral("播放 (空格)"));
    auto* label = player->findChild<QLabel*>(QStringLiteral("playerMessage"));
    // The message is a label inside the player, not a separate window.
    QVERIFY(label != nullptr && label->isVisible());
    QVERIFY(player->isAncestorOf(label));
    QVERIFY(!player->isFullScreen());
    // F normally goes full screen; with an error shown it must leave the window as it is.
    QTest::keyClick(player, Qt::Key_F); // no full-screen black window over the message
    QVERIFY(!player->isFullScreen());
    // No dialog of any kind: the player window is the only window besides the main window.
    QTest::qWait(100);
    // Every visible top-level widget other than this player window fails the test, reported by its
    // class name.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible()) {
            QVERIFY2(top == window.get(), qPrintable(top->metaObject()->className()));
        }
    }
    QVERIFY(window->isVisible());
}

// Clicking the expand button must maximise and restore the window with the layout following each
// state.
void PlayerWindowTests::buttonTogglesMaximised() {
    auto window = Open(QStringLiteral("file:///nonexistent.mp4"));
    auto* button =
        qobject_cast<app::kit::IconButton*>(apptest::Control(window.get(), QStringLiteral("按钮EX1")));
    QWidget* player = apptest::Control(window.get(), QStringLiteral("播放器1"));
    QVERIFY(button != nullptr && player != nullptr);

    // A real mouse click, so the button's own click handling is what gets tested.
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(window->isMaximized());
    // Waited for separately, because on some window systems the maximised flag is set before the
    // new size arrives.
    QTRY_VERIFY(window->width() > 306);
    QCOMPARE(button->normalPicture(), QStringLiteral(":/assets/icon_gather.png"));
    // The player fills the larger window; the button stays centred under it.
    QCOMPARE(player->geometry(), QRect(1, 0, window->width() + 5, window->height() - 39));
    // Centres agree within one pixel, which allows for halving odd widths.
    QVERIFY(qAbs(button->geometry().center().x() - player->geometry().center().x()) <= 1);
    // For the stored height 559 this is 516, the button's y in the normal layout.
    QCOMPARE(button->y(), window->height() - 43);

    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(!window->isMaximized());
    // The restored size must be the stored size and not the maximised one.
    QTRY_COMPARE(window->size(), QSize(306, 559));
    QCOMPARE(player->geometry(), QRect(1, 0, 311, 520));
    QCOMPARE(button->geometry(), QRect(128, 516, 56, 47));
    QCOMPARE(button->normalPicture(), QStringLiteral(":/assets/icon_expand.png"));
}

// Checks the automatic switch to full screen and the keyboard shortcuts on a playing clip.
void PlayerWindowTests::startsFullScreenAndKeysControlThePlayer() {
    FrameCounter counter;
    auto window = Open(QUrl::fromLocalFile(m_clipPath).toString(), &counter);
    app::player::PlayerWidget* player = window->player();
    WaitPlaying(*window, counter, 3);
    // Full screen once playback starts; Esc leaves it and the window stays open.
    QTRY_VERIFY(player->videoWidget()->isFullScreen());
    // In full screen the picture is its own window, so Esc is sent to the video widget.
    QTest::keyClick(player->videoWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!player->videoWidget()->isFullScreen());
    // A second Esc, now sent to the player in the window, must not close the window.
    QTest::keyClick(player, Qt::Key_Escape);
    QVERIFY(window->isVisible());
    // Playback goes on and does not go full screen again by itself.
    const int frames = counter.frames;
    QTRY_VERIFY(counter.frames > frames + 3);
    QVERIFY(!player->isFullScreen());

    // Space toggles between pause and play; both changes are waited for because the backend
    // reports them asynchronously.
    QTest::keyClick(player, Qt::Key_Space);
    QTRY_COMPARE(player->playbackState(), PlaybackState::Paused);
    QTest::keyClick(player, Qt::Key_Space);
    QTRY_COMPARE(player->playbackState(), PlaybackState::Playing);
    QTest::keyClick(player, Qt::Key_F);
    QTRY_VERIFY(player->isFullScreen());
    // While full screen, F sent to the picture window must reach the player and leave full screen.
    QTest::keyClick(player->videoWidget(), Qt::Key_F); // keys reach the player while full screen
    QTRY_VERIFY(!player->isFullScreen());
    QTest::keyClick(player, Qt::Key_Up);
    // One Up from the stored 50 gives 55, then two Downs give 45: a step of 5 each way.
    QCOMPARE(player->volume(), 55);
    QTest::keyClick(player, Qt::Key_Down);
    QTest::keyClick(player, Qt::Key_Down);
    QCOMPARE(player->volume(), 45);
    // Seeking keys only work once the media is seekable and playback has moved.
    QTRY_VERIFY(player->isSeekable());
    QTRY_VERIFY(player->position() > 0);
    // A single Right must take the position to at least 5 s, and a single Left must bring it back
    // below.
    QTest::keyClick(player, Qt::Key_Right);
    QTRY_VERIFY(player->position() >= 5000);
    QTest::keyClick(player, Qt::Key_Left);
    QTRY_VERIFY(player->position() < 5000);
}

// Uses an address that never plays, so the menu actions are checked without real playback.
void PlayerWindowTests::contextMenuActsOnThePlayer() {
    auto window = Open(QStringLiteral("file:///nonexistent.mp4"));
    app::player::PlayerWidget* player = window->player();
    QMenu* menu = player->contextMenu();
    QVERIFY(menu != nullptr);
    // Actions are found by object name, so the menu's texts can change without affecting the test.
    auto action = [menu](const char* name) { return menu->findChild<QAction*>(QLatin1String(name)); };
    QVERIFY(action("muteAction") && action("stretchAction") && action("fullScreenAction"));

    // Emitting the signal directly opens the menu the way a right click would.
    emit player->customContextMenuRequested(QPoint(20, 20));
    QTRY_VERIFY(menu->isVisible());
    // Check marks reflect the defaults: not muted, stretch on, rate 1.
    QVERIFY(!action("muteAction")->isChecked());
    QVERIFY(action("stretchAction")->isChecked());
    QVERIFY(action("rateAction1")->isChecked());
    // Triggering an action changes the player directly; the menu is hidden afterwards so later
    // checks don't run with it open.
    action("muteAction")->trigger();
    menu->hide();
    QVERIFY(player->isMuted());
    action("stretchAction")->trigger();
    QVERIFY(!player->videoWidget()->stretchToFit());
    // The object name holds the rate, so "rateAction1.5" selects rate 1.5.
    action("rateAction1.5")->trigger();
    QCOMPARE(player->playbackRate(), 1.5);
}

// Closing must stop playback and free the media; destroying the window must delete the player.
void PlayerWindowTests::closingStopsPlayback() {
    FrameCounter counter;
    auto window = Open(QUrl::fromLocalFile(m_clipPath).toString(), &counter);
    // QPointer so the check at the end can see the player being deleted.
    QPointer<app::player::PlayerWidget> media = window->player();
    WaitPlaying(*window, counter, 5);

    // Clicking the frame's close control is the user's way to close the window.
    window->closeControl()->click();
    QVERIFY(!window->isVisible());
    // The player is still there after closing and reports Stopped with no source left.
    QCOMPARE(media->playbackState(), PlaybackState::Stopped);
    QVERIFY(media->source().isEmpty());
    const int frames = counter.frames;
    // No frame may arrive in the 300 ms after closing.
    QTest::qWait(300);
    QCOMPARE(counter.frames, frames);
    // Destroying the window object is what deletes the player, so the QPointer is null only after
    // this.
    window.reset();
    QVERIFY(media.isNull());
}

// Checks the full-screen hint, the overlay control bar and how both return to normal after leaving
// full screen.
void PlayerWindowTests::fullScreenHintFadesAndControlsFollowTheMouse() {
    FrameCounter counter;
    auto window = Open(QUrl::fromLocalFile(m_clipPath).toString(), &counter);
    app::player::PlayerWidget* player = window->player();
    app::player::VideoWidget* video = player->videoWidget();
    WaitPlaying(*window, counter, 3);
    QTRY_VERIFY(player->isFullScreen());

    // The hint shows on the full-screen picture, says how to leave, and fades away.
    QLabel* hint = player->fullScreenHint();
    QCOMPARE(hint->objectName(), QStringLiteral("fullScreenHint"));
    QCOMPARE(hint->text(), QStringLiteral("按 Esc 退出全屏"));
    QVERIFY(hint->isVisible());
    // Hint and picture must share a top-level window, so the hint is drawn over the full-screen
    // picture.
    QCOMPARE(hint->window(), video->window());
    QVERIFY(video->rect().contains(hint->geometry()));
    // The hint may stay up for kHintMilliseconds; 3000 ms more allows for the fade and a slow
    // machine.
    QTRY_VERIFY_WITH_TIMEOUT(!hint->isVisible(), app::player::PlayerWidget::kHintMilliseconds + 3000);

    // The control bar lies over the bottom of the picture, hidden until the mouse moves.
    app::player::PlayerControls* controls = player->controls();
    // In full screen the control bar moves into the picture's window.
    QCOMPARE(controls->window(), video->window());
    QVERIFY(!controls->isVisible());
    // A synthetic move in video-widget coordinates, with the matching global position.
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 40), video->mapToGlobal(QPointF(40, 40)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers at once, so the bar must be visible right after without any waiting.
    QApplication::sendEvent(video, &move);
    QVERIFY(controls->isVisible());
    // The bar is pinned to the bottom of the picture and spans its full width.
    QCOMPARE(controls->geometry().bottom(), video->rect().bottom());
    QCOMPARE(controls->width(), video->width());
    // ...and hides again after a pause.
    QTRY_VERIFY_WITH_TIMEOUT(!controls->isVisible(), app::player::PlayerWidget::kControlsMilliseconds + 3000);

    // Leaving full screen puts the bar back under the picture, for good; no hint.
    QTest::keyClick(video, Qt::Key_Escape);
    QTRY_VERIFY(!player->isFullScreen());
    // Back in the player window, the bar stays visible and sits below the picture, not over it.
    QCOMPARE(controls->window(), window.get());
    QVERIFY(controls->isVisible());
    QVERIFY(!hint->isVisible());
    QVERIFY(controls->geometry().top() >= video->geometry().bottom());
    // Full screen again: the hint is back, whole.
    QTest::keyClick(player, Qt::Key_F);
    QTRY_VERIFY(player->isFullScreen());
    QVERIFY(hint->isVisible());
    // The hint fades through an opacity effect, which must be back at full opacity when full
    // screen is entered again.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(hint->graphicsEffect());
    QVERIFY(effect != nullptr);
    QCOMPARE(effect->opacity(), 1.0);
    QTest::keyClick(video, Qt::Key_Escape);
    QTRY_VERIFY(!player->isFullScreen());
}

// Every visible button and every slider must have an accessible name containing at least one
// Chinese character.
void PlayerWindowTests::everyButtonHasAChineseAccessibleName() {
    FrameCounter counter;
    auto window = Open(QUrl::fromLocalFile(m_clipPath).toString(), &counter);
    WaitPlaying(*window, counter, 3);
    QTRY_VERIFY(window->player()->isFullScreen());
    // Leaves full screen so the frame's controls are visible and included in the scan.
    window->player()->setFullScreen(false);
    // True if any character is in U+4E00 to U+9FFF, the main block of CJK ideographs.
    const auto chinese = [](const QString& text) {
        return std::any_of(text.begin(), text.end(),
                           [](QChar c) { return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff; });
    };
    QStringList names;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        // Hidden buttons are skipped; sliders are all checked whether visible or not.
        if (!button->isVisible()) {
            continue;
        }
        names.append(button->accessibleName());
        QVERIFY2(chinese(button->accessibleName()), qPrintable(button->objectName()));
    }
    for (QAbstractSlider* slider : window->findChildren<QAbstractSlider*>()) {
        QVERIFY2(chinese(slider->accessibleName()), qPrintable(slider->objectName()));
    }
    // Every control of the bar and of the frame is among them, each named for what it does now.
    for (const char* name : {"暂停", "停止", "静音", "全屏", "最小化", "最大化", "关闭"}) {
        QVERIFY2(names.contains(QString::fromUtf8(name)), qPrintable(names.join(QLatin1Char(' '))));
    }
    // "最大化" appears twice, once for the frame control and once for 按钮EX1.
    QVERIFY2(names.count(QStringLiteral("最大化")) == 2,
             qPrintable(names.join(QLatin1Char(' ')))); // and 按钮EX1
    app::player::PlayerWidget* player = window->player();
    // After a pause the play button is renamed "播放"; after muting, the mute button offers "取消静音".
    player->Pause();
    auto* play = player->controls()->findChild<QToolButton*>(QStringLiteral("playButton"));
    QTRY_COMPARE(play->accessibleName(), QStringLiteral("播放"));
    player->setMuted(true);
    QCOMPARE(player->controls()->findChild<QToolButton*>(QStringLiteral("muteButton"))->accessibleName(),
             QStringLiteral("取消静音"));
}

// Checks the full-screen icon's shape from its pixels, not from its file name.
void PlayerWindowTests::fullScreenIconIsFourCornerBrackets() {
    auto window = Open(QStringLiteral("file:///nonexistent.mp4"));
    auto* button = window->player()->controls()->findChild<QToolButton*>(QStringLiteral("fullScreenButton"));
    QVERIFY(button != nullptr);
    // 16 x 16 logical pixels at device pixel ratio 2 gives a 32 x 32 image.
    const QImage icon = button->icon().pixmap(QSize(16, 16), 2.0).toImage();
    QCOMPARE(icon.size(), QSize(32, 32));
    // A pixel counts as ink when it is more than half opaque.
    const auto ink = [&icon](int x, int y) { return qAlpha(icon.pixel(x, y)) > 128; };
    // Each corner holds a bracket: a horizontal and a vertical arm meeting at the corner, and
    // nothing in the middle of the edges or in the centre.
    for (const auto& [x, y, dx, dy] : {std::array{5, 5, 1, 1}, std::array{26, 5, -1, 1},
                                       std::array{5, 26, 1, -1}, std::array{26, 26, -1, -1}}) {
        // Each row is a corner point with directions that point inwards; 26 is 31 - 5, the mirror
        // of 5 in a 32-pixel image.
        QVERIFY2(ink(x, y), qPrintable(QStringLiteral("corner %1,%2").arg(x).arg(y)));
        // Six pixels along each arm must be inked, so the bracket has length on both edges.
        QVERIFY2(ink(x + 6 * dx, y), qPrintable(QStringLiteral("horizontal arm at %1,%2").arg(x).arg(y)));
        QVERIFY2(ink(x, y + 6 * dy), qPrintable(QStringLiteral("vertical arm at %1,%2").arg(x).arg(y)));
        // Four pixels along the diagonal, between the arms, must be empty, so the corner is an
        // outline and not a filled block.
        QVERIFY2(!ink(x + 4 * dx, y + 4 * dy),
                 qPrintable(QStringLiteral("filled corner at %1,%2").arg(x).arg(y)));
    }
    // Midpoints of the top and left edges and the centre must be empty: four separate brackets,
    // not a frame or a box.
    QVERIFY(!ink(16, 5) && !ink(5, 16) && !ink(16, 16));
}

// Checks the frame's maximise control: where it sits, its pictures and name in both states, and
// that it toggles the window.
void PlayerWindowTests::frameMaximiseControlTogglesTheWindow() {
    auto window = Open(QStringLiteral("file:///nonexistent.mp4"));
    app::kit::IconButton* control = window->maximizeControl();
    QVERIFY(control != nullptr && control->isVisible());
    QCOMPARE(control->objectName(), QStringLiteral("maximizeControl"));
    QCOMPARE(control->normalPicture(), QStringLiteral(":/assets/caption_max_normal.png"));
    QVERIFY(!control->currentPicture().isNull());
    // Between the minimise and close controls, above the player.
    QVERIFY(window->minimizeControl()->x() < control->x() && control->x() < window->closeControl()->x());
    // childAt at its centre returns the control, so it sits above the player and takes clicks.
    QCOMPARE(window->childAt(control->geometry().center()), control);

    control->click();
    QTRY_VERIFY(window->isMaximized());
    // While maximised the control switches to the restore pictures and the name "还原".
    QCOMPARE(control->normalPicture(), QStringLiteral(":/assets/caption_restore_normal.png"));
    QCOMPARE(control->hoverPicture(), QStringLiteral(":/assets/caption_restore_hover.png"));
    QCOMPARE(control->accessibleName(), QStringLiteral("还原"));
    // Close stays in the top-right corner in the maximised window.
    QCOMPARE(window->closeControl()->geometry().right(), window->width() - 1); // still in the corner
    control->click();
    QTRY_VERIFY(!window->isMaximized());
    // Restoring returns the stored 306 x 559.
    QTRY_COMPARE(window->size(), QSize(306, 559));
    QCOMPARE(control->normalPicture(), QStringLiteral(":/assets/caption_max_normal.png"));
    QCOMPARE(control->accessibleName(), QStringLiteral("最大化"));
}

namespace {

// Relative luminance of an sRGB colour, from 0 for black to 1 for white: each channel is
// linearised, then weighted with green highest.
double Luminance(QRgb colour) {
    const auto channel = [](int value) {
        // Small values are scaled linearly; larger ones follow the 2.4 power curve.
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) +
           0.0722 * channel(qBlue(colour));
}

// Under 16 in each channel counts as black, which allows a little noise in the drawn bars.
bool IsBlack(QRgb colour) {
    return qRed(colour) < 16 && qGreen(colour) < 16 && qBlue(colour) < 16;
}

} // namespace

// Each row gives the pixel size that the expected picture proportion is worked out from.
void PlayerWindowTests::pictureKeepsItsProportions_data() {
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QSize>("clipSize");
    QTest::addColumn<QString>("state");
    // An invalid QSize keeps the stored window size.
    QTest::addColumn<QSize>("windowSize"); // in the normal state; empty: as stored
    QTest::newRow("16:9 in the portrait window") << "clip.mp4" << QSize(320, 180) << "normal" << QSize();
    QTest::newRow("9:16 in the portrait window") << "portrait.mp4" << QSize(180, 320) << "normal" << QSize();
    // 780 x 560 is wider than high, so a 16:9 clip fills the height here rather than the width.
    QTest::newRow("16:9 in a wide window") << "clip.mp4" << QSize(320, 180) << "normal" << QSize(780, 560);
    QTest::newRow("9:16 in a wide window")
        << "portrait.mp4" << QSize(180, 320) << "normal" << QSize(780, 560);
    QTest::newRow("16:9 maximised") << "clip.mp4" << QSize(320, 180) << "maximised" << QSize();
    QTest::newRow("16:9 full screen") << "clip.mp4" << QSize(320, 180) << "full screen" << QSize();
    QTest::newRow("9:16 full screen") << "portrait.mp4" << QSize(180, 320) << "full screen" << QSize();
}

// Checks where the picture is drawn and what surrounds it, in each window state.
void PlayerWindowTests::pictureKeepsItsProportions() {
    QFETCH(QString, clip);
    QFETCH(QSize, clipSize);
    QFETCH(QString, state);
    QFETCH(QSize, windowSize);
    FrameCounter counter;
    // Starts back in the window after the automatic full screen, so each state below begins from
    // the same point.
    auto window = OpenInWindow(clip, counter);
    QVERIFY(window != nullptr);
    app::player::PlayerWidget* player = window->player();
    app::player::VideoWidget* video = player->videoWidget();
    if (state == QLatin1String("maximised")) {
        // Maximised and full-screen rows ignore windowSize.
        window->showMaximized();
        QTRY_VERIFY(window->isMaximized());
    } else if (state == QLatin1String("full screen")) {
        player->setFullScreen(true);
        QTRY_VERIFY(video->isFullScreen());
        // The full-screen picture must cover its screen before its rect is measured.
        QTRY_COMPARE(video->size(), video->screen()->size());
    } else if (windowSize.isValid()) {
        window->resize(windowSize);
        QTRY_COMPARE(window->size(), windowSize);
    }
    // An empty picture rect would mean nothing has been laid out yet.
    QTRY_VERIFY(!video->pictureRect().isEmpty());
    const int frames = counter.frames;
    // One more frame after the size change makes sure the grab below shows a picture drawn at this
    // size.
    QTRY_VERIFY(counter.frames > frames); // a picture drawn at this size

    // The picture fills the area in one direction, keeps the clip's proportions (to a pixel of
    // rounding) and sits in the middle.
    const QRect area = video->rect();
    const QRect picture = video->pictureRect();
    // Describes the geometry in every failure message.
    const QString where = QStringLiteral("picture %1,%2 %3x%4 in %5x%6")
                              .arg(picture.x())
                              .arg(picture.y())
                              .arg(picture.width())
                              .arg(picture.height())
                              .arg(area.width())
                              .arg(area.height());
    QVERIFY2(area.contains(picture), qPrintable(where));
    // Fills at least one dimension fully, as fitting a picture into an area does.
    QVERIFY2(picture.width() == area.width() || picture.height() == area.height(), qPrintable(where));
    // One side may be a pixel short of the exact proportion (whole pixels), no more.
    QVERIFY2(std::abs(picture.width() * clipSize.height() - picture.height() * clipSize.width()) <=
                 std::max(clipSize.width(), clipSize.height()),
             qPrintable(where));
    // Left margin is picture.left(); right margin is the width minus picture.right() minus 1. They
    // may differ by one pixel when the spare width is odd.
    QVERIFY2(std::abs(picture.left() - (area.width() - picture.right() - 1)) <= 1, qPrintable(where));
    // The same for top and bottom margins.
    QVERIFY2(std::abs(picture.top() - (area.height() - picture.bottom() - 1)) <= 1, qPrintable(where));

    // What is drawn: the colour bars there, black bars around them.
    const QImage drawn = video->grab().toImage();
    // The picture region of the grab must hold the colour bars, not black.
    QVERIFY2(DistinctColours(drawn.copy(picture)) >= 6, qPrintable(where));
    // Top, bottom, left and right strips outside the picture; they overlap at the corners, which
    // does not matter for the centre sample.
    const QList<QRect> bars{
        QRect(0, 0, area.width(), picture.top()),
        QRect(0, picture.bottom() + 1, area.width(), area.height() - picture.bottom() - 1),
        QRect(0, 0, picture.left(), area.height()),
        QRect(picture.right() + 1, 0, area.width() - picture.right() - 1, area.height())};
    for (const QRect& bar : bars) {
        // Strips thinner than 4 pixels are skipped, including empty ones on the side the picture
        // fills.
        if (bar.width() >= 4 && bar.height() >= 4) {
            // One pixel at the centre of each strip must be black.
            QVERIFY2(IsBlack(drawn.pixel(bar.center())), qPrintable(where));
        }
    }
}

// Checks that a click jumps straight to the clicked point and a drag sends throttled seeks.
void PlayerWindowTests::seekBarClickJumpsToThePointAndDragSeeks() {
    FrameCounter counter;
    auto window = OpenInWindow(QStringLiteral("clip.mp4"), counter);
    QVERIFY(window != nullptr);
    app::player::PlayerWidget* player = window->player();
    auto* slider = player->controls()->findChild<QSlider*>(QStringLiteral("seekSlider"));
    QVERIFY(slider != nullptr);
    QTRY_VERIFY(slider->isEnabled() && slider->maximum() > 7000);
    // Paused, so the position changes only through seeks and can be compared with the click.
    player->Pause();
    QTRY_COMPARE(player->playbackState(), PlaybackState::Paused);
    const qint64 duration = player->duration();
    // A point of the groove as the slider's style maps values to pixels.
    const auto pointOf = [slider](double fraction) {
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        // The style's groove rect can depend on the handle's position, so the current one is
        // passed on.
        option.sliderPosition = slider->sliderPosition();
        const QRect groove =
            slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
        // The y coordinate is the slider's vertical middle, inside the groove.
        return QPoint(groove.left() + int(fraction * groove.width()), slider->height() / 2);
    };
    QList<qint64> asked;
    // Records every seek the control bar asks for, in milliseconds.
    connect(player->controls(), &app::player::PlayerControls::seekRequested, this,
            [&asked](qint64 milliseconds) { asked.append(milliseconds); });

    // One click at three quarters: one seek, to about three quarters, not a page step.
    QTest::mouseClick(slider, Qt::LeftButton, {}, pointOf(0.75));
    // Exactly one request proves the click jumped to the point instead of stepping a page.
    QCOMPARE(asked.size(), 1);
    // 5 % of the duration; for the 8 s clip that is 400 ms.
    const qint64 tolerance = duration / 20;
    QVERIFY2(std::abs(asked.first() - duration * 3 / 4) <= tolerance,
             qPrintable(QString::number(asked.first())));
    QTRY_VERIFY2(std::abs(player->position() - duration * 3 / 4) <= tolerance,
                 qPrintable(QString::number(player->position())));

    // A drag from there to a quarter over 400 ms: the handle follows, a seek every interval on
    // the way (not one per move), and the last one where it is let go.
    QTest::qWait(app::player::PlayerControls::kSeekIntervalMilliseconds * 2);
    asked.clear();
    QTest::mousePress(slider, Qt::LeftButton, {}, pointOf(0.75));
    // Twenty moves with a 20 ms delay each, about 400 ms from three quarters to one quarter.
    for (int step = 1; step <= 20; ++step) {
        QTest::mouseMove(slider, pointOf(0.75 - 0.5 * step / 20), 20);
    }
    QTest::mouseRelease(slider, Qt::LeftButton, {}, pointOf(0.25));
    // Between 2 and 6 requests: throttled to about one per interval while dragging, plus a final
    // one on release.
    QVERIFY2(asked.size() >= 2 && asked.size() <= 6, qPrintable(QString::number(asked.size())));
    // The last request must be close to where the handle was let go.
    QVERIFY2(std::abs(asked.last() - duration / 4) <= tolerance, qPrintable(QString::number(asked.last())));
    QTRY_VERIFY2(std::abs(player->position() - duration / 4) <= tolerance,
                 qPrintable(QString::number(player->position())));
    // The handle must settle near the released point and not jump back to an older value.
    QTRY_VERIFY(std::abs(slider->value() - duration / 4) <= tolerance);
}

// Checks that a double click on the picture enters full screen and a double click on the
// full-screen picture leaves it.
void PlayerWindowTests::doubleClickOnThePictureTogglesFullScreenBothWays() {
    FrameCounter counter;
    auto window = OpenInWindow(QStringLiteral("clip.mp4"), counter);
    QVERIFY(window != nullptr);
    app::player::PlayerWidget* player = window->player();
    app::player::VideoWidget* video = player->videoWidget();
    // Through the window system's path: press, release, press, release on the window, which Qt
    // turns into a double click.
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {},
                       video->mapTo(window.get(), video->rect().center()));
    QTRY_VERIFY(player->isFullScreen());
    // In full screen the video widget is a window of its own, so the second double click goes to
    // its window handle.
    QVERIFY(video->isWindow());
    // Waiting out the double-click interval keeps the next press from being taken as part of the
    // first double click.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval()); // a new double click
    QTest::mouseDClick(video->windowHandle(), Qt::LeftButton, {}, video->rect().center());
    QTRY_VERIFY(!player->isFullScreen());
    // After leaving full screen the picture is back inside the player window.
    QCOMPARE(video->window(), window.get());
    QVERIFY(window->isVisible());
    // Playback went on throughout.
    const int frames = counter.frames;
    // More than two further frames show the toggling did not stop playback.
    QTRY_VERIFY(counter.frames > frames + 2);
}

void PlayerWindowTests::pressOnThePictureNeverMovesTheWindow_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("moves");
    QTest::newRow("the picture") << "picture" << false;
    QTest::newRow("the frame's strip above it") << "strip" << true;
}

// Presses and drags through the window handle, as a real mouse would, then checks whether the
// window moved.
void PlayerWindowTests::pressOnThePictureNeverMovesTheWindow() {
    QFETCH(QString, where);
    QFETCH(bool, moves);
    FrameCounter counter;
    auto window = OpenInWindow(QStringLiteral("clip.mp4"), counter);
    QVERIFY(window != nullptr);
    app::player::VideoWidget* video = window->player()->videoWidget();
    // (40, 8) is near the top of the frame, above the picture; childAt confirms it is not the
    // video widget.
    const QPoint start = where == QLatin1String("picture")
                             ? video->mapTo(window.get(), video->rect().center())
                             : QPoint(40, 8);
    QCOMPARE(window->childAt(start) == video, where == QLatin1String("picture"));
    const QPoint before = window->pos();
    QWindow* handle = window->windowHandle();
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    // Five moves of (8, 6) each, ending 40 to the right and 30 down from the start.
    for (int step = 1; step <= 5; ++step) {
        QTest::mouseMove(handle, start + QPoint(8 * step, 6 * step));
    }
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(40, 30));
    // Lets any pending window move be applied before the position is compared.
    QCoreApplication::processEvents();
    QCOMPARE(window->pos() != before, moves);
    // Neither drag may switch to full screen.
    QVERIFY(!window->player()->isFullScreen());
}

// Checks the time label's accessible name and a description that follows the playing time.
void PlayerWindowTests::timeIsReadableByScreenReaders() {
    FrameCounter counter;
    auto window = OpenInWindow(QStringLiteral("clip.mp4"), counter);
    QVERIFY(window != nullptr);
    auto* label = window->player()->controls()->findChild<QLabel*>(QStringLiteral("timeLabel"));
    QVERIFY(label != nullptr);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
    QVERIFY(accessible != nullptr);
    // Named for what it is, with the time itself in what a screen reader reads after the name.
    const auto spoken = [label] {
        const QStringList parts = label->text().split(QStringLiteral(" / "));
        return QStringLiteral("已播放 %1，总长 %2").arg(parts.value(0), parts.value(1));
    };
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("播放时间"));
    // The total is known once the label ends in 00:08, the clip's length.
    QTRY_VERIFY(label->text().endsWith(QStringLiteral("/ 00:08")));
    QCOMPARE(accessible->text(QAccessible::Description), spoken());
    // ... and it follows the playback.
    const QString first = label->text();
    // The text changes as playback goes on, and the description must change with it.
    QTRY_VERIFY(label->text() != first);
    QCOMPARE(accessible->text(QAccessible::Description), spoken());
    // The first word of the label, the elapsed time, must appear in the description.
    QVERIFY(
        accessible->text(QAccessible::Description).contains(label->text().section(QLatin1Char(' '), 0, 0)));
}

void PlayerWindowTests::captionControlsStayOffThePicture_data() {
    QTest::addColumn<bool>("maximised");
    QTest::newRow("normal") << false;
    QTest::newRow("maximised") << true;
}

// Checks that caption controls never cover the picture and keep enough contrast against what lies
// around them.
void PlayerWindowTests::captionControlsStayOffThePicture() {
    QFETCH(bool, maximised);
    // A flat grey picture of the caption glyphs' own grey: drawn over it, they would vanish.
    FrameCounter counter;
    // The grey fixture is one flat grey, so a control drawn over the picture would have its glyph
    // against the same grey.
    auto window = OpenInWindow(QStringLiteral("grey.mp4"), counter);
    QVERIFY(window != nullptr);
    if (maximised) {
        window->showMaximized();
        QTRY_VERIFY(window->isMaximized());
    }
    app::player::VideoWidget* video = window->player()->videoWidget();
    QTRY_VERIFY(!video->pictureRect().isEmpty());
    // The video widget's rect in window coordinates, for comparing with the controls' geometry.
    const QRect videoArea(video->mapTo(window.get(), QPoint(0, 0)), video->size());
    // One grab of the whole window; each control's pixels are read from it at their window
    // positions.
    const QImage shown = window->grab().toImage();
    for (app::kit::IconButton* control :
         {window->minimizeControl(), window->maximizeControl(), window->closeControl()}) {
        QVERIFY(control->isVisible());
        // A control touching the picture area fails, named by its object name.
        QVERIFY2(!control->geometry().intersects(videoArea), qPrintable(control->objectName()));
        // The glyph against what lies around it: at least 3:1, as controls need.
        const QImage glyph = control->currentPicture().toImage().scaled(control->size());
        double glyphSum = 0;
        double aroundSum = 0;
        int glyphCount = 0;
        int aroundCount = 0;
        for (int y = 0; y < control->height(); ++y) {
            for (int x = 0; x < control->width(); ++x) {
                const int alpha = qAlpha(glyph.pixel(x, y));
                const double luminance = Luminance(shown.pixel(control->geometry().topLeft() + QPoint(x, y)));
                // Pixels at least 200 alpha count as glyph and fully clear pixels as background;
                // half-transparent edge pixels count as neither.
                if (alpha >= 200) {
                    glyphSum += luminance;
                    ++glyphCount;
                } else if (alpha == 0) {
                    aroundSum += luminance;
                    ++aroundCount;
                }
            }
        }
        // Both groups must be non-empty, or the averages below would divide by zero.
        QVERIFY(glyphCount > 0 && aroundCount > 0);
        const double a = glyphSum / glyphCount;
        const double b = aroundSum / aroundCount;
        // Ratio of the lighter to the darker average luminance, each plus 0.05; 1 means no
        // contrast and 21 is black against white.
        const double contrast = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
        // 3:1 is the minimum this test asks of the glyph against its surroundings.
        QVERIFY2(contrast >= 3.0,
                 qPrintable(QStringLiteral("%1: %2:1").arg(control->objectName()).arg(contrast)));
    }
}

// Expands to a main() that creates the application and runs every private slot of
// PlayerWindowTests.
QTEST_MAIN(PlayerWindowTests)
#include "PlayerWindowTests.moc"
