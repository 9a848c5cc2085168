/*
 * Starts a private Xvfb through /bin/sh, so that descriptor 3 can be redirected into a file in the
 * object's temporary directory, and then polls that file until Xvfb writes its display number
 * there. Success is marked only by m_display becoming non-empty. Each failure path leaves it empty
 * and sets m_error instead. The destructor stops the process, Environment passes the display to
 * child processes, and RunForOutput runs such a child and captures what it prints.
 */
#include "XServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace apptest {

QString XServer::Program() {
    return QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
}

XServer::XServer() {
    const QString xvfb = Program();
    if (xvfb.isEmpty()) {
        m_error = QStringLiteral("Xvfb is not installed");
        return;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return;
    }
    // Xvfb picks a free display number itself and writes it to descriptor 3 once it is ready.
    const QString numberFile = m_dir.filePath(QStringLiteral("display"));
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The script reads the Xvfb path and the number file as "$0" and "$1", so paths with spaces
    // need no quoting. exec replaces the shell, so terminate and kill in the destructor reach Xvfb
    // itself.
    m_process->start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"),
                      QStringLiteral("exec \"$0\" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp "
                                     "-noreset 3>\"$1\" 2>/dev/null"),
                      xvfb, numberFile});
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("Xvfb did not start");
        return;
    }
    const QDeadlineTimer deadline(15000);
    // Polls every 20 ms for at most 15 s and gives up early if Xvfb exits. The file can exist
    // while still empty, which is why an empty read keeps waiting.
    while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
        QFile file(numberFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray number = file.readAll().trimmed();
            if (!number.isEmpty()) {
                m_display = QStringLiteral(":") + QString::fromLatin1(number);
                return;
            }
        }
        QThread::msleep(20);
    }
    m_error = QStringLiteral("Xvfb did not become ready");
}

// Asks politely first and kills only if Xvfb has not ended within 5 s. A constructor that failed
// before starting leaves m_process null, and this check skips it.
XServer::~XServer() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

QProcessEnvironment XServer::Environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

QString RunForOutput(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment, int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    // A crash or a nonzero exit gives the same null string as a timeout, so callers cannot tell
    // these cases apart.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace apptest
