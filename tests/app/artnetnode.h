#pragma once
// An Art-Net node for the runs that play over Art-Net inside a network namespace of the test's
// own: it listens on the Art-Net port of its address and counts, per Port-Address, the ArtDmx
// frames whose slots differ from the frame before (the periodic resends left out).

#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QString>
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

} // namespace km::test
