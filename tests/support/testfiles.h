#pragma once
// Paths and small helpers shared by the tests.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace km::test {

QString sourceDir();              // the source tree
QString dataPath(const QString &relative); // tests/data/<relative>
QString binaryDir();              // the build folder
QString playerPath();             // the built kelmarra-player
// A path as the player writes it in a command line it prints: in double quotes when it holds a
// blank (a checkout whose folder name has a space), else as it is.
QString printedPath(const QString &path);

struct ProcessResult {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
    QString notRun; // why the player was not started at all; empty when it ran
};

// Why no program can be given a network of its own here (`unshare -rn`); empty when it can.
QString networkIsolationProblem();

// The program and arguments that run program in a network namespace of its own, where only a
// loopback that is down exists, so nothing it sends can leave the machine. Empty, with the
// reason in why, where no such namespace can be made: the caller skips, never runs it bare.
QStringList isolatedCommand(const QString &program, const QStringList &arguments, QString *why);

// Runs the player, cut off from the network as above, with the arguments and the extra
// environment ("NAME=value"; a bare "NAME" removes it), feeding stdinData and closing standard
// input; waits at most timeoutMs. Unless the environment names XDG_CONFIG_HOME, the player
// gets an empty per-user configuration folder of its own, so no run reads the machine's.
// Where it cannot be cut off it is not started and notRun says why.
ProcessResult runPlayer(const QStringList &arguments, const QStringList &environment = {},
                        const QByteArray &stdinData = {}, int timeoutMs = 30000);

// The same for a copy of the player elsewhere (program), started in workingDirectory (empty:
// the test's own).
ProcessResult runPlayerAt(const QString &program, const QString &workingDirectory, const QStringList &arguments,
                          const QStringList &environment = {});

// Runs a command that isolates itself (such as `unshare -rn …`) as given, with the environment
// overlay of runPlayer and an empty per-user configuration folder unless the overlay names one;
// standard input closed; at most timeoutMs. notRun says why it did not start.
ProcessResult runCommand(const QStringList &command, const QStringList &environment = {}, int timeoutMs = 30000);

// In a test function: skips the case when runPlayer did not start the player.
#define KM_SKIP_UNLESS_RUN(result)                                                                            \
    do {                                                                                                      \
        if (!(result).notRun.isEmpty())                                                                       \
            QSKIP(qPrintable((result).notRun));                                                               \
    } while (false)

} // namespace km::test
