#pragma once
// Paths and small helpers shared by the tests.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace km::test {

QString sourceDir();              // the source tree
QString dataPath(const QString &relative); // tests/data/<relative>
QString playerPath();             // the built kelmarra-player

// Whether runPlayer() can give the player a network of its own (only a loopback that is down).
bool canIsolateNetwork();

struct ProcessResult {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

// Runs the player with the arguments and the extra environment ("NAME=value"), feeding
// stdinData and closing standard input; waits at most timeoutMs. Where the machine allows it
// the player runs in a network namespace of its own, with no way off the machine.
ProcessResult runPlayer(const QStringList &arguments, const QStringList &environment = {},
                        const QByteArray &stdinData = {}, int timeoutMs = 30000);

} // namespace km::test
