#pragma once
// Drives another player's stage app the way a paired phone does: opens that player's
// WebSocket, says hello, keeps the link measured with signed pings, signs every command with
// the secret pairing gave this machine, and feeds the other player's snapshots and events into
// the same confirmed state the App panel binds to. Every frame sent advances the signing
// counter, reported through `counterAdvanced` so that the stored counter never goes back.
//
// A lost link is tried again after 250, 500, 1000, 2000 and then 5000 ms, starting from 250
// again once a link has stayed up for two seconds after its snapshot, so a player that closes
// every link at once is not asked four times a second. A link whose opening handshake has not
// finished within five seconds is dropped and tried again the same way. A close meaning the
// pairing is gone (4401, 4403, 4404) ends the link for good. The round trip reads
// kNoRoundTrip until the first pong of a link has measured one.
//
// Main thread only: the socket and the timers belong to the proxy, and every handler is direct.
// The clock given at construction (the system's when none) times the heartbeat, the reconnect
// waits, the handshake limit and the round trips; it must outlive the proxy.

#include "platform/timerclock.h"
#include "ui/stageremotestore.h"
#include "ui/uicore/stagelink.h"

#include <QString>

#include <memory>

class QWebSocket;

namespace km::ui {

class RemoteStageProxy : public StageLink {
    Q_OBJECT
    Q_PROPERTY(QString playerTitle READ playerTitle NOTIFY linkChanged)
    Q_PROPERTY(QString role READ role NOTIFY linkChanged)
    Q_PROPERTY(bool readOnly READ readOnly NOTIFY linkChanged)
    Q_PROPERTY(bool wanted READ wanted NOTIFY linkChanged)
    Q_PROPERTY(bool liveLinkAvailable READ liveLinkAvailable CONSTANT)

public:
    static constexpr int kHeartbeatMs = 1000;
    static constexpr int kHandshakeMs = 5000;
    // A link that closes sooner than this after its snapshot does not start the waits again.
    static constexpr qint64 kSteadyLinkMs = 2000;
    // The round trip shown while no pong of this link has come back.
    static constexpr int kNoRoundTrip = -1;
    // The largest message or frame taken from the other player.
    static constexpr qint64 kMaxIncomingBytes = 4 * 1024 * 1024;

    explicit RemoteStageProxy(QObject *parent = nullptr, km::TimerClock *clock = nullptr);
    ~RemoteStageProxy() override;

    QString playerTitle() const;
    QString role() const { return m_device.role; }
    bool readOnly() const { return m_device.role == QLatin1String("band"); }
    bool wanted() const { return m_wanted; }
    bool liveLinkAvailable() const { return true; }
    const StageRemoteDevice &device() const { return m_device; }
    // The wait before the next try, as last chosen; 0 before any loss.
    int reconnectDelayMs() const { return m_lastDelayMs; }
    bool reconnectPending() const { return m_reconnect->isActive(); }
    // How many waits have been started since this object was made.
    int retriesScheduled() const { return m_retries; }

    bool submit(const km::StageJson &envelope, QString *error) override;
    // The signing counter the command's frame will carry: the other player remembers the last
    // ids of each sender across this machine's restarts and acknowledges a repeat without doing
    // it, while the stored counter never goes back, so ids numbered from it are never reused.
    qint64 nextCommandNumber() override { return m_device.counter + 1; }

    // The link word for a measured round trip.
    static QString linkWordFor(qint64 roundTripMs);

public slots:
    void connectToPlayer(const km::ui::StageRemoteDevice &device);
    void disconnectFromPlayer();

signals:
    void counterAdvanced(const QString &playerId, qint64 counter);
    void pairingLost(const QString &playerId, const QString &words);

private:
    void openSocket();
    void dropSocket(QWebSocket *socket);
    void onConnected();
    void onMessage(const QString &text);
    void onLost(QWebSocket *socket);
    void onHandshakeTimeout();
    // After any loss but a pairing-lost close: wait on the table, then open again.
    void retryLater();
    void onHeartbeat();
    bool sendSigned(const QByteArray &envelope, QString *error);

    StageRemoteDevice m_device;
    bool m_wanted = false;
    int m_attempt = 0;
    int m_lastDelayMs = 0;
    int m_retries = 0;
    QString m_pendingNonce;
    qint64 m_pingSentMs = 0; // monotonic: a round trip never depends on the wall clock
    qint64 m_snapshotMs = -1; // when this link's first snapshot came; -1 before it
    int m_missed = 0;
    std::unique_ptr<km::TimerClock> m_ownClock;
    km::TimerClock *m_clock = nullptr;
    std::unique_ptr<km::TimerClock::Timer> m_heartbeat;
    std::unique_ptr<km::TimerClock::Timer> m_reconnect;
    std::unique_ptr<km::TimerClock::Timer> m_handshake;
    QWebSocket *m_socket = nullptr;
};

} // namespace km::ui
