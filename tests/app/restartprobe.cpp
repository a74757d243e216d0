// The player with a way in for the restart tests: it prints the arguments it was started with,
// then runs the real start-up. With KM_PROBE_RESTART set (arguments, one a line) it asks for
// a restart with them once the event loop runs, as the screens would; with
// KM_PROBE_REMOVE_SELF also set it first deletes its own program file, so the new start
// fails. Both variables are cleared before start-up, so the new process runs plainly.

#include "app/restart.h"
#include "app/startup.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QByteArray said = "probe arguments:";
    for (int i = 1; i < argc; ++i)
        said += " [" + QByteArray(argv[i]) + "]";
    std::printf("%s\n", said.constData());
    std::fflush(stdout);

    const QStringList request = QString::fromLocal8Bit(qgetenv("KM_PROBE_RESTART")).split(QLatin1Char('\n'));
    const bool asked = qEnvironmentVariableIsSet("KM_PROBE_RESTART");
    const bool removeSelf = qEnvironmentVariableIsSet("KM_PROBE_REMOVE_SELF");
    qunsetenv("KM_PROBE_RESTART");
    qunsetenv("KM_PROBE_REMOVE_SELF");

    std::function<void()> beforeEventLoop;
    if (asked) {
        beforeEventLoop = [request, removeSelf] {
            QTimer::singleShot(200, [request, removeSelf] {
                if (removeSelf)
                    QFile::remove(QCoreApplication::applicationFilePath());
                km::onRestartRequested(request);
            });
        };
    }
    return km::runPlayer(argc, argv, beforeEventLoop);
}
