// The ends of the process, seen from outside: the program's start-up runs in a child process
// on the offscreen platform and is driven to each end while a resolution run is in progress,
// or while a download is under way.

#include "download/FileDownload.h"
#include "support/FixtureServer.h"
#include "support/ParsingServiceFixture.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

class ProgramEndTests : public QObject {
    Q_OBJECT

private slots:
    // Each row names the mode passed to the driver program, how long the fixture holds back its
    // probe reply, and the exact standard-output lines the driver must print, in order.
    void endsWithExitCodeZero_data();
    void endsWithExitCodeZero();
    void terminationSignalEndsWithExitCodeZero_data();
    void terminationSignalEndsWithExitCodeZero();
    void downloadCutByTheEndLeavesAPartThatResumes_data();
    void downloadCutByTheEndLeavesAPartThatResumes();
};

void ProgramEndTests::endsWithExitCodeZero_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("probeDelayMs");
    QTest::addColumn<QStringList>("steps");
    // A 30000 ms probe delay outlasts the 20000 ms wait for the process, so the row passes only if
    // the program ends while the probe is still unanswered.
    QTest::addRow("关闭软件 while the probe stalls") << "confirm" << 30000 << QStringList{"parse started"};
    QTest::addRow("手贱点错 then 关闭软件")
        << "cancel" << 30000 << QStringList{"parse started", "still running", "confirming"};
    // With a delay of 0 the probe is answered at once, so the run may already have reached the API
    // and the API count is not checked for this row.
    QTest::addRow("window closed while the run waits for the GUI")
        << "close" << 0 << QStringList{"parse started", "closing window"};
}

void ProgramEndTests::endsWithExitCodeZero() {
    QFETCH(QString, mode);
    QFETCH(int, probeDelayMs);
    QFETCH(QStringList, steps);
    fixture::ParsingServiceFixture service;
    // The probe reply is held back for probeDelayMs; the API reply would hand back a media address
    // if the run got that far.
    service.SetProbeReply({"service up", probeDelayMs});
    service.SetApiReply({R"({"status":"1","data":"http://media.example/late.mp4"})"});

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the GUI start without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    // VR_APP_END_DRIVER is a build-time macro holding the driver's path; its arguments are the
    // mode and the fixture's base address.
    program.start(QStringLiteral(VR_APP_END_DRIVER), {mode, QString::fromStdString(service.BaseAddress())});
    QVERIFY(program.waitForStarted(10000));
    QVERIFY2(program.waitForFinished(20000), "the program did not end");
    const QString output = QString::fromUtf8(program.readAllStandardOutput());
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, qPrintable(errors));
    // Empty parts are skipped, so a trailing newline adds no element; the lines must equal the
    // steps one for one and in order.
    QCOMPARE(output.split(QLatin1Char('\n'), Qt::SkipEmptyParts), steps);
    // Even with exit code 0, a sanitizer report on standard error fails the row.
    QVERIFY2(!errors.contains(QLatin1String("Sanitizer")), qPrintable(errors));
    if (probeDelayMs > 0) {
        // The run was still waiting for the probe when the process ended.
        QCOMPARE(service.ApiCount(), 0);
    }
}

void ProgramEndTests::terminationSignalEndsWithExitCodeZero_data() {
    QTest::addColumn<int>("signal");
    QTest::addRow("SIGTERM") << int(SIGTERM);
    QTest::addRow("SIGINT") << int(SIGINT);
    QTest::addRow("SIGHUP") << int(SIGHUP);
}

// A desktop session that ends sends SIGTERM: the program ends as when its window goes, with
// exit code 0, while a run waits for the service.
void ProgramEndTests::terminationSignalEndsWithExitCodeZero() {
    // Each row sends one of SIGTERM, SIGINT or SIGHUP.
    QFETCH(int, signal);
    fixture::ParsingServiceFixture service;
    service.SetProbeReply({"service up", 30000});
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VR_APP_END_DRIVER), {"wait", QString::fromStdString(service.BaseAddress())});
    QVERIFY(program.waitForStarted(10000));
    // The driver prints its first line once the run has begun.
    QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 20000);
    QCOMPARE(program.readLine().trimmed(), QByteArray("parse started"));
    // Waiting until the probe has arrived means the signal lands while the run is blocked on the
    // 30000 ms probe, not before the request is made.
    QTRY_COMPARE_WITH_TIMEOUT(service.ProbeCount(), 1, 10000);
    ::kill(static_cast<pid_t>(program.processId()), signal);
    QVERIFY2(program.waitForFinished(20000), "the program did not end");
    // QProcess reports CrashExit when a signal ends the process by its default action, so
    // NormalExit with code 0 shows the program caught the signal and returned from its own code.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(program.exitCode() == 0, qPrintable(errors));
    QVERIFY2(!errors.contains(QLatin1String("Sanitizer")), qPrintable(errors));
    // No API call shows the run never got past the stalled probe.
    QCOMPARE(service.ApiCount(), 0);
}

void ProgramEndTests::downloadCutByTheEndLeavesAPartThatResumes_data() {
    QTest::addColumn<QString>("mode");
    // In this mode the driver ends the program on its own while bytes are still arriving; in the
    // other the test kills it.
    QTest::addRow("the program ends itself") << "download-exit";
    QTest::addRow("the process is killed") << "download-wait";
}

void ProgramEndTests::downloadCutByTheEndLeavesAPartThatResumes() {
    QFETCH(QString, mode);
    using web::fixture::ReceivedRequest;
    using web::fixture::Reply;
    // The body is 1 << 20 = 1048576 bytes; byte i comes from PatternByte(i * 7 + i / 26), so i =
    // 26 uses 182 + 1 = 183.
    const std::string body = [] {
        std::string bytes(1 << 20, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = web::fixture::FixtureServer::PatternByte(i * 7 + i / 26);
        }
        return bytes;
    }();
    // 64 * 1024 = 65536 bytes are sent before the first reply stalls.
    constexpr std::size_t kFirstPart = std::size_t{64} * 1024;
    // The first request gets the start of the file and then waits; a range request for the same
    // version (If-Range carrying the strong ETag) gets the rest. A resume needs that validator.
    const std::string etag = "\"v1\"";
    web::fixture::FixtureServer server;
    server.Handle("/file/", [&body, &etag](const ReceivedRequest& request, Reply& reply) {
        const auto range = request.Header("Range");
        // Only a range request whose If-Range matches the ETag gets a 206; any other request gets
        // the 200 path.
        if (range && range->starts_with("bytes=") && request.Header("If-Range") == etag) {
            // std::stoull stops at the '-', so "bytes=65536-" gives 65536 and the Content-Range
            // reads "bytes 65536-1048575/1048576".
            const std::size_t start = std::stoull(range->substr(6));
            reply.SendResponse(
                206,
                {{"ETag", etag},
                 {"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(body.size() - 1) +
                                       "/" + std::to_string(body.size())}},
                std::string_view(body).substr(start));
            return;
        }
        const std::string response = web::fixture::FixtureServer::Response(200, {{"ETag", etag}}, body);
        // response.size() - body.size() is the length of the status line and headers, so the cut
        // sends those plus the first 65536 body bytes.
        reply.Send(std::string_view(response).substr(0, response.size() - body.size() + kFirstPart));
        // Stalling keeps the connection open, so the download is still in progress when the
        // program ends.
        reply.Stall(60000);
    });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("video.bin"));
    const QString part = target + QStringLiteral(".part");
    {
        // Known content in the target lets the test check that an unfinished download never
        // replaces it.
        QFile existing(target);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("the file that was there");
    }
    const std::string url = server.Url("/file/video.bin");

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VR_APP_END_DRIVER), {mode, QString::fromStdString(url), target});
    QVERIFY(program.waitForStarted(10000));
    // The download-exit driver may end quickly, so the wait also stops when the process is gone;
    // any line it printed stays readable.
    QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine() || program.state() == QProcess::NotRunning, 20000);
    QCOMPARE(program.readLine().trimmed(), QByteArray("receiving"));
    if (mode == QLatin1String("download-wait")) {
        // kill() sends SIGKILL, so no handler in the program runs and the part must already be on
        // disk.
        program.kill();
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
    } else {
        // The process may already have ended during the wait above.
        QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // The target is as it was; the part holds the start of the file.
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("the file that was there"));
    QFile partial(part);
    QVERIFY(partial.open(QIODevice::ReadOnly));
    const QByteArray partBytes = partial.readAll();
    QVERIFY(partBytes.size() > 0);
    // Bytes past 65536 were never sent, so the part cannot be longer and must be a prefix of the
    // body.
    QVERIFY(std::size_t(partBytes.size()) <= kFirstPart);
    QCOMPARE(partBytes.toStdString(), body.substr(0, std::size_t(partBytes.size())));

    // A later download continues from the part and puts the whole file in place.
    const download::DownloadResult result = download::FileDownload(url, target.toStdString());
    QCOMPARE(int(result.status), int(download::DownloadStatus::Ok));
    // The resume offset must equal the part's length, neither more nor less.
    QCOMPARE(result.resumedFrom, std::int64_t(partBytes.size()));
    // The last request carried the Range and If-Range that select the handler's 206 path, which
    // starts at the part's end.
    QCOMPARE(server.LastRequest().Header("Range").value_or(""),
             "bytes=" + std::to_string(partBytes.size()) + "-");
    QCOMPARE(server.LastRequest().Header("If-Range").value_or(""), etag);
    QFile whole(target);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QCOMPARE(whole.readAll().toStdString(), body);
    // Once the whole file is in place the part is removed.
    QVERIFY(!QFile::exists(part));
}

// QTEST_MAIN supplies main, which runs each private slot once per row of its _data slot.
QTEST_MAIN(ProgramEndTests)
#include "ProgramEndTests.moc"
