#pragma once
// A listening Art-Net node for the benchmarks: counts the datagrams of one kind that reach
// address:6454.

#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

namespace km::bench {

class ArtNetListener {
public:
    ArtNetListener(const char *address, quint16 opCode) : m_opCode(opCode)
    {
        m_bound = m_socket.bind(QHostAddress(QLatin1String(address)), ArtNetPacketCodec::Port,
                                QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
        // A tick's burst must fit while the loop is busy sending it.
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8 * 1024 * 1024);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] { drain(); });
    }

    bool bound() const { return m_bound; }
    qint64 count() const { return m_count; }

    void drain()
    {
        while (m_socket.hasPendingDatagrams()) {
            const qint64 size = m_socket.readDatagram(m_buffer, sizeof m_buffer);
            quint16 opCode = 0;
            if (size > 0 && ArtNetPacketCodec::checkHeader(QByteArray::fromRawData(m_buffer, int(size)), opCode)
                && opCode == m_opCode)
                ++m_count;
        }
    }

private:
    QUdpSocket m_socket;
    quint16 m_opCode;
    bool m_bound = false;
    qint64 m_count = 0;
    char m_buffer[1024];
};

} // namespace km::bench
