/*
 * Finds out whether a process may have its own user and network namespace by trying it in a
 * throwaway child, so the calling process stays in its own. The trial runs the same entry function
 * meant for the real child, and its answer is kept for the life of the process.
 */
#include "enginenetwork.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace km {

namespace {

bool writeFile(const char *path, const char *text, int length)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t written = ::write(fd, text, size_t(length));
    // close() may change errno, which callers read as the reason for a failure.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return written == length;
}

// "<id> <id> 1": the id maps to itself, formatted without the allocator.
bool writeIdMap(const char *path, unsigned id)
{
    char digits[16];
    int n = 0;
    do {
        // Digits come out lowest first and are copied backwards below: id 1000 becomes "1000 1000
        // 1".
        digits[n++] = char('0' + id % 10);
        id /= 10;
    } while (id != 0 && n < int(sizeof digits));
    char line[48];
    int at = 0;
    for (int copy = 0; copy < 2; ++copy) {
        for (int i = n - 1; i >= 0; --i)
            line[at++] = digits[i];
        line[at++] = ' ';
    }
    line[at++] = '1';
    line[at++] = '\n';
    // The kernel takes an id map in a single write, so the line is built whole first.
    return writeFile(path, line, at);
}

EngineNetworkWall askTheKernel(QString *why)
{
    const pid_t child = ::fork();
    if (child < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return EngineNetworkWall::ChromiumSwitches;
    }
    // The child's errno travels back as its exit status, so EPERM arrives as 1 and the parent can
    // turn it into text.
    if (child == 0)
        ::_exit(enterEngineNetworkNamespace() ? 0 : (errno > 0 && errno < 120 ? errno : 120));
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return EngineNetworkWall::OwnNamespace;
    *why = WIFEXITED(status) && WEXITSTATUS(status) < 120 ? QString::fromLocal8Bit(std::strerror(WEXITSTATUS(status)))
                                                          : QStringLiteral("the test child did not finish");
    return EngineNetworkWall::ChromiumSwitches;
}

} // namespace

bool enterEngineNetworkNamespace() noexcept
{
    // Both ids are read before unshare(): in a new user namespace without maps they would read as
    // the overflow id.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return false;
    // The user stays who it was, so the channel's socket and the frame memory stay its own;
    // "deny" must come before a group map written without privilege over the parent.
    return writeFile("/proc/self/setgroups", "deny\n", 5) && writeIdMap("/proc/self/uid_map", unsigned(uid))
        && writeIdMap("/proc/self/gid_map", unsigned(gid));
}

EngineNetworkWall engineNetworkWall(QString *why)
{
    static QString reason;
    // Initialisation of a static runs once while other threads wait, so reason is complete before
    // anyone copies it.
    static const EngineNetworkWall wall = askTheKernel(&reason);
    if (why)
        *why = reason;
    return wall;
}

} // namespace km
