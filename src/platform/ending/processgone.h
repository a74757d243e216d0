#pragma once
// Whether a process that left files behind still runs, so that what a killed process left can
// be removed at once and what a live one is using is left alone. A process id may be reused by
// an unrelated process: callers keep an age limit as well for that case.
//
// Safe on any thread.

#include <QtGlobal>

namespace km {

// True when no process has this id (ids outside the system's range count as gone). A process
// that exists but belongs to another user is not gone.
bool isProcessGone(qint64 pid);

} // namespace km
