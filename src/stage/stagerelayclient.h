#pragma once
// The player's client of the cloud relay: one audience session per show, kept alive by a
// heartbeat, its voting code drawn as a QR picture into the stage app's session folder and
// rotated while a round is open; the wall's vote rounds opened, polled and closed on the relay
// with their tallies handed to the bus; and, for "votes+remote", the cloud remote's socket,
// which carries commands to the bus and every bus event back. Whatever the relay does, the show
// runs on: failures are told through activity, each kind at most once per interval.
//
// Threading: one object without parent on the "stage-relay" thread; every member runs there
// (the relay host reaches it by blocking queued calls). The bus is reached only by queued
// invokes by name, through a guarded pointer; remote commands go with the time this thread
// read them, on km::monotonicEpochMs() whatever the test clock, for the bus's rate limits.

#include "stage/ratelimit.h"
#include "stage/relayhttp.h"
#include "stage/relayprotocol.h"
#include "stage/stagejson.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QTimer;
class QWebSocket;

namespace km {

class StageBus;

struct RelayRequest {
    QString method;
    QString path;
    StageJson body;
    bool retryOnce = true;
    bool retried = false;
    std::function<void(bool ok, const StageJson &reply, int status)> done;
};

class StageRelayClient : public QObject {
    Q_OBJECT
public:
    explicit StageRelayClient(QObject *parent = nullptr);
    ~StageRelayClient() override;

    void attachBus(StageBus *bus);
    bool begin(const StageRelaySetup &setup);
    void stopIfRunning();
    QString lastError() const { return m_lastError; }
    bool isActive() const { return m_active; }
    bool socketConnected() const { return m_socketConnected; }

    // What tests and the host read; all on the client's thread.
    QString sessionId() const { return m_sessionId; }
    QString sessionCode() const { return m_sessionCode; }
    QString qrPath() const { return m_qrPath; }
    QStringList qrFiles() const { return m_qrFiles; }
    QString serverRoundId() const { return m_serverRoundId; }
    int pendingSnapshotCount() const { return int(m_pendingSnapshots.size()); }
    // Test seam: a clock to replace monotonicEpochMs wherever the client ages something
    // (warning intervals, pushed tallies, the command bucket); empty restores it.
    void setClockForTesting(std::function<qint64()> clock) { m_testClock = std::move(clock); }

    void send(const RelayRequest &request);
    void openSession();
    void heartbeat();
    void rotateQr();
    void closeSession();
    void drawVoteQr(const QString &voteUrl);
    void noteRelay();
    bool warnOnce(const QString &key, qint64 intervalMs);
    void shutdown();

    void onRoundEvent(const StageJson &event);
    void openRound(const QString &roundId, const QString &kind, const StageJson &spec);
    void pollRound();
    void closeRound(bool clear);
    void noteTally(const QString &ref, const StageJson &reply);
    void settleTally(const QString &ref, const StageJson &reply);

    void openSocket();
    void closeSocket();
    void scheduleReconnect();
    void sendFrame(const StageJson &frame);
    StageJson replyFrame(const QString &id, bool ok, const QString &code) const;
    void onSocketText(const QString &text);
    void onRemoteCommand(const StageJson &frame);

    // The frame limit each way, and what the socket itself lets through before the check.
    static constexpr qint64 FrameLimit = 65536;
    static constexpr qint64 SocketMessageLimit = 1 << 20;

signals:
    void activity(QString text, QString level);

public slots:
    void onStageEvent(km::StageJson event);
    void onSnapshotReady(qulonglong token, km::StageJson snapshot);

private:
    // The clock every interval above is measured on; never the wall clock.
    qint64 nowMs() const;
    void onReply(const RelayHttpCall::Result &result, const RelayRequest &request);
    void onSessionOpened(bool ok, const StageJson &reply, int status);
    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketError();
    void pingSocket();
    void cutSocket(QWebSocket *socket);
    void giveUpSession();
    void handTally(const QString &ref, const StageJson &tally);
    void sendFailed(const RelayRequest &request);

    StageRelaySetup m_setup;
    QPointer<StageBus> m_bus;
    // Parent of the calls on their way; deleting it ends them without an answer.
    QObject *m_calls = nullptr;
    bool m_active = false;
    QString m_lastError;

    QString m_sessionId;
    QString m_sessionCode;
    QString m_voteUrl;
    QString m_qrPath;
    QStringList m_qrFiles;
    bool m_sessionOpening = false;
    int m_heartbeatFailures = 0;

    QString m_roundId;
    QString m_roundKind;
    StageJson m_roundSpec;
    bool m_roundOpen = false;
    QString m_serverRoundId;
    StageJson m_lastTally;
    // The bus's id of the last round whose close was answered, refused or never sent: no tally
    // for it is taken after that.
    QString m_settledRef;
    bool m_roundRequestInFlight = false;

    QTimer *m_heartbeatTimer = nullptr;
    QTimer *m_pollTimer = nullptr;
    QTimer *m_qrTimer = nullptr;
    QTimer *m_sessionRetryTimer = nullptr;
    QTimer *m_reconnectTimer = nullptr;
    QTimer *m_pingTimer = nullptr;

    QWebSocket *m_socket = nullptr;
    bool m_socketConnected = false;
    bool m_pingHooked = false;
    int m_reconnectAttempt = 0;
    int m_rttMs = 0;
    qint64 m_lastPushMs = 0;
    TokenBucket m_commandBucket{10, 20};
    quint64 m_nextSnapshotToken = 1;
    QList<quint64> m_pendingSnapshots;

    QHash<QString, qint64> m_warnTimes;
    std::function<qint64()> m_testClock;
};

} // namespace km
