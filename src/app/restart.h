#pragma once
// Starting the program again once the screens have applied a new setup: the request is kept
// until the event loop has ended and the ordered shutdown has darkened and closed the
// devices, and only then is the new process started.
//
// Main thread only.

#include <QString>
#include <QStringList>

namespace km {

// The next run's arguments; empty when no restart was asked for. A second request replaces
// the first.
extern QStringList pendingRestartArguments;

// Keeps the arguments and asks the event loop to end.
void onRestartRequested(const QStringList &arguments);

// After the shutdown: with a request, says "starting again: ..." and starts the program's own
// file, detached, with those arguments in the current folder. A start that fails is said on
// standard error; either way the old process ends with its own exit code.
void restartSelf();
// The same with another program file; *pid, when given, gets the new process's id (0 when
// none started).
void restartSelf(const QString &program, qint64 *pid = nullptr);

} // namespace km
