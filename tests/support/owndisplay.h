#pragma once
// A virtual X display of a test's own, started the one way every test here starts one (as
// tests/peers/own_display.py does): Xvfb picks a free number itself and writes it (-displayfd),
// so any number of tests start side by side, where looking for a free number first races;
// local sockets only. And the environment in which the real player runs on it with a
// configuration folder of the test's.

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace km::test {

class OwnDisplay {
public:
    // Whether the server resets when its last client goes. Kept up by default, so that a
    // player that starts itself again does not meet a reset; a test of that reset asks for it.
    enum class Reset { Never, OnLastClient };

    // Starts Xvfb with one screen (WIDTHxHEIGHTxDEPTH). Empty when the display is up (its name
    // in name()), else why not.
    QString start(const QString &screen, Reset reset = Reset::Never)
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return QStringLiteral("Xvfb is not installed (package xvfb)");
        QStringList arguments {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp")};
        if (reset == Reset::Never)
            arguments << QStringLiteral("-noreset");
        arguments << QStringLiteral("-screen") << QStringLiteral("0") << screen;
        m_xvfb.setStandardErrorFile(QProcess::nullDevice());
        m_xvfb.start(xvfb, arguments);
        QElapsedTimer clock;
        clock.start();
        while (!m_xvfb.canReadLine() && clock.elapsed() < 10000 && m_xvfb.state() != QProcess::NotRunning)
            m_xvfb.waitForReadyRead(100);
        const QString number = QString::fromLatin1(m_xvfb.readLine()).trimmed();
        bool ok = false;
        m_number = number.toInt(&ok);
        if (!ok)
            return QStringLiteral("Xvfb gave no display; run Xvfb -displayfd 1 by hand to see why");
        m_name = QStringLiteral(":") + number;
        return QString();
    }

    void stop()
    {
        if (m_xvfb.state() == QProcess::NotRunning)
            return;
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(5000))
            m_xvfb.kill();
        m_xvfb.waitForFinished(2000);
    }

    ~OwnDisplay() { stop(); }

    QString name() const { return m_name; }
    int number() const { return m_number; }

    // The system's environment with the player drawing on this display through xcb.
    QProcessEnvironment playerEnvironment(const QString &configHome) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_name);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

private:
    QProcess m_xvfb;
    QString m_name;
    int m_number = -1;
};

} // namespace km::test
