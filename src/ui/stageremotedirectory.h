#pragma once
// The screens' list of other players on the band's network that this machine can drive: the
// ones it has paired with (kept in "stage-remotes.json") and the ones it hears answering its
// discovery probe or a look-up by address. It also pairs with another player, by the link of
// that player's QR or by its six-digit PIN, and stores the result as a new paired entry. It
// never drives a player itself: the remote stage proxy is handed a record from `device`.
//
// Every operation that waits for an answer notes "Looking" or "Pairing" with busy set, and
// ends with one sentence in `note` and `said`. Answers of other players are bounded: at most
// 256 heard players (the oldest unpaired one gives way), 64 KiB per HTTP answer, a fixed number
// of datagrams per wake-up.
//
// Threading: main thread only. Slots are called by the screens and the stage app controller;
// datagrams and HTTP answers arrive as signals of objects the directory owns. Call order:
// construct, openStore, then anything; destruction ends discovery and abandons requests in
// flight.

#include "stage/remote/lanprotocol.h"
#include "ui/stageremotestore.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QUdpSocket;

namespace km::ui {

// One player heard on the network or found by a look-up.
struct HeardPlayer {
    QString id; // "at-<address>" when the answer carried none; also the table key
    QString name;
    QString show;
    QString address;
    int port = 0;
    qint64 heardMs = 0; // when it answered, on a clock that reads like the epoch but never goes back

    bool operator==(const HeardPlayer &other) const = default;
};

// Where a test sends probes instead of the broadcast addresses.
struct ProbeTarget {
    QString address;
    int port = 0;
};

class StageRemoteDirectory : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList players READ players NOTIFY playersChanged)
    Q_PROPERTY(bool discovering READ discovering NOTIFY playersChanged)
    Q_PROPERTY(QString note READ note NOTIFY noteChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY noteChanged)

public:
    static constexpr int kDiscoveryPort = km::kDiscoveryPort;
    static constexpr int kProbeIntervalMs = 2000;
    static constexpr qint64 kOnlineMs = 20000;
    // The whole time a request may take, answer included: a player that drips its answer is cut
    // off too.
    static constexpr int kTransferTimeoutMs = 6000;
    static constexpr int kMaxHeard = 256;
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;
    static constexpr int kDatagramsPerWake = 64;
    static constexpr int kMaxDatagramBytes = 2048;

    explicit StageRemoteDirectory(QObject *parent = nullptr);
    ~StageRemoteDirectory() override;

    // One map per player: playerId, name, show, address, port, paired, role, online, and the
    // row's line in words as "details" (remotewords.h).
    QVariantList players() const;
    bool discovering() const { return m_discovering; }
    QString note() const { return m_note; }
    bool busy() const { return m_busy; }

    Q_INVOKABLE bool knows(const QString &playerId) const;

    // For the stage app controller. An empty folder means the per-user configuration folder.
    void openStore(const QString &folder);
    // The first paired player with that id, overlaid by what was last heard of it; an empty
    // record when no paired player has the id.
    StageRemoteDevice device(const QString &playerId) const;

    // The store. load replaces the list with the file's players (a broken file is set aside and
    // said); save writes the list and answers whether it was committed.
    void load();
    bool save();
    QString storePath() const { return m_storePath; }
    QList<StageRemoteDevice> pairedPlayers() const { return m_paired; }
    QHash<QString, HeardPlayer> heardPlayers() const { return m_heard; }

    // Notes and words, shared with pairing.
    void finishWith(const QString &words);
    void setNote(const QString &words, bool busy);
    QNetworkAccessManager *network();
    // Replaces the first paired player with the record's id (keeping the larger counter), or
    // appends it; then saves.
    void upsert(const StageRemoteDevice &device);
    // Stores a new pairing and answers, when it took the place of a pairing with the same player
    // id but another address or device, the sentence that says so; else empty.
    QString rememberPairing(const QString &playerId, const QString &name, const QString &address, int port,
                         const QString &deviceId, const QString &secret, const QString &role);

    // One discovery answer read into a record; false for anything that is not a kmstage1 answer
    // within bounds (this machine's own probe heard back included). now is stored as heardMs.
    static bool readDiscoveryAnswer(const QByteArray &datagram, const QString &sender, qint64 now, HeardPlayer *heard);
    // The host part of a URL: an IPv6 address goes in brackets (once).
    static QString urlHost(const QString &address) { return lanUrlHost(address); }
    // Where a typed address points: "host:port" and "[v6]:port" name their port, a bare host
    // (an IPv6 address included) means port, or kDiscoveryPort when port is 0 or below. A port
    // that is not a number from 1 to 65535 leaves the text whole as the host, to fail as typed.
    static void splitAddress(const QString &typed, int port, QString *host, int *usedPort);

    // Test seams. Probes go to these targets only, never to a broadcast address; the clocks
    // replace the monotonic one (ageing of heard players) and the wall clock (lastSeenMs).
    void setProbeTargetsForTesting(const QList<ProbeTarget> &targets) { m_probeTargets = targets; }
    void setClocksForTesting(std::function<qint64()> monotonic, std::function<qint64()> wall);
    // The heard table as a discovery answer would fill it, without the network.
    void noteHeardForTesting(const HeardPlayer &heard);
    bool listeningForAnnouncements() const { return m_listener != nullptr; }
    // Replaces kTransferTimeoutMs for the requests made after it.
    void setRequestDeadlineForTesting(int ms) { m_requestDeadlineMs = ms; }
    // Replaces kProbeIntervalMs: a test that counts ticks need not wait two seconds for each.
    void setProbeIntervalForTesting(int ms) { m_probeTimer.setInterval(ms); }

public slots:
    void setDiscovering(bool on);
    void probe();
    void pairWithUrl(const QString &url, const QString &deviceName);
    void pairWithPin(const QString &address, int port, const QString &pin, const QString &deviceName,
                     const QString &role);
    void lookUp(const QString &address, int port);
    void forget(const QString &playerId);
    void noteCounter(const QString &playerId, qlonglong counter);
    void rememberSeen(const QString &playerId);

signals:
    void playersChanged();
    void noteChanged();
    void paired(QString playerId);
    void said(QString words);

private slots:
    void readDatagrams();
    // Every probe interval while discovering: tells the screens when a heard player has aged
    // past kOnlineMs (nothing else would, as a player that is switched off sends nothing), then
    // probes again.
    void onProbeTick();

private:
    struct LinkPairing;
    struct PinHello;
    struct PinFinish;

    qint64 monotonicMs() const;
    qint64 wallMs() const;
    // A POST of compact JSON, bounded as send() bounds it.
    QNetworkReply *post(const QString &address, int port, const QString &path, const QByteArray &body);
    // Sends a GET (no body) or a POST that follows no redirect, is cut off when its answer passes
    // kMaxAnswerBytes, and is aborted when it has not finished within the deadline.
    QNetworkReply *send(QNetworkRequest request, const QByteArray *body);
    // No network error and an HTTP status from 200 to 299 (a redirect is not followed, so it
    // arrives as an answer of its own).
    static bool answeredWell(QNetworkReply *reply);
    void storeHeard(const HeardPlayer &heard);
    int indexOfPaired(const QString &playerId) const;
    // What was last heard of a paired player: the answer under its id, or one that carried no
    // id (a look-up's, filed under "at-" and the address) from the address and port the pairing
    // holds, whichever came last; null when neither.
    const HeardPlayer *heardFor(const StageRemoteDevice &stored) const;

    // typed: the address as the technician typed it; address and port: where it was asked.
    void onHealthAnswer(QNetworkReply *reply, const QString &typed, const QString &address, int port);
    void onPairAnswer(QNetworkReply *reply, const LinkPairing &link);
    void onPinHello(QNetworkReply *reply, const PinHello &hello);
    void onPinAnswer(QNetworkReply *reply, const PinFinish &finish);

    QString m_storePath;
    // A broken file that could not be set aside is never written over.
    bool m_storeBlocked = false;
    // A failed save is said once, until a save succeeds again.
    bool m_saveFailureSaid = false;
    QList<StageRemoteDevice> m_paired;
    QHash<QString, HeardPlayer> m_heard;
    // The heard players that were recent when last stored or looked at: one that is no longer
    // recent has aged since, and the list shown has changed.
    QSet<QString> m_recent;
    bool m_discovering = false;
    bool m_busy = false;
    QString m_note;
    QUdpSocket *m_probeSocket = nullptr;
    QUdpSocket *m_listener = nullptr;
    QTimer m_probeTimer;
    QNetworkAccessManager *m_network = nullptr;
    QList<ProbeTarget> m_probeTargets;
    std::function<qint64()> m_monotonicClock;
    std::function<qint64()> m_wallClock;
    int m_requestDeadlineMs = kTransferTimeoutMs;
};

} // namespace km::ui
