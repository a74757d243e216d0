#pragma once
// Lets other machines on the local network find this player: a UDP socket on the LAN remote's
// port answers the 9-byte probe "KMSTAGE?1" with a short JSON description, and while pairing
// is open the same description is broadcast every five seconds. Answers are limited (each
// sender once a second, about fifty a second in all) so that a forged source address cannot
// turn the player into a reflector.
//
// Threading: a child of the LAN remote server on the "stage-remote" thread; every call comes
// from the server there.

#include "stage/remote/lanprotocol.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QHostAddress;
class QTimer;
class QUdpSocket;

namespace km {

class StageDiscovery : public QObject {
    Q_OBJECT
public:
    static constexpr int kAnnounceMs = 5000;
    static constexpr int kMaxAnswerBytes = kMaxDiscoveryAnswerBytes;
    static constexpr int kAnswersPerSecond = 50;
    static constexpr int kDatagramsPerWake = 64;

    explicit StageDiscovery(QObject *parent = nullptr);
    ~StageDiscovery() override;

    // Binds the port (shared); false when it cannot be had. Announcing stays off.
    bool start(int port, const StageDiscoveryAnswer &answer);
    void stop();
    void setAnnouncing(bool on);
    bool isAnnouncing() const;
    int boundPort() const { return m_boundPort; }

    static QByteArray answerJson(const StageDiscoveryAnswer &answer) { return writeDiscoveryAnswer(answer); }

    // Test seam: the monotonic time in milliseconds that the answer limits use.
    void setClockForTesting(std::function<qint64()> clock) { m_testClock = std::move(clock); }
    // True when a probe from this sender may be answered now (and counts it).
    bool admitAnswer(const QString &sender);

public slots:
    void readPending();
    void announce();

private:
    qint64 monotonicMs() const;

    QUdpSocket *m_socket = nullptr;
    QTimer *m_timer = nullptr;
    StageDiscoveryAnswer m_answer;
    int m_boundPort = 0;
    // Answer limits: when each recent sender was last answered, and the current second's count.
    QHash<QString, qint64> m_lastAnswered;
    qint64 m_secondStartMs = -1;
    int m_answersThisSecond = 0;
    std::function<qint64()> m_testClock;
};

} // namespace km
