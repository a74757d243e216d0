#include "platform/datagramreader.h"

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QUdpSocket>

namespace km {

int readDatagramBatch(QUdpSocket *socket, int maxDatagrams, qint64 maxBytes, const DatagramHandler &handle)
{
    if (!socket || socket->state() != QAbstractSocket::BoundState)
        return 0;
    const QPointer<QUdpSocket> alive(socket);
    QByteArray buffer;
    QHostAddress sender;
    quint16 senderPort = 0;
    int taken = 0;
    // Read straight into room for the largest datagram taken: asking the size first would cost
    // a system call more per datagram, a third of a flood's cost. The buffer keeps its room
    // from one datagram to the next unless a handler kept a copy.
    const auto readOne = [&] {
        buffer.resize(qsizetype(maxBytes));
        return socket->readDatagram(buffer.data(), buffer.size(), &sender, &senderPort);
    };

    if (!socket->hasPendingDatagrams()) {
        // Nothing for this readyRead: read once anyway, or the socket stays silent for good. Should
        // a datagram have arrived just now, it is handled like any other.
        const qint64 got = readOne();
        if (got < 0)
            return 0;
        buffer.resize(qsizetype(got));
        handle(buffer, sender, senderPort);
        return 1;
    }
    while (taken < maxDatagrams && alive && socket->state() == QAbstractSocket::BoundState
           && socket->hasPendingDatagrams()) {
        const qint64 got = readOne();
        ++taken;
        if (got < 0)
            continue;
        buffer.resize(qsizetype(got));
        if (!handle(buffer, sender, senderPort))
            break;
    }
    return taken;
}

} // namespace km
