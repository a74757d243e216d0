#include "restart.h"

#include "platform/console.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

namespace km {

QStringList pendingRestartArguments;

void onRestartRequested(const QStringList &arguments)
{
    pendingRestartArguments = arguments;
    QCoreApplication::quit();
}

void restartSelf()
{
    if (pendingRestartArguments.isEmpty())
        return;
    outLine("starting again: %s", local8(pendingRestartArguments.join(QLatin1Char(' '))).constData());
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), pendingRestartArguments, QDir::currentPath()))
        errLine("Kelmarra could not start itself again. Run it from the shortcut.");
}

} // namespace km
