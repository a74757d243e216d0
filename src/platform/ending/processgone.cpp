/*
 * Probes a process id without signalling it.
 */
#include "platform/ending/processgone.h"

#include <cerrno>
#include <csignal>

namespace km {

bool isProcessGone(qint64 pid)
{
    // kill() would take 0 or -5 as a process group.
    if (pid <= 0 || pid > 0x7fffffff)
        return true;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace km
