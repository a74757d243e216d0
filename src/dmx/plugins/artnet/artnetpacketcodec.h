#pragma once
// Builds and reads the Art-Net datagrams of one network line. Touches no socket and writes no
// log: the parsers answer false and their caller decides what to say.

#include "dmx/plugins/artnet/artnetlayout.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

class QHostAddress;

// What is kept of a remote node's ArtPollReply.
struct ArtNetNodeInfo {
    QString shortName;
    QString longName;
    int numberOfPorts = 0;
    bool inputClean = false;
    bool inputErrors = false;
    quint16 portAddress = 0;
};

class ArtNetPacketCodec {
public:
    static constexpr quint16 Port = km::artnet::Port;
    using OpCode = km::artnet::OpCode;
    using enum km::artnet::OpCode;

    ArtNetPacketCodec();

    void buildPoll(QByteArray &out) const;
    void buildPollReply(QByteArray &out, const QHostAddress &address, const QString &macAddress,
                        int universe, bool isInput) const;
    // Advances the Port-Address's sequence number.
    void buildDmx(QByteArray &out, int portAddress, const QByteArray &data);
    void buildTodRequest(QByteArray &out, int portAddress) const;
    // False, with the reason in error, when the RDM request cannot be packed whole; such a
    // packet must not be sent.
    bool buildRdm(QByteArray &out, int portAddress, quint8 commandClass, const QVariantList &params,
                  QString *error = nullptr) const;

    static bool checkHeader(const QByteArray &datagram, quint16 &opCode);
    static bool parseDmx(const QByteArray &datagram, int &portAddress, QByteArray &data);
    static bool parsePollReply(const QByteArray &datagram, ArtNetNodeInfo &info);
    static bool parseTodData(const QByteArray &datagram, int &portAddress, QVariantMap &values);
    static bool parseRdm(const QByteArray &datagram, int &portAddress, QVariantMap &values);

private:
    void writeHeader(QByteArray &out, quint16 opCode) const;

    QByteArray commonHeader;
    QHash<int, quint8> sequence;
};
