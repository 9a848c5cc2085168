#pragma once

// A virtual X server (Xvfb) of a test's own, on a display number it picks itself, for the
// tests that need a real X server: the clipboard that a clipboard manager keeps, and the
// tool's windows on the xcb platform. Stopped when the object goes.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace apptest {

class XServer {
public:
    // Where Xvfb is looked for; empty when it is not installed.
    static QString Program();

    // Starts Xvfb and waits until it accepts connections; Running() tells whether it did.
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool Running() const { return !m_display.isEmpty(); }
    // ":N".
    QString Display() const { return m_display; }
    // The system environment with DISPLAY set to this server and the xcb platform chosen.
    QProcessEnvironment Environment() const;
    // What went wrong when it is not running.
    QString Error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_display;
    QString m_error;
};

// Runs `program` with `arguments` in `environment` and gives its standard output, or a null
// string when it did not end with exit code 0 within `timeoutMs`.
QString RunForOutput(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment, int timeoutMs = 10000);

} // namespace apptest
