/*
 * Answers probe datagrams and sends periodic broadcasts from one UDP socket, both carrying the
 * JSON made from the answer given to start(). A probe goes from readyRead through readPending() to
 * admitAnswer(), which decides whether a reply is written to the sender. Broadcasts come from a
 * timer that start() creates idle and setAnnouncing() switches. stop() returns the object to its
 * unbound state, and start() runs it first, so a repeated start replaces the earlier socket and
 * timer.
 */
#include "stage/remote/stagediscovery.h"

#include "platform/datagramreader.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>

namespace km {

namespace {

constexpr qint64 kPerSenderMs = 1000;
// More distinct senders than this within a second are not remembered but refused.
constexpr int kSendersRemembered = 256;

qint64 processMs()
{
    // The comma expression starts the clock once, when the statics are first initialised, so times
    // count from the first call.
    static QElapsedTimer clock;
    static const bool started = (clock.start(), true);
    Q_UNUSED(started)
    return clock.elapsed();
}

} // namespace

StageDiscovery::StageDiscovery(QObject *parent) : QObject(parent) {}

StageDiscovery::~StageDiscovery()
{
    stop();
}

qint64 StageDiscovery::monotonicMs() const
{
    return m_testClock ? m_testClock() : processMs();
}

bool StageDiscovery::start(int port, const StageDiscoveryAnswer &answer)
{
    stop();
    m_answer = answer;
    m_socket = new QUdpSocket(this);
    if (!m_socket->bind(QHostAddress::AnyIPv4, quint16(port),
                        QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        // After a failed bind both pointers are null, which makes setAnnouncing() and announce()
        // do nothing.
        delete m_socket;
        m_socket = nullptr;
        return false;
    }
    m_boundPort = port;
    connect(m_socket, &QUdpSocket::readyRead, this, &StageDiscovery::readPending);
    m_timer = new QTimer(this);
    m_timer->setInterval(kAnnounceMs);
    connect(m_timer, &QTimer::timeout, this, &StageDiscovery::announce);
    return true;
}

void StageDiscovery::stop()
{
    if (m_timer) {
        m_timer->stop();
        delete m_timer;
        m_timer = nullptr;
    }
    if (m_socket) {
        m_socket->close();
        delete m_socket;
        m_socket = nullptr;
    }
    // The running second's answer count is left alone, so a quick restart does not grant a fresh
    // allowance.
    m_boundPort = 0;
    m_lastAnswered.clear();
}

void StageDiscovery::setAnnouncing(bool on)
{
    if (!m_timer)
        return;
    if (!on) {
        m_timer->stop();
        return;
    }
    if (m_timer->isActive())
        return;
    // The timer first fires after a full interval, so one broadcast goes out at once. The check
    // above keeps repeated calls from sending extras.
    announce();
    m_timer->start();
}

bool StageDiscovery::isAnnouncing() const
{
    return m_timer && m_timer->isActive();
}

bool StageDiscovery::admitAnswer(const QString &sender)
{
    const qint64 now = monotonicMs();
    // -1 means no second has begun. A sender answered at 400 survives the clearing at 1000 (600 ms
    // old) and is admitted again from 1400.
    if (m_secondStartMs < 0 || now - m_secondStartMs >= 1000) {
        m_secondStartMs = now;
        m_answersThisSecond = 0;
        m_lastAnswered.removeIf([now](const QHash<QString, qint64>::iterator it) { return now - it.value() >= kPerSenderMs; });
    }
    if (m_answersThisSecond >= kAnswersPerSecond)
        return false;
    const auto known = m_lastAnswered.constFind(sender);
    if (known != m_lastAnswered.cend() && now - known.value() < kPerSenderMs)
        return false;
    if (known == m_lastAnswered.cend() && m_lastAnswered.size() >= kSendersRemembered)
        return false;
    // Only admitted probes are recorded, so refused ones neither lengthen a sender's wait nor use
    // up the total.
    m_lastAnswered.insert(sender, now);
    ++m_answersThisSecond;
    return true;
}

void StageDiscovery::readPending()
{
    QUdpSocket *socket = m_socket;
    readDatagramBatch(socket, kDatagramsPerWake, kMaxAnswerBytes,
                      [this, socket](const QByteArray &datagram, const QHostAddress &sender, quint16 senderPort) {
                          // The match is exact. The player's own broadcasts go to the port it
                          // listens on, and any that arrive here are dropped by this test.
                          if (datagram != QByteArray(kDiscoveryProbe))
                              return true;
                          // The sender's address alone, so that a forger cannot earn answers by
                          // varying its port.
                          if (admitAnswer(sender.toString()))
                              socket->writeDatagram(answerJson(m_answer), sender, senderPort);
                          return m_socket == socket;
                      });
}

void StageDiscovery::announce()
{
    if (!m_socket)
        return;
    const QByteArray answer = answerJson(m_answer);
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (!entry.broadcast().isNull())
                m_socket->writeDatagram(answer, entry.broadcast(), quint16(m_boundPort));
        }
    }
    // The general broadcast may leave by one interface only, hence the subnet broadcasts above. A
    // listener can therefore get the same description twice in a round.
    m_socket->writeDatagram(answer, QHostAddress::Broadcast, quint16(m_boundPort));
}

} // namespace km
