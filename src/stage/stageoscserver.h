#pragma once
// OSC for the stage app: a lighting desk or button box sends to one UDP port, and each message
// under "/km/" becomes a stage command from "osc" with the sender's address as its device. OSC
// is one-way here: nothing is ever sent back. It carries no identity, so the server listens
// only on a given interface or for a given list of senders, never to everybody; a sender off
// the list is counted and dropped. Everything it has to say goes out as activity lines of level
// "warn", each kind limited to one line a second (unknown addresses: once each, at most 64).
//
// Threading: lives on the "stage-input" thread as a child of the stage input; its socket is
// made there by listen. Nothing is shared and nothing locks. Datagrams are read in bounded
// batches per wake-up, so a flood cannot keep the thread from its other work.

#include "stage/stagecommand.h"
#include "stage/stageinputsetup.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class QHostAddress;
class QUdpSocket;

namespace km {

struct OscMessage;

class StageOscServer : public QObject {
    Q_OBJECT
public:
    // Datagrams handled per wake-up before the thread turns to its other work.
    static constexpr int MaxDatagramsPerWake = 64;
    static constexpr qint64 MaxDatagramBytes = 65535;
    // Unknown addresses reported until the server is closed.
    static constexpr int MaxReportedAddresses = 64;

    explicit StageOscServer(QObject *parent = nullptr);
    ~StageOscServer() override;

    // Closes, then binds as the setup says. False, closed, with lastError() set, when OSC is
    // off, has neither interface nor senders, names no address, or cannot bind.
    bool listen(const StageOscSetup &setup);
    void close();
    bool isListening() const;
    int listeningPort() const { return m_listeningPort; }
    QString lastError() const { return m_lastError; }
    qint64 droppedCount() const { return m_droppedCount; }
    // The server's own monotonic clock, the time base of its warning limits.
    qint64 elapsedMs() const { return m_clock.elapsed(); }

    // One datagram from sender, through the allow list, the decoder and the address table.
    void handleDatagram(const QByteArray &bytes, const QHostAddress &sender);

    // Whether sender matches an entry of the list (addresses and CIDR blocks; IPv4-mapped
    // senders compared in their IPv4 form). An empty list matches nobody.
    static bool senderAllowed(const QHostAddress &sender, const QStringList &allowList);
    // The address table: true with *envelope filled for a message that names a command; false
    // with *unknownAddress set, or with a *complaint, or with neither (dropped without a word).
    static bool dispatch(const OscMessage &message, StageJson *envelope, bool *unknownAddress, QString *complaint);
    static StageJson makeEnvelope(const QString &verb);
    // True with *object set when text is a JSON object.
    static bool parseObjectText(const QString &text, StageJson *object);

signals:
    void activity(const QString &text, const QString &level);
    void command(const km::StageCommand &command);

public slots:
    void onDatagrams();

private:
    // True, and the clock noted, when a "trouble" line may go out now.
    bool troubleLineAllowed();

    QUdpSocket *m_socket = nullptr;
    StageOscSetup m_setup;
    int m_listeningPort = 0;
    QString m_lastError;
    qint64 m_droppedCount = 0;
    qint64 m_lastDropWarningMs = -100000;
    qint64 m_lastTroubleWarningMs = -100000;
    std::unique_ptr<QSet<QString>> m_reportedAddresses;
    QElapsedTimer m_clock;
};

} // namespace km
