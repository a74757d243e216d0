#include "artnetdiscovery.h"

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
    return a.bindIndex == b.bindIndex
           && (a.mac.isEmpty() ? a.address : a.mac) == (b.mac.isEmpty() ? b.address : b.mac);
}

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
    , config(setup)
    , wallClock(systemWallClock)
{
    sinceCreated.start();
    config.pollSeconds = std::max(config.pollSeconds, 1);
    config.forgetSeconds = std::max(config.forgetSeconds, 2 * config.pollSeconds);
}

ArtNetDiscovery::~ArtNetDiscovery()
{
    if (pollTimer)
        pollTimer->stop();
    if (socket)
        socket->close();
    socket.reset();
}

void ArtNetDiscovery::setWallClock(Clock replacement)
{
    wallClock = replacement ? std::move(replacement) : Clock(systemWallClock);
}

void ArtNetDiscovery::setMonotonicClock(Clock replacement)
{
    monotonicClock = std::move(replacement);
}

qint64 ArtNetDiscovery::monotonicOr(qint64 nowMs) const
{
    if (nowMs >= 0)
        return nowMs;
    return monotonicClock ? monotonicClock() : sinceCreated.elapsed();
}

bool ArtNetDiscovery::start(QString *error)
{
    if (isListening())
        return true;
    auto fresh = std::make_unique<QUdpSocket>();
    if (!fresh->bind(QHostAddress(QHostAddress::AnyIPv4), ArtNetPacketCodec::Port,
                     QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        if (error)
            *error = QStringLiteral("Kelmarra could not listen for lighting nodes on this machine (%1). "
                                    "Type the node's address instead.")
                         .arg(fresh->errorString());
        return false;
    }
    if (socket) {
        socket->disconnect(this);
        socket->close();
        socket.release()->deleteLater();
    }
    socket = std::move(fresh);
    connect(socket.get(), &QUdpSocket::readyRead, this, &ArtNetDiscovery::readPending);
    if (!pollTimer) {
        pollTimer = new QTimer(this);
        connect(pollTimer, &QTimer::timeout, this, &ArtNetDiscovery::tick);
    }
    pollTimer->start(config.pollSeconds * 1000);
    broadcastPoll();
    return true;
}

void ArtNetDiscovery::stop()
{
    if (pollTimer)
        pollTimer->stop();
    if (socket) {
        // stop may come from a slot of nodesChanged, inside the socket's own readyRead.
        socket->disconnect(this);
        socket->close();
        socket.release()->deleteLater();
    }
}

bool ArtNetDiscovery::isListening() const
{
    return socket && socket->state() == QAbstractSocket::BoundState;
}

void ArtNetDiscovery::lookAgain()
{
    broadcastPoll();
}

void ArtNetDiscovery::tick()
{
    broadcastPoll();
    forgetSilentNodes(-1);
}

void ArtNetDiscovery::broadcastPoll()
{
    if (!socket)
        return;
    static const QByteArray poll = pollPacket();
    socket->writeDatagram(poll, QHostAddress(QHostAddress::Broadcast), ArtNetPacketCodec::Port);
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning))
            continue;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.broadcast().isNull() || entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            socket->writeDatagram(poll, entry.broadcast(), ArtNetPacketCodec::Port);
        }
    }
    ++sweepsSent;
}

void ArtNetDiscovery::readPending()
{
    if (!socket)
        return;
    QHostAddress sender;
    for (int read = 0; socket->hasPendingDatagrams(); ++read) {
        // A flood would keep this loop busy for ever. Having read, the socket tells of what is
        // left on the next turn of the event loop.
        if (read == MaxDatagramsPerRead)
            return;
        const qint64 size = socket->pendingDatagramSize();
        datagram.resize(size > 0 ? size : 0);
        const qint64 got = socket->readDatagram(datagram.data(), datagram.size(), &sender);
        if (got < 0)
            continue;
        datagram.resize(got);
        handleReply(datagram, sender.toString(), -1);
        if (!socket)
            return; // stopped by a receiver of nodesChanged
    }
}

void ArtNetDiscovery::handleReply(const QByteArray &packet, const QString &from, qint64 nowMs)
{
    ArtNetNode node;
    if (!parseReply(packet, &node, nullptr))
        return;
    const QString sender = from.startsWith(QLatin1String("::ffff:")) ? from.mid(7) : from;
    if (!sender.isEmpty() && sender != node.address)
        node.replyFrom = sender;
    heard = true;
    node.heardMs = monotonicOr(nowMs);
    node.lastSeenMs = wallClock();

    const auto findEntry = [&] {
        return std::find_if(list.begin(), list.end(), [&](const ArtNetNode &n) { return sameKey(n, node); });
    };
    auto found = findEntry();
    bool dropped = false;
    if (found == list.end() || found->typedIn) {
        const auto discovered = std::count_if(list.begin(), list.end(), [](const ArtNetNode &n) { return !n.typedIn; });
        if (discovered >= MaxNodes) {
            dropped = dropOldestDiscovered();
            found = findEntry();
        }
    }
    if (found == list.end()) {
        list.push_back(std::move(node));
        sortNodes();
        emit nodesChanged();
        return;
    }
    const bool unchanged = sameAnnouncement(*found, node);
    *found = std::move(node);
    if (!unchanged)
        sortNodes();
    if (!unchanged || dropped)
        emit nodesChanged();
}

bool ArtNetDiscovery::dropOldestDiscovered()
{
    auto oldest = list.end();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!it->typedIn && (oldest == list.end() || it->heardMs < oldest->heardMs))
            oldest = it;
    }
    if (oldest == list.end())
        return false;
    list.erase(oldest);
    return true;
}

void ArtNetDiscovery::forgetSilentNodes(qint64 nowMs)
{
    const qint64 limit = monotonicOr(nowMs) - qint64(config.forgetSeconds) * 1000;
    const auto kept = std::remove_if(list.begin(), list.end(), [limit](const ArtNetNode &n) {
        return !n.typedIn && n.heardMs < limit;
    });
    if (kept == list.end())
        return;
    list.erase(kept, list.end());
    emit nodesChanged();
}

void ArtNetDiscovery::addTypedAddress(const QString &address, const QString &label)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return;
    for (const ArtNetNode &n : list) {
        if (n.address == trimmed)
            return;
    }
    list.push_back(typedNode(trimmed, label));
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
    std::stable_sort(list.begin(), list.end(), [](const ArtNetNode &a, const ArtNetNode &b) {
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
    QStringList labels;
    labels.reserve(qsizetype(list.size()));
    for (const ArtNetNode &n : list)
        labels.append(nodeLabel(n));
    return labels;
}

} // namespace km
