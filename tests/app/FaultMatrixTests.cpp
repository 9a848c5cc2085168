// The whole resolution (real main window, real worker, both request routines, the document)
// against a service that misbehaves in one way per row. Each row states what the user sees at
// the end: the status label, the result box, the address box and the message shown, if any.

#include "AppTestSupport.h"
#include "FaultyService.h"
#include "app/MainWindow.h"
#include "app/ResolveWorker.h"

#include <QAbstractButton>
#include <QtTest>
#include <memory>

using app::kMaxReplyBytes;
using app::kReplyTooLargeMessage;
using app::MainWindow;
using app::RunningResolveWorkers;

using apptest::Fault;
using apptest::FaultyService;
using apptest::kAddressBox;
using apptest::kResultBox;
using apptest::kStatusLabel;
using apptest::kUnreachable;
using apptest::MessageBoxAnswerer;
using apptest::SetTextOf;
using apptest::TextOf;

namespace {

const QString kPage = QStringLiteral("http://video.example/watch/matrix");
const QString kEarlier = QStringLiteral("http://media.example/earlier.mp4");
const QString kRunning = QStringLiteral("正在获取视频地址");
const QString kSucceeded = QStringLiteral("获取成功");
const QString kFailed = QStringLiteral("获取失败");
const QString kTooLarge = QString::fromUtf8(kReplyTooLargeMessage);

QByteArray Success(const QByteArray& data) {
    return R"({"status":"1","info":"ok","data":")" + data + R"("})";
}

} // namespace

class FaultMatrixTests : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void outcome_data();
    void outcome();
    void largeReplies_data();
    void largeReplies();
};

void FaultMatrixTests::cleanup() {
    MessageBoxAnswerer answerer;
    QTRY_COMPARE_WITH_TIMEOUT(RunningResolveWorkers(), 0, 30000);
}

void FaultMatrixTests::outcome_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("reachesApi");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message"); // null: no message box

    const QByteArray ok = Success("http://media.example/ok.mp4");
    const QString okData = QStringLiteral("http://media.example/ok.mp4");
    auto row = [](const char* name, Fault fault, const QByteArray& reply, bool reachesApi,
                  const QString& status, const QString& result, const QString& address,
                  const QString& message) {
        QTest::newRow(name) << int(fault) << reply << reachesApi << status << result << address << message;
    };

    // The probe yields no body: the run stops after the message; nothing else changes.
    row("refused", Fault::Refused, ok, false, kRunning, kEarlier, kPage, kUnreachable);
    row("unknown host", Fault::UnknownHost, ok, false, kRunning, kEarlier, kPage, kUnreachable);
    row("probe stalls past its time-out", Fault::ProbeStall, ok, false, kRunning, kEarlier, kPage,
        kUnreachable);
    row("probe reply reset", Fault::ProbeReset, ok, false, kRunning, kEarlier, kPage, kUnreachable);
    row("probe redirect loop", Fault::ProbeLoop, ok, false, kRunning, kEarlier, kPage, kUnreachable);
    row("untrusted certificate", Fault::Untrusted, ok, false, kRunning, kEarlier, kPage, kUnreachable);

    // The API call has no time-out of its own: a slow answer is still an answer.
    row("API call stalls, then answers", Fault::ApiStall, ok, true, kSucceeded, okData, kPage, QString());
    // What arrived before the reset is half a JSON text: not JSON, so a success without data;
    // the "status":"0" in the first half must not count.
    row("API reply reset midway", Fault::ApiReset,
        R"({"status":"0","info":"the first half is all that arrives"})", true, kSucceeded, QString(""), kPage,
        QString());
    // It arrives whole, but it is larger than a run reads: the window says so plainly.
    row("API reply of 64 MiB", Fault::ApiHuge, QByteArray(), true, kFailed, kEarlier, kPage, kTooLarge);
    row("API header block over 5000 bytes", Fault::ApiBigHeaders, ok, true, kSucceeded, okData, kPage,
        QString());
    row("API redirect loop", Fault::ApiLoop, ok, true, kSucceeded, QString(""), kPage, QString());

    // Replies that arrive whole but are odd.
    row("not JSON", Fault::None, "<html><body>502 Bad Gateway</body></html>", true, kSucceeded, QString(""),
        kPage, QString());
    // Too deep for the parser: the whole text is refused, its "status":"0" included.
    const int depth = 100000;
    row("JSON nested 100000 deep", Fault::None,
        R"({"status":"0","info":"deep","nest":)" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}",
        true, kSucceeded, QString(""), kPage, QString());
    row("invalid UTF-8", Fault::None, Success("http://media.example/\xff.mp4"), true, kSucceeded,
        QStringLiteral("http://media.example/") + QChar(0xFFFD) + QStringLiteral(".mp4"), kPage, QString());
    const QByteArray megabyte = "http://media.example/" + QByteArray(1 << 20, 'd');
    row("data of 1 MB", Fault::None, Success(megabyte), true, kSucceeded, QString::fromLatin1(megabyte),
        kPage, QString());
    row("status number 0", Fault::None, R"({"status":0,"info":"number zero","data":"http://x"})", true,
        kFailed, kEarlier, QStringLiteral("number zero"), QStringLiteral("number zero"));
    row("status number 1", Fault::None, R"({"status":1,"info":"","data":"http://media.example/n.mp4"})", true,
        kSucceeded, QStringLiteral("http://media.example/n.mp4"), kPage, QString());
    row("status null", Fault::None, R"({"status":null,"info":"x","data":"http://media.example/null.mp4"})",
        true, kSucceeded, QStringLiteral("http://media.example/null.mp4"), kPage, QString());
    row("status object", Fault::None,
        R"({"status":{"code":0},"info":"x","data":"http://media.example/o.mp4"})", true, kSucceeded,
        QStringLiteral("http://media.example/o.mp4"), kPage, QString());
    // An array holding only 0 reads as the text "0", like the number.
    row("status array [0]", Fault::None, R"({"status":[0],"info":"array zero","data":"http://x"})", true,
        kFailed, kEarlier, QStringLiteral("array zero"), QStringLiteral("array zero"));
}

void FaultMatrixTests::outcome() {
    QFETCH(int, fault);
    QFETCH(QByteArray, reply);
    QFETCH(bool, reachesApi);
    QFETCH(QString, status);
    QFETCH(QString, result);
    QFETCH(QString, address);
    QFETCH(QString, message);

    const Fault kind = static_cast<Fault>(fault);
    FaultyService service(kind == Fault::Untrusted ? FaultyService::Mode::Tls : FaultyService::Mode::Plain);
    service.SetReply(reply.toStdString());
    MainWindow window(service.BaseAddress(kind));
    window.setProcessEnd([] { QFAIL("the process must not end"); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SetTextOf(&window, kAddressBox, kPage);
    SetTextOf(&window, kResultBox, kEarlier);

    MessageBoxAnswerer answerer;
    qobject_cast<QAbstractButton*>(apptest::Control(&window, QStringLiteral("按钮EX1")))->click();
    QCOMPARE(TextOf(&window, kStatusLabel), kRunning);
    QTRY_COMPARE_WITH_TIMEOUT(RunningResolveWorkers(), 0, 30000);

    QCOMPARE(TextOf(&window, kStatusLabel), status);
    QCOMPARE(TextOf(&window, kResultBox), result);
    QCOMPARE(TextOf(&window, kAddressBox), address);
    QCOMPARE(answerer.texts(), message.isNull() ? QStringList() : QStringList{message});
    for (const apptest::SeenMessage& seen : answerer.seen()) {
        QCOMPARE(seen.title, QStringLiteral("提示 :"));
        QCOMPARE(seen.captions, QStringList{QStringLiteral("知道了")});
    }
    QCOMPARE(!service.ApiTags().empty(), reachesApi);
    QVERIFY(window.isVisible());
}

// Valid JSON replies on both sides of the largest reply a run reads, and one below it whose
// parsed form does not fit in the memory the document may hold.
void FaultMatrixTests::largeReplies_data() {
    QTest::addColumn<QString>("shape");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("message"); // null: no message box
    const qint64 limit = qint64(kMaxReplyBytes);
    const QString data = QString::fromLatin1(apptest::kHugeData);
    QTest::addRow("one long string, as large as allowed")
        << "string" << limit << kSucceeded << data << QString();
    QTest::addRow("one long string, a byte too large")
        << "string" << limit + 1 << kFailed << kEarlier << kTooLarge;
    // Small objects take some thirty times their text in the engine: past the cap at 4 MiB.
    QTest::addRow("4 MiB of small objects")
        << "objects" << qint64(4 << 20) << kFailed << kEarlier << kTooLarge;
}

void FaultMatrixTests::largeReplies() {
    QFETCH(QString, shape);
    QFETCH(qint64, size);
    QFETCH(QString, status);
    QFETCH(QString, result);
    QFETCH(QString, message);
    // {"status":"1","data":"<kHugeData>","pad":"pppp..."} or {...,"pad":[{},{},...]}, exactly `size` bytes.
    const std::string head = std::string(R"({"status":"1","data":")") + apptest::kHugeData + R"(","pad":)";
    std::string reply = head;
    reply.reserve(std::size_t(size));
    if (shape == QLatin1String("string")) {
        reply += '"';
        reply.append(std::size_t(size) - head.size() - 3, 'p');
        reply += "\"}";
    } else {
        reply += '[';
        while (reply.size() + 3 + 2 < std::size_t(size)) {
            reply += "{},";
        }
        reply.append(std::size_t(size) - reply.size() - 2, ' ');
        reply += "]}";
    }
    QCOMPARE(qint64(reply.size()), size);

    FaultyService service;
    service.SetReply(std::move(reply));
    MainWindow window(service.BaseAddress(Fault::None));
    window.setProcessEnd([] { QFAIL("the process must not end"); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SetTextOf(&window, kAddressBox, kPage);
    SetTextOf(&window, kResultBox, kEarlier);
    MessageBoxAnswerer answerer;
    qobject_cast<QAbstractButton*>(apptest::Control(&window, QStringLiteral("按钮EX1")))->click();
    // Parsing tens of megabytes takes the engine seconds; many times that under the sanitizers.
    QTRY_COMPARE_WITH_TIMEOUT(RunningResolveWorkers(), 0, 180000);
    QCOMPARE(TextOf(&window, kStatusLabel), status);
    QCOMPARE(TextOf(&window, kResultBox), result);
    QCOMPARE(TextOf(&window, kAddressBox), kPage);
    QCOMPARE(answerer.texts(), message.isNull() ? QStringList() : QStringList{message});
}

QTEST_MAIN(FaultMatrixTests)
#include "FaultMatrixTests.moc"
