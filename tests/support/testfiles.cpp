#include "testfiles.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace km::test {

// Whether this machine lets us give a process a network of its own (only a loopback that is
// down), so a player under test can never send Art-Net off the machine.
bool canIsolateNetwork()
{
    static const bool can = [] {
        QProcess probe;
        probe.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("true")});
        return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    }();
    return can;
}

QString sourceDir() { return QStringLiteral(KM_SOURCE_DIR); }

QString dataPath(const QString &relative) { return sourceDir() + QStringLiteral("/tests/data/") + relative; }

QString playerPath() { return QStringLiteral(KM_BINARY_DIR "/bin/kelmarra-player"); }

ProcessResult runPlayer(const QStringList &arguments, const QStringList &environment,
                        const QByteArray &stdinData, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &pair : environment) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq < 0)
            env.remove(pair);
        else
            env.insert(pair.left(eq), pair.mid(eq + 1));
    }
    process.setProcessEnvironment(env);
    if (canIsolateNetwork())
        process.start(QStringLiteral("unshare"), QStringList {QStringLiteral("-rn"), playerPath()} + arguments);
    else
        process.start(playerPath(), arguments);
    ProcessResult result;
    if (!process.waitForStarted(10000))
        return result;
    if (!stdinData.isEmpty())
        process.write(stdinData);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        result.crashed = true;
    } else {
        result.crashed = process.exitStatus() != QProcess::NormalExit;
        result.exitCode = process.exitCode();
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace km::test
