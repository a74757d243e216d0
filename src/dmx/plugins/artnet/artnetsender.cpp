#include "artnetsender.h"

#include "dmx/plugins/artnet/artnetlayout.h"

#include <QUdpSocket>

namespace km {

ArtNetSender::~ArtNetSender() = default;

UdpArtNetSender::UdpArtNetSender(QSharedPointer<QUdpSocket> socket) : m_socket(std::move(socket)) {}

UdpArtNetSender::~UdpArtNetSender() = default;

bool UdpArtNetSender::send(const QByteArray &datagram, const QHostAddress &to, quint16 port)
{
    return m_socket && m_socket->writeDatagram(datagram, to, port) == datagram.size();
}

QAbstractSocket::SocketError UdpArtNetSender::error() const
{
    return m_socket ? m_socket->error() : QAbstractSocket::UnknownSocketError;
}

QString UdpArtNetSender::errorString() const
{
    return m_socket ? m_socket->errorString() : QStringLiteral("no socket");
}

bool UdpArtNetSender::isBound() const
{
    // A socket that failed to bind to the Art-Net port is bound by the system to some other
    // port on its first send; only the Art-Net port counts.
    return m_socket && m_socket->state() == QAbstractSocket::BoundState && m_socket->localPort() == artnet::Port;
}

} // namespace km
