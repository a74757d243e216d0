#pragma once
// What a killed player leaves of its web engine: the frame memory (/dev/shm), the command
// channel's socket file and the per-start session folder, all named
// "kelmarra-web-<pid>-<8 hex digits>". Removed at the next start when that process is gone;
// anything of a process that still runs is left alone.
//
// Safe on any thread; touches only the folders it is given.

#include <QString>
#include <QStringList>

namespace km {

// Removes the leftovers in each folder whose process id names no running process (and is not
// ownPid). Answers the paths removed.
QStringList removeEngineLeftovers(const QStringList &folders, qint64 ownPid);

// Whether name has the form "kelmarra-web-<pid>-<8 lower-case hex digits>"; *pid gets the id.
bool isEngineObjectName(const QString &name, qint64 *pid = nullptr);

} // namespace km
