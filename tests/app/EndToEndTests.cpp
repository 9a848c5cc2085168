// The tool against the real parsing service program: the service binary runs in a child
// process on a free loopback port, a fixture server on loopback serves the video page, and
// Parse in the real main window puts the page's media address into the result box.

#include "AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/ResolveWorker.h"
#include "support/FixtureServer.h"
#include "support/LoopbackPorts.h"

#include <QAbstractButton>
#include <QProcess>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using app::MainWindow;
using app::RunningResolveWorkers;

using apptest::Control;
using apptest::MessageBoxAnswerer;
using apptest::SetTextOf;
using apptest::TextOf;
using web::fixture::FixtureServer;

namespace {} // namespace

class EndToEndTests : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void parseResolvesAPageThroughTheRealService_data();
    void parseResolvesAPageThroughTheRealService();

private:
    QProcess m_service;
    std::string m_base;
};

void EndToEndTests::initTestCase() {
    const int port = fixture::FreeLoopbackPort();
    QVERIFY(port > 0);
    m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_service.start(QStringLiteral(VR_SERVICE_PROGRAM),
                    {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port)});
    QVERIFY(m_service.waitForStarted());
    m_base = "http://127.0.0.1:" + std::to_string(port) + "/";
    QTRY_VERIFY_WITH_TIMEOUT(fixture::AcceptsOnLoopback(port), 10000); // until the service listens
}

void EndToEndTests::cleanupTestCase() {
    m_service.terminate();
    QVERIFY(m_service.waitForFinished(10000));
    QCOMPARE(m_service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_service.exitCode(), 0);
}

void EndToEndTests::parseResolvesAPageThroughTheRealService_data() {
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("media"); // the path on the page server; empty: no media on the page
    QTest::addColumn<QString>("status");
    QTest::addRow("og:video") << QByteArray(
                                     R"(<html><head><meta property="og:video" content="/media/clip.mp4">)"
                                     R"(</head><body>clip</body></html>)")
                              << QStringLiteral("/media/clip.mp4") << QStringLiteral("获取成功");
    QTest::addRow("no media") << QByteArray("<html><body>nothing to play</body></html>") << QString()
                              << QStringLiteral("获取失败");
}

void EndToEndTests::parseResolvesAPageThroughTheRealService() {
    QFETCH(QByteArray, page);
    QFETCH(QString, media);
    QFETCH(QString, status);

    FixtureServer pages;
    const std::string html = page.toStdString();
    pages.Handle("/watch", [html](const web::fixture::ReceivedRequest&, web::fixture::Reply& reply) {
        reply.SendResponse(200, {{"Content-Type", "text/html; charset=utf-8"}}, html);
    });
    // The media the page names: the service checks that a candidate serves media before it
    // answers with it, so the start of an MP4 file (an "ftyp" box) is served.
    pages.Handle("/media/", [](const web::fixture::ReceivedRequest&, web::fixture::Reply& reply) {
        std::string clip("\0\0\0\x18"
                         "ftypisom\0\0\x02\0"
                         "isomiso2",
                         24);
        clip.append(4096, '\0');
        reply.SendResponse(200, {{"Content-Type", "video/mp4"}}, clip);
    });

    {
        MainWindow window(m_base);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        MessageBoxAnswerer answerer;
        SetTextOf(&window, QStringLiteral("编辑框EX1"),
                  QString::fromStdString(pages.Url("/watch?v=1&t=视频")));
        QTest::mouseClick(qobject_cast<QAbstractButton*>(Control(&window, QStringLiteral("按钮EX1"))),
                          Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(TextOf(&window, QStringLiteral("标签EX2")), status, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(RunningResolveWorkers(), 0, 20000); // its message answered
        if (media.isEmpty()) {
            QVERIFY(answerer.count() >= 1);
            QCOMPARE(answerer.last().text, TextOf(&window, QStringLiteral("编辑框EX1")));
            QVERIFY(!answerer.last().text.isEmpty());
            QCOMPARE(TextOf(&window, QStringLiteral("编辑框EX2")),
                     QStringLiteral("这里显示解析出来的真实地址...."));
        } else {
            QCOMPARE(TextOf(&window, QStringLiteral("编辑框EX2")),
                     QString::fromStdString(pages.Url(media.toStdString())));
        }
    }
}

QTEST_MAIN(EndToEndTests)
#include "EndToEndTests.moc"
