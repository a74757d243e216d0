#include "platform/ending/displaylosscrash.h"

#include "platform/ending/signalchain.h"
#include "platform/ending/unplannedexit.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace km {

namespace {

// Written once on the main thread before the handlers go in; read only by them.
char socketPath[108] = {};
char line[512] = {};
size_t lineLength = 0;
int endCode = 1;
struct sigaction before[NSIG];

// Never waits, as it runs in a signal handler: a server whose queue of connections is full
// would hold a blocking connect for as long as it stays full. A local socket's connect that
// would wait says so at once (EAGAIN), and that is a server there, listening.
bool connects(const sockaddr_un &address, socklen_t length)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return true; // cannot tell: not read as the display gone
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 || errno == EAGAIN;
    ::close(fd);
    return ok;
}

void onCrash(int signal, siginfo_t *info, void *context)
{
    if (socketPath[0] != '\0' && !displayServerListening(socketPath)) {
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, lineLength);
        endProcessNow(endCode);
    }
    passSignalOn(before[signal], signal, info, context);
}

} // namespace

QByteArray xDisplaySocketPath(const QByteArray &display)
{
    const qsizetype colon = display.lastIndexOf(':');
    if (colon < 0)
        return {};
    const QByteArray host = display.left(colon);
    if (!host.isEmpty() && host != "unix")
        return {};
    QByteArray number = display.mid(colon + 1);
    const qsizetype dot = number.indexOf('.');
    if (dot >= 0)
        number.truncate(dot);
    if (number.isEmpty() || number.size() > 9)
        return {};
    for (const char c : number) {
        if (c < '0' || c > '9')
            return {};
    }
    return QByteArrayLiteral("/tmp/.X11-unix/X") + number;
}

bool displayServerListening(const char *path)
{
    const size_t length = std::strlen(path);
    sockaddr_un address {};
    if (length == 0 || length + 1 >= sizeof address.sun_path)
        return true;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, length);
    if (connects(address, socklen_t(sizeof address)))
        return true;
    // The same name in the abstract namespace: a leading zero byte, and no terminator counted.
    sockaddr_un abstract {};
    abstract.sun_family = AF_UNIX;
    std::memcpy(abstract.sun_path + 1, path, length);
    return connects(abstract, socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length));
}

void endCrashesOfLostDisplay(const QByteArray &said, int code)
{
    const QByteArray path = xDisplaySocketPath(qgetenv("DISPLAY"));
    if (path.isEmpty() || size_t(path.size()) >= sizeof socketPath)
        return;
    std::memcpy(socketPath, path.constData(), size_t(path.size()));
    lineLength = std::min(size_t(said.size()), sizeof line);
    std::memcpy(line, said.constData(), lineLength);
    endCode = code;
    for (const int signal : {SIGSEGV, SIGBUS})
        chainHandler(signal, onCrash, &before[signal]);
}

} // namespace km
