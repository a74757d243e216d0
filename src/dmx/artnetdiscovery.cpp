/*
 * Finds Art-Net nodes by broadcasting a poll on a timer and collecting the replies in a sorted
 * list that also holds addresses typed in by hand. A reply travels from the socket through
 * readPending() to handleReply(), which adds, refreshes or replaces an entry; tick() sends the
 * next poll and then drops discovered nodes that have been silent too long. Age is measured on the
 * monotonic clock, while the wall clock only stamps when a node was last seen. Each change to the
 * list is complete before nodesChanged is emitted, because a receiver may call back in, even to
 * stop().
 */
#include "artnetdiscovery.h"

#include "platform/datagramreader.h"
#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

namespace km {

namespace {

qint64 systemWallClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The node key without building its text: mac or address, then the bind index.
bool sameKey(const ArtNetNode &a, const ArtNetNode &b)
{
    // The bind index keeps apart several entries that one device announces under the same mac.
    // With a mac present the address does not count, so a node that changes its address keeps its
    // entry.
    return a.bindIndex == b.bindIndex
           && (a.mac.isEmpty() ? a.address : a.mac) == (b.mac.isEmpty() ? b.address : b.mac);
}

// The times are left out on purpose: a node repeating itself refreshes its entry without a
// nodesChanged on every poll.
bool sameAnnouncement(const ArtNetNode &a, const ArtNetNode &b)
{
    return a.shortName == b.shortName && a.longName == b.longName && a.address == b.address
           && a.universes == b.universes && a.outputs == b.outputs;
}

} // namespace

ArtNetDiscovery::ArtNetDiscovery(QObject *parent)
    : ArtNetDiscovery(ArtNetDiscoverySetup{}, parent)
{
}

ArtNetDiscovery::ArtNetDiscovery(const ArtNetDiscoverySetup &setup, QObject *parent)
    : QObject(parent)
    , m_config(setup)
    , m_wallClock(systemWallClock)
{
    m_sinceCreated.start();
    m_config.pollSeconds = std::max(m_config.pollSeconds, 1);
    // At least two poll periods must pass before a node is forgotten, so one lost reply does not
    // remove it. A setup of 0 and 1 seconds becomes 1 and 2.
    m_config.forgetSeconds = std::max(m_config.forgetSeconds, 2 * m_config.pollSeconds);
}

ArtNetDiscovery::~ArtNetDiscovery()
{
    if (m_pollTimer)
        m_pollTimer->stop();
    if (m_socket)
        m_socket->close();
    m_socket.reset();
}

void ArtNetDiscovery::setWallClock(Clock replacement)
{
    m_wallClock = replacement ? std::move(replacement) : Clock(systemWallClock);
}

void ArtNetDiscovery::setMonotonicClock(Clock replacement)
{
    m_monotonicClock = std::move(replacement);
}

qint64 ArtNetDiscovery::monotonicOr(qint64 nowMs) const
{
    // A negative time means "now"; callers with a time of their own pass it in.
    if (nowMs >= 0)
        return nowMs;
    return m_monotonicClock ? m_monotonicClock() : m_sinceCreated.elapsed();
}

bool ArtNetDiscovery::start(QString *error)
{
    if (isListening())
        return true;
    // The new socket is bound before the old one is touched, so a failed bind leaves the existing
    // state as it was.
    auto fresh = std::make_unique<QUdpSocket>();
    if (!fresh->bind(QHostAddress(QHostAddress::AnyIPv4), ArtNetPacketCodec::Port,
                     QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        if (error)
            *error = QStringLiteral("Kelmarra could not listen for lighting nodes on this machine (%1). "
                                    "Type the node's address instead.")
                         .arg(fresh->errorString());
        return false;
    }
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->close();
        m_socket.release()->deleteLater();
    }
    m_socket = std::move(fresh);
    connect(m_socket.get(), &QUdpSocket::readyRead, this, &ArtNetDiscovery::readPending);
    // The timer is made and connected once and then reused; connecting it on every start would run
    // tick() several times per period.
    if (!m_pollTimer) {
        m_pollTimer = new QTimer(this);
        connect(m_pollTimer, &QTimer::timeout, this, &ArtNetDiscovery::tick);
    }
    m_pollTimer->start(m_config.pollSeconds * 1000);
    broadcastPoll();
    return true;
}

void ArtNetDiscovery::stop()
{
    if (m_pollTimer)
        m_pollTimer->stop();
    if (m_socket) {
        // stop may come from a slot of nodesChanged, inside the socket's own readyRead.
        m_socket->disconnect(this);
        m_socket->close();
        // release() also leaves m_socket null, which is how readPending() learns in the middle of
        // a batch that it has to end.
        m_socket.release()->deleteLater();
    }
}

bool ArtNetDiscovery::isListening() const
{
    return m_socket && m_socket->state() == QAbstractSocket::BoundState;
}

void ArtNetDiscovery::lookAgain()
{
    broadcastPoll();
}

void ArtNetDiscovery::tick()
{
    broadcastPoll();
    // Forgetting hangs on this timer alone, so after stop() the list stays as it last was.
    forgetSilentNodes(-1);
}

void ArtNetDiscovery::broadcastPoll()
{
    if (!m_socket)
        return;
    static const QByteArray poll = pollPacket();
    m_socket->writeDatagram(poll, QHostAddress(QHostAddress::Broadcast), ArtNetPacketCodec::Port);
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning))
            continue;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.broadcast().isNull() || entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            m_socket->writeDatagram(poll, entry.broadcast(), ArtNetPacketCodec::Port);
        }
    }
    ++m_sweepsSent;
}

void ArtNetDiscovery::readPending()
{
    // A flood would keep an unbounded loop busy for ever; the socket tells of what is left on
    // the next turn of the event loop.
    km::readDatagramBatch(m_socket.get(), MaxDatagramsPerRead, MaxDatagramBytes,
                      [this](const QByteArray &datagram, const QHostAddress &sender, quint16) {
                          handleReply(datagram, sender.toString(), -1);
                          return bool(m_socket); // stopped by a receiver of nodesChanged
                      });
}

void ArtNetDiscovery::handleReply(const QByteArray &packet, const QString &from, qint64 nowMs)
{
    ArtNetNode node;
    if (!parseReply(packet, &node, nullptr))
        return;
    const QString sender = from.startsWith(QLatin1String("::ffff:")) ? from.mid(7) : from;
    if (!sender.isEmpty() && sender != node.address)
        node.replyFrom = sender;
    m_heard = true;
    node.heardMs = monotonicOr(nowMs);
    node.lastSeenMs = m_wallClock();

    const auto findEntry = [&] {
        return std::find_if(m_list.begin(), m_list.end(), [&](const ArtNetNode &n) { return sameKey(n, node); });
    };
    auto found = findEntry();
    bool dropped = false;
    // A reply that takes over a typed entry also adds to the discovered nodes, so it has to pass
    // the same limit as a new one. Typed entries do not count towards it.
    if (found == m_list.end() || found->typedIn) {
        const auto discovered = std::count_if(m_list.begin(), m_list.end(), [](const ArtNetNode &n) { return !n.typedIn; });
        if (discovered >= MaxNodes) {
            dropped = dropOldestDiscovered();
            // Erasing from the list invalidates the iterator, so the entry has to be looked up
            // again.
            found = findEntry();
        }
    }
    if (found == m_list.end()) {
        m_list.push_back(std::move(node));
        sortNodes();
        emit nodesChanged();
        return;
    }
    // Compared before the move below overwrites the old entry.
    const bool unchanged = sameAnnouncement(*found, node);
    *found = std::move(node);
    if (!unchanged)
        sortNodes();
    // A dropped node changes the list even when this entry reads the same as before.
    if (!unchanged || dropped)
        emit nodesChanged();
}

bool ArtNetDiscovery::dropOldestDiscovered()
{
    auto oldest = m_list.end();
    for (auto it = m_list.begin(); it != m_list.end(); ++it) {
        // When two were heard at the same time, the one earlier in the list goes.
        if (!it->typedIn && (oldest == m_list.end() || it->heardMs < oldest->heardMs))
            oldest = it;
    }
    if (oldest == m_list.end())
        return false;
    m_list.erase(oldest);
    return true;
}

void ArtNetDiscovery::forgetSilentNodes(qint64 nowMs)
{
    // With now at 60000 and 10 seconds to forget, the limit is 50000: a node heard at 50000 stays
    // and one heard at 49999 goes. Typed entries never expire.
    const qint64 limit = monotonicOr(nowMs) - qint64(m_config.forgetSeconds) * 1000;
    const auto kept = std::remove_if(m_list.begin(), m_list.end(), [limit](const ArtNetNode &n) {
        return !n.typedIn && n.heardMs < limit;
    });
    if (kept == m_list.end())
        return;
    m_list.erase(kept, m_list.end());
    emit nodesChanged();
}

void ArtNetDiscovery::addTypedAddress(const QString &address, const QString &label)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return;
    // Discovered nodes are compared too, so typing the address of a node already found adds
    // nothing. The comparison is by exact text.
    for (const ArtNetNode &n : m_list) {
        if (n.address == trimmed)
            return;
    }
    m_list.push_back(typedNode(trimmed, label));
    sortNodes();
    emit nodesChanged();
}

ArtNetNode ArtNetDiscovery::typedNode(const QString &address, const QString &label)
{
    ArtNetNode node;
    node.shortName = label.trimmed();
    if (node.shortName.isEmpty())
        node.shortName = QStringLiteral("Typed in address");
    node.address = address.trimmed();
    node.typedIn = true;
    return node;
}

void ArtNetDiscovery::sortNodes()
{
    std::stable_sort(m_list.begin(), m_list.end(), [](const ArtNetNode &a, const ArtNetNode &b) {
        const int byName = a.shortName.compare(b.shortName, Qt::CaseInsensitive);
        if (byName != 0)
            return byName < 0;
        if (a.address != b.address)
            return a.address < b.address;
        return a.bindIndex < b.bindIndex;
    });
}

QStringList ArtNetDiscovery::nodeLabels() const
{
    // Labels follow the order of m_list, so an index into them fits the nodes only until the list
    // next changes.
    QStringList labels;
    labels.reserve(qsizetype(m_list.size()));
    for (const ArtNetNode &n : m_list)
        labels.append(nodeLabel(n));
    return labels;
}

} // namespace km
