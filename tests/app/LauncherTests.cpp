// The launcher (video-resolver-launch, as configured in the build tree) with the real parsing
// service and a stand-in for the tool that reports what it was given and whether the service
// answers: the service is started on exactly the host and port of the tool's address, from
// the command line or the environment, only when the address is local, and is stopped again
// when the tool ends.

#include "support/FixtureServer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port on 127.0.0.1 that nothing listens on at the moment.
int FreePort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    // Value-initializing the address leaves sin_port at 0, so bind lets the kernel choose an
    // unused port and getsockname below reads the chosen one back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(socket);
    // Returns 0 when bind or getsockname fails, which callers reject with port > 0. The socket is
    // closed before returning, so the port is free only until something else takes it.
    return port;
}

bool Answers(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The int port is narrowed to 16 bits and put in network byte order, as sin_port requires.
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
}

// Stands in for the tool: prints its arguments, the service variable and the first line of
// the answer to GET / on 127.0.0.1:$PROBE_PORT ("none" when nothing answers).
const char kToolStandIn[] = R"(#!/usr/bin/env bash
echo "args: $*"
echo "variable: ${VIDEO_RESOLVER_SERVICE:-}"
if exec 3<>"/dev/tcp/127.0.0.1/$PROBE_PORT"; then
  printf 'GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  IFS= read -r line <&3
  echo "service: ${line%$'\r'}"
else
  echo "service: none"
fi
exit 7
)";

// Stands in for the service where none may start: it only leaves a mark.
const char kServiceStandIn[] = R"(#!/usr/bin/env bash
echo "$*" >"$MARK"
)";

} // namespace

// Both data-driven tests run the launcher through Launch against the tool script that initTestCase
// writes into m_dir, so initTestCase must come first. They differ in the program passed as
// VR_SERVICE: the real service from the build, or the script that only leaves a mark.
class LauncherTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void startsTheServiceOnTheToolsPort_data();
    void startsTheServiceOnTheToolsPort();
    void startsNoServiceForOtherAddresses_data();
    void startsNoServiceForOtherAddresses();

private:
    // exitCode stays -1 when the launcher does not finish in time, so the checks for 7 fail. lines
    // is the launcher's standard output with empty lines dropped, and the checks expect the tool
    // script's echoes among them.
    struct Run {
        int exitCode = -1;
        QStringList lines;
    };
    Run Launch(const QStringList& arguments, const QString& variable, int probePort, const QString& service);
    QString Write(const QString& name, const char* text);

    // Holds both scripts, the service log and the mark file; QTemporaryDir removes it together
    // with the test object.
    QTemporaryDir m_dir;
    QString m_tool;
    QString m_serviceStandIn;
};

void LauncherTests::initTestCase() {
    // VR_LAUNCHER is a path fixed at build time. Checking it here makes a missing launcher fail
    // once, instead of as a start failure in every row.
    QVERIFY(m_dir.isValid());
    m_tool = Write(QStringLiteral("tool"), kToolStandIn);
    m_serviceStandIn = Write(QStringLiteral("service"), kServiceStandIn);
    QVERIFY(QFile::exists(QStringLiteral(VR_LAUNCHER)));
}

// Writes text up to its terminating NUL and makes the file owner-only read, write and execute, so
// it can be run through its shebang line. Returns an empty path when the file cannot be opened.
QString LauncherTests::Write(const QString& name, const char* text) {
    QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    file.write(text);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

LauncherTests::Run LauncherTests::Launch(const QStringList& arguments, const QString& variable, int probePort,
                                         const QString& service) {
    QProcess launcher;
    // Starts from the test's own environment, so PATH still finds bash for the scripts'
    // "#!/usr/bin/env bash" lines.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VR_TOOL"), m_tool);
    environment.insert(QStringLiteral("VR_SERVICE"), service);
    environment.insert(QStringLiteral("VR_SERVICE_LOG"), m_dir.filePath(QStringLiteral("service.log")));
    // PROBE_PORT and MARK are read by the scripts: the tool script probes PROBE_PORT, and the
    // service script writes its arguments to MARK.
    environment.insert(QStringLiteral("PROBE_PORT"), QString::number(probePort));
    environment.insert(QStringLiteral("MARK"), m_dir.filePath(QStringLiteral("service-started")));
    // An inherited VIDEO_RESOLVER_SERVICE is always dropped. A null variable leaves it unset,
    // while any non-null one, even an empty one, is inserted.
    environment.remove(QStringLiteral("VIDEO_RESOLVER_SERVICE"));
    if (!variable.isNull()) {
        environment.insert(QStringLiteral("VIDEO_RESOLVER_SERVICE"), variable);
    }
    launcher.setProcessEnvironment(environment);
    launcher.start(QStringLiteral(VR_LAUNCHER), arguments);
    Run run;
    // After 20 seconds the launcher is killed and reaped so it cannot outlive the test, and the
    // default Run with exitCode -1 is returned.
    if (!launcher.waitForFinished(20000)) {
        launcher.kill();
        launcher.waitForFinished();
        return run;
    }
    run.exitCode = launcher.exitCode();
    // Standard output is read only once the launcher has finished. SkipEmptyParts drops the empty
    // piece after the final newline.
    run.lines =
        QString::fromUtf8(launcher.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

// PORT in the rows is a placeholder, replaced in the test once FreePort has chosen the port. The
// last row points the variable at port 1, so a launcher that preferred the variable would leave
// the tool's probe unanswered and it would print "service: none".
void LauncherTests::startsTheServiceOnTheToolsPort_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("variable");
    QTest::addRow("--service URL") << QStringList{"--service", "http://127.0.0.1:PORT/"} << QString();
    QTest::addRow("--service=URL without the last slash")
        << QStringList{"--service=http://127.0.0.1:PORT"} << QString();
    QTest::addRow("environment variable") << QStringList{} << QStringLiteral("http://127.0.0.1:PORT/");
    QTest::addRow("command line over the variable")
        << QStringList{"--service", "http://127.0.0.1:PORT/"} << QStringLiteral("http://127.0.0.1:1/");
}

void LauncherTests::startsTheServiceOnTheToolsPort() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, variable);
    // FreePort returns 0 on failure, hence the check before the port is used.
    const int port = FreePort();
    QVERIFY(port > 0);
    const QString portText = QString::number(port);
    for (QString& argument : arguments) {
        argument.replace(QStringLiteral("PORT"), portText);
    }
    variable.replace(QStringLiteral("PORT"), portText);

    // The real service program is passed, so a 200 answer on the probe port can only come from a
    // service the launcher started there.
    const Run run = Launch(arguments, variable, port, QStringLiteral(VR_SERVICE_PROGRAM));
    // The tool's exit code comes back; it got its arguments unchanged, and the service answered
    // on the port of the address the tool was given.
    QCOMPARE(run.exitCode, 7);
    QVERIFY2(run.lines.contains(QStringLiteral("Parsing service started on 127.0.0.1:%1 (log: %2)")
                                    .arg(port)
                                    .arg(m_dir.filePath(QStringLiteral("service.log")))),
             qPrintable(run.lines.join(QLatin1Char('\n'))));
    QVERIFY(run.lines.contains(QStringLiteral("args: ") + arguments.join(QLatin1Char(' '))));
    QVERIFY2(run.lines.contains(QStringLiteral("service: HTTP/1.1 200 OK")),
             qPrintable(run.lines.join('\n')));
    // ...and is gone with the tool.
    QTRY_VERIFY_WITH_TIMEOUT(!Answers(port), 5000);
}

// Uses the same PORT placeholder. A listening row binds a FixtureServer and uses its port, so the
// address is local but something already answers on it.
void LauncherTests::startsNoServiceForOtherAddresses_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<bool>("listening"); // something already answers on the port
    QTest::addRow("another machine") << QStringList{"--service", "http://video-resolver.example:PORT/"}
                                     << QString() << false;
    QTest::addRow("another machine by the variable")
        << QStringList{} << QStringLiteral("http://192.0.2.7:PORT/") << false;
    QTest::addRow("a local https address")
        << QStringList{"--service=https://127.0.0.1:PORT/"} << QString() << false;
    QTest::addRow("a name that only looks local")
        << QStringList{"--service", "http://127.0.0.1.example:PORT/"} << QString() << false;
    QTest::addRow("something answers already")
        << QStringList{"--service", "http://127.0.0.1:PORT/"} << QString() << true;
    QTest::addRow("not an address (the tool refuses it)")
        << QStringList{"--service", "ftp://127.0.0.1/"} << QString() << false;
}

void LauncherTests::startsNoServiceForOtherAddresses() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, variable);
    QFETCH(bool, listening);
    // The optional keeps the FixtureServer alive for the whole test, so its port still answers
    // while the launcher runs.
    std::optional<web::fixture::FixtureServer> busy;
    int port = FreePort();
    if (listening) {
        busy.emplace();
        port = busy->Port();
    }
    const QString portText = QString::number(port);
    for (QString& argument : arguments) {
        argument.replace(QStringLiteral("PORT"), portText);
    }
    variable.replace(QStringLiteral("PORT"), portText);
    // Removing the mark first means any mark found afterwards can only come from this row's run.
    QFile::remove(m_dir.filePath(QStringLiteral("service-started")));

    // The mark-leaving script is passed as the service. If the launcher started it, it would write
    // its arguments to the mark file checked below.
    const Run run = Launch(arguments, variable, port, m_serviceStandIn);
    // The tool's exit code comes back even when no service is started, the ftp row included, since
    // the tool script exits 7 whatever it was given.
    QCOMPARE(run.exitCode, 7);
    QVERIFY(run.lines.contains(QStringLiteral("args: ") + arguments.join(QLatin1Char(' '))));
    QVERIFY2(!QFile::exists(m_dir.filePath(QStringLiteral("service-started"))), "a service was started");
    QVERIFY(!run.lines.join(QLatin1Char('\n')).contains(QLatin1String("Parsing service started")));
}

QTEST_GUILESS_MAIN(LauncherTests)
#include "LauncherTests.moc"
