// The resolution run: probe, API call, reply, the three outcomes and the status label, the
// page address on the wire, overlapping runs and outsized input; against a fixture service.

#include "AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/ResolveWorker.h"
#include "app/ServiceContract.h"
#include "support/ParsingServiceFixture.h"

#include <QAbstractButton>
#include <QtTest>
#include <memory>
#include <thread>

using app::ApiAddress;
using app::kApiPath;
using app::kProbeTimeoutSeconds;
using app::kServiceBaseAddress;
using app::MainWindow;
using app::PercentEncodeQueryValue;
using app::RunningResolveWorkers;

using apptest::Control;
using apptest::kAddressBox;
using apptest::kResultBox;
using apptest::kStatusLabel;
using apptest::kUnreachable;
using apptest::MessageBoxAnswerer;
using apptest::SetTextOf;
using apptest::TextOf;
using Reply = fixture::ParsingServiceFixture::Reply;

namespace {

const QString kInitial = QStringLiteral("这里显示解析出来的真实地址....");
const QString kSample = QStringLiteral("http://video.example/watch/sample");

} // namespace

class ResolveWorkerTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void percentEncoding_data();
    void percentEncoding();
    void apiAddressIsBasePathAndEncodedAddress();
    void outcomes_data();
    void outcomes();
    void unreachableService();
    void pageAddressArrivesWhole_data();
    void pageAddressArrivesWhole();
    void addressIsReadWhenTheRequestIsMade();
    void twentyQuickPressesLastWrittenWins();
    void megabyteAddressGoesThrough();
    void megabyteInfoIsShownCutAndWrittenWhole();
    void runOutlivingItsWindowEndsQuietly();

private:
    void Parse();

    std::unique_ptr<fixture::ParsingServiceFixture> m_service;
    std::unique_ptr<MainWindow> m_window;
};

void ResolveWorkerTests::init() {
    m_service = std::make_unique<fixture::ParsingServiceFixture>();
    m_window = std::make_unique<MainWindow>(m_service->BaseAddress());
    m_window->setProcessEnd([] { QFAIL("the process must not end"); });
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void ResolveWorkerTests::cleanup() {
    MessageBoxAnswerer answerer;
    QTRY_COMPARE_WITH_TIMEOUT(RunningResolveWorkers(), 0, 20000);
    m_window.reset();
    m_service.reset();
}

void ResolveWorkerTests::Parse() {
    QTest::mouseClick(qobject_cast<QAbstractButton*>(Control(m_window.get(), QStringLiteral("按钮EX1"))),
                      Qt::LeftButton);
}

void ResolveWorkerTests::percentEncoding_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("encoded");
    QTest::addRow("unreserved stay") << QByteArray("AZaz09-._~") << QByteArray("AZaz09-._~");
    QTest::addRow("empty") << QByteArray() << QByteArray();
    QTest::addRow("address") << QByteArray("http://v.example/a?b=1&c=2#t")
                             << QByteArray("http%3A%2F%2Fv.example%2Fa%3Fb%3D1%26c%3D2%23t");
    QTest::addRow("plus percent blank") << QByteArray("a+b%c d") << QByteArray("a%2Bb%25c%20d");
    QTest::addRow("line break") << QByteArray("a\r\nb") << QByteArray("a%0D%0Ab");
    QTest::addRow("utf-8") << QByteArray("视频") << QByteArray("%E8%A7%86%E9%A2%91");
    QTest::addRow("high and low bytes") << QByteArray("\x01\x7f\xff", 3) << QByteArray("%01%7F%FF");
}

void ResolveWorkerTests::percentEncoding() {
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, encoded);
    QCOMPARE(QByteArray::fromStdString(PercentEncodeQueryValue(value.toStdString())), encoded);
}

void ResolveWorkerTests::apiAddressIsBasePathAndEncodedAddress() {
    QCOMPARE(ApiAddress("http://127.0.0.1:9/", "http://v.example/x y"),
             std::string("http://127.0.0.1:9/go.php?url=http%3A%2F%2Fv.example%2Fx%20y"));
    QCOMPARE(std::string(kApiPath), std::string("go.php?url="));
    QCOMPARE(kProbeTimeoutSeconds, 5);
    QVERIFY(std::string(kServiceBaseAddress).starts_with("http"));
    QVERIFY(std::string(kServiceBaseAddress).ends_with("/"));
}

void ResolveWorkerTests::outcomes_data() {
    QTest::addColumn<QByteArray>("probe");
    QTest::addColumn<int>("probeStatus");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message"); // null: no message box
    QTest::addColumn<int>("apiCalls");

    const QByteArray up("service up");
    QTest::addRow("status 0 with info")
        << up << 200 << QByteArray(R"({"status":"0","info":"不支持该网站的地址","data":"http://ignored"})")
        << QStringLiteral("获取失败") << kInitial << QStringLiteral("不支持该网站的地址")
        << QStringLiteral("不支持该网站的地址") << 1;
    QTest::addRow("status number 0") << up << 200 << QByteArray(R"({"status":0,"info":"busy"})")
                                     << QStringLiteral("获取失败") << kInitial << QStringLiteral("busy")
                                     << QStringLiteral("busy") << 1;
    QTest::addRow("status 0 without info")
        << up << 200 << QByteArray(R"({"status":"0"})") << QStringLiteral("获取失败") << kInitial
        << QString("") << QString("") << 1;
    QTest::addRow("info with line breaks")
        << up << 200 << QByteArray(R"({"status":"0","info":"第一行\r\n第二行"})")
        << QStringLiteral("获取失败") << kInitial << QStringLiteral("第一行\r\n第二行")
        << QStringLiteral("第一行\n第二行") << 1;
    QTest::addRow("status 1 with data")
        << up << 200 << QByteArray(R"({"status":"1","info":"ok","data":"http://media.example/v.mp4"})")
        << QStringLiteral("获取成功") << QStringLiteral("http://media.example/v.mp4") << kSample << QString()
        << 1;
    QTest::addRow("status 1 without data")
        << up << 200 << QByteArray(R"({"status":"1","info":"ok"})") << QStringLiteral("获取成功")
        << QString("") << kSample << QString() << 1;
    QTest::addRow("no status") << up << 200 << QByteArray(R"({"data":"http://media.example/n.flv"})")
                               << QStringLiteral("获取成功") << QStringLiteral("http://media.example/n.flv")
                               << kSample << QString() << 1;
    QTest::addRow("not JSON") << up << 200 << QByteArray("<html>502 Bad Gateway</html>")
                              << QStringLiteral("获取成功") << QString("") << kSample << QString() << 1;
    QTest::addRow("script, not JSON")
        << up << 200 << QByteArray("status='0'; ({status:'0',info:'x'})") << QStringLiteral("获取成功")
        << QString("") << kSample << QString() << 1;
    QTest::addRow("empty reply") << up << 200 << QByteArray() << QStringLiteral("获取成功") << QString("")
                                 << kSample << QString() << 1;
    QTest::addRow("probe error page counts as reachable")
        << QByteArray("not found") << 404
        << QByteArray(R"({"status":"1","data":"http://media.example/p.mp4"})") << QStringLiteral("获取成功")
        << QStringLiteral("http://media.example/p.mp4") << kSample << QString() << 1;
    QTest::addRow("probe with empty body")
        << QByteArray() << 200 << QByteArray(R"({"status":"1","data":"http://x"})")
        << QStringLiteral("正在获取视频地址") << kInitial << kSample << kUnreachable << 0;
}

void ResolveWorkerTests::outcomes() {
    QFETCH(QByteArray, probe);
    QFETCH(int, probeStatus);
    QFETCH(QByteArray, reply);
    QFETCH(QString, status);
    QFETCH(QString, result);
    QFETCH(QString, address);
    QFETCH(QString, message);
    QFETCH(int, apiCalls);
    m_service->SetProbeReply({probe.toStdString(), 0, probeStatus});
    m_service->SetApiReply({reply.toStdString()});
    MessageBoxAnswerer answerer;
    Parse();
    QCOMPARE(TextOf(m_window.get(), kStatusLabel), QStringLiteral("正在获取视频地址"));
    QTRY_COMPARE_WITH_TIMEOUT(RunningResolveWorkers(), 0, 10000);
    QCOMPARE(TextOf(m_window.get(), kStatusLabel), status);
    QCOMPARE(TextOf(m_window.get(), kResultBox), result);
    QCOMPARE(TextOf(m_window.get(), kAddressBox), address);
    QCOMPARE(m_service->ProbeCount(), 1);
    QCOMPARE(m_service->ApiCount(), apiCalls);
    if (message.isNull()) {
        QCOMPARE(answerer.count(), 0);
    } else {
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QStringLiteral("提示 :"));
        QCOMPARE(answerer.last().text, message);
        QCOMPARE(answerer.last().captions, QStringList{QStringLiteral("知道了")});
    }
}

void ResolveWorkerTests::unreachableService() {
    m_window->setServiceBaseAddress(fixture::ParsingServiceFixture::UnreachableBaseAddress());
    SetTextOf(m_window.get(), kResultBox, QStringLiteral("http://media.example/earlier.mp4"));
    MessageBoxAnswerer answerer;
    Parse();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.count(), 1, 15000);
    QCOMPARE(answerer.last().text, kUnreachable);
    QCOMPARE(answerer.last().title, QStringLiteral("提示 :"));
    QCOMPARE(answerer.last().captions, QStringList{QStringLiteral("知道了")});
    QTRY_COMPARE(RunningResolveWorkers(), 0);
    QCOMPARE(TextOf(m_window.get(), kStatusLabel), QStringLiteral("正在获取视频地址"));
    QCOMPARE(TextOf(m_window.get(), kResultBox), QStringLiteral("http://media.example/earlier.mp4"));
    QCOMPARE(TextOf(m_window.get(), kAddressBox), kSample);
}

void ResolveWorkerTests::pageAddressArrivesWhole_data() {
    QTest::addColumn<QString>("address");
    QTest::addRow("query and fragment") << QStringLiteral("http://v.example/watch?v=1&list=2#t=30");
    QTest::addRow("plus and percent") << QStringLiteral("http://v.example/a+b%20c?q=1+1");
    QTest::addRow("blanks") << QStringLiteral("  http://v.example/my video  ");
    QTest::addRow("non-ASCII") << QStringLiteral("http://视频.example/节目/第1集?标题=你好");
    QTest::addRow("line breaks") << QStringLiteral("http://v.example/a\r\nb\nc");
    QTest::addRow("only http") << QStringLiteral("http");
}

void ResolveWorkerTests::pageAddressArrivesWhole() {
    QFETCH(QString, address);
    SetTextOf(m_window.get(), kAddressBox, address);
    QCOMPARE(TextOf(m_window.get(), kAddressBox), address);
    Parse();
    QTRY_COMPARE(RunningResolveWorkers(), 0);
    QCOMPARE(m_service->PageAddresses(), std::vector<std::string>{address.toStdString()});
    const std::string target = m_service->ApiTargets().front();
    QCOMPARE(target, "/go.php?url=" + PercentEncodeQueryValue(address.toStdString()));
    QCOMPARE(TextOf(m_window.get(), kStatusLabel), QStringLiteral("获取成功"));
}

void ResolveWorkerTests::addressIsReadWhenTheRequestIsMade() {
    m_service->SetProbeReply({"service up", 300});
    Parse();
    SetTextOf(m_window.get(), kAddressBox, QStringLiteral("http://v.example/changed-meanwhile"));
    QTRY_COMPARE(RunningResolveWorkers(), 0);
    QCOMPARE(m_service->PageAddresses(), std::vector<std::string>{"http://v.example/changed-meanwhile"});
}

void ResolveWorkerTests::twentyQuickPressesLastWrittenWins() {
    constexpr int kPresses = 20;
    constexpr int kStep = 60;
    // The first call to arrive is answered last, the last one first.
    m_service->SetApiHandler([](const std::string&, int sequence) {
        return Reply{R"({"status":"1","data":"http://media.example/clip-)" + std::to_string(sequence) +
                         R"(.mp4"})",
                     100 + (kPresses - sequence) * kStep};
    });
    for (int i = 0; i < kPresses; ++i) {
        Parse();
    }
    QCOMPARE(TextOf(m_window.get(), kStatusLabel), QStringLiteral("正在获取视频地址"));
    // The window answers while the runs are under way.
    QTRY_COMPARE(m_service->ApiCount(), kPresses);
    QVERIFY(RunningResolveWorkers() > 0);
    {
        MessageBoxAnswerer answerer;
        SetTextOf(m_window.get(), kAddressBox, QString());
        Parse();
        QCOMPARE(answerer.texts(), QStringList{QStringLiteral("先输入视频地址再开始解析吧！")});
    }
    QTRY_COMPARE_WITH_TIMEOUT(RunningResolveWorkers(), 0, 15000);
    QCOMPARE(TextOf(m_window.get(), kResultBox), QStringLiteral("http://media.example/clip-1.mp4"));
    QCOMPARE(TextOf(m_window.get(), kStatusLabel), QStringLiteral("获取成功"));
}

void ResolveWorkerTests::megabyteAddressGoesThrough() {
    const QString address = QStringLiteral("http://v.example/") + QString(1 << 20, QLatin1Char('x')) +
                            QStringLiteral("\r\n第二行");
    SetTextOf(m_window.get(), kAddressBox, address);
    QCOMPARE(TextOf(m_window.get(), kAddressBox).size(), address.size());
    Parse();
    QCOMPARE(TextOf(m_window.get(), kStatusLabel), QStringLiteral("正在获取视频地址"));
    QTRY_COMPARE_WITH_TIMEOUT(RunningResolveWorkers(), 0, 20000);
    // The service may refuse so long a request; the run still ends with an outcome.
    QCOMPARE(TextOf(m_window.get(), kStatusLabel), QStringLiteral("获取成功"));
    QCOMPARE(TextOf(m_window.get(), kAddressBox).size(), address.size());
    QVERIFY(m_window->isVisible());
}

void ResolveWorkerTests::megabyteInfoIsShownCutAndWrittenWhole() {
    const std::string info(1 << 20, 'i');
    m_service->SetApiReply({R"({"status":"0","info":")" + info + R"("})"});
    MessageBoxAnswerer answerer;
    Parse();
    QTRY_COMPARE_WITH_TIMEOUT(RunningResolveWorkers(), 0, 20000);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, QString(2000, QLatin1Char('i')) + QChar(0x2026));
    QCOMPARE(TextOf(m_window.get(), kAddressBox).toStdString(), info);
    QCOMPARE(TextOf(m_window.get(), kStatusLabel), QStringLiteral("获取失败"));
}

void ResolveWorkerTests::runOutlivingItsWindowEndsQuietly() {
    m_service->SetProbeReply({"service up", 200});
    m_service->SetApiReply({R"({"status":"0","info":"never shown"})"});
    MessageBoxAnswerer answerer;
    Parse();
    m_window.reset();
    QTRY_COMPARE_WITH_TIMEOUT(RunningResolveWorkers(), 0, 10000);
    QCOMPARE(m_service->ApiCount(), 1);
    QCOMPARE(m_service->PageAddresses().front(), std::string()); // the address box was gone
    QCOMPARE(answerer.count(), 0);
}

QTEST_MAIN(ResolveWorkerTests)
#include "ResolveWorkerTests.moc"
