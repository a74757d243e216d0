#pragma once
// Where the Art-Net controller's datagrams go. The plugin's controllers all send through the
// one UDP socket bound to the Art-Net port; tests record the datagrams instead.

#include <QAbstractSocket>
#include <QSharedPointer>
#include <QString>

class QByteArray;
class QHostAddress;
class QUdpSocket;

namespace km {

class ArtNetSender {
public:
    virtual ~ArtNetSender();
    // True when the system took the whole datagram.
    virtual bool send(const QByteArray &datagram, const QHostAddress &to, quint16 port) = 0;
    // Why the last send failed, as the socket tells it.
    virtual QAbstractSocket::SocketError error() const = 0;
    virtual QString errorString() const = 0;
    // True while bound to the Art-Net port, where the nodes' packets come in.
    virtual bool isBound() const = 0;
};

// Through the plugin's shared socket; the controller holds its share. A null socket sends
// nothing.
class UdpArtNetSender : public ArtNetSender {
public:
    explicit UdpArtNetSender(QSharedPointer<QUdpSocket> socket);
    ~UdpArtNetSender() override;

    bool send(const QByteArray &datagram, const QHostAddress &to, quint16 port) override;
    QAbstractSocket::SocketError error() const override;
    QString errorString() const override;
    bool isBound() const override;

private:
    QSharedPointer<QUdpSocket> m_socket;
};

} // namespace km
