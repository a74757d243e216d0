// The relay client's cloud remote socket: opened with the session, kept alive with pings,
// reconnected with a growing delay, commands to the bus (rate limited) and every bus event,
// answer and snapshot back, each frame at most 64 KiB either way.

#include "stage/stagerelayclient.h"

#include "platform/epochclock.h"
#include "platform/invokebyname.h"

#include "stage/stagebus.h"
#include "stage/stagecommand.h"

#include <QDateTime>
#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace km {

// Does nothing while a socket object exists, connected or still connecting, so repeated calls
// cannot open a second one. A URL that cannot be used ends the attempt without scheduling a retry.
void StageRelayClient::openSocket()
{
    if (!m_active || !m_setup.carriesRemote() || m_sessionId.isEmpty() || m_socket)
        return;
    const QUrl url = relaySocketUrl(m_setup, m_sessionId);
    if (!url.isValid()) {
        if (warnOnce(QStringLiteral("socket-url"), 60000))
            emit activity(QStringLiteral("the cloud remote address is not one this player can call; the LAN remote is "
                                         "unaffected"),
                          QStringLiteral("warn"));
        return;
    }
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    // Qt would otherwise assemble a message of up to 2 GiB before the 64 KiB check sees it; a
    // little above the check keeps its warning reachable.
    m_socket->setMaxAllowedIncomingFrameSize(SocketMessageLimit);
    m_socket->setMaxAllowedIncomingMessageSize(SocketMessageLimit);
    connect(m_socket, &QWebSocket::connected, this, &StageRelayClient::onSocketConnected);
    connect(m_socket, &QWebSocket::disconnected, this, &StageRelayClient::onSocketDisconnected);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &StageRelayClient::onSocketText);
    connect(m_socket, &QWebSocket::pong, this, [this](quint64 elapsedMs, const QByteArray &) {
        // The elapsed time is capped at the largest int before the cast, so a huge value cannot
        // turn negative.
        m_rttMs = int(std::min<quint64>(elapsedMs, 0x7fffffff));
        noteRelay();
    });
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &StageRelayClient::onSocketError);
    // The ping timer outlives each socket. Hooking it again on every reconnect would add a
    // connection each time, and after three reconnects one tick would send four pings.
    if (!m_pingHooked && m_pingTimer) {
        connect(m_pingTimer, &QTimer::timeout, this, &StageRelayClient::pingSocket);
        m_pingHooked = true;
    }
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(m_setup.token).toUtf8());
    m_socket->open(request);
}

void StageRelayClient::onSocketConnected()
{
    m_socketConnected = true;
    // The delay starts over only after a real connection, so a relay that keeps failing sees ever
    // later attempts.
    m_reconnectAttempt = 0;
    m_commandBucket.reset(nowMs());
    // Forgetting the last drop warning lets a new drop be told even within 60 seconds of the
    // previous one.
    m_warnTimes.remove(QStringLiteral("socket"));
    emit activity(QStringLiteral("the cloud remote is connected"), QStringLiteral("info"));
    noteRelay();
    if (m_pingTimer)
        m_pingTimer->start();
}

void StageRelayClient::onSocketDisconnected()
{
    // Read before the flag is cleared: only the loss of a working connection is told, while failed
    // attempts go on quietly to the next retry.
    const bool wasConnected = m_socketConnected;
    m_socketConnected = false;
    if (m_pingTimer)
        m_pingTimer->stop();
    noteRelay();
    if (wasConnected && warnOnce(QStringLiteral("socket"), 60000))
        emit activity(QStringLiteral("the cloud remote dropped; the show and every other control surface are unaffected"),
                      QStringLiteral("warn"));
    scheduleReconnect();
}

// Handles attempts that fail before connecting. An error on a connected socket is left to
// onSocketDisconnected, so that one drop does not advance the retry count twice.
void StageRelayClient::onSocketError()
{
    if (!m_socketConnected)
        scheduleReconnect();
}

// Cuts the signals first, so nothing late from the old socket can disturb its successor. Deletion
// is deferred because this can run inside a signal handler of that same socket.
void StageRelayClient::cutSocket(QWebSocket *socket)
{
    disconnect(socket, nullptr, this, nullptr);
    socket->deleteLater();
}

// Drops the current socket and arms the timer for a fresh one. m_socket has to be null by the time
// the timer fires, or openSocket would return at once. Once the client is inactive, nothing is
// scheduled.
void StageRelayClient::scheduleReconnect()
{
    if (!m_active || !m_reconnectTimer)
        return;
    if (m_socket) {
        QWebSocket *socket = m_socket;
        m_socket = nullptr;
        cutSocket(socket);
    }
    m_socketConnected = false;
    // The delay is taken before the count goes up: the first retry after a connection uses attempt
    // 0, the next failure uses 1, and so on. Starting a running timer restarts it, so one retry at
    // most is waiting.
    m_reconnectTimer->start(relayReconnectDelayMs(m_reconnectAttempt, m_setup.reconnectFactor));
    ++m_reconnectAttempt;
}

void StageRelayClient::pingSocket()
{
    if (m_socket && m_socketConnected)
        m_socket->ping();
}

void StageRelayClient::closeSocket()
{
    if (!m_socket)
        return;
    m_socketConnected = false;
    QWebSocket *socket = m_socket;
    m_socket = nullptr;
    // Signals are cut before the close, or this deliberate end would arrive in
    // onSocketDisconnected as a drop and schedule a reconnect.
    disconnect(socket, nullptr, this, nullptr);
    socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    socket->deleteLater();
    if (m_pingTimer)
        m_pingTimer->stop();
    noteRelay();
}

void StageRelayClient::sendFrame(const StageJson &frame)
{
    // Frames are dropped, not queued, while there is no connection; a remote that comes back gets
    // the current state by sending hello.
    if (!m_socket || !m_socketConnected)
        return;
    const QByteArray bytes = frame.toCompactJson();
    // The limit counts UTF-8 bytes, not characters: 65536 bytes still go, 65537 are dropped whole.
    if (bytes.size() <= FrameLimit) {
        m_socket->sendTextMessage(QString::fromUtf8(bytes));
        return;
    }
    if (warnOnce(QStringLiteral("frame-size"), 1000))
        emit activity(QStringLiteral("a message was too big for the relay and was not sent"), QStringLiteral("warn"));
}

StageJson StageRelayClient::replyFrame(const QString &id, bool ok, const QString &code) const
{
    StageJson frame = StageJson::makeObject();
    frame.insert(QStringLiteral("v"), qint64(1));
    frame.insert(QStringLiteral("t"), QStringLiteral("evt"));
    frame.insert(QStringLiteral("evt"), QStringLiteral("ack"));
    frame.insert(QStringLiteral("id"), id);
    frame.insert(QStringLiteral("ok"), ok);
    if (!ok)
        frame.insert(QStringLiteral("err"), code);
    return frame;
}

// Sorts incoming frames into commands, pushed tallies and log lines; anything else is ignored
// without an answer. The size is measured on the text turned back into UTF-8, the same measure as
// for outgoing frames. A message of 70000 bytes passes the socket's own limit and is refused here
// with a warning, leaving the connection up.
void StageRelayClient::onSocketText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > FrameLimit) {
        if (warnOnce(QStringLiteral("frame-in"), 1000))
            emit activity(QStringLiteral("a message from the relay was too big and was ignored"), QStringLiteral("warn"));
        return;
    }
    const StageJson frame = StageJson::parse(bytes);
    if (!frame.isObject())
        return;
    const QString t = frame.value(QStringLiteral("t")).toString();
    const QString evt = frame.value(QStringLiteral("evt")).toString();
    if (t == QLatin1String("cmd")) {
        onRemoteCommand(frame);
    } else if (t == QLatin1String("evt") && evt == QLatin1String("tally")) {
        // Pushes make frequent polling needless, so the poll slows to pushedPollMs, but never
        // below one second: 400 becomes 1000. The time stamp lets pollRound notice when pushes
        // stop; the first poll more than 3000 ms after the last one restores the normal interval.
        m_lastPushMs = nowMs();
        if (m_pollTimer)
            m_pollTimer->setInterval(std::max(m_setup.pushedPollMs, 1000));
        // The tally is matched by the bus's round id, not the relay's, and noteTally drops it if
        // that round is no longer current or is already settled.
        noteTally(frame.value(QStringLiteral("round_ref")).toString(), frame.value(QStringLiteral("tally")));
    } else if (t == QLatin1String("evt") && evt == QLatin1String("log")) {
        const QString line = frame.value(QStringLiteral("text")).toString();
        if (!line.isEmpty())
            emit activity(QStringLiteral("relay: %1").arg(line),
                          frame.value(QStringLiteral("level")).toString(QStringLiteral("info")));
    }
}

// Ping and hello are answered before the rate limit and use up none of it. Every other verb must
// get past the bucket before the bus sees it.
void StageRelayClient::onRemoteCommand(const StageJson &frame)
{
    // Taken from the raw frame, so a command that fails to parse can still be refused under its
    // own id.
    const QString id = frame.value(QStringLiteral("id")).toString();
    StageCommand command;
    QString error;
    if (!StageCommand::fromEnvelope(frame, SourceCloud, &command, &error)) {
        sendFrame(replyFrame(id, false, error));
        return;
    }
    command.name = QStringLiteral("cloud remote");
    if (command.verb == StageCommand::Ping) {
        StageJson pong = StageJson::makeObject();
        pong.insert(QStringLiteral("v"), qint64(1));
        pong.insert(QStringLiteral("t"), QStringLiteral("evt"));
        pong.insert(QStringLiteral("evt"), QStringLiteral("pong"));
        pong.insert(QStringLiteral("nonce"), command.nonce);
        pong.insert(QStringLiteral("ts"), QDateTime::currentMSecsSinceEpoch());
        sendFrame(pong);
        sendFrame(replyFrame(command.id, true, QString()));
        return;
    }
    if (command.verb == StageCommand::Hello) {
        // One snapshot outstanding at a time: a hello meanwhile shares the one on its way.
        if (m_bus && m_pendingSnapshots.isEmpty()) {
            const quint64 token = m_nextSnapshotToken++;
            m_pendingSnapshots.append(token);
            // The token comes back through onSnapshotReady, which uses it to recognise the answer.
            // The ack below goes out even when no bus is there to make a snapshot.
            invokeByName(m_bus, "requestSnapshot", Qt::AutoConnection, Q_ARG(qulonglong, token));
        }
        sendFrame(replyFrame(command.id, true, QString()));
        return;
    }
    if (!m_commandBucket.take(nowMs())) {
        // The refused command never reaches the bus. Each refusal is answered, though the warning
        // to the operator appears at most once a second.
        sendFrame(replyFrame(command.id, false, QStringLiteral("err.rate")));
        if (warnOnce(QStringLiteral("cloud-rate"), 1000))
            emit activity(QStringLiteral("the cloud remote is sending faster than the relay allows; some commands were "
                                         "refused"),
                          QStringLiteral("warn"));
        return;
    }
    if (m_bus) {
        // Counted by the bus as handed over now, however late its thread gets to it. The real
        // monotonic clock, not the client's own: the bus compares the stamp with its clock.
        command.handedMs = monotonicEpochMs();
        // No ack is sent here after the handover, since the bus has yet to judge the command.
        invokeByName(m_bus, "submit", Qt::AutoConnection, Q_ARG(km::StageCommand, command));
    } else {
        sendFrame(replyFrame(command.id, false, QStringLiteral("err.no_app")));
    }
}

// Unknown tokens and repeated answers are dropped. The token is removed before sending, so even if
// the socket is down and the frame is lost, the next hello can ask for a new snapshot.
void StageRelayClient::onSnapshotReady(qulonglong token, km::StageJson snapshot)
{
    const qsizetype at = m_pendingSnapshots.indexOf(token);
    if (at < 0)
        return;
    m_pendingSnapshots.removeAt(at);
    sendFrame(snapshot);
}

} // namespace km
