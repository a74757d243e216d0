#pragma once
// Another kelmarra-player run as a child process, its standard output kept line by line, for
// tests where this process plays the part of a second player on the same network.

#include "testfiles.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

namespace km::test {

// A player with its own home folders and an offscreen display.
class PlayerB {
public:
    PlayerB(const QString &home, const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("XDG_CONFIG_HOME", home + "/config");
        environment.insert("XDG_DATA_HOME", home + "/data");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            pending += process.readAllStandardOutput();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                lines.append(QString::fromUtf8(pending.left(end)));
                pending.remove(0, end + 1);
            }
        });
        process.start(km::test::playerPath(), arguments);
    }
    ~PlayerB()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.write("quit\n");
        if (!process.waitForFinished(15000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    // The first line starting with prefix, waiting up to ms for it.
    QString waitLine(const QString &prefix, int ms = 20000)
    {
        QString found;
        QTest::qWaitFor([&] {
            for (const QString &line : std::as_const(lines)) {
                if (line.startsWith(prefix)) {
                    found = line;
                    return true;
                }
            }
            return process.state() == QProcess::NotRunning;
        }, ms);
        return found;
    }
    QStringList linesStarting(const QString &prefix) const
    {
        QStringList out;
        for (const QString &line : lines) {
            if (line.startsWith(prefix))
                out.append(line);
        }
        return out;
    }

    QProcess process;
    QStringList lines;
    QByteArray pending;
};

} // namespace km::test
