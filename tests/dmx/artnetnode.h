#pragma once
// A listening Art-Net node for the tests: the ArtDmx packets that reach a socket.

#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QTest>

struct Dmx {
    int portAddress = -1;
    QByteArray data;
};

// The ArtDmx packets reaching the node, spinning the event loop, until count or a timeout;
// the controller's periodic resends (a packet equal to the last of its universe) are left out.
inline QList<Dmx> collectDmx(QUdpSocket &node, int count, int timeoutMs = 3000)
{
    QList<Dmx> got;
    QHash<int, QByteArray> last;
    QElapsedTimer waited;
    waited.start();
    while (got.size() < count && waited.elapsed() < timeoutMs) {
        while (node.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = node.receiveDatagram();
            Dmx dmx;
            if (!ArtNetPacketCodec::parseDmx(datagram.data(), dmx.portAddress, dmx.data))
                continue;
            const auto previous = last.constFind(dmx.portAddress);
            if (previous != last.cend() && *previous == dmx.data)
                continue;
            last.insert(dmx.portAddress, dmx.data);
            got.append(dmx);
        }
        if (got.size() < count)
            QTest::qWait(5);
    }
    return got;
}
