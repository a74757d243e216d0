#include "stage/remote/stagecontrolserver.h"
#include "stage/remote/wsmaskguard.h"

#include "platform/invokebyname.h"
#include "platform/unreadbytes.h"

#include "stage/remote/lanprotocol.h"
#include "stage/remote/stagediscovery.h"
#include "stage/remote/stagesigning.h"
#include "stage/stagebus.h"
#include "stage/stagecommand.h"
#include "stage/stagemetatypes.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <utility>

namespace km {

namespace {

HttpResponse closingError(int status, const QString &text)
{
    HttpResponse response = jsonError(status, text);
    response.close = true;
    return response;
}

// Whether a Sec-WebSocket-Protocol value (a comma-separated list of tokens) names ours.
bool offersSubprotocol(const QByteArray &value)
{
    for (const QByteArray &token : value.split(',')) {
        if (token.trimmed() == kStageProtocol)
            return true;
    }
    return false;
}

} // namespace

StageControlServer::StageControlServer(QObject *parent) : QObject(parent)
{
    registerStageMetaTypes();
    m_discovery = new StageDiscovery(this);
    m_clock.start();
    m_startMs = QDateTime::currentMSecsSinceEpoch();
}

StageControlServer::~StageControlServer()
{
    stop();
}

qint64 StageControlServer::nowMs() const
{
    return m_testClock ? m_testClock() : m_startMs + m_clock.elapsed();
}

bool StageControlServer::start(const StageControlSetup &setup)
{
    stop();
    m_setup = setup;
    m_lastError.clear();
    m_registry.load(m_setup.stateFolder, nowMs());
    if (!m_registry.warning.isEmpty())
        emit activity(m_registry.warning, QStringLiteral("warn"));

    m_listener = new QTcpServer(this);
    m_listener->setMaxPendingConnections(kMaxConnections);
    for (int n = 0; n < kPortsTried; ++n) {
        const int candidate = m_setup.port + n;
        if (candidate > 65535)
            break;
        if (m_setup.oscPort != 0 && candidate == m_setup.oscPort)
            continue;
        if (m_listener->listen(QHostAddress::Any, quint16(candidate))) {
            m_boundPort = candidate;
            break;
        }
    }
    if (m_boundPort == 0) {
        m_lastError = QStringLiteral("ports %1 to %2 are all taken, so the LAN remote is off tonight; the App panel and "
                                     "the MIDI control map still work")
                          .arg(m_setup.port)
                          .arg(m_setup.port + kPortsTried - 1);
        delete m_listener;
        m_listener = nullptr;
        return false;
    }
    connect(m_listener, &QTcpServer::newConnection, this, &StageControlServer::onNewConnection);

    m_webSocketServer = new QWebSocketServer(m_setup.name, QWebSocketServer::NonSecureMode, this);
    m_webSocketServer->setSupportedSubprotocols({QString::fromLatin1(kStageProtocol)});
    connect(m_webSocketServer, &QWebSocketServer::newConnection, this, &StageControlServer::onWebSocketConnection);

    StageDiscoveryAnswer answer;
    answer.name = m_setup.name;
    answer.show = m_setup.show;
    answer.id = m_registry.playerId;
    answer.port = m_boundPort;
    answer.secure = true;
    if (!m_discovery->start(m_boundPort, answer))
        emit activity(QStringLiteral("the remote could not answer discovery probes on this machine"),
                      QStringLiteral("warn"));

    m_heartbeat = new QTimer(this);
    m_heartbeat->setInterval(kHeartbeatMs);
    connect(m_heartbeat, &QTimer::timeout, this, &StageControlServer::onHeartbeat);
    m_heartbeat->start();

    m_addresses = lanAddresses();
    reportStatus();
    return true;
}

void StageControlServer::stop()
{
    if (m_heartbeat) {
        m_heartbeat->stop();
        m_heartbeat->deleteLater();
        m_heartbeat = nullptr;
    }
    m_discovery->stop();
    // Answers already given leave before the sockets close.
    flushHeldAnswers();
    const QList<StageWsRemote *> remotes = m_remotes;
    m_remotes.clear();
    for (StageWsRemote *remote : remotes) {
        if (remote->socket) {
            disconnect(remote->socket, nullptr, this, nullptr);
            remote->socket->close(QWebSocketProtocol::CloseCode(LanCloseCode::ShowUnloaded), QStringLiteral("the show was unloaded"));
            remote->socket->deleteLater();
        }
        delete remote;
    }
    m_wsInFlight.clear();
    m_wsHellos.clear();
    if (m_webSocketServer) {
        m_webSocketServer->close();
        m_webSocketServer->deleteLater();
        m_webSocketServer = nullptr;
    }
    const QList<QTcpSocket *> sockets = m_connections.keys();
    for (QTcpSocket *socket : sockets)
        closeConnection(socket);
    m_connections.clear();
    m_pendingRequests.clear();
    m_httpInFlight.clear();
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    // Counters accepted since the last save must survive a restart, or a captured request
    // could be replayed.
    saveRegistry();
    if (m_boundPort != 0) {
        m_boundPort = 0;
        reportStatus();
    }
}

void StageControlServer::attachBus(StageBus *bus)
{
    if (!bus) {
        m_bus = nullptr;
        return;
    }
    m_bus = bus;
    connect(bus, &StageBus::stageEvent, this, &StageControlServer::onStageEvent);
    connect(bus, &StageBus::snapshotReady, this, &StageControlServer::onSnapshotReady);
    connect(bus, &StageBus::healthReady, this, &StageControlServer::onHealthReady);
    reportStatus();
}

bool StageControlServer::saveRegistry()
{
    QString error;
    if (m_registry.saveIfDirty(&error)) {
        m_saveFailed = false;
        return true;
    }
    // Said once until a save works again, not at every heartbeat.
    if (!m_saveFailed)
        emit activity(QStringLiteral("the paired remotes could not be saved (%1); this pairing lasts until the player "
                                     "stops")
                          .arg(error),
                      QStringLiteral("warn"));
    m_saveFailed = true;
    return false;
}

// Under load the event loop can come to a socket late: a request that reached this machine in
// time may still wait in the kernel when the connections are judged, and it would be judged
// unsent. Closing that socket would also make the kernel reset it, and its phone would lose the
// answer it was owed. So each connection with bytes waiting there reads them first, as its
// readyRead would have, and is then judged on what it sent. A connection that is closing has
// had its answer; what it sends now is thrown away whenever it is read.
void StageControlServer::readWhatArrived()
{
    const QList<QTcpSocket *> sockets = m_connections.keys();
    for (QTcpSocket *socket : sockets) {
        // A socket that an earlier one's request closed is deleted later, never at once, so
        // the pointer still answers the lookup.
        const StageHttpConnection *connection = m_connections.value(socket);
        qint64 unread = 0;
        if (connection && !connection->closing && unreadBytesInKernel(socket->socketDescriptor(), &unread)
            && unread > 0)
            socket->waitForReadyRead(0);
    }
}

// A keep-alive connection with nothing pending that has been quiet for a while gives up its
// slot, and so does a spare that has sent nothing once it has had its second; the one quiet
// longest goes. False when none qualifies.
bool StageControlServer::makeRoomFor()
{
    const qint64 now = nowMs();
    QTcpSocket *idlest = nullptr;
    qint64 idlestMs = 0;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const StageHttpConnection *c = it.value();
        if (c->closing)
            continue;
        if (isSpare(c)) {
            if (now - c->acceptedMs < kHeadGraceMs)
                continue;
        } else if (!c->headSeen || c->waiting || !c->buffer.isEmpty() || it.key()->bytesAvailable() > 0
                   || now - c->lastActiveMs < kIdleYieldMs) {
            continue;
        }
        if (!idlest || c->lastActiveMs < idlestMs) {
            idlest = it.key();
            idlestMs = c->lastActiveMs;
        }
    }
    if (!idlest)
        return false;
    closeConnection(idlest);
    return true;
}

bool StageControlServer::isSpare(const StageHttpConnection *connection)
{
    // A first head is only peeked at until it is whole, so every byte that came is still unread.
    return !connection->headSeen && connection->socket->bytesAvailable() == 0;
}

// A head closed before it was whole counts against its address; a spare had nothing on its way.
void StageControlServer::closeUnfinishedHead(QTcpSocket *socket, qint64 now)
{
    const StageHttpConnection *connection = m_connections.value(socket);
    if (connection && !isSpare(connection))
        strikeHeads(connection->peer, now);
    closeConnection(socket);
}

int StageControlServer::unfinishedHeadsOf(const QString &peer) const
{
    int count = 0;
    for (const StageHttpConnection *c : m_connections) {
        if (!c->headSeen && !c->closing && (peer.isEmpty() || c->peer == peer))
            ++count;
    }
    return count;
}

// The connection of peer (of anyone, for an empty peer) that has waited longest without
// finishing its first head goes, once it has had its grace. False when there is none.
bool StageControlServer::dropOldestUnfinishedHead(const QString &peer)
{
    const qint64 now = nowMs();
    QTcpSocket *oldest = nullptr;
    qint64 oldestMs = 0;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const StageHttpConnection *c = it.value();
        if (c->headSeen || c->closing || (!peer.isEmpty() && c->peer != peer) || now - c->acceptedMs < kHeadGraceMs)
            continue;
        if (!oldest || c->acceptedMs < oldestMs) {
            oldest = it.key();
            oldestMs = c->acceptedMs;
        }
    }
    if (!oldest)
        return false;
    closeUnfinishedHead(oldest, now);
    return true;
}

int StageControlServer::headStrikesOf(const QString &peer, qint64 now) const
{
    const auto it = m_headStrikes.constFind(peer);
    return it == m_headStrikes.cend() || now - it->sinceMs > kHeadStrikeWindowMs ? 0 : it->count;
}

// One more head of peer closed unfinished. The table keeps at most kHeadStrikeAddresses: a new
// address takes the place of the one whose window began longest ago.
void StageControlServer::strikeHeads(const QString &peer, qint64 now)
{
    auto it = m_headStrikes.find(peer);
    if (it == m_headStrikes.end()) {
        if (m_headStrikes.size() >= kHeadStrikeAddresses) {
            auto stalest = m_headStrikes.begin();
            for (auto other = m_headStrikes.begin(); other != m_headStrikes.end(); ++other) {
                if (other->sinceMs < stalest->sinceMs)
                    stalest = other;
            }
            m_headStrikes.erase(stalest);
        }
        it = m_headStrikes.insert(peer, HeadStrikes{now, 0});
    }
    if (now - it->sinceMs > kHeadStrikeWindowMs)
        *it = HeadStrikes{now, 0};
    ++it->count;
}

// When every slot is taken, a newcomer takes the oldest unfinished head of the address that
// has lost the most heads unfinished in the last few seconds, and among those holds the most,
// when that address ranks above the newcomer's own; grace or not. Otherwise a few addresses
// that open connections and never finish them would keep every other phone out, since their
// heads are always younger than the grace while they keep reconnecting. Losses rank first
// because a browser opens several connections at once, and while their heads are on their way
// its address may hold more of them than any one address of such a crowd; the crowd's heads
// are closed again and again, the browser's are not. Ties go to the head that has waited
// longest. False when no address ranks above peer's.
bool StageControlServer::displaceBusiestHead(const QString &peer)
{
    const qint64 now = nowMs();
    // At most sixteen connections, so counting afresh costs nothing worth keeping a table for.
    QHash<QString, int> heads;
    for (const StageHttpConnection *c : std::as_const(m_connections)) {
        if (!c->headSeen && !c->closing)
            ++heads[c->peer];
    }
    const auto rank = [&](const QString &address) {
        return std::pair<int, int>(headStrikesOf(address, now), heads.value(address));
    };
    QTcpSocket *victim = nullptr;
    std::pair<int, int> victimRank = rank(peer);
    qint64 victimMs = 0;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const StageHttpConnection *c = it.value();
        if (c->headSeen || c->closing)
            continue;
        const std::pair<int, int> r = rank(c->peer);
        if (r > victimRank || (victim && r == victimRank && c->acceptedMs < victimMs)) {
            victim = it.key();
            victimRank = r;
            victimMs = c->acceptedMs;
        }
    }
    if (!victim)
        return false;
    closeUnfinishedHead(victim, now);
    return true;
}

void StageControlServer::onNewConnection()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket *socket = m_listener->nextPendingConnection();
        if (!socket)
            break;
        // Half-open connections from one address cannot pile up, and a phone that arrives
        // when every slot is taken gets in before heads that have kept slots without finishing,
        // taking its slot from whichever address holds the most of them.
        const QString peer = peerText(socket->peerAddress());
        if (m_connections.size() + m_remotes.size() >= kMaxConnections
            || unfinishedHeadsOf(peer) >= kUnfinishedHeadsPerAddress)
            readWhatArrived();
        if (unfinishedHeadsOf(peer) >= kUnfinishedHeadsPerAddress)
            dropOldestUnfinishedHead(peer);
        if (m_connections.size() + m_remotes.size() >= kMaxConnections && !makeRoomFor()
            && !displaceBusiestHead(peer) && !dropOldestUnfinishedHead(peer)) {
            HttpResponse refusal = closingError(503, QStringLiteral("This player already has sixteen remotes connected."));
            socket->write(writeHttpResponse(refusal));
            socket->flush();
            socket->disconnectFromHost();
            socket->deleteLater();
            continue;
        }
        // Qt stops reading from the network once this much waits unread, so a fast sender
        // cannot make the socket hold more than the connection may buffer.
        socket->setReadBufferSize(kMaxBuffered + kHttpHeadLimit);
        auto *connection = new StageHttpConnection;
        connection->socket = socket;
        connection->peer = peer;
        connection->acceptedMs = nowMs();
        connection->windowStartMs = connection->acceptedMs;
        connection->lastActiveMs = connection->acceptedMs;
        m_connections.insert(socket, connection);
        connect(socket, &QTcpSocket::readyRead, this, &StageControlServer::onSocketReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &StageControlServer::onSocketDisconnected);
    }
    reportStatus();
}

void StageControlServer::onSocketReadyRead()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    StageHttpConnection *connection = m_connections.value(socket);
    if (!connection)
        return;
    if (connection->closing) {
        socket->readAll();
        return;
    }
    connection->lastActiveMs = nowMs();
    if (!connection->headSeen) {
        // The first head is looked at without consuming it, so that an upgrade reaches the
        // WebSocket server with every byte still unread.
        const QByteArray peeked = socket->peek(kHttpHeadLimit + 4);
        HttpVerdict noEnd = HttpVerdict::NeedMore;
        const int headEnd = findHttpHeadEnd(peeked, &noEnd);
        if (headEnd < 0) {
            if (noEnd == HttpVerdict::HeadTooBig)
                sendResponse(socket, closingError(431, QStringLiteral("That request had too many headers.")));
            return;
        }
        HttpRequest head;
        if (parseHttpRequest(peeked.left(headEnd) + "\r\n\r\n", &head) == HttpVerdict::Ok && head.isUpgrade()) {
            if (head.path != QLatin1String("/ws") || !m_webSocketServer) {
                sendResponse(socket, closingError(404, QStringLiteral("The socket is at /ws.")));
                return;
            }
            // Without our subprotocol the server would pick none and the client might go on
            // regardless, speaking something else.
            if (!offersSubprotocol(head.header("sec-websocket-protocol"))) {
                sendResponse(socket, closingError(400, QStringLiteral("The socket speaks the %1 subprotocol; ask for it.")
                                                           .arg(QLatin1String(kStageProtocol))));
                return;
            }
            m_connections.remove(socket);
            delete connection;
            disconnect(socket, nullptr, this, nullptr);
            // First on the socket's readyRead, before Qt's own reader is connected.
            if (WsMaskGuard *guard = WsMaskGuard::watch(socket, headEnd + 4)) {
                m_maskGuards.removeAll(nullptr);
                m_maskGuards.append(guard);
                connect(guard, &WsMaskGuard::unmaskedFrame, this, [this, guard] { onUnmaskedFrame(guard); });
            }
            m_webSocketServer->handleConnection(socket);
            if (socket->bytesAvailable() > 0)
                invokeByName(socket, "readyRead", Qt::QueuedConnection);
            return;
        }
        connection->headSeen = true;
    }
    const qint64 room = kMaxBuffered + 1 - connection->buffer.size();
    connection->buffer += socket->read(qMax<qint64>(room, 0));
    if (connection->buffer.size() > kMaxBuffered) {
        sendResponse(socket, closingError(413, QStringLiteral("That request was too big.")));
        return;
    }
    serveBuffer(socket);
}

void StageControlServer::serveBuffer(QTcpSocket *socket)
{
    for (;;) {
        StageHttpConnection *connection = m_connections.value(socket);
        if (!connection || connection->closing || connection->waiting)
            return;
        HttpRequest request;
        int consumed = 0;
        const HttpVerdict verdict = parseHttpRequest(connection->buffer, &request, &consumed);
        switch (verdict) {
        case HttpVerdict::NeedMore:
            return;
        case HttpVerdict::HeadTooBig:
            sendResponse(socket, closingError(431, QStringLiteral("That request was too big.")));
            return;
        case HttpVerdict::BodyTooBig:
            sendResponse(socket, closingError(413, QStringLiteral("That request was too big.")));
            return;
        case HttpVerdict::Bad:
            sendResponse(socket, closingError(400, QStringLiteral("That request could not be read.")));
            return;
        case HttpVerdict::Ok:
            break;
        }
        connection->buffer.remove(0, consumed);
        const qint64 now = nowMs();
        if (now - connection->windowStartMs < kWindowMs) {
            if (++connection->windowCount > kRequestsPerWindow) {
                sendResponse(socket, closingError(429, QStringLiteral("Too many requests at once.")));
                return;
            }
        } else {
            connection->windowStartMs = now;
            connection->windowCount = 1;
        }
        route(connection, request);
    }
}

// A waiting request was answered: the requests queued behind it go on, after the current
// handler has finished.
void StageControlServer::resumeAfterAnswer(QTcpSocket *socket)
{
    StageHttpConnection *connection = m_connections.value(socket);
    if (!connection)
        return;
    connection->waiting = false;
    QPointer<QTcpSocket> guard(socket);
    QMetaObject::invokeMethod(
        this,
        [this, guard] {
            if (guard)
                serveBuffer(guard);
        },
        Qt::QueuedConnection);
}

void StageControlServer::answerWaiting(QTcpSocket *socket, const HttpResponse &response)
{
    if (!socket)
        return;
    sendResponse(socket, response);
    resumeAfterAnswer(socket);
}

void StageControlServer::sendResponse(QTcpSocket *socket, const HttpResponse &response)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    StageHttpConnection *connection = m_connections.value(socket);
    const bool held = mustHoldAnswers();
    if (held) {
        StageHeldAnswer answer;
        answer.kind = StageHeldAnswer::Kind::Http;
        answer.socket = socket;
        answer.bytes = writeHttpResponse(response);
        answer.closeAfter = response.close && !connection;
        holdAnswer(answer);
    } else {
        writeHttpNow(socket, writeHttpResponse(response));
        // A peer that has reset the connection (a browser closed mid-request) makes the write
        // fail, and Qt reports the socket disconnected from inside it: onSocketDisconnected has
        // then freed the record, and the socket is on its way out. Nothing is left to do.
        if (connection && !m_connections.contains(socket))
            return;
    }
    if (connection)
        connection->lastActiveMs = nowMs();
    if (!response.close)
        return;
    // The connection stops serving at once; its bytes may still wait for the save.
    if (connection) {
        connection->closing = true;
        connection->closeAtMs = nowMs() + kCloseDelayMs;
        connection->buffer.clear();
    } else if (!held) {
        closeConnection(socket);
    }
}

void StageControlServer::writeHttpNow(QTcpSocket *socket, const QByteArray &bytes)
{
    socket->write(bytes);
    socket->flush();
}

void StageControlServer::holdAnswer(StageHeldAnswer answer)
{
    m_held.append(std::move(answer));
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QMetaObject::invokeMethod(this, &StageControlServer::flushHeldAnswers, Qt::QueuedConnection);
}

// One save for every counter accepted in this turn, then the answers in the order they were
// given. A save that fails is said once (saveRegistry) and the answers go anyway: the phones
// keep working, with replays guarded only while the player runs.
void StageControlServer::flushHeldAnswers()
{
    m_flushQueued = false;
    saveRegistry();
    const QList<StageHeldAnswer> held = std::exchange(m_held, {});
    for (const StageHeldAnswer &answer : held) {
        if (!answer.socket)
            continue;
        switch (answer.kind) {
        case StageHeldAnswer::Kind::WsText:
            sendTextNow(static_cast<QWebSocket *>(answer.socket.data()), answer.text);
            break;
        case StageHeldAnswer::Kind::WsClose:
            static_cast<QWebSocket *>(answer.socket.data())
                ->close(QWebSocketProtocol::CloseCode(answer.closeCode), answer.text);
            break;
        case StageHeldAnswer::Kind::Http: {
            auto *socket = static_cast<QTcpSocket *>(answer.socket.data());
            if (socket->state() == QAbstractSocket::ConnectedState)
                writeHttpNow(socket, answer.bytes);
            if (answer.closeAfter)
                closeConnection(socket);
            break;
        }
        }
    }
}

void StageControlServer::closeConnection(QTcpSocket *socket)
{
    delete m_connections.take(socket);
    disconnect(socket, nullptr, this, nullptr);
    socket->flush();
    socket->disconnectFromHost();
    socket->deleteLater();
}

void StageControlServer::onSocketDisconnected()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    delete m_connections.take(socket);
    socket->deleteLater();
    reportStatus();
}

void StageControlServer::onHeartbeat()
{
    const qint64 now = nowMs();
    readWhatArrived();
    const QList<QTcpSocket *> sockets = m_connections.keys();
    for (QTcpSocket *socket : sockets) {
        const StageHttpConnection *c = m_connections.value(socket);
        if (!c)
            continue;
        if (c->closing && now >= c->closeAtMs) {
            closeConnection(socket);
        } else if (!c->closing && !c->headSeen && now - c->acceptedMs > kHeadTimeoutMs) {
            closeUnfinishedHead(socket, now);
        }
    }
    const QList<quint64> tokens = m_pendingRequests.keys();
    for (quint64 token : tokens) {
        if (m_pendingRequests.value(token).deadlineMs > now)
            continue;
        const StagePendingRequest pending = m_pendingRequests.take(token);
        answerWaiting(pending.socket, jsonError(503, QStringLiteral("The player is busy. Try again.")));
    }
    const QStringList ids = m_httpInFlight.keys();
    for (const QString &id : ids) {
        if (m_httpInFlight.value(id).deadlineMs > now)
            continue;
        const StageHttpInFlight waiting = m_httpInFlight.take(id);
        answerWaiting(waiting.socket,
                      jsonContentType(503, replyEvent(id, false, QLatin1String(StageError::Busy)).toCompactJson()));
    }
    closeSilentSockets(now);
    saveRegistry();
    requestHealth();
    m_addresses = lanAddresses();
    reportStatus();
}

void StageControlServer::reportStatus()
{
    if (!m_bus)
        return;
    const bool listening = m_listener && m_listener->isListening();
    invokeByName(m_bus, "noteRemote", Qt::AutoConnection, Q_ARG(bool, listening), Q_ARG(int, m_boundPort),
                              Q_ARG(int, m_registry.deviceCount()), Q_ARG(int, int(m_remotes.size())), Q_ARG(QStringList, m_addresses));
}

void StageControlServer::requestHealth()
{
    if (m_bus)
        invokeByName(m_bus, "requestHealth", Qt::AutoConnection, Q_ARG(qulonglong, 0));
}

void StageControlServer::noteActivity(const StageJson &event)
{
    m_logRing.append(event);
    while (m_logRing.size() > kLogRing)
        m_logRing.removeFirst();
}

QString StageControlServer::peerText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

QStringList StageControlServer::lanAddresses()
{
    QStringList addresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning))
            continue;
        const bool loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.isNull())
                continue;
            QString text = address.toString();
            const qsizetype percent = text.indexOf(QLatin1Char('%'), 1);
            if (percent > 0)
                text.truncate(percent);
            if (loopback && !addresses.isEmpty())
                continue;
            if (!addresses.contains(text))
                addresses.append(text);
        }
    }
    return addresses;
}

} // namespace km
