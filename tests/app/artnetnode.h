#pragma once
// An Art-Net node for the runs that play over Art-Net inside a network namespace of the test's
// own: it listens on the Art-Net port of its address and counts, per Port-Address, the ArtDmx
// frames whose slots differ from the frame before (the periodic resends left out).

#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUdpSocket>

namespace km::test {

class ChangedFrameCounter {
public:
    QHash<int, int> changedFrames; // per Port-Address

    // False, with why set, when the port cannot be had.
    bool listen(const char *address, QString *why)
    {
        if (!node.bind(QHostAddress(QLatin1String(address)), ArtNetPacketCodec::Port,
                       QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
            *why = node.errorString();
            return false;
        }
        QObject::connect(&node, &QUdpSocket::readyRead, &node, [this] {
            while (node.hasPendingDatagrams()) {
                int portAddress = -1;
                QByteArray data;
                if (!ArtNetPacketCodec::parseDmx(node.receiveDatagram().data(), portAddress, data))
                    continue;
                if (last.value(portAddress) != data)
                    ++changedFrames[portAddress];
                last.insert(portAddress, data);
            }
        });
        return true;
    }

private:
    QUdpSocket node;
    QHash<int, QByteArray> last;
};

// The same node reading as the sender sends: on loopback a datagram is queued the moment it is
// sent, so after a tick every frame it put on the wire can be read at once, without waiting.
class LatestFrames {
public:
    // False, with why set, when the port cannot be had.
    bool listen(const char *address, QString *why)
    {
        if (node.bind(QHostAddress(QLatin1String(address)), ArtNetPacketCodec::Port,
                      QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
            return true;
        *why = node.errorString();
        return false;
    }

    // Reads every datagram waiting; the last frame per Port-Address is kept.
    void drain()
    {
        while (node.hasPendingDatagrams()) {
            int portAddress = -1;
            QByteArray data;
            if (ArtNetPacketCodec::parseDmx(node.receiveDatagram().data(), portAddress, data))
                latest.insert(portAddress, data);
        }
    }

    QHash<int, QByteArray> latest; // per Port-Address

private:
    QUdpSocket node;
};

// "changed frames {<Port-Address>: <count>, ...}, status at song time [<s> ...]": what a run
// put on the wire and where its status lines said the song was.
inline QString framesAndSongTimes(const QHash<int, int> &changedFrames, const QList<double> &statusSongSeconds)
{
    QStringList frames;
    for (auto it = changedFrames.cbegin(); it != changedFrames.cend(); ++it)
        frames.append(QStringLiteral("%1: %2").arg(it.key()).arg(it.value()));
    frames.sort();
    QStringList times;
    for (double t : statusSongSeconds)
        times.append(QString::number(t, 'f', 1));
    return QStringLiteral("changed frames {%1}, status at song time [%2]")
        .arg(frames.join(QStringLiteral(", ")), times.join(QLatin1Char(' ')));
}

} // namespace km::test
