#pragma once
// The output plugin that carries DMX universes over Art-Net. Its lines are the machine's IPv4
// addresses in text order; a line has a controller while any universe is open on it, and all
// controllers share one UDP socket on the Art-Net port.

#include "dmx/plugins/ldxioplugin.h"

#include <QList>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QSharedPointer>
#include <QWeakPointer>

class ArtNetController;
class QHostAddress;
class QUdpSocket;

class ArtNetPlugin : public LDXIOPlugin {
    Q_OBJECT

public:
    struct Line {
        QNetworkInterface interface;
        QNetworkAddressEntry addressEntry;
        ArtNetController *controller = nullptr;
    };

    // Datagrams read in one go; the rest waits for the next turn of the event loop, so a
    // flood cannot hold up the show's ticks.
    static constexpr int MaxDatagramsPerRead = 64;
    static constexpr qint64 MaxDatagramBytes = 65535;

    explicit ArtNetPlugin(QObject *parent = nullptr);
    ~ArtNetPlugin() override;

    void init() override;
    QString name() const override;
    int capabilities() const override;
    QString pluginInfo() const override;

    bool openOutput(quint32 line, quint32 universe) override;
    void closeOutput(quint32 line, quint32 universe) override;
    // The lines as the last init found them; init again to rescan.
    QStringList outputs() override;
    QString outputInfo(quint32 line) override;
    void writeUniverse(quint32 universe, quint32 line, const QByteArray &data, bool dataChanged) override;

    bool openInput(quint32 line, quint32 universe) override;
    void closeInput(quint32 line, quint32 universe) override;
    QStringList inputs() override;
    QString inputInfo(quint32 line) override;

    void setParameter(quint32 universe, quint32 line, Capability type, QString name, QVariant value) override;
    bool sendRDMCommand(quint32 universe, quint32 line, uchar command, const QVariantList &params) override;

    // True once the line exists, after up to interfaceWait one-second pauses and rescans.
    bool checkLine(quint32 line);
    QSharedPointer<QUdpSocket> udpSocket();
    void handlePacket(const QByteArray &datagram, const QHostAddress &sender);
    // Reads and dispatches at most MaxDatagramsPerRead datagrams; when more are waiting the
    // socket says readyRead again on a later turn of the event loop. Answers how many it read.
    int readPending(QUdpSocket *socket);
    QList<Line> lineList() const { return lines; }

public slots:
    void slotReadyRead();

protected:
    // The address entries the system reports, each with its interface; tests feed their own.
    virtual QList<Line> scanInterfaces() const;
    // The pause between rescans of checkLine; tests do not wait real seconds.
    virtual void pause(int ms);

private:
    bool openLine(quint32 line, quint32 universe, Capability type);
    void closeLine(quint32 line, quint32 universe, Capability type);
    QString lineInfo(quint32 line, bool output);

    QList<Line> lines;
    int interfaceWait = 0;
    QWeakPointer<QUdpSocket> socketRef;
};
