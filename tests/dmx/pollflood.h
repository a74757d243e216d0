#pragma once
// A sender that pushes ArtPoll (or another datagram given) at the Art-Net port of 127.0.0.1 as
// fast as asked, from a thread of its own, and afterwards counts the ArtPollReply that came back to it. Its socket
// is bound to its own address on the Art-Net port, so the replies reach it and not the
// program under test. Use it only inside a network namespace of the test's own.

#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <unistd.h>

namespace km::test {

class PollFlood {
public:
    PollFlood(const char *from, qint64 perSecond, QByteArray datagram = {})
        : from(from), perSecond(perSecond), poll(std::move(datagram))
    {
    }
    PollFlood(const PollFlood &) = delete;
    PollFlood &operator=(const PollFlood &) = delete;

    ~PollFlood()
    {
        stop();
        if (fd >= 0)
            ::close(fd);
    }

    bool start(QString *why)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        const int on = 1;
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_port = htons(ArtNetPacketCodec::Port);
        ::inet_pton(AF_INET, from, &self.sin_addr);
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
            || ::bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0) {
            *why = QStringLiteral("the flood cannot send from %1: %2")
                       .arg(QLatin1String(from), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (poll.isEmpty())
            ArtNetPacketCodec().buildPoll(poll);
        clock.start();
        running = true;
        worker = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        if (!worker.joinable())
            return;
        running = false;
        worker.join();
        elapsed = double(clock.nsecsElapsed()) / 1e9;
    }

    qint64 sent() const { return count; }
    double seconds() const { return elapsed; }
    double sentPerSecond() const { return elapsed > 0 ? double(count) / elapsed : 0; }

    // The ArtPollReply waiting at the sender; each call reads what arrived since the last.
    int replies()
    {
        int replied = 0;
        char buffer[1024];
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got < 0)
                break;
            quint16 op = 0;
            if (ArtNetPacketCodec::checkHeader(QByteArray::fromRawData(buffer, int(got)), op)
                && op == ArtNetPacketCodec::OpPollReply)
                ++replied;
        }
        return replied;
    }

private:
    void run()
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(ArtNetPacketCodec::Port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        qint64 done = 0;
        while (running) {
            // Catch up with the rate in short bursts; what the receiver has no room for is dropped.
            const qint64 due = clock.nsecsElapsed() / 1000 * perSecond / 1000000;
            if (done >= due) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            for (int i = 0; i < 64 && done < due; ++i, ++done)
                ::sendto(fd, poll.constData(), size_t(poll.size()), 0, reinterpret_cast<sockaddr *>(&target),
                         sizeof target);
            count = done;
        }
    }

    const char *from;
    qint64 perSecond;
    int fd = -1;
    QByteArray poll;
    QElapsedTimer clock;
    std::thread worker;
    std::atomic<bool> running {false};
    std::atomic<qint64> count {0};
    double elapsed = 0;
};

// An ArtTodData with the most UIDs one can carry (200), for Port-Address 0: the heaviest thing
// a node on the network can answer with.
inline QByteArray fullTodData()
{
    QByteArray datagram("Art-Net\0", 8);
    datagram.append(char(0x00)).append(char(0x81)); // OpTodData, little-endian
    datagram.append(char(0)).append(char(14));
    datagram.append(QByteArray(28 - datagram.size(), '\0'));
    datagram[27] = char(200);
    for (int k = 0; k < 200; ++k)
        datagram.append(QByteArray::fromHex("4b4d") + QByteArray::number(100000 + k).right(4));
    return datagram;
}

} // namespace km::test
