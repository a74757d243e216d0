#include "platform/display/compositorwatch.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace km {

namespace {

qint64 monotonicMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

CompositorWatch::~CompositorWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CompositorWatch::open(const QByteArray &socketPath)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (m_fd >= 0 || socketPath.isEmpty() || size_t(socketPath.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // A local connect is made at once, or not at all (a full queue says EAGAIN: not watched).
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

bool CompositorWatch::hungUp(int waitMs) const
{
    if (m_fd < 0)
        return false;
    const qint64 deadline = monotonicMs() + waitMs;
    for (;;) {
        pollfd watch {m_fd, POLLIN | POLLRDHUP, 0};
        const qint64 left = deadline - monotonicMs();
        const int ready = ::poll(&watch, 1, left > 0 ? int(left) : 0);
        if (ready > 0) {
            if (watch.revents & (POLLHUP | POLLRDHUP | POLLERR))
                return true;
            // Nothing is asked on this connection, so nothing should come; whatever does is
            // read and dropped, and an end of the stream is the hang-up.
            char drop[256];
            const ssize_t got = ::recv(m_fd, drop, sizeof drop, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return true;
        } else if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (left <= 0)
            return false;
    }
}

} // namespace km
