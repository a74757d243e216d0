// The web engine helper's command channel: the local server, the one engine connection, the
// framing both ways and what the helper does with each message from the engine.

#include "stagehelper.h"

#include "platform/console.h"
#include "stage/stageoutbox.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace km {

namespace {

constexpr int kProtocolVersion = 1;
constexpr int kExitGraceMs = 1000;
// pump compares this with the bytes already waiting in the socket, before each message. At 1048576
// waiting bytes one more message still goes out, at 1048577 none does, so the socket can hold this
// much plus one message.
constexpr qint64 kMostUnsentBytes = 1024 * 1024;

// A member whose kind is not String gives the fallback rather than a converted value: a "t"
// holding the number 5 reads as an empty kind, which no branch of handleMessage matches.
QString textMember(const StageJson &object, const char *key, const QString &fallback = QString())
{
    const StageJson &value = object.value(QString::fromLatin1(key));
    return value.kind == StageJson::String ? value.text : fallback;
}

} // namespace

// listenFailed is written only on failure, so the caller sets it to false beforehand. m_server is
// set only once the server listens, which lets onNewConnection take a null pointer to mean no
// channel.
bool StageHelper::openChannel(bool *listenFailed)
{
    m_channelName = freshName();
    // On Unix a socket file left behind by a crashed process would make listen fail, so a leftover
    // of this name goes first.
    QLocalServer::removeServer(m_channelName);
    auto *server = new QLocalServer(this);
    // Must come before listen, since the access option takes effect when the socket is created.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_channelName)) {
        warn(QStringLiteral("the app engine's command channel could not be opened: %1").arg(server->errorString()));
        delete server;
        if (listenFailed)
            *listenFailed = true;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &StageHelper::onNewConnection);
    m_server = server;
    return true;
}

void StageHelper::onNewConnection()
{
    if (!m_server)
        return;
    // Takes every waiting connection in one go, as several may have arrived by the time the slot
    // runs.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (m_connection) {
            // One engine, one connection: anyone else is shown the door.
            socket->abort();
            // The socket is a child of the server and would otherwise stay in memory for as long
            // as the server does.
            socket->deleteLater();
            continue;
        }
        m_connection = socket;
        // Half a frame left from an earlier connection must not be joined to the first bytes of
        // this one.
        m_reader.clear();
        // With -1 no change of revision 0 or above counts as old until a whole state has gone out
        // on this connection.
        m_wholeStateRev = -1;
        connect(socket, &QLocalSocket::readyRead, this, &StageHelper::onSocketReadyRead);
        connect(socket, &QLocalSocket::disconnected, this, &StageHelper::onSocketDisconnected);
        // This restarts pump after it stopped at the unsent limit; without it the rest of the
        // outbox would wait for some other call to pump.
        connect(socket, &QLocalSocket::bytesWritten, this, [this] {
            if (m_outbox && !m_outbox->queue.empty())
                pump();
        });
        // The hello bypasses the outbox because pump sends nothing until the engine has said
        // "ready".
        sendHello();
    }
}

void StageHelper::onSocketDisconnected()
{
    // A deliberate stop closes the connection too, and that must not be reported as an engine
    // failure.
    if (m_stopped)
        return;
    // An engine that died closes its channel and exits at once, in either order: a moment's
    // grace lets its exit be the reason given, which says more than the closed channel.
    const quint64 start = m_startSerial;
    // The serial is compared when the timer fires: a channel closed at serial 3 is ignored if the
    // serial is 4 a second later, so an old timer cannot fail a newer start.
    QTimer::singleShot(kExitGraceMs, this, [this, start] {
        if (start == m_startSerial)
            engineFailed(QStringLiteral("the engine closed its command channel"));
    });
}

void StageHelper::sendFrame(const QString &kind, const StageJson &body)
{
    // Without a live connection the message is dropped and the caller is not told, which is why
    // pump makes the same test before it takes anything out of the outbox.
    if (!m_connection || m_connection->state() != QLocalSocket::ConnectedState)
        return;
    // A body that is not an object is replaced by an empty one, so there is always an object to
    // carry the kind.
    StageJson message = body.isObject() ? body : StageJson::makeObject();
    message.insert(QStringLiteral("t"), StageJson(kind));
    const QByteArray text = message.toCompactJson();
    // The JSON text is measured before framing. Too big a message costs only itself and the
    // connection stays up, whereas an overlong frame from the engine ends in engineFailed.
    if (text.size() > qsizetype(engineframe::maxPayload)) {
        warn(QStringLiteral("a %1 message for the app was too big to send (%2 bytes) and was dropped")
                 .arg(kind)
                 .arg(text.size()));
        return;
    }
    m_connection->write(engineframe::frame(text));
}

void StageHelper::sendHello()
{
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("proto"), StageJson(kProtocolVersion));
    body.insert(QStringLiteral("player_version"), StageJson(m_setup.playerVersion));
    body.insert(QStringLiteral("app_id"), StageJson(m_setup.appId));
    body.insert(QStringLiteral("api_version"), StageJson(m_setup.apiVersion));
    body.insert(QStringLiteral("root"), StageJson(m_setup.appFolder));
    body.insert(QStringLiteral("app_name"), StageJson(m_setup.appName));
    body.insert(QStringLiteral("app_version"), StageJson(m_setup.appVersion));
    // The engine is sent an object here even when the show has no settings.
    body.insert(QStringLiteral("settings"), m_setup.settings.isObject() ? m_setup.settings : StageJson::makeObject());
    sendFrame(QStringLiteral("hello"), body);
}

void StageHelper::pump()
{
    if (!m_outbox || !m_connection || m_connection->state() != QLocalSocket::ConnectedState || !m_engineReady)
        return;
    // What the engine has not read yet stays in the bounded outbox, where whole states and
    // pages merge, rather than piling up in the socket; the next drain comes as bytes go out.
    while (!m_outbox->queue.empty() && m_connection->bytesToWrite() <= kMostUnsentBytes) {
        // Moved out first, because pop_front destroys the front element.
        const StageOutboxMessage message = std::move(m_outbox->queue.front());
        m_outbox->queue.pop_front();
        if (message.kind == QLatin1String("state")) {
            const qint64 rev = qint64(message.body.value(QStringLiteral("rev")).toDouble(-1));
            if (message.body.contains(QStringLiteral("state"))) {
                // The highest revision is kept, so an older whole state sent later cannot let
                // outdated changes through. After whole state 12, changes 11 and 12 are skipped
                // and 13 is sent.
                m_wholeStateRev = qMax(m_wholeStateRev, rev);
            } else if (rev <= m_wholeStateRev) {
                continue; // the page has this change already, in a newer whole state
            }
        }
        sendFrame(message.kind, message.body);
    }
}

void StageHelper::onSocketReadyRead()
{
    if (!m_connection)
        return;
    // One read may end in the middle of a frame or hold several, so the bytes gather in the reader
    // and the loop below takes out each complete frame.
    m_reader.append(m_connection->readAll());
    QByteArray payload;
    std::uint32_t length = 0;
    // The connection is tested again for each frame because handling the one before may have
    // called tearDown.
    while (m_connection) {
        const EngineFrameReader::Step step = m_reader.next(&payload, &length);
        if (step == EngineFrameReader::Step::NeedMore)
            return;
        if (step == EngineFrameReader::Step::TooLong) {
            warn(QStringLiteral("the app engine sent a %1 byte message and was restarted").arg(length));
            engineFailed(QStringLiteral("the engine broke the protocol"));
            return;
        }
        const StageJson message = StageJson::parse(payload);
        // A payload that is not a JSON object is passed over and the connection goes on. It does
        // not refresh m_lastSignAtMs, which handleMessage sets.
        if (message.isObject())
            handleMessage(message);
    }
}

void StageHelper::handleMessage(const StageJson &message)
{
    const QString kind = textMember(message, "t");
    // Set before the kind is examined, so an object with an unknown kind, or none, counts as a
    // sign of life too.
    m_lastSignAtMs = now();
    if (kind == QLatin1String("hello")) {
        const StageJson &proto = message.value(QStringLiteral("proto"));
        // A missing or non-numeric version becomes 0, which differs from kProtocolVersion, so such
        // an engine is refused.
        const int version = proto.kind == StageJson::Number ? proto.toInt() : 0;
        if (version == kProtocolVersion) {
            m_engineName = textMember(message, "engine");
            m_engineVersion = textMember(message, "engine_version");
            m_readySinceMs = now();
            return;
        }
        warn(QStringLiteral("the app engine speaks version %1 and this player speaks %2; it was not used")
                 .arg(version)
                 .arg(kProtocolVersion));
        // Set before tearDown, so that a disconnect it causes returns early in
        // onSocketDisconnected instead of starting the grace timer.
        m_stopped = true;
        tearDown(true, false);
        setPhase(Phase::Dead, QStringLiteral("the installed engine is for a different Kelmarra"));
    } else if (kind == QLatin1String("ready")) {
        QStringList pages;
        const StageJson &list = message.value(QStringLiteral("pages"));
        // An entry that is not text becomes an empty name rather than being left out, so later
        // pages keep their positions: "a", 5, "b" gives "a", "", "b".
        if (list.isArray())
            for (const StageJson &item : list.items)
                pages.append(item.kind == StageJson::String ? item.text : QString());
        const StageJson &api = message.value(QStringLiteral("api_version"));
        const int apiVersion = api.kind == StageJson::Number ? api.toInt() : 1;
        // Has to be true before pump is called below, which otherwise returns at once; the
        // messages that waited in the outbox go out there.
        m_engineReady = true;
        setPhase(Phase::Warm);
        emit pageReady(pages, apiVersion);
        emit restoreNeeded();
        pump();
        emit wallHealth(true, 250);
        // Only an engine that got as far as "ready" resets the delay; a hello alone does not.
        m_restarts.resetDelay();
    } else if (kind == QLatin1String("frame")) {
        // Only the first frame after Warm changes the phase; later ones leave it alone.
        if (m_phase == Phase::Warm)
            setPhase(Phase::Live);
    } else if (kind == QLatin1String("bus")) {
        emit pageCommand(message);
    } else if (kind == QLatin1String("log")) {
        // Any level other than "warn", such as "error", is passed on as "info".
        const QString level = textMember(message, "level", QStringLiteral("info"));
        // The engine's text reaches a terminal: no control character gets through.
        emit logLine(level == QLatin1String("warn") ? QStringLiteral("warn") : QStringLiteral("info"),
                     visibleText(textMember(message, "text")));
    } else if (kind == QLatin1String("bye")) {
        emit logLine(QStringLiteral("info"), QStringLiteral("the app engine is closing: %1")
                                                 .arg(visibleText(textMember(message, "reason", QStringLiteral("no reason given")))));
    }
}

} // namespace km
