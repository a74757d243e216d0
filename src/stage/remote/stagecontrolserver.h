#pragma once
// The LAN remote server: phones on the local network load the remote web app from it, ask its
// health, and (once paired) read the stage app's state and log and command it over signed
// HTTP requests. It accepts connections on one TCP port, cuts their bytes into requests under
// fixed limits (sixteen connections, 8 KiB heads, 64 KiB bodies, 100 requests a second each),
// checks signatures and counters against the paired-device registry, hands commands to the
// stage bus by name, stamped with when this thread read them (the bus counts a phone's rate at
// that time), and answers each request when the bus answers, or 503 after three seconds.
// Paired phones also keep one signed WebSocket at "/ws" for commands and the bus's events;
// phones pair by QR offer or PIN, and other players find this one by a UDP probe.
//
// A connection's requests are answered in the order they came: while one waits for the bus,
// the ones behind it stay in the buffer. When all sixteen slots are taken, a keep-alive
// connection that has been quiet for a while, or a spare that has sent nothing for a second,
// gives up its slot to a newcomer, else the oldest unfinished first head of the address that
// has lost the most heads unfinished lately, and then holds the most, gives way to a newcomer
// from an address ranking lower, else the newcomer's own oldest head that has had a second to
// finish. One address keeps at most four unfinished heads once they have had that second. Only
// a head that had begun counts as lost: a browser's silent spares, however they are closed,
// cost its address nothing. So however many addresses hold half-sent heads, a phone from an
// address that has not lost any gets in. Connections are judged on every byte that has reached
// this machine, also bytes a late event loop has not read yet: those are read first.
//
// A counter accepted from a phone is on disk before any answer leaves: while the registry has
// unsaved changes, answers wait in a queue that is sent after one save at the end of the
// current turn of the event loop, so a burst of frames costs one write, and a player killed
// after answering never takes the same counter again.
//
// Threading: the server lives on the "stage-remote" thread (StageControlHost makes it) and
// every member runs there; the bus is reached only by queued calls by name and answers through
// queued signals. Call order: start, attachBus, ..., stop (the destructor stops).

#include "stage/remote/httpcodec.h"
#include "stage/remote/stagecontrolsetup.h"
#include "stage/remote/stagedevices.h"
#include "stage/stagejson.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QHostAddress;
class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace km {

class StageBus;
class StageCommand;
class StageDiscovery;
class WsMaskGuard;

// One accepted WebSocket. Until a frame of it passes the counter check it belongs to no device
// and hears nothing.
struct StageWsRemote {
    QWebSocket *socket = nullptr; // not owned
    QString deviceId;             // empty until a frame is verified
    QString role = QStringLiteral("operator");
    QString name;
    qint64 acceptedMs = 0;
    // The last time a text frame came in: a socket silent for kSilentSocketMs is closed.
    qint64 lastHeardMs = 0;
    qint64 windowStartMs = 0;
    int windowCount = 0;
    int strikes = 0;
    // Pings have a window of their own, with the same limits as commands.
    qint64 pingWindowStartMs = 0;
    int pingWindowCount = 0;
    int pingStrikes = 0;
    // The token of the snapshot this socket's hello waits for; 0 when none.
    quint64 helloToken = 0;
    // Reads the heads of the socket's frames before Qt does; none where that cannot be done.
    QPointer<WsMaskGuard> maskGuard;
    // Set once an unmasked frame came: what the socket sends after is not obeyed.
    bool refused = false;
    bool verified() const { return !deviceId.isEmpty(); }
};

struct StageWsInFlight {
    QPointer<QWebSocket> socket;
    QString deviceId;
};


struct StageHttpConnection {
    QTcpSocket *socket = nullptr;
    QString peer; // the peer's address as people read it
    QByteArray buffer;
    qint64 acceptedMs = 0;
    qint64 windowStartMs = 0;
    int windowCount = 0;
    bool headSeen = false;
    bool closing = false;
    qint64 closeAtMs = 0;
    // A request of this connection waits for the bus; later ones wait behind it.
    bool waiting = false;
    // The last time bytes came in or an answer went out.
    qint64 lastActiveMs = 0;
};

struct StagePendingRequest {
    QPointer<QTcpSocket> socket;
    QString deviceId;
    qint64 deadlineMs = 0;
    int kind = 0; // 0: GET /api/state, 1: GET /api/qr.png
};

struct StageHttpInFlight {
    QPointer<QTcpSocket> socket;
    QString deviceId;
    qint64 deadlineMs = 0;
};

// An answer that waits for the registry to reach the disk.
struct StageHeldAnswer {
    enum class Kind { WsText, WsClose, Http };
    Kind kind = Kind::WsText;
    QPointer<QObject> socket;
    QString text;          // the text frame, or the close reason
    int closeCode = 0;
    QByteArray bytes;      // the HTTP response
    bool closeAfter = false; // an HTTP socket with no connection record left
};

class StageControlServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kPortsTried = 10;
    static constexpr int kMaxConnections = 16;
    static constexpr int kMaxBuffered = 74752;
    static constexpr int kRequestsPerWindow = 100;
    static constexpr qint64 kWindowMs = 1000;
    static constexpr qint64 kHeadTimeoutMs = 8000;
    static constexpr qint64 kCloseDelayMs = 1500;
    static constexpr qint64 kBusWaitMs = 3000;
    // A keep-alive connection quiet this long may give its slot to a newcomer.
    static constexpr qint64 kIdleYieldMs = 3000;
    // Connections of one address that have not finished their first head; a fifth closes
    // the oldest of them. Only a head that has had kHeadGraceMs to arrive is closed for
    // another: a browser opens several connections at once and sends each head at once.
    static constexpr int kUnfinishedHeadsPerAddress = 4;
    static constexpr qint64 kHeadGraceMs = 1000;
    // Heads closed unfinished are counted per address for this long after the first of them,
    // for this many addresses at most.
    static constexpr qint64 kHeadStrikeWindowMs = 10000;
    static constexpr int kHeadStrikeAddresses = 64;
    static constexpr int kLogRing = 200;
    static constexpr int kHeartbeatMs = 1000;
    static constexpr int kMaxRemotes = 16;
    static constexpr int kMaxFrameBytes = 65536;
    static constexpr int kCommandsPerWindow = 40;
    static constexpr int kStrikesAllowed = 4;
    // A socket that has not sent one verified frame within this, or a verified one that has
    // sent nothing for this long (a phone pings every second), gives its slot back.
    static constexpr qint64 kSilentSocketMs = 10000;
    // A remote that stops reading would have every event queued for it for ever: once this much
    // waits unsent, it is dropped.
    static constexpr qint64 kMaxUnsentBytes = 8 * 1024 * 1024;
    static constexpr qint64 kOfferLifeMs = 120000;
    static constexpr int kQrPixels = 512;

    explicit StageControlServer(QObject *parent = nullptr);
    ~StageControlServer() override;

    // False with lastError when none of the ten ports could be had.
    bool start(const StageControlSetup &setup);
    void stop();
    // Connects the bus's events, snapshots and health to this server; null forgets the bus.
    void attachBus(StageBus *bus);

    int boundPort() const { return m_boundPort; }
    QString lastError() const { return m_lastError; }
    static QStringList lanAddresses();
    // A peer's address as people read it: an IPv4 peer of the dual-stack listener without its
    // "::ffff:" prefix.
    static QString peerText(const QHostAddress &address);
    // The address a phone can reach: the first that is not loopback (IPv4 before IPv6), else
    // the first; empty for an empty list.
    static QString reachableAddress(const QStringList &addresses);

    // Pairing, for the host's calls on this thread.
    void setPairingOpen(bool open);
    StageQrOffer makePairingOffer(const QString &role);
    QStringList pairingUrls(const StageQrOffer &offer) const;
    bool writePairingQr(const StageQrOffer &offer, const QString &host, const QString &pngPath, QString *error);
    StagePairingOffer offerPairing(const QString &role, const QString &qrPath);
    StageDiscovery *discovery() const { return m_discovery; }
    int remoteCount() const { return int(m_remotes.size()); }

    // Milliseconds since the epoch, never running backwards while the process lives.
    qint64 nowMs() const;
    quint64 nextToken() { return m_tokenCounter++; }

    // The paired devices; for the host's calls on this thread.
    StageDeviceRegistry &registry() { return m_registry; }
    // Saves the registry; a failure says so on the activity line.
    bool saveRegistry();
    int connectionCount() const { return int(m_connections.size()); }
    const QList<StageJson> &logRing() const { return m_logRing; }

    // Test seams: a clock to replace nowMs, and one heartbeat run at once.
    void setClockForTesting(std::function<qint64()> clock) { m_testClock = std::move(clock); }
    void heartbeatForTesting() { onHeartbeat(); }
    void noteActivity(const StageJson &event);

signals:
    void activity(QString text, QString level);
    // The paired devices changed: one stored, replaced, renamed or revoked. Messages seen
    // from a device do not count.
    void devicesChanged();
    // The wrong PIN that locked PIN pairing was just taken: the PIN on show no longer pairs
    // anything until a new one is made. Once per lock.
    void pinLocked();

public slots:
    void onStageEvent(km::StageJson event);
    void onSnapshotReady(qulonglong token, km::StageJson snapshot);
    void onHealthReady(qulonglong token, km::StageJson health);

private slots:
    void onNewConnection();
    void onSocketReadyRead();
    void onSocketDisconnected();
    void onHeartbeat();
    void onWebSocketConnection();
    void onUnmaskedFrame(WsMaskGuard *guard);
    void refuseUnmasked(StageWsRemote *remote);
    void onWsText(const QString &text);
    void onWsDisconnected();

private:
    // Core.
    void readWhatArrived();
    bool makeRoomFor();
    // A connection that has sent nothing yet: a browser opens such spares ahead of need and may
    // keep them silent for seconds before it sends a request on one.
    static bool isSpare(const StageHttpConnection *connection);
    void closeUnfinishedHead(QTcpSocket *socket, qint64 now);
    bool dropOldestUnfinishedHead(const QString &peer);
    bool displaceBusiestHead(const QString &peer);
    int headStrikesOf(const QString &peer, qint64 now) const;
    void strikeHeads(const QString &peer, qint64 now);
    int unfinishedHeadsOf(const QString &peer) const;
    // Answers wait while the registry holds changes not yet on disk.
    bool mustHoldAnswers() const { return !m_held.isEmpty() || m_registry.isDirty(); }
    void holdAnswer(StageHeldAnswer answer);
    void flushHeldAnswers();
    void writeHttpNow(QTcpSocket *socket, const QByteArray &bytes);
    void serveBuffer(QTcpSocket *socket);
    void resumeAfterAnswer(QTcpSocket *socket);
    void sendResponse(QTcpSocket *socket, const HttpResponse &response);
    void answerWaiting(QTcpSocket *socket, const HttpResponse &response);
    void closeConnection(QTcpSocket *socket);
    void reportStatus();
    void requestHealth();

    // Routes.
    void route(StageHttpConnection *connection, const HttpRequest &request);
    bool checkSigned(const HttpRequest &request, const QString &peer, StageDevice *device, HttpResponse *response);
    HttpResponse answerHealth() const;
    HttpResponse answerLog(const HttpRequest &request) const;
    HttpResponse serveStatic(const HttpRequest &request) const;
    void answerCommand(StageHttpConnection *connection, const HttpRequest &request, const StageDevice &device);
    void waitForSnapshot(StageHttpConnection *connection, const StageDevice &device, int kind);
    bool commandFromBody(const QByteArray &body, const QString &deviceLabel, const QString &deviceId,
                         StageCommand *command, QString *error);
    bool idInFlight(const QString &commandId, const QString &deviceId) const;
    QString nextCommandId();
    StageJson replyEvent(const QString &commandId, bool ok, const QString &error) const;
    void submitToBus(const StageCommand &command);

    // Pairing.
    HttpResponse answerPair(const HttpRequest &request, const QString &peer);
    HttpResponse answerPinHello(const HttpRequest &request);
    HttpResponse answerPin(const HttpRequest &request, const QString &peer);

    // WebSocket channel.
    StageWsRemote *remoteOf(QWebSocket *socket) const;
    void handleWsFrame(StageWsRemote *remote, const QString &text);
    void answerWsHello(StageWsRemote *remote, const StageJson &body, const QString &id);
    void answerWsCommand(StageWsRemote *remote, const QByteArray &bodyBytes, const QString &id, const QString &verb);
    static QString closeReasonJson(const QString &reason, const StageJson &extra = StageJson());
    void closeSocket(QWebSocket *socket, int code, const QString &reason, const StageJson &extra = StageJson());
    void sendEvent(QWebSocket *socket, const StageJson &event);
    void sendText(QWebSocket *socket, const QString &text);
    void sendTextNow(QWebSocket *socket, const QString &text);
    // The ping window's verdict: true to answer, false to stay silent (or closed for a flood).
    bool admitPing(StageWsRemote *remote);
    static bool bandMaySee(const QString &role, const QString &kind);
    void closeSilentSockets(qint64 now);

    // Answers that came from the bus.
    HttpResponse answerVotingCode(const StageJson &snapshot) const;

    QList<StageWsRemote *> m_remotes;
    QWebSocketServer *m_webSocketServer = nullptr;
    StageDiscovery *m_discovery = nullptr;
    StageControlSetup m_setup;
    StageDeviceRegistry m_registry;
    QTcpServer *m_listener = nullptr;
    QTimer *m_heartbeat = nullptr;
    QPointer<QObject> m_bus; // the bus, reached by queued calls by name
    int m_boundPort = 0;
    QString m_lastError;
    QHash<QTcpSocket *, StageHttpConnection *> m_connections;
    struct HeadStrikes {
        qint64 sinceMs = 0;
        int count = 0;
    };
    QHash<QString, HeadStrikes> m_headStrikes;
    QHash<quint64, StagePendingRequest> m_pendingRequests;
    QHash<QString, StageHttpInFlight> m_httpInFlight;
    QHash<QString, StageWsInFlight> m_wsInFlight;
    QHash<quint64, QPointer<QWebSocket>> m_wsHellos;
    // The guards of upgraded sockets that Qt has not yet handed back as a QWebSocket.
    QList<QPointer<WsMaskGuard>> m_maskGuards;
    QList<StageJson> m_logRing;
    quint64 m_tokenCounter = 1;
    int m_commandSeq = 0;
    QElapsedTimer m_clock;
    qint64 m_startMs = 0;
    StageJson m_lastHealth;
    // The machine's addresses, read at start and at every heartbeat rather than at every
    // accepted connection.
    QStringList m_addresses;
    bool m_saveFailed = false;
    QList<StageHeldAnswer> m_held;
    bool m_flushQueued = false;
    std::function<qint64()> m_testClock;
};

} // namespace km
