// The ends of the process, seen from outside: the program's start-up runs in a child process
// on the offscreen platform and is driven to each end while a resolution run is in progress.

#include "support/ParsingServiceFixture.h"

#include <QProcess>
#include <QtTest>

class ProgramEndTests : public QObject {
    Q_OBJECT

private slots:
    void endsWithExitCodeZero_data();
    void endsWithExitCodeZero();
};

void ProgramEndTests::endsWithExitCodeZero_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("probeDelayMs");
    QTest::addColumn<QStringList>("steps");
    QTest::addRow("关闭软件 while the probe stalls") << "confirm" << 30000 << QStringList{"parse started"};
    QTest::addRow("手贱点错 then 关闭软件")
        << "cancel" << 30000 << QStringList{"parse started", "still running", "confirming"};
    QTest::addRow("window closed while the run waits for the GUI")
        << "close" << 0 << QStringList{"parse started", "closing window"};
}

void ProgramEndTests::endsWithExitCodeZero() {
    QFETCH(QString, mode);
    QFETCH(int, probeDelayMs);
    QFETCH(QStringList, steps);
    fixture::ParsingServiceFixture service;
    service.SetProbeReply({"service up", probeDelayMs});
    service.SetApiReply({R"({"status":"1","data":"http://media.example/late.mp4"})"});

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VR_APP_END_DRIVER), {mode, QString::fromStdString(service.BaseAddress())});
    QVERIFY(program.waitForStarted(10000));
    QVERIFY2(program.waitForFinished(20000), "the program did not end");
    const QString output = QString::fromUtf8(program.readAllStandardOutput());
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, qPrintable(errors));
    QCOMPARE(output.split(QLatin1Char('\n'), Qt::SkipEmptyParts), steps);
    QVERIFY2(!errors.contains(QLatin1String("Sanitizer")), qPrintable(errors));
    if (probeDelayMs > 0) {
        // The run was still waiting for the probe when the process ended.
        QCOMPARE(service.ApiCount(), 0);
    }
}

QTEST_MAIN(ProgramEndTests)
#include "ProgramEndTests.moc"
