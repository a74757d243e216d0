#pragma once
// The stand-in web engine (km_webwriter) for the tests of the page source and the page slot:
// it writes pictures into the frame memory by name, one command at a time.

#include "testfiles.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>

namespace km::test {

inline QString freshName()
{
    return QStringLiteral("kelmarra-web-test-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// The stand-in engine, one command at a time.
class Writer {
public:
    bool start()
    {
        m_process.setProgram(km::test::binaryDir() + QStringLiteral("/tests/km_webwriter"));
        m_process.start();
        return m_process.waitForStarted(5000);
    }
    ~Writer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(3000))
                m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
    // The answer line: "ok" or "error ...".
    QByteArray send(const QByteArray &command)
    {
        m_process.write(command + '\n');
        QByteArray answer;
        while (true) {
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(5000))
                return "error the writer did not answer " + command;
            answer = m_process.readLine().trimmed();
            if (answer == "ok" || answer.startsWith("error"))
                return answer;
            m_lastValue = answer;
        }
    }
    QByteArray lastValue() const { return m_lastValue; }

private:
    QProcess m_process;
    QByteArray m_lastValue;
};

} // namespace km::test
