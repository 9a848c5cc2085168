// The local service's lifetime, with real processes: instances of the program (the real
// video-resolver, and lifetime_driver, which starts as the program does and parses on command)
// against the real video-resolver-service from the build tree, with a page server of the test's
// own on loopback. One service for every instance, however they start and end (closed, SIGTERM,
// SIGKILL), started again by a Parse after it crashed, never for an address elsewhere, and
// never through a lock directory or file that another user could have placed.

#include "app/LocalService.h"
#include "support/FixtureServer.h"
#include "support/LoopbackPorts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using web::fixture::FixtureServer;

namespace {

// The live processes (zombies left out) whose command line holds every one of `parts`.
QList<int> ProcessesWith(const QStringList& parts) {
    // Lists /proc and skips entries whose names are not numbers, then reads each process's stat
    // and cmdline. A process that ends between listing and opening fails to open and is skipped.
    QList<int> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number) {
            continue;
        }
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!command.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray stat = status.readAll();
        // In /proc/<pid>/stat the state letter follows the last ')' and one space. The last ')' is
        // used because the command name inside the parentheses can itself hold ')'. A killed
        // service stays a zombie until it is reaped, and skipping Z keeps it out of the list.
        if (stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z") {
            continue;
        }
        // cmdline holds the arguments separated by NUL bytes. contains matches whole arguments, so
        // each part must equal one argument exactly, not merely occur inside one.
        const QStringList arguments = QString::fromLocal8Bit(command.readAll()).split(QChar(0));
        bool all = true;
        for (const QString& part : parts) {
            all = all && arguments.contains(part);
        }
        if (all) {
            pids.append(pid);
        }
    }
    return pids;
}

// Used on /proc/<pid>/fd entries to see what each descriptor refers to. It gives an empty string
// for a path that is not a symbolic link.
QString LinkTarget(const QString& path) {
    return QFileInfo(path).symLinkTarget();
}

// Stands in for the service where none may start: it only leaves a mark.
const char kServiceStandIn[] = "#!/bin/sh\necho \"$*\" >\"$MARK\"\n";

// The rows that chown files to another user need an effective user id of 0.
bool IsRoot() {
    return ::geteuid() == 0;
}

} // namespace

// Qt runs init before every test function. Each test therefore gets a new temporary directory, an
// owner-only runtime directory and a fresh port, so the locks and services of one test are not
// seen by the next. The page server and its addresses are set up once, in initTestCase.
class LifetimeTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void localEndpoints_data();
    void localEndpoints();
    void lockPlaces_data();
    void lockPlaces();

    void instancesEndInEitherOrder_data();
    void instancesEndInEitherOrder();
    void parseAfterAServiceCrashStartsItAgain();
    void instancesStartingTogetherStartOneService();
    void theProgramStartedBareKeepsItsService();
    void nothingStartedForOtherAddresses_data();
    void nothingStartedForOtherAddresses();
    void refusedLockDirectoryStartsNothing();

private:
    // Starts `program` with the test's runtime and state directories and the service from the
    // build tree; `settings` ("NAME=value") are set in its environment besides.
    std::unique_ptr<QProcess> Start(const QString& program, const QStringList& arguments,
                                    const QStringList& settings = {});
    // Starts lifetime_driver with the base address as its only argument, the one argument it
    // accepts.
    std::unique_ptr<QProcess> Instance(const QString& base) {
        return Start(QStringLiteral(VR_DRIVER), {base});
    }
    // Discards lines without the prefix and returns the first that has it, trimmed. Returns an
    // empty string after timeoutMs, or as soon as the process has ended and no further output
    // arrives.
    static QString WaitForLine(QProcess& process, const QString& prefix, int timeoutMs = 20000);
    // Sends one parse command for the test's page and returns the driver's "parsed: " line, or an
    // empty string if none came.
    QString Parse(QProcess& instance);
    // Matches only service processes given --stop-when-unlocked together with the lock path for
    // m_port under this test's runtime directory, so services of other tests or runs are left out.
    QList<int> Services() const;
    QString Base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }

    // Serves, for every test, the page and media that the parse commands resolve.
    FixtureServer m_pages;
    QString m_page;
    QString m_media;
    // Held in a unique_ptr so init can replace it before each test, which removes the previous
    // test's directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_runtime;
    // Chosen in init. nothingStartedForOtherAddresses may replace it with a busy server's port,
    // which Base then uses.
    int m_port = 0;
};

void LifetimeTests::initTestCase() {
    QVERIFY(QFile::exists(QStringLiteral(VR_DRIVER)));
    QVERIFY(QFile::exists(QStringLiteral(VR_SERVICE_PROGRAM)));
    // A video page and its media: the service checks the media before it answers with it.
    m_page = QString::fromStdString(m_pages.Url("/watch"));
    m_media = QString::fromStdString(m_pages.Url("/media/clip.mp4"));
    // The page names the media address in an og:video meta tag, so a successful Parse reports
    // m_media as its result.
    const std::string html = "<html><head><meta property=\"og:video\" content=\"" + m_media.toStdString() +
                             "\"></head><body>clip</body></html>";
    m_pages.Handle("/watch", [html](const web::fixture::ReceivedRequest&, web::fixture::Reply& reply) {
        reply.SendResponse(200, {{"Content-Type", "text/html; charset=utf-8"}}, html);
    });
    m_pages.Handle("/media/", [](const web::fixture::ReceivedRequest&, web::fixture::Reply& reply) {
        // The length argument makes the string take all 24 bytes, embedded NULs included; a
        // NUL-terminated constructor would stop at the first NUL. 4096 zero bytes are then
        // appended to the reply body.
        std::string clip("\0\0\0\x18"
                         "ftypisom\0\0\x02\0"
                         "isomiso2",
                         24);
        clip.append(4096, '\0');
        reply.SendResponse(200, {{"Content-Type", "video/mp4"}}, clip);
    });
}

void LifetimeTests::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_runtime = m_dir->filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(m_runtime));
    // The runtime directory is exactly owner read, write and execute, the form lockPlaces treats
    // as a proper runtime directory; its runtime 3 rows widen it.
    QVERIFY(QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_port = fixture::FreeLoopbackPort();
    QVERIFY(m_port > 0);
}

std::unique_ptr<QProcess> LifetimeTests::Start(const QString& program, const QStringList& arguments,
                                               const QStringList& settings) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program's window run without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // XDG_RUNTIME_DIR decides where the lock directory goes, and Services and the lock-path checks
    // look for it under m_runtime. XDG_STATE_HOME is where the service log is later read from, as
    // state/video-resolver-service.log.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_dir->filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("VIDEO_RESOLVER_SERVICE_PROGRAM"), QStringLiteral(VR_SERVICE_PROGRAM));
    environment.insert(QStringLiteral("MARK"), m_dir->filePath(QStringLiteral("service-started")));
    // Removing VIDEO_RESOLVER_SERVICE leaves the address to the arguments or to settings.
    environment.remove(QStringLiteral("VIDEO_RESOLVER_SERVICE"));
    for (const QString& setting : settings) {
        // Each setting splits at its first '=', so "A=b=c" sets A to "b=c". Settings are inserted
        // last and override the defaults above; nothingStartedForOtherAddresses uses this to
        // replace the service program.
        environment.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    }
    process->setProcessEnvironment(environment);
    process->start(program, arguments);
    return process;
}

QString LifetimeTests::WaitForLine(QProcess& process, const QString& prefix, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        while (process.canReadLine()) {
            QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line.startsWith(prefix)) {
                return line;
            }
        }
        // Lines already buffered are consumed by the inner loop first. The loop ends early only
        // when no new data came within 100 ms and the process is no longer running.
        if (!process.waitForReadyRead(100) && process.state() == QProcess::NotRunning) {
            break;
        }
    }
    return {};
}

QString LifetimeTests::Parse(QProcess& instance) {
    instance.write(("parse " + m_page + "\n").toUtf8());
    return WaitForLine(instance, QStringLiteral("parsed: "));
}

QList<int> LifetimeTests::Services() const {
    return ProcessesWith(
        {QStringLiteral("--stop-when-unlocked"), m_runtime + QStringLiteral("/video-resolver/") +
                                                     QString::fromStdString(app::InstanceLockName(m_port))});
}

void LifetimeTests::localEndpoints_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("listen"); // empty: no local service
    QTest::addRow("built-in form") << "http://127.0.0.1:8765/"
                                   << "127.0.0.1:8765";
    QTest::addRow("localhost") << "http://localhost:9000/"
                               << "localhost:9000";
    QTest::addRow("IPv6 loopback") << "http://[::1]:9000/"
                                   << "[::1]:9000";
    QTest::addRow("other loopback address, no port") << "http://127.1.2.3/api/"
                                                     << "127.1.2.3:80";
    QTest::addRow("https") << "https://127.0.0.1:8765/"
                           << "";
    QTest::addRow("a name that only looks local") << "http://127.0.0.1.example:1/"
                                                  << "";
    QTest::addRow("another machine") << "http://192.0.2.7:8765/"
                                     << "";
    QTest::addRow("not an IPv4 address") << "http://127.0.0.256:1/"
                                         << "";
    QTest::addRow("every address") << "http://0.0.0.0:8765/"
                                   << "";
    QTest::addRow("IPv4 in IPv6") << "http://[::ffff:127.0.0.1]:8765/"
                                  << "";
}

void LifetimeTests::localEndpoints() {
    QFETCH(QString, address);
    QFETCH(QString, listen);
    const std::optional<app::LocalEndpoint> endpoint = app::LocalServiceEndpoint(address.toStdString());
    // An empty QString stands for no endpoint, so a row with an empty listen column passes only
    // when LocalServiceEndpoint returns nothing.
    QCOMPARE(endpoint ? QString::fromStdString(endpoint->host + ":" + std::to_string(endpoint->port))
                      : QString(),
             listen);
}

// A refusal is a fragment that must occur in the error, and the error must also name the expected
// directory. Rows with an empty refusal must open both the directory and the lock file.
void LifetimeTests::lockPlaces_data() {
    QTest::addColumn<int>("runtime");   // 0 a proper runtime directory, 1 unset, 2 relative, 3 open to others
    QTest::addColumn<QString>("plant"); // what is there before
    QTest::addColumn<QString>("refusal"); // empty: accepted
    QTest::addRow("new directory") << 0 << ""
                                   << "";
    QTest::addRow("runtime directory unset: the fallback") << 1 << ""
                                                           << "";
    QTest::addRow("runtime directory relative: the fallback") << 2 << ""
                                                              << "";
    QTest::addRow("runtime directory open to others: the fallback") << 3 << ""
                                                                    << "";
    QTest::addRow("stale lock file of a crashed run") << 0 << "stale lock"
                                                      << "";
    QTest::addRow("own directory open to others, tightened") << 0 << "open directory"
                                                             << "";
    QTest::addRow("directory is a symbolic link") << 0 << "directory link"
                                                  << "符号链接";
    QTest::addRow("fallback is a symbolic link") << 1 << "directory link"
                                                 << "符号链接";
    QTest::addRow("directory is a file") << 0 << "directory file"
                                         << "不是目录";
    QTest::addRow("directory of another user") << 0 << "directory of another user"
                                               << "不属于当前用户";
    QTest::addRow("fallback of another user") << 1 << "directory of another user"
                                              << "不属于当前用户";
    QTest::addRow("lock file is a symbolic link") << 0 << "lock link"
                                                  << "符号链接";
    QTest::addRow("lock file is a directory") << 0 << "lock directory"
                                              << "锁文件";
    QTest::addRow("lock file is a FIFO") << 0 << "lock fifo"
                                         << "不是普通文件";
    QTest::addRow("lock file of another user") << 0 << "lock of another user"
                                               << "不属于当前用户";
}

void LifetimeTests::lockPlaces() {
    QFETCH(int, runtime);
    QFETCH(QString, plant);
    QFETCH(QString, refusal);
    // The chown calls for these rows fail without root, so those rows are skipped instead.
    if (plant.contains(QLatin1String("another user")) && !IsRoot()) {
        QSKIP("giving a directory to another user needs root");
    }
    const QString fallback = m_dir->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(fallback));
    // Adding read and execute for others makes the runtime directory no longer owner-only, so the
    // fallback is expected instead.
    if (runtime == 3) {
        QVERIFY(QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                     QFile::ReadOther | QFile::ExeOther));
    }
    // Row 2 passes "run/user", a relative path, and row 1 passes a null pointer below; only row 0
    // expects its directory under the runtime directory.
    const QByteArray runtimeValue = runtime == 2 ? QByteArray("run/user") : m_runtime.toLocal8Bit();
    // With euid 1000, the fallback rows expect <m_dir>/tmp/video-resolver-1000.
    const QString directory = runtime == 0 ? m_runtime + QStringLiteral("/video-resolver")
                                           : fallback + QStringLiteral("/video-resolver-%1").arg(::geteuid());
    const std::string name = app::InstanceLockName(8765);
    const QString lock = directory + QLatin1Char('/') + QString::fromStdString(name);
    // Every planted link points into elsewhere, and the check after opening requires elsewhere to
    // stay empty, so nothing may be created by following a link.
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));

    // These plants put something inside the lock directory or change it, so the directory has to
    // exist first. The other plants put something at the directory path itself, or plant nothing.
    if (plant.startsWith(QLatin1String("lock")) || plant == QLatin1String("stale lock") ||
        plant == QLatin1String("open directory") || plant == QLatin1String("directory of another user")) {
        QVERIFY(QDir().mkpath(directory));
    }
    if (plant == QLatin1String("stale lock")) {
        QFile file(lock);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (plant == QLatin1String("open directory")) {
        // Sets mode 0777 on the program's own directory; an accepted open must tighten it to 0700,
        // as checked below.
        QVERIFY(::chmod(directory.toLocal8Bit().constData(), 0777) == 0);
    } else if (plant == QLatin1String("directory link")) {
        QVERIFY(QFile::link(elsewhere, directory));
    } else if (plant == QLatin1String("directory file")) {
        QFile file(directory);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (plant == QLatin1String("directory of another user")) {
        QVERIFY(::chown(directory.toLocal8Bit().constData(), 65534, 65534) == 0);
    } else if (plant == QLatin1String("lock link")) {
        // The link's target does not exist, so opening the lock through it would create a file in
        // elsewhere.
        QVERIFY(QFile::link(elsewhere + QStringLiteral("/target"), lock));
    } else if (plant == QLatin1String("lock directory")) {
        QVERIFY(QDir().mkpath(lock));
    } else if (plant == QLatin1String("lock fifo")) {
        QVERIFY(::mkfifo(lock.toLocal8Bit().constData(), 0600) == 0);
    } else if (plant == QLatin1String("lock of another user")) {
        QFile file(lock);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(::chown(lock.toLocal8Bit().constData(), 65534, 65534) == 0);
    }

    // A null pointer stands for an unset runtime variable in row 1.
    const app::LockDirectory opened =
        app::OpenLockDirectory(runtime == 1 ? nullptr : runtimeValue.constData(), fallback.toStdString());
    // The directory path is reported whether or not it is accepted, so refusals can name it.
    QCOMPARE(QString::fromStdString(opened.path), directory);
    app::LockFile file;
    // The lock file is opened only when the directory was accepted. The error shown comes from
    // whichever step failed first.
    if (opened.error.empty()) {
        file = app::OpenLockFile(opened, name);
    }
    const QString error = QString::fromStdString(opened.error.empty() ? file.error : opened.error);
    // Nothing is ever made through a planted link.
    QVERIFY2(QDir(elsewhere).isEmpty(), qPrintable(error));
    if (!refusal.isEmpty()) {
        QVERIFY2(error.contains(refusal), qPrintable(error));
        QVERIFY(error.contains(directory));
        QVERIFY(!file.fd.isOpen());
        return;
    }
    // The stale-lock and open-directory rows must succeed too. In every accepted row the directory
    // ends up owned by the effective user with mode exactly 0700, and the lock is a regular file
    // with no group or other permission bits.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    struct stat status {};
    QVERIFY(::lstat(directory.toLocal8Bit().constData(), &status) == 0);
    QVERIFY(S_ISDIR(status.st_mode) && status.st_uid == ::geteuid());
    QCOMPARE(status.st_mode & 0777, 0700u);
    QVERIFY(::lstat(lock.toLocal8Bit().constData(), &status) == 0);
    QVERIFY(S_ISREG(status.st_mode));
    QCOMPARE(status.st_mode & 077, 0u);
    QCOMPARE(QString::fromStdString(file.path), lock);
    // The opened lock file accepts a shared, non-blocking flock.
    QVERIFY(::flock(file.fd.get(), LOCK_SH | LOCK_NB) == 0);
}

// The rows cover each instance ending first, by close, SIGTERM or SIGKILL, followed by the other
// ending in a different way.
void LifetimeTests::instancesEndInEitherOrder_data() {
    QTest::addColumn<int>("firstToEnd");   // 0 the instance that started the service, 1 the other
    QTest::addColumn<QString>("firstEnd"); // close, term or kill (SIGKILL)
    QTest::addColumn<QString>("lastEnd");
    QTest::addRow("the first closes, then the second") << 0 << "close"
                                                       << "close";
    QTest::addRow("the second closes, then the first is killed") << 1 << "close"
                                                                 << "kill";
    QTest::addRow("the first is killed, then the second ends by SIGTERM") << 0 << "kill"
                                                                          << "term";
    QTest::addRow("the second is killed, then the first closes") << 1 << "kill"
                                                                 << "close";
}

void LifetimeTests::instancesEndInEitherOrder() {
    QFETCH(int, firstToEnd);
    QFETCH(QString, firstEnd);
    QFETCH(QString, lastEnd);
    // WaitForLine trims the driver's "parsed: <status> | <result> | " for a Parse without
    // messages, so the expected line ends in "|" with no trailing space.
    const QString parsed = QStringLiteral("parsed: 获取成功 | %1 |").arg(m_media);

    std::unique_ptr<QProcess> instances[2];
    instances[0] = Instance(Base());
    // Only the first instance starts the service. The second, started after the first has settled,
    // finds it, and exactly one service process exists.
    QCOMPARE(WaitForLine(*instances[0], QStringLiteral("keeper: ")), QStringLiteral("keeper: started"));
    instances[1] = Instance(Base());
    QCOMPARE(WaitForLine(*instances[1], QStringLiteral("keeper: ")), QStringLiteral("keeper: found"));
    const QList<int> services = Services();
    QCOMPARE(services.size(), 1);

    // close goes through the driver's close command, term sends SIGTERM and kill sends SIGKILL. A
    // killed instance must report CrashExit; the others must report a normal exit with code 0.
    auto end = [](QProcess& instance, const QString& how) {
        if (how == QLatin1String("close")) {
            instance.write("close\n");
        } else if (how == QLatin1String("term")) {
            instance.terminate();
        } else {
            instance.kill();
        }
        QVERIFY(instance.waitForFinished(10000));
        if (how == QLatin1String("kill")) {
            QCOMPARE(instance.exitStatus(), QProcess::CrashExit);
        } else {
            QCOMPARE(instance.exitStatus(), QProcess::NormalExit);
            QCOMPARE(instance.exitCode(), 0);
        }
    };
    end(*instances[firstToEnd], firstEnd);
    // The index of the instance still running: 1 when firstToEnd is 0, and 0 when it is 1.
    QProcess& last = *instances[1 - firstToEnd];
    // The one left parses through the same service, which never went away.
    QCOMPARE(Parse(last), parsed);
    // An unchanged process id list shows the service was neither stopped nor restarted when the
    // first instance ended.
    QCOMPARE(Services(), services);

    end(last, lastEnd);
    // The service may go only once the last instance has ended.
    QTRY_VERIFY_WITH_TIMEOUT(Services().isEmpty(), 5000);
    // An ending process loses its command line before its descriptors: the port closes a moment
    // after the service is gone from the list.
    QTRY_VERIFY_WITH_TIMEOUT(!fixture::AcceptsOnLoopback(m_port), 5000);
}

void LifetimeTests::parseAfterAServiceCrashStartsItAgain() {
    std::unique_ptr<QProcess> instance = Instance(Base());
    QCOMPARE(WaitForLine(*instance, QStringLiteral("keeper: ")), QStringLiteral("keeper: started"));
    const QList<int> before = Services();
    QCOMPARE(before.size(), 1);
    QVERIFY(::kill(before.front(), SIGKILL) == 0);
    // Waiting for the port to close ensures the Parse below cannot reach the killed service.
    QTRY_VERIFY_WITH_TIMEOUT(!fixture::AcceptsOnLoopback(m_port), 5000);

    // The Parse still succeeds, and the list then holds one service with a different id, so the
    // Parse started a new one.
    QCOMPARE(Parse(*instance), QStringLiteral("parsed: 获取成功 | %1 |").arg(m_media));
    const QList<int> after = Services();
    QCOMPARE(after.size(), 1);
    QVERIFY(after != before);

    instance->write("close\n");
    QVERIFY(instance->waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(Services().isEmpty(), 5000);
}

// All three instances are started before any is read from, so their keepers race for the same
// port.
void LifetimeTests::instancesStartingTogetherStartOneService() {
    std::vector<std::unique_ptr<QProcess>> instances;
    instances.reserve(3);
    for (int i = 0; i < 3; ++i) {
        instances.push_back(Instance(Base()));
    }
    QStringList states;
    for (auto& instance : instances) {
        states.append(WaitForLine(*instance, QStringLiteral("keeper: ")));
    }
    states.sort();
    // Sorting makes the check independent of which instance won: exactly one reports started.
    QCOMPARE(states, (QStringList{"keeper: found", "keeper: found", "keeper: started"}));
    QCOMPARE(Services().size(), 1);
    QFile log(m_dir->filePath(QStringLiteral("state/video-resolver-service.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // A second service that lost the race for the port would write "cannot listen" into the shared
    // log.
    QVERIFY2(!log.readAll().contains("cannot listen"), "a second service was started");

    // All instances are terminated before any is waited on, so they end close together.
    for (auto& instance : instances) {
        instance->terminate();
    }
    for (auto& instance : instances) {
        QVERIFY(instance->waitForFinished(10000));
    }
    QTRY_VERIFY_WITH_TIMEOUT(Services().isEmpty(), 5000);
}

void LifetimeTests::theProgramStartedBareKeepsItsService() {
    // Started the way a terminal starts it: the program itself, the address from the environment.
    std::unique_ptr<QProcess> program =
        Start(QStringLiteral(VR_PROGRAM), {}, {QStringLiteral("VIDEO_RESOLVER_SERVICE=") + Base()});
    QVERIFY(program->waitForStarted());
    // The service must appear in the list and then accept connections on the port taken from the
    // environment's address.
    QTRY_VERIFY_WITH_TIMEOUT(Services().size() == 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(fixture::AcceptsOnLoopback(m_port), 10000);
    const int service = Services().front();

    // Its own session, on the loopback address only, told where the instances' lock is, and
    // holding nothing of the program's but a log.
    QCOMPARE(::getsid(service), service);
    QFile command(QStringLiteral("/proc/%1/cmdline").arg(service));
    QVERIFY(command.open(QIODevice::ReadOnly));
    const QStringList arguments =
        QString::fromLocal8Bit(command.readAll()).split(QChar(0), Qt::SkipEmptyParts);
    // mid(1) drops the program path, and the rest must be exactly these four arguments, so
    // value(4) below is the lock path.
    QCOMPARE(arguments.mid(1),
             (QStringList{"--listen", QStringLiteral("127.0.0.1:%1").arg(m_port), "--stop-when-unlocked",
                          m_runtime + QStringLiteral("/video-resolver/") +
                              QString::fromStdString(app::InstanceLockName(m_port))}));
    const QString fd = QStringLiteral("/proc/%1/fd/").arg(service);
    // Standard input and output go to /dev/null, and standard error goes to the log under
    // XDG_STATE_HOME.
    QCOMPARE(LinkTarget(fd + "0"), QStringLiteral("/dev/null"));
    QCOMPARE(LinkTarget(fd + "1"), QStringLiteral("/dev/null"));
    QCOMPARE(LinkTarget(fd + "2"), m_dir->filePath(QStringLiteral("state/video-resolver-service.log")));
    QStringList lockFiles; // the program's lock descriptors, inherited, would show here
    // Every descriptor is resolved, sockets and pipes included, and any that points into a
    // video-resolver lock directory is collected. Only the lock named in the service's own
    // arguments may appear.
    for (const QString& entry : QDir(fd).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (const QString target = LinkTarget(fd + entry);
            target.contains(QLatin1String("/video-resolver/"))) {
            lockFiles.append(target);
        }
    }
    QCOMPARE(lockFiles, QStringList{arguments.value(4)});
    QString errors;
    QTRY_VERIFY2_WITH_TIMEOUT((errors += QString::fromUtf8(program->readAllStandardError()))
                                  .contains(QStringLiteral("已在 127.0.0.1:%1 启动本地解析服务").arg(m_port)),
                              qPrintable(errors), 5000);

    // SIGTERM must end the program with exit code 0, after which its service and the port must go.
    program->terminate();
    QVERIFY(program->waitForFinished(10000));
    QCOMPARE(program->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(Services().isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture::AcceptsOnLoopback(m_port), 5000);
}

// The first three rows must report not local. The empty-address row binds a FixtureServer, so the
// local address already answers and the keeper must report found.
void LifetimeTests::nothingStartedForOtherAddresses_data() {
    QTest::addColumn<QString>("address"); // PORT stands for the test's port
    QTest::addColumn<QString>("state");
    QTest::addRow("another machine") << "http://192.0.2.7:PORT/"
                                     << "not local";
    QTest::addRow("a local https address") << "https://127.0.0.1:PORT/"
                                           << "not local";
    QTest::addRow("a name that only looks local") << "http://127.0.0.1.example:PORT/"
                                                  << "not local";
    QTest::addRow("something answers already") << ""
                                               << "found";
}

void LifetimeTests::nothingStartedForOtherAddresses() {
    QFETCH(QString, address);
    QFETCH(QString, state);
    // The script only writes its arguments to MARK, so any start of it leaves the file checked
    // below.
    const QString standIn = m_dir->filePath(QStringLiteral("service"));
    QFile script(standIn);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(kServiceStandIn);
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    std::optional<FixtureServer> busy;
    // The busy server's port replaces m_port, so Base and Services refer to the port that already
    // answers.
    if (address.isEmpty()) {
        busy.emplace();
        m_port = busy->Port();
        address = Base();
    }
    address.replace(QStringLiteral("PORT"), QString::number(m_port));

    // The setting overrides the service program that Start takes from the build tree.
    std::unique_ptr<QProcess> instance = Start(QStringLiteral(VR_DRIVER), {address},
                                               {QStringLiteral("VIDEO_RESOLVER_SERVICE_PROGRAM=") + standIn});
    QCOMPARE(WaitForLine(*instance, QStringLiteral("keeper: ")), QStringLiteral("keeper: ") + state);
    instance->write("close\n");
    QVERIFY(instance->waitForFinished(10000));
    QVERIFY2(!QFile::exists(m_dir->filePath(QStringLiteral("service-started"))), "a service was started");
    // For addresses that are not local, not even the lock directory may be created in the runtime
    // directory.
    if (state == QLatin1String("not local")) {
        // Not even a lock directory.
        QVERIFY(QDir(m_runtime).isEmpty());
    }
}

void LifetimeTests::refusedLockDirectoryStartsNothing() {
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    // The lock directory's path is planted as a symbolic link to elsewhere, so the keeper must
    // refuse it.
    QVERIFY(QFile::link(elsewhere, m_runtime + QStringLiteral("/video-resolver")));
    std::unique_ptr<QProcess> instance = Instance(Base());
    QCOMPARE(WaitForLine(*instance, QStringLiteral("keeper: ")), QStringLiteral("keeper: refused"));
    // A Parse finds no service and does not start one either.
    const QString parsed = Parse(*instance);
    // Only the status label at the start and the message at the end are checked; the result box
    // between them is not.
    QVERIFY2(parsed.startsWith(QStringLiteral("parsed: 正在获取视频地址 |")) &&
                 parsed.endsWith(QStringLiteral("| API调用接口抽疯了，暂时无法链接，无法提供解析服务！")),
             qPrintable(parsed));
    instance->write("close\n");
    QVERIFY(instance->waitForFinished(10000));
    // The refusal reaches standard error with the same fragment lockPlaces expects for a symbolic
    // link.
    QVERIFY(QString::fromUtf8(instance->readAllStandardError()).contains(QStringLiteral("符号链接")));
    // Nothing was created through the link, no service runs, and nothing listens on the port.
    QVERIFY(QDir(elsewhere).isEmpty());
    QVERIFY(Services().isEmpty());
    QVERIFY(!fixture::AcceptsOnLoopback(m_port));
}

QTEST_GUILESS_MAIN(LifetimeTests)
#include "LifetimeTests.moc"
