// The WebSocket channel of the LAN remote: one socket per paired phone, every frame signed with
// the device secret and checked in a fixed order (size, shape, version, device, signature,
// counter) before its body is even parsed. "hello" and "ping" are answered here; every other
// command is rate-limited, role-checked and handed to the bus. A socket that breaks the
// protocol is closed with 4000 plus the matching HTTP status and a short JSON reason.
//
// A socket belongs to nobody until one of its frames passes the counter check: until then it
// hears no event and, after ten seconds, loses its slot. A verified socket that then sends
// nothing for ten seconds (its phone pings every second) is gone too, so a roaming phone's dead
// sockets free their places. Pings have a window of their own with the commands' limits.

#include "stage/remote/lanprotocol.h"

#include "platform/invokebyname.h"
#include "stage/remote/stagecontrolserver.h"

#include "stage/remote/stagesigning.h"
#include "stage/remote/wsmaskguard.h"
#include "stage/stagecommand.h"

#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cmath>

namespace km {

namespace {

constexpr int kCloseReasonLimit = 120;

enum class WindowVerdict { Go, Refuse, Flood };

// One-second windows of at most kCommandsPerWindow frames: a frame over the limit is refused,
// every window that ended over it leaves a strike when the next opens, a window within it
// clears them, and the first frame after the fifth overfull window in a row is a flood.
WindowVerdict countInWindow(qint64 now, qint64 &windowStartMs, int &windowCount, int &strikes)
{
    if (now - windowStartMs < StageControlServer::kWindowMs) {
        ++windowCount;
        if (strikes > StageControlServer::kStrikesAllowed)
            return WindowVerdict::Flood;
        if (windowCount > StageControlServer::kCommandsPerWindow)
            return WindowVerdict::Refuse;
        return WindowVerdict::Go;
    }
    const bool overfull = windowCount > StageControlServer::kCommandsPerWindow;
    windowStartMs = now;
    windowCount = 1;
    if (!overfull) {
        strikes = 0;
        return WindowVerdict::Go;
    }
    return ++strikes > StageControlServer::kStrikesAllowed ? WindowVerdict::Flood : WindowVerdict::Go;
}

// The frame's counter as a whole number; -1 (which every check refuses) for anything that is
// not a finite number inside the 64-bit range, whose cast would be undefined.
qint64 frameCounter(const StageJson &value)
{
    qint64 counter = -1;
    return value.toWholeNumber(&counter) ? counter : -1;
}

} // namespace

StageWsRemote *StageControlServer::remoteOf(QWebSocket *socket) const
{
    for (StageWsRemote *remote : m_remotes) {
        if (remote->socket == socket)
            return remote;
    }
    return nullptr;
}

void StageControlServer::onWebSocketConnection()
{
    while (m_webSocketServer && m_webSocketServer->hasPendingConnections()) {
        QWebSocket *socket = m_webSocketServer->nextPendingConnection();
        if (!socket)
            break;
        if (m_remotes.size() >= kMaxRemotes) {
            closeSocket(socket, int(LanCloseCode::TooMany), QStringLiteral("too many remotes"));
            socket->deleteLater();
            continue;
        }
        socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
        socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
        auto *remote = new StageWsRemote;
        remote->socket = socket;
        remote->acceptedMs = nowMs();
        remote->lastHeardMs = remote->acceptedMs;
        remote->windowStartMs = remote->acceptedMs;
        remote->pingWindowStartMs = remote->acceptedMs;
        m_remotes.append(remote);
        connect(socket, &QWebSocket::textMessageReceived, this, &StageControlServer::onWsText);
        connect(socket, &QWebSocket::disconnected, this, &StageControlServer::onWsDisconnected);
        for (qsizetype i = 0; i < m_maskGuards.size(); ++i) {
            WsMaskGuard *guard = m_maskGuards.at(i);
            if (guard && guard->socket()->peerPort() == socket->peerPort()
                && guard->socket()->peerAddress() == socket->peerAddress()) {
                remote->maskGuard = guard;
                m_maskGuards.removeAt(i);
                break;
            }
        }
        // The bad frame may have come with the upgrade itself.
        if (remote->maskGuard && remote->maskGuard->refused())
            refuseUnmasked(remote);
    }
    reportStatus();
}

void StageControlServer::onUnmaskedFrame(WsMaskGuard *guard)
{
    for (StageWsRemote *remote : std::as_const(m_remotes)) {
        if (remote->maskGuard == guard) {
            refuseUnmasked(remote);
            return;
        }
    }
    // Not handed back by Qt yet: refused when it is.
}

void StageControlServer::refuseUnmasked(StageWsRemote *remote)
{
    if (remote->refused)
        return;
    remote->refused = true;
    closeSocket(remote->socket, int(QWebSocketProtocol::CloseCodeProtocolError), QStringLiteral("unmasked frame"));
}

void StageControlServer::onWsText(const QString &text)
{
    StageWsRemote *remote = remoteOf(qobject_cast<QWebSocket *>(sender()));
    if (remote)
        handleWsFrame(remote, text);
}

void StageControlServer::handleWsFrame(StageWsRemote *remote, const QString &text)
{
    if (remote->refused)
        return;
    QWebSocket *socket = remote->socket;
    remote->lastHeardMs = nowMs();
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > kMaxFrameBytes) {
        closeSocket(socket, int(LanCloseCode::BadMessage), QStringLiteral("too big"));
        return;
    }
    const StageJson frame = StageJson::parse(bytes);
    const StageJson &body = frame.value(QStringLiteral("body"));
    if (!frame.isObject() || frame.value(QStringLiteral("t")).toString() != QLatin1String("cmd")
        || body.kind != StageJson::String) {
        closeSocket(socket, int(LanCloseCode::BadMessage), QStringLiteral("malformed"));
        return;
    }
    if (frame.value(QStringLiteral("v")).toInt(1) != 1) {
        closeSocket(socket, int(LanCloseCode::BadMessage), QStringLiteral("version"));
        return;
    }
    const StageDevice device = m_registry.findDevice(frame.value(QStringLiteral("dev")).toString());
    if (device.deviceId.isEmpty()) {
        closeSocket(socket, int(LanCloseCode::UnknownDevice), QStringLiteral("unknown device"));
        return;
    }
    const QByteArray bodyBytes = body.text.toUtf8();
    const StageJson &counterValue = frame.value(QStringLiteral("ctr"));
    const qint64 counter = frameCounter(counterValue);
    const QString signature = frame.value(QStringLiteral("sig")).toString();
    if (!equalConstantTime(hmacSha256Hex(device.secret, canonicalWs(device.deviceId, counter, bodyBytes)), signature)) {
        closeSocket(socket, int(LanCloseCode::BadSignature), QStringLiteral("signature"));
        return;
    }
    const qint64 now = nowMs();
    if (counterValue.kind != StageJson::Number || !m_registry.acceptCounter(device.deviceId, counter, now)) {
        StageJson extra = StageJson::makeObject();
        extra.insert(QStringLiteral("ctr_min"), StageJson(m_registry.counterOf(device.deviceId)));
        closeSocket(socket, int(LanCloseCode::Replay), QStringLiteral("replay"), extra);
        return;
    }
    m_registry.noteSeen(device.deviceId, now, peerText(socket->peerAddress()));
    remote->deviceId = device.deviceId;
    remote->role = device.role;
    remote->name = device.name;

    const StageJson command = StageJson::parse(bodyBytes);
    if (!command.isObject()) {
        closeSocket(socket, int(LanCloseCode::BadMessage), QStringLiteral("malformed body"));
        return;
    }
    const QString verb = command.value(QStringLiteral("cmd")).toString();
    const QString id = command.value(QStringLiteral("id")).toString();
    if (verb == QLatin1String("hello")) {
        answerWsHello(remote, command, id);
    } else if (verb == QLatin1String("ping")) {
        if (!admitPing(remote))
            return;
        StageJson pong = StageJson::makeObject();
        pong.insert(QStringLiteral("v"), StageJson(qint64(1)));
        pong.insert(QStringLiteral("t"), QStringLiteral("evt"));
        pong.insert(QStringLiteral("evt"), QStringLiteral("pong"));
        pong.insert(QStringLiteral("ts"), StageJson(nowMs()));
        pong.insert(QStringLiteral("nonce"), command.value(QStringLiteral("nonce")).toString());
        sendEvent(socket, pong);
    } else {
        answerWsCommand(remote, bodyBytes, id, verb);
    }
}

void StageControlServer::answerWsHello(StageWsRemote *remote, const StageJson &body, const QString &id)
{
    const QString role = body.value(QStringLiteral("role")).toString();
    if (!role.isEmpty() && role != remote->role) {
        closeSocket(remote->socket, int(LanCloseCode::WrongRole), QStringLiteral("role"));
        return;
    }
    const QString name = body.value(QStringLiteral("name")).toString();
    if (!name.isEmpty() && name != remote->name) {
        // Saved with the next heartbeat's save, so a stream of hellos cannot rewrite the file.
        m_registry.renameDeviceLater(remote->deviceId, name);
        remote->name = m_registry.findDevice(remote->deviceId).name;
        emit devicesChanged();
    }
    sendEvent(remote->socket, replyEvent(id, true, QString()));
    // One snapshot per socket at a time: a hello while one is on its way shares it.
    if (remote->helloToken == 0) {
        remote->helloToken = nextToken();
        m_wsHellos.insert(remote->helloToken, remote->socket);
        if (m_bus)
            invokeByName(m_bus, "requestSnapshot", Qt::AutoConnection,
                                      Q_ARG(qulonglong, remote->helloToken));
    }
    // No status report here: a hello changes none of its numbers, and a storm of them must not
    // fill the bus's queue.
}

void StageControlServer::answerWsCommand(StageWsRemote *remote, const QByteArray &bodyBytes, const QString &id,
                                         const QString &verb)
{
    QWebSocket *socket = remote->socket;
    switch (countInWindow(nowMs(), remote->windowStartMs, remote->windowCount, remote->strikes)) {
    case WindowVerdict::Flood:
        closeSocket(socket, int(LanCloseCode::TooMany), QStringLiteral("flood"));
        return;
    case WindowVerdict::Refuse:
        sendEvent(socket, replyEvent(id, false, QStringLiteral("err.rate")));
        return;
    case WindowVerdict::Go:
        break;
    }
    if (remote->role == stageRoleBand()) {
        sendEvent(socket, replyEvent(id, false, QStringLiteral("err.role")));
        emit activity(QStringLiteral("%1 (band view) tried %2").arg(remote->name, verb), QStringLiteral("warn"));
        return;
    }
    StageCommand command;
    QString error;
    if (!commandFromBody(bodyBytes, remote->name, remote->deviceId, &command, &error)) {
        sendEvent(socket, replyEvent(id, false, error));
        return;
    }
    if (idInFlight(command.id, remote->deviceId)) {
        sendEvent(socket, replyEvent(command.id, false, QLatin1String(StageError::Busy)));
        emit activity(QStringLiteral("%1 reused a command id that is already in flight").arg(remote->name),
                      QStringLiteral("warn"));
        return;
    }
    m_wsInFlight.insert(command.id, StageWsInFlight{socket, remote->deviceId});
    submitToBus(command);
}

void StageControlServer::onWsDisconnected()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    for (qsizetype i = 0; i < m_remotes.size(); ++i) {
        if (m_remotes[i]->socket == socket) {
            delete m_remotes.takeAt(i);
            break;
        }
    }
    m_wsInFlight.removeIf([socket](const QHash<QString, StageWsInFlight>::iterator it) {
        return !it.value().socket || it.value().socket == socket;
    });
    m_wsHellos.removeIf([socket](const QHash<quint64, QPointer<QWebSocket>>::iterator it) {
        return !it.value() || it.value() == socket;
    });
    socket->deleteLater();
    reportStatus();
}

bool StageControlServer::admitPing(StageWsRemote *remote)
{
    switch (countInWindow(nowMs(), remote->pingWindowStartMs, remote->pingWindowCount, remote->pingStrikes)) {
    case WindowVerdict::Flood:
        closeSocket(remote->socket, int(LanCloseCode::TooMany), QStringLiteral("flood"));
        return false;
    case WindowVerdict::Refuse:
        return false;
    case WindowVerdict::Go:
        break;
    }
    return true;
}

void StageControlServer::closeSilentSockets(qint64 now)
{
    // Picked first, closed after: a close whose write finds the peer gone may report the socket
    // disconnected from inside it, and so take its remote out of the list being walked.
    QList<QPointer<QWebSocket>> silent;
    for (StageWsRemote *remote : std::as_const(m_remotes)) {
        if (!remote->socket || remote->socket->state() != QAbstractSocket::ConnectedState)
            continue;
        const qint64 quietSince = remote->verified() ? remote->lastHeardMs : remote->acceptedMs;
        if (now - quietSince > kSilentSocketMs)
            silent.append(remote->socket);
    }
    for (const QPointer<QWebSocket> &socket : std::as_const(silent))
        closeSocket(socket.data(), int(LanCloseCode::Silent), QStringLiteral("silent"));
}

QString StageControlServer::closeReasonJson(const QString &reason, const StageJson &extra)
{
    StageJson object = extra.isObject() ? extra : StageJson::makeObject();
    object.insert(QStringLiteral("error"), reason);
    return QString::fromUtf8(object.toCompactJson()).left(kCloseReasonLimit);
}

void StageControlServer::closeSocket(QWebSocket *socket, int code, const QString &reason, const StageJson &extra)
{
    if (!socket)
        return;
    if (m_held.isEmpty()) {
        socket->close(QWebSocketProtocol::CloseCode(code), closeReasonJson(reason, extra));
        return;
    }
    // After the answers that wait for the save, not before them.
    StageHeldAnswer answer;
    answer.kind = StageHeldAnswer::Kind::WsClose;
    answer.socket = socket;
    answer.closeCode = code;
    answer.text = closeReasonJson(reason, extra);
    holdAnswer(answer);
}

void StageControlServer::sendEvent(QWebSocket *socket, const StageJson &event)
{
    sendText(socket, QString::fromUtf8(event.toCompactJson()));
}

void StageControlServer::sendText(QWebSocket *socket, const QString &text)
{
    if (!socket || !socket->isValid())
        return;
    if (mustHoldAnswers()) {
        StageHeldAnswer answer;
        answer.kind = StageHeldAnswer::Kind::WsText;
        answer.socket = socket;
        answer.text = text;
        holdAnswer(answer);
        return;
    }
    sendTextNow(socket, text);
}

void StageControlServer::sendTextNow(QWebSocket *socket, const QString &text)
{
    if (!socket || !socket->isValid())
        return;
    if (socket->bytesToWrite() > kMaxUnsentBytes) {
        // Dropped later, not here: the caller may be walking the remotes this would remove.
        QMetaObject::invokeMethod(socket, &QWebSocket::abort, Qt::QueuedConnection);
        return;
    }
    socket->sendTextMessage(text);
}

bool StageControlServer::bandMaySee(const QString &role, const QString &kind)
{
    if (role != stageRoleBand())
        return true;
    static const QStringList allowed = {QStringLiteral("snapshot"), QStringLiteral("state"), QStringLiteral("page"),
                                        QStringLiteral("song"),     QStringLiteral("round"), QStringLiteral("health"),
                                        QStringLiteral("pong")};
    return allowed.contains(kind);
}

} // namespace km
