#pragma once
// RDM (ANSI E1.20): packs requests, decodes discovery replies and parses responses into the
// result map that every RDM answer travels in. Talks to no device itself.

#include <QByteArray>
#include <QString>
#include <QVariant>

class RDMCodec {
public:
    // E1.20 limits parameter data so that the one-byte message length still fits.
    static constexpr int MaxParameterData = 231;

    RDMCodec() = default;

    void setEstaId(quint16 id) { estaId = id; }
    void setDeviceId(quint32 id) { deviceId = id; }

    // params: destination UID text, PID, then per command class (discovery bounds, GET size
    // and value, SET type/value pairs). False when the list cannot make a well-formed request;
    // out then holds what was written so far and the transaction number stays.
    bool packRequest(quint8 commandClass, const QVariantList &params, bool withStartCode,
                     QByteArray &out, QString *error = nullptr);
    bool decodeDiscoveryReply(const QByteArray &bytes, QVariantMap &values) const;
    // True when the message is another device's response and its checksum matches. Keys
    // written before a checksum failure stay in the map.
    bool parseResponse(const QByteArray &message, QVariantMap &values) const;

    static quint16 readUint16(const QByteArray &bytes, qsizetype pos);
    static quint32 readUint32(const QByteArray &bytes, qsizetype pos);
    static QByteArray uidBytes(quint16 manufacturer, quint32 device);
    static QByteArray uint16Bytes(quint16 value);
    static QByteArray uint32Bytes(quint32 value);
    static QString uidText(const QByteArray &bytes, quint16 &manufacturer, quint32 &device);
    static QString broadcastUidText();
    static quint16 checksum(bool startCodeIncluded, const QByteArray &bytes, qsizetype length);

    static QString responseTypeName(quint8 type);
    static QString categoryName(quint16 category);
    static QString pidName(quint16 pid);

private:
    quint16 estaId = 0x7FF8;
    quint32 deviceId = 0x01090709;
    quint8 transactionNumber = 1;
};
