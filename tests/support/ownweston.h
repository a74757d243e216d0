#pragma once
// A Wayland compositor of a test's own: weston in a runtime folder of its own (a fresh
// temporary folder, so any number of tests run side by side), started with the backend asked
// for and stopped with the object. The headless backend offers no seat, as a kiosk's
// compositor with nothing plugged in; the X11 backend, drawing on an X display, offers one.
// Main thread of the test.

#include "testwait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

namespace km::test {

class OwnWeston {
public:
    enum class Backend { Headless, X11 };

    // Starts weston; for the X11 backend on x11Display. Empty once its socket is there (its
    // name in socketName(), in runtimeDir()), else why not: weston missing, or what its log says.
    QString start(Backend backend, const QString &x11Display = {})
    {
        const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
        if (weston.isEmpty())
            return QStringLiteral("weston is not installed (package weston)");
        if (!m_runtime.isValid())
            return QStringLiteral("no temporary folder for weston's runtime folder");
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QStringList arguments {QStringLiteral("--no-config"), QStringLiteral("--idle-time=0"),
                               QStringLiteral("--socket=") + socketName(),
                               QStringLiteral("--log=") + m_runtime.filePath(QStringLiteral("weston.log"))};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_SOCKET"));
        if (backend == Backend::Headless) {
            arguments << QStringLiteral("--backend=headless-backend.so");
            env.remove(QStringLiteral("DISPLAY"));
        } else {
            arguments << QStringLiteral("--backend=x11-backend.so") << QStringLiteral("--use-pixman");
            env.insert(QStringLiteral("DISPLAY"), x11Display);
        }
        m_weston.setProcessEnvironment(env);
        m_weston.setStandardOutputFile(QProcess::nullDevice());
        m_weston.setStandardErrorFile(QProcess::nullDevice());
        m_weston.start(weston, arguments);
        if (!m_weston.waitForStarted(10000))
            return QStringLiteral("weston did not start: %1").arg(m_weston.errorString());
        QElapsedTimer clock;
        clock.start();
        while (!QFileInfo::exists(socketPath())) {
            if (m_weston.state() == QProcess::NotRunning || clock.elapsed() > kTryPatienceMs)
                return QStringLiteral("weston did not open its socket: %1").arg(logTail());
            QThread::msleep(20);
        }
        return QString();
    }

    void stop()
    {
        if (m_weston.state() == QProcess::NotRunning)
            return;
        m_weston.terminate();
        if (!m_weston.waitForFinished(10000))
            m_weston.kill();
        m_weston.waitForFinished(2000);
    }

    ~OwnWeston() { stop(); }

    QString runtimeDir() const { return m_runtime.path(); }
    static QString socketName() { return QStringLiteral("km-weston"); }
    QString socketPath() const { return m_runtime.filePath(socketName()); }

    // The last lines of weston's log, for a reason.
    QString logTail() const
    {
        QFile log(m_runtime.filePath(QStringLiteral("weston.log")));
        if (!log.open(QIODevice::ReadOnly))
            return QStringLiteral("no log");
        const QStringList lines = QString::fromLocal8Bit(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines.mid(qMax(0, int(lines.size()) - 5)).join(QLatin1String(" / "));
    }

private:
    QTemporaryDir m_runtime;
    QProcess m_weston;
};

} // namespace km::test
