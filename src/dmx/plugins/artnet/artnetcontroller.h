#pragma once
// Art-Net on one network line (one IPv4 address entry): the universes registered on it,
// their ArtDmx sending, polls and poll replies, received DMX and RDM.
//
// Threads: a controller belongs to the thread that made it (the main thread here). Every
// member is called on that thread only: its timers fire there, and the plugin calls it and
// hands it the datagrams it reads there. Nothing is locked, so sendDmx, the per-universe
// settings and the readers must not be called from any other thread either.
//
// Order: a universe is registered (addUniverse) before anything names it; the settings and
// sendDmx refuse an unregistered one. The first output starts the poll (one at once, then
// every PollIntervalMs) and, for a Standard universe, the resend; removing the last output
// stops the poll. The sender and the clock are fixed at construction.

#include "dmx/plugins/artnet/artnetclock.h"
#include "dmx/plugins/artnet/artnetpacketcodec.h"
#include "dmx/plugins/artnet/senderratelimit.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QObject>
#include <QSet>
#include <QSharedPointer>

#include <memory>
#include <optional>

class QUdpSocket;

namespace km {
class ArtNetSender;
}

struct ArtNetUniverseInfo {
    int type = 0;
    quint16 inputUniverse = 0;
    QByteArray inputData;
    QHostAddress outputAddress;
    quint16 outputUniverse = 0;
    int transmissionMode = 0;
    QByteArray outputData; // never longer than one DMX frame
    bool sendFailing = false; // the last send was refused and that is written
    // Where a crash's dark datagram for this universe is kept (platform/ending/lastresortdark.h), and
    // for which destination, Port-Address and length: -1 while none is kept.
    int lastResortSlot = -1;
    qint64 lastResortKey = -1;
};

class ArtNetController : public QObject {
    Q_OBJECT

public:
    enum Type {
        Input = 1,
        Output = 2,
    };

    enum TransmissionMode {
        Standard = 0,
        Full = 1,
        Partial = 2,
    };

    static constexpr int PollIntervalMs = 3000;
    static constexpr int ResendIntervalMs = 2000;
    // Oldest nodes are forgotten beyond this, so a flood of replies cannot grow the list.
    static constexpr int MaxNodes = 1024;
    // Anyone can send ArtPoll as fast as the network carries it; each sender is answered at
    // most this often, so a flood of polls does not become a flood of replies.
    static constexpr int PollAnswersPerSecond = 4;
    static constexpr int MaxPollSenders = 256;
    // A node answers a table request with one ArtTodData per port, or a few for a long table;
    // more than this from one sender in a second are counted and not read, so a flood of them
    // (each carries up to 200 UIDs to decode) cannot hold the tick. Few senders are tracked:
    // a line has a handful of nodes, and a flood from ever new addresses stays bounded too.
    static constexpr int TodDataPerSecond = 100;
    static constexpr int MaxTodDataSenders = 16;
    // A broken datagram is written once per kind and sender; a flood of broken datagrams from
    // ever new senders stops being written once this many have been.
    static constexpr int MaxBadPacketReports = 256;

    // Sends through the plugin's shared socket, on the system's clock.
    ArtNetController(const QNetworkInterface &interface, const QNetworkAddressEntry &addressEntry,
                     const QSharedPointer<QUdpSocket> &socket, quint32 line, QObject *parent = nullptr);
    // Sends through sender and keeps time by clock; tests give their own.
    ArtNetController(const QNetworkInterface &interface, const QNetworkAddressEntry &addressEntry,
                     std::shared_ptr<km::ArtNetSender> sender, std::shared_ptr<km::ArtNetClock> clock,
                     quint32 line, QObject *parent = nullptr);
    ~ArtNetController() override;

    static QString transmissionModeName(int mode);
    static int transmissionModeFromName(const QString &name);

    void addUniverse(quint32 universe, Type type);
    void removeUniverse(quint32 universe, Type type);
    QList<quint32> universes() const;
    int combinedType() const;
    std::optional<ArtNetUniverseInfo> universeInfo(quint32 universe) const;

    // Each answers whether the value is the universe's default, false when it is not registered.
    bool setInputUniverse(quint32 universe, quint32 portAddress);
    bool setOutputUniverse(quint32 universe, quint32 portAddress);
    bool setTransmissionMode(quint32 universe, int mode);
    bool setOutputIPAddress(quint32 universe, const QString &address);
    // The address a target text names on a line with the IPv4 address lineAddress: a whole
    // address, or its last one, two or three numbers with the leading ones taken from the
    // line's ("20" on 192.168.1.10 is 192.168.1.20, "2.20" is 192.168.2.20). Every number is
    // decimal 0-255 with no sign, space or leading zero; anything else answers false.
    static bool resolveOutputAddress(const QHostAddress &lineAddress, const QString &text, QHostAddress *address);

    void sendDmx(quint32 universe, const QByteArray &data, bool dataChanged);
    bool sendRDMCommand(quint32 universe, quint8 commandClass, const QVariantList &params);

    // True when the datagram was consumed, so that no other line's controller is offered it.
    bool handlePacket(const QByteArray &datagram, const QHostAddress &sender);

    int lineIndex() const { return line; }
    quint64 packetsSent() const { return packetsSentCount; }
    quint64 packetsReceived() const { return packetsReceivedCount; }
    bool isSocketBound() const;
    QString ipAddressText() const { return ipAddress.toString(); }
    QHash<QHostAddress, ArtNetNodeInfo> nodes() const { return nodeList; }

signals:
    void valueChanged(quint32 universe, quint32 input, quint32 channel, uchar value);
    void rdmValueChanged(quint32 universe, quint32 line, const QVariantMap &data);

public slots:
    void slotSendPoll();
    void slotSendAllUniverses();

private:
    void onPoll(const QHostAddress &sender);
    bool onPollReply(const QByteArray &datagram, const QHostAddress &sender);
    bool onDmx(const QByteArray &datagram, const QHostAddress &sender);
    bool onTodData(const QByteArray &datagram, const QHostAddress &sender);
    bool onRdm(const QByteArray &datagram);
    enum class BadPacket { Malformed, Dmx, PollReply };
    void reportBadPacket(BadPacket kind, const QHostAddress &sender, qsizetype size);
    bool send(const QByteArray &packet, const QHostAddress &to);
    // Keeps the datagram that darkens this universe where it goes now, for a crash to send;
    // packet is the ArtDmx just built for it.
    void keepLastResort(ArtNetUniverseInfo &record, const QByteArray &packet);
    // Counts a sent datagram; a refused one is written only when the send before it went out,
    // so a blocked network gives one warning per universe, not one per frame.
    void countSend(bool sent, bool &failing, const char *what);
    void warnSendFailed(const char *what) const;

    QNetworkInterface interface;
    QNetworkAddressEntry addressEntry;
    QHostAddress ipAddress;
    QHostAddress broadcastAddress;
    QString macAddress;
    quint64 packetsSentCount = 0;
    quint64 packetsReceivedCount = 0;
    int line = 0;
    std::shared_ptr<km::ArtNetSender> sender;
    std::shared_ptr<km::ArtNetClock> clock;
    std::unique_ptr<ArtNetPacketCodec> codec;
    QHash<QHostAddress, ArtNetNodeInfo> nodeList;
    QList<QHostAddress> nodeOrder; // oldest first, to drop beyond MaxNodes
    QMap<quint32, ArtNetUniverseInfo> universeMap;
    std::unique_ptr<km::ArtNetClock::Timer> pollTimer;
    std::unique_ptr<km::ArtNetClock::Timer> resendTimer;
    bool pollFailing = false; // as ArtNetUniverseInfo::sendFailing, for the polls
    QByteArray packet;       // reused for every ArtDmx
    QByteArray receivedData; // reused for every received ArtDmx
    km::SenderRateLimit pollAnswers {PollAnswersPerSecond, 1000, MaxPollSenders};
    km::SenderRateLimit todDataRead {TodDataPerSecond, 1000, MaxTodDataSenders};
    QSet<QPair<int, QHostAddress>> badPacketsReported; // (BadPacket, sender)
    // How many datagrams of each kind that is worth a line each sender has sent; a line goes
    // out for the first and then at 10, 100, 1000 and so on, so a flood costs a handful of
    // lines rather than one (or hundreds) per datagram.
    enum class PeerLine { UnknownOpCode, TodData, TodDataUnread };
    QHash<QPair<int, QHostAddress>, quint64> peerLineCounts;
    // Counts one more datagram of kind from sender; answers the count when a line is due, else 0.
    quint64 peerLineDue(PeerLine kind, const QHostAddress &sender);
};
