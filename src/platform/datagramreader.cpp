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
    const auto readOne = [&] {
        const qint64 waiting = socket->pendingDatagramSize();
        buffer.resize(qsizetype(waiting < 0 ? maxBytes : qMin(waiting, maxBytes)));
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
