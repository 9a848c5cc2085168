// The copied address outlives the tool: on a real X server (Xvfb) with a real clipboard
// manager (xfsettingsd of Xfce, which takes clipboards over through CLIPBOARD_MANAGER and
// SAVE_TARGETS), the program's start-up copies an address and ends in each of its ways while a
// resolution run waits; afterwards the clipboard, read with xclip, still holds the address.
// A bare _Exit without the hand-over loses it: the manager keeps only what it is handed.

#include "AppTestSupport.h"
#include "XServer.h"
#include "support/ParsingServiceFixture.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {

// Whether a clipboard manager owns the CLIPBOARD_MANAGER selection on `display`.
bool ManagerRuns(const QString& display) {
    xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), nullptr);
    bool owned = false;
    if (xcb_connection_has_error(connection) == 0) {
        const char name[] = "CLIPBOARD_MANAGER";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        if (atom != nullptr) {
            xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
                connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            owned = owner != nullptr && owner->owner != XCB_NONE;
            std::free(owner);
            std::free(atom);
        }
    }
    xcb_disconnect(connection);
    return owned;
}

void Stop(QProcess& process) {
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
}

} // namespace

class ClipboardEndTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void copiedAddressOutlivesTheTool_data();
    void copiedAddressOutlivesTheTool();

private:
    QString ReadClipboard() const;

    std::unique_ptr<apptest::XServer> m_x;
    QTemporaryDir m_home;
    QProcess m_bus;
    QProcess m_manager;
    QProcessEnvironment m_environment;
};

void ClipboardEndTests::initTestCase() {
    if (apptest::XServer::Program().isEmpty()) {
        QSKIP("Xvfb is not installed: the clipboard hand-over needs a real X server (scripts/setup.sh "
              "installs xvfb)");
    }
    for (const char* tool : {"dbus-daemon", "xfsettingsd", "xclip"}) {
        QVERIFY2(
            !QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
            qPrintable(
                QStringLiteral("%1 is missing (scripts/setup.sh installs it)").arg(QLatin1String(tool))));
    }
    m_x = std::make_unique<apptest::XServer>();
    QVERIFY2(m_x->Running(), qPrintable(m_x->Error()));
    QVERIFY(m_home.isValid());

    m_environment = m_x->Environment();
    // The manager's settings daemon and the bus it needs stay inside the test's own directory.
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        m_environment.insert(QLatin1String(variable), m_home.path());
    }
    m_environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    m_bus.setProcessEnvironment(m_environment);
    m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    QVERIFY(m_bus.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 10000);
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                         QString::fromUtf8(m_bus.readLine().trimmed()));

    m_manager.setProcessEnvironment(m_environment);
    m_manager.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    m_manager.setStandardErrorFile(m_home.filePath(QStringLiteral("xfsettingsd.log")));
    m_manager.start(QStringLiteral("xfsettingsd"), {"--disable-wm-check"});
    QVERIFY(m_manager.waitForStarted(10000));
    QTRY_VERIFY2_WITH_TIMEOUT(ManagerRuns(m_x->Display()), "xfsettingsd did not take CLIPBOARD_MANAGER",
                              15000);
}

void ClipboardEndTests::cleanupTestCase() {
    Stop(m_manager);
    Stop(m_bus);
    m_x.reset();
}

QString ClipboardEndTests::ReadClipboard() const {
    return apptest::RunForOutput(QStringLiteral("xclip"),
                                 {"-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, m_environment, 5000);
}

void ClipboardEndTests::copiedAddressOutlivesTheTool_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("probeDelayMs");
    QTest::addColumn<bool>("kept");
    QTest::addRow("关闭软件 while the probe stalls")
        << "copy-confirm" << QStringList{"parse started", "copied", "confirming"} << 30000 << true;
    // The run has its reply and waits for the GUI thread to show it when the end comes: the
    // hand-over processes events, and the run's writes must neither happen nor crash anything.
    QTest::addRow("window closed while the run waits for the GUI")
        << "copy-close" << QStringList{"parse started", "copied", "closing window"} << 0 << true;
    QTest::addRow("bare _Exit, no hand-over (control)")
        << "copy-bare-exit" << QStringList{"parse started", "copied", "bare exit"} << 30000 << false;
}

void ClipboardEndTests::copiedAddressOutlivesTheTool() {
    QFETCH(QString, mode);
    QFETCH(QStringList, steps);
    QFETCH(int, probeDelayMs);
    QFETCH(bool, kept);
    fixture::ParsingServiceFixture service;
    service.SetProbeReply({"service up", probeDelayMs});
    const QString address = QStringLiteral("http://media.example/视频/%1.mp4?a=1&b=2").arg(mode);

    QProcess program;
    // The tool needs no session bus (on one, Qt would start its accessibility bridge).
    QProcessEnvironment toolEnvironment = m_environment;
    toolEnvironment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    program.setProcessEnvironment(toolEnvironment);
    program.start(QStringLiteral(VR_APP_END_DRIVER),
                  {mode, QString::fromStdString(service.BaseAddress()), address});
    QVERIFY(program.waitForStarted(10000));
    QVERIFY2(program.waitForFinished(20000), "the program did not end");
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, qPrintable(errors));
    QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             steps);
    QVERIFY2(!errors.contains(QLatin1String("Sanitizer")), qPrintable(errors));

    // The tool is gone: whatever the clipboard holds now, the manager holds.
    if (kept) {
        QCOMPARE(ReadClipboard(), address);
    } else {
        QVERIFY(ReadClipboard() != address);
    }
    if (probeDelayMs > 0) {
        QCOMPARE(service.ApiCount(), 0); // the run was still waiting for the probe
    }
}

QTEST_MAIN(ClipboardEndTests)
#include "ClipboardEndTests.moc"
