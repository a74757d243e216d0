#pragma once
// A listening Art-Net node for the benchmarks on address:6454: either counts the datagrams of
// one kind that reach it, or hands every datagram to a handler as it is read.

#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

#include <functional>

namespace km::bench {

class ArtNetListener {
public:
    // The datagram's bytes stay valid only for the call.
    using Handler = std::function<void(const QByteArray &datagram)>;

    ArtNetListener(const char *address, Handler handler) : m_handler(std::move(handler)) { listen(address); }

    ArtNetListener(const char *address, quint16 opCode)
        : m_handler([this, opCode](const QByteArray &datagram) {
              quint16 got = 0;
              if (ArtNetPacketCodec::checkHeader(datagram, got) && got == opCode)
                  ++m_count;
          })
    {
        listen(address);
    }

    ArtNetListener(const ArtNetListener &) = delete;
    ArtNetListener &operator=(const ArtNetListener &) = delete;

    bool bound() const { return m_bound; }
    // The datagrams of the kind asked for; 0 for a listener with a handler of its own.
    qint64 count() const { return m_count; }

    void drain()
    {
        while (m_socket.hasPendingDatagrams()) {
            const qint64 size = m_socket.readDatagram(m_buffer, sizeof m_buffer);
            if (size > 0)
                m_handler(QByteArray::fromRawData(m_buffer, int(size)));
        }
    }

private:
    void listen(const char *address)
    {
        m_bound = m_socket.bind(QHostAddress(QLatin1String(address)), ArtNetPacketCodec::Port,
                                QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
        // A tick's burst must fit while the loop is busy sending it.
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8 * 1024 * 1024);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] { drain(); });
    }

    QUdpSocket m_socket;
    Handler m_handler;
    bool m_bound = false;
    qint64 m_count = 0;
    char m_buffer[1024];
};

} // namespace km::bench
