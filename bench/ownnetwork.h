#pragma once
// Runs a benchmark program again inside `unshare -rn` with loopback up, so that what it
// listens on and sends never reaches the machine's network.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace km::bench {

// Already inside (marker set in the environment): false. Otherwise runs argv again in a
// namespace of its own with marker set, waits, and answers true with its exit code; false when
// no namespace can be made here, and the caller goes on without what needs one.
inline bool rerunInOwnNetwork(const char *marker, int argc, char **argv, int *exitCode)
{
    if (qEnvironmentVariableIsSet(marker))
        return false;
    QStringList arguments {QStringLiteral("-rn"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("ip link set lo up && exec \"$0\" \"$@\"")};
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    qputenv(marker, "1");
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("unshare"), arguments);
    if (!process.waitForStarted() || !process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) {
        qunsetenv(marker);
        return false;
    }
    *exitCode = process.exitCode();
    return true;
}

} // namespace km::bench
