#pragma once
// Finds the Art-Net nodes on this machine's networks for a setup screen: polls every network,
// lists the nodes that answer beside the addresses the user typed, and forgets silent nodes.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QTimer;
class QUdpSocket;

namespace km {

struct ArtNetDiscoverySetup {
    int pollSeconds = 3;    // between poll sweeps
    int forgetSeconds = 15; // how long a discovered node may stay silent
};

struct ArtNetNode {
    QString shortName;
    QString longName;
    QString address;
    QString mac;       // empty when the node sent six zero bytes
    QString replyFrom; // the sender, when it differs from the announced address
    std::vector<int> universes; // Port-Addresses of the output ports, ascending
    int ports = 0;
    int bindIndex = 0;
    bool outputs = false;
    bool typedIn = false;
    qint64 lastSeenMs = 0; // since the epoch, for a person to read; never decides anything
    qint64 heardMs = 0;    // on the monotonic clock: what forgetting and the cap go by
};

class ArtNetDiscovery : public QObject {
    Q_OBJECT

public:
    // A flood of distinct replies must not grow the list without end; beyond this the node
    // heard from longest ago makes room.
    static constexpr int MaxNodes = 256;
    // Datagrams read in one go before the event loop gets a turn.
    static constexpr int MaxDatagramsPerRead = 64;
    static constexpr qint64 MaxDatagramBytes = 65535;

    using Clock = std::function<qint64()>; // milliseconds

    explicit ArtNetDiscovery(QObject *parent = nullptr);
    ArtNetDiscovery(const ArtNetDiscoverySetup &setup, QObject *parent);
    ~ArtNetDiscovery() override;

    const ArtNetDiscoverySetup &setup() const { return m_config; }

    bool start(QString *error);
    void stop();
    bool isListening() const;
    void lookAgain();

    void addTypedAddress(const QString &address, const QString &label);
    static bool isIPv4Address(const QString &text);

    const std::vector<ArtNetNode> &nodes() const { return m_list; }
    int pollSweepsSent() const { return m_sweepsSent; }

    QString statusText() const;
    QStringList nodeLabels() const;
    static QString nodeLabel(const ArtNetNode &node);
    static QString universesText(const ArtNetNode &node);

    static bool parseReply(const QByteArray &packet, ArtNetNode *out, QString *why);
    static QString nodeKey(const ArtNetNode &node);
    static QByteArray pollPacket();

    // nowMs is on the monotonic clock; below 0 takes that clock's time. Replays and tests
    // give their own.
    void handleReply(const QByteArray &datagram, const QString &from, qint64 nowMs);
    void forgetSilentNodes(qint64 nowMs);
    // The wall clock only stamps lastSeenMs; the monotonic one decides how long a node has
    // been silent, so stepping the machine's time neither forgets nor keeps a node. Tests
    // replace either; null restores the system's.
    void setWallClock(Clock clock);
    void setMonotonicClock(Clock clock);

signals:
    void nodesChanged();

private:
    void broadcastPoll();
    void readPending();
    void tick();
    qint64 monotonicOr(qint64 nowMs) const;
    bool dropOldestDiscovered();
    void sortNodes();

    static QString replyText(const QByteArray &packet, int offset, int length);
    static ArtNetNode typedNode(const QString &address, const QString &label);

    ArtNetDiscoverySetup m_config;
    std::unique_ptr<QUdpSocket> m_socket;
    QTimer *m_pollTimer = nullptr;
    std::vector<ArtNetNode> m_list;
    bool m_heard = false;
    int m_sweepsSent = 0;
    Clock m_wallClock;
    Clock m_monotonicClock;
    QElapsedTimer m_sinceCreated; // the system's monotonic clock
};

} // namespace km
