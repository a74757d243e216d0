/*
 * Carries a restart request across the shutdown: onRestartRequested stores the arguments and ends
 * the event loop, and restartSelf later starts the new process with them.
 */
#include "restart.h"

#include "platform/console.h"
#include "platform/ending/endloop.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

namespace km {

QStringList pendingRestartArguments;

void onRestartRequested(const QStringList &arguments)
{
    pendingRestartArguments = arguments;
    endEventLoop();
}

void restartSelf() { restartSelf(QCoreApplication::applicationFilePath()); }

void restartSelf(const QString &program, qint64 *pid)
{
    // Set before the early return, so the caller reads 0 when no restart was asked for.
    if (pid)
        *pid = 0;
    if (pendingRestartArguments.isEmpty())
        return;
    outLine("starting again: %s", local8(pendingRestartArguments.join(QLatin1Char(' '))).constData());
    if (!QProcess::startDetached(program, pendingRestartArguments, QDir::currentPath(), pid))
        errLine("Kelmarra could not start itself again. Run it from the shortcut.");
}

} // namespace km
