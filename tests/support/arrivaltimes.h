#pragma once
// A UDP listener that hands each datagram on with the time the kernel took it in, on the
// monotonic clock QElapsedTimer uses. A listener that stamps a datagram when it reads it
// measures its own pauses too: on a busy machine a test's reader can sleep through a second
// and then read that second's frames at once, which says nothing of when they were sent.
// (QUdpSocket cannot be read past: it waits for its own read before it says more has come.)

#include <QByteArray>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

namespace km::test {

class ArrivalListener {
public:
    using Take = std::function<void(const QByteArray &data, qint64 arrivedMs)>;

    ~ArrivalListener()
    {
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }

    // Binds address:port (shared with other listeners of the port) and calls take for every
    // datagram from then on, in the event loop; empty, or why it could not.
    QString listen(const QString &address, quint16 port, Take take)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return QStringLiteral("no socket: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
            return QStringLiteral("the kernel will not stamp datagrams: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        sockaddr_in where {};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(QHostAddress(address).toIPv4Address());
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0)
            return QStringLiteral("cannot listen on %1:%2: %3").arg(address).arg(port).arg(QString::fromLocal8Bit(strerror(errno)));
        taker = std::move(take);
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { readWaiting(); });
        return {};
    }

private:
    // At most a bounded number a wake-up, so a flood cannot keep the event loop here.
    void readWaiting()
    {
        char buffer[2048];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        for (int i = 0; i < 1024; ++i) {
            iovec part {buffer, sizeof buffer};
            msghdr message {};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return;
            timespec stamp {}, nowWall {}, nowMono {};
            ::clock_gettime(CLOCK_REALTIME, &nowWall);
            ::clock_gettime(CLOCK_MONOTONIC, &nowMono);
            bool stamped = false;
            for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                    stamped = true;
                }
            }
            // The stamp is on the wall clock: its age turns it to the monotonic one. Unstamped,
            // or stamped after now (the wall clock stepped back), now is the best known.
            const qint64 age = stamped ? ms(nowWall) - ms(stamp) : 0;
            taker(QByteArray(buffer, int(got)), ms(nowMono) - (age > 0 ? age : 0));
        }
    }

    static qint64 ms(const timespec &t) { return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

    int fd = -1;
    Take taker;
    std::unique_ptr<QSocketNotifier> notifier;
};

} // namespace km::test
