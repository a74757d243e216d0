/*
 * Runs one request-and-answer round with a Wayland compositor over a Unix socket and returns
 * either the complete list or a sentence saying why there is none. One entry point connects by
 * path and closes its socket, the other borrows a connected one; both hand over to askOn, which
 * sends the request, then feeds what it receives to decodeWaylandGlobals until the verdict is no
 * longer NeedMore. A single deadline, started on entry, covers connecting, sending and reading, so
 * later steps get only the time earlier ones left.
 */
#include "platform/display/waylandregistry.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace km {

namespace {

constexpr int kConnectRetryMs = 10; // a compositor whose queue is full takes a moment

int msLeft(const QDeadlineTimer &deadline) { return int(deadline.remainingTime()); }

// Waits for events on fd until the deadline; false when the time ran out.
bool waitFor(int fd, short events, const QDeadlineTimer &deadline)
{
    // The remaining time is taken anew on each turn, so a signal cannot lengthen the wait. With 0
    // ms left, poll still reports data that is already there.
    for (;;) {
        pollfd wait {fd, events, 0};
        const int ready = ::poll(&wait, 1, msLeft(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return ready < 0; // an error is left for the read or write to report
    }
}

QString quoted(const QByteArray &text) { return QLatin1Char('"') + QString::fromLocal8Bit(text) + QLatin1Char('"'); }

// Starts from an empty answer, so globals decoded before the failure do not reach the caller.
WaylandRegistryAnswer failed(const QString &why)
{
    WaylandRegistryAnswer answer;
    answer.why = why;
    return answer;
}

QString notInTime(int timeoutMs)
{
    return QStringLiteral("the compositor did not list what it offers within %1 ms").arg(timeoutMs);
}

// Leaves fd open for its caller and needs it non-blocking, or send could stall past the deadline.
// timeoutMs only words the message; deadline sets the limit.
WaylandRegistryAnswer askOn(int fd, int timeoutMs, const QDeadlineTimer &deadline)
{
    const QByteArray request = waylandGlobalsRequest();
    qsizetype sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a peer that hung up into an EPIPE error instead of a SIGPIPE that
        // could end the process. After EINTR neither branch below acts, and the same bytes are
        // sent again.
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitFor(fd, POLLOUT, deadline))
                return failed(notInTime(timeoutMs));
        } else if (n < 0 && errno != EINTR) {
            return failed(QStringLiteral("cannot write to the compositor (%1)").arg(qt_error_string(errno)));
        }
    }

    WaylandRegistryAnswer answer;
    QByteArray pending; // the start of an event whose rest has not come yet
    qsizetype received = 0;
    char chunk[4096];
    for (;;) {
        if (!waitFor(fd, POLLIN, deadline))
            return failed(notInTime(timeoutMs));
        // Any descriptors sent along are closed by the kernel, as no room is given for them.
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0)
            return failed(QStringLiteral("cannot read from the compositor (%1)").arg(qt_error_string(errno)));
        if (n == 0)
            return failed(QStringLiteral("the compositor closed the connection before it listed what it offers"));
        received += n;
        // Counts the bytes of the whole round, not those pending, and comes before decoding: a
        // chunk that crosses the limit fails even if it holds the end of the list.
        if (received > kWaylandRegistryByteLimit)
            return failed(QStringLiteral("the compositor sent more than %1 bytes without ending its list")
                              .arg(kWaylandRegistryByteLimit));
        pending.append(chunk, n);
        qsizetype consumed = 0;
        const WaylandGlobalsVerdict verdict = decodeWaylandGlobals(pending, &answer.globals, &consumed);
        // Keeps only the unfinished tail. If a chunk stops 10 bytes into a 28-byte event, those 10
        // stay and the next chunk is appended behind them; without the removal, whole events would
        // be decoded into answer.globals twice.
        pending.remove(0, consumed);
        switch (verdict) {
        case WaylandGlobalsVerdict::NeedMore:
            continue;
        case WaylandGlobalsVerdict::Done:
            answer.ok = true;
            return answer;
        case WaylandGlobalsVerdict::DisplayError:
            return failed(QStringLiteral("the compositor refused to list what it offers: %1 (object %2, code %3)")
                              .arg(QString::fromUtf8(answer.globals.errorMessage))
                              .arg(answer.globals.errorObject)
                              .arg(answer.globals.errorCode));
        case WaylandGlobalsVerdict::Malformed:
            return failed(QStringLiteral("the compositor's answer is not the list asked for"));
        case WaylandGlobalsVerdict::TooManyGlobals:
            return failed(
                QStringLiteral("the compositor lists more than %1 things it offers").arg(kWaylandGlobalsLimit));
        }
    }
}

} // namespace

WaylandRegistryAnswer askWaylandRegistryOn(int fd, int timeoutMs)
{
    const QDeadlineTimer deadline(std::max(timeoutMs, 0)); // a negative time would wait for ever
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return failed(QStringLiteral("cannot use the connection to the compositor (%1)")
                          .arg(qt_error_string(errno)));
    return askOn(fd, timeoutMs, deadline);
}

WaylandRegistryAnswer askWaylandRegistry(const QByteArray &socketPath, int timeoutMs)
{
    const QDeadlineTimer deadline(std::max(timeoutMs, 0)); // a negative time would wait for ever
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must leave a byte for the closing NUL, which the zeroed address supplies: with
    // Linux's 108-byte sun_path, 107 bytes fit and 108 are refused.
    if (socketPath.isEmpty() || size_t(socketPath.size()) >= sizeof address.sun_path)
        return failed(QStringLiteral("no compositor socket at %1").arg(quoted(socketPath)));
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failed(QStringLiteral("cannot make a socket (%1)").arg(qt_error_string(errno)));
    // A local connect finishes at once or, while the compositor's queue is full, fails with
    // EAGAIN and is tried again; it never waits by itself.
    int result;
    // With 25 ms left the pauses are about 10, 10 and 5 ms, then connect is tried one last time.
    while ((result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address)) != 0
           && errno == EAGAIN && msLeft(deadline) > 0)
        ::poll(nullptr, 0, std::min(kConnectRetryMs, msLeft(deadline)));
    WaylandRegistryAnswer answer = result == 0
        ? askOn(fd, timeoutMs, deadline)
        : failed(QStringLiteral("cannot reach the compositor at %1 (%2)")
                     .arg(quoted(socketPath), qt_error_string(errno)));
    ::close(fd);
    return answer;
}

} // namespace km
