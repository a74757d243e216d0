/*
 * Runs programs as child processes for the tests and hands back their output, exit code and reason
 * for not starting. The player's runs pass through runProgram, which puts the network isolation in
 * front of the command, and then runAsGiven, which sets up the environment, feeds standard input
 * and collects the result. runCommand goes straight to runAsGiven, so its caller brings the
 * isolation along.
 */
#include "testfiles.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace km::test {

QString networkIsolationProblem()
{
    // A static filled by the lambda, so the probe runs once per test process and later calls get
    // the same answer without starting anything.
    static const QString problem = [] {
        QProcess probe;
        probe.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("true")});
        if (!probe.waitForStarted(10000))
            return QStringLiteral("no network namespace for the player here: unshare cannot be started (%1)")
                .arg(probe.errorString());
        // A timeout, a crash and a non-zero exit all count as no isolation; the message carries
        // what unshare wrote to standard error.
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            return QStringLiteral("no network namespace for the player here: unshare -rn failed (%1)")
                .arg(QString::fromLocal8Bit(probe.readAllStandardError()).trimmed());
        return QString();
    }();
    return problem;
}

QStringList isolatedCommand(const QString &program, const QStringList &arguments, QString *why)
{
    const QString problem = networkIsolationProblem();
    // Written on success too, so an empty string replaces whatever the caller had there.
    if (why)
        *why = problem;
    if (!problem.isEmpty())
        return {};
    // Program "p" with arguments "a", "b" becomes: unshare -rn p a b.
    return QStringList {QStringLiteral("unshare"), QStringLiteral("-rn"), program} + arguments;
}

QString sourceDir() { return QStringLiteral(KM_SOURCE_DIR); }

QString dataPath(const QString &relative) { return sourceDir() + QStringLiteral("/tests/data/") + relative; }

QString binaryDir() { return QStringLiteral(KM_BINARY_DIR); }

QString printedPath(const QString &path)
{
    return path.contains(QLatin1Char(' ')) ? QLatin1Char('"') + path + QLatin1Char('"') : path;
}

QString playerPath() { return binaryDir() + QStringLiteral("/bin/kelmarra-player"); }

namespace {

// Runs command as given under the environment overlay, an empty per-user configuration folder
// unless the overlay names one.
ProcessResult runAsGiven(const QStringList &command, const QString &workingDirectory, const QStringList &environment,
                         const QByteArray &stdinData, int timeoutMs)
{
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lives until this function returns, so the folder outlasts the child's run and is then
    // removed.
    QTemporaryDir configHome;
    // Set before the overlay is applied, so a pair naming XDG_CONFIG_HOME replaces or removes it.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
    for (const QString &pair : environment) {
        // Splits at the first equals sign: "A=b=c" sets A to "b=c", and "A=" sets A to an empty
        // value.
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq < 0)
            env.remove(pair);
        else
            env.insert(pair.left(eq), pair.mid(eq + 1));
    }
    process.setProcessEnvironment(env);
    ProcessResult result;
    // command must not be empty, as first() needs an element.
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted(10000)) {
        result.notRun = QStringLiteral("%1 did not start: %2").arg(command.first(), process.errorString());
        return result;
    }
    if (!stdinData.isEmpty())
        process.write(stdinData);
    // Takes effect once the data written above has gone out; a child that reads to the end of its
    // input then sees that end.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        // On a timeout exitCode stays -1 and crashed is set; the second wait lets the killed child
        // end before its output so far is read below.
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

ProcessResult runProgram(const QString &program, const QString &workingDirectory, const QStringList &arguments,
                         const QStringList &environment, const QByteArray &stdinData, int timeoutMs)
{
    ProcessResult result;
    // An empty command means notRun already holds the reason, so this result goes back as it is.
    const QStringList command = isolatedCommand(program, arguments, &result.notRun);
    if (command.isEmpty())
        return result;
    return runAsGiven(command, workingDirectory, environment, stdinData, timeoutMs);
}

} // namespace

ProcessResult runPlayer(const QStringList &arguments, const QStringList &environment,
                        const QByteArray &stdinData, int timeoutMs)
{
    return runProgram(playerPath(), QString(), arguments, environment, stdinData, timeoutMs);
}

ProcessResult runPlayerAt(const QString &program, const QString &workingDirectory, const QStringList &arguments,
                          const QStringList &environment)
{
    return runProgram(program, workingDirectory, arguments, environment, {}, 30000);
}

ProcessResult runCommand(const QStringList &command, const QStringList &environment, int timeoutMs)
{
    return runAsGiven(command, QString(), environment, {}, timeoutMs);
}

} // namespace km::test
