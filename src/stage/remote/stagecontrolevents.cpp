// What the stage bus tells the LAN remote: its events (log lines kept for GET /api/log, command
// acknowledgements routed to the socket or request that waits for them, everything else sent
// to every verified socket that its role may see), snapshots for the hellos and requests that
// asked, and health.

#include "stage/remote/stagecontrolserver.h"

#include "stage/remote/staticfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QWebSocket>

namespace km {

// Acknowledgements go to the one waiting socket or request, found by command id; other events are
// broadcast. A log event takes both steps: it is noted, then sent on like the rest.
void StageControlServer::onStageEvent(km::StageJson event)
{
    const QString kind = event.value(QStringLiteral("evt")).toString();
    if (kind == QLatin1String("log"))
        noteActivity(event);
    if (kind != QLatin1String("ack")) {
        // Encoded once for every socket; only sockets whose device passed the counter check hear it.
        QString text;
        for (StageWsRemote *remote : std::as_const(m_remotes)) {
            if (!remote->verified() || !bandMaySee(remote->role, kind))
                continue;
            // Encoding waits for the first socket that may hear the event, so nothing is encoded
            // when there is none.
            if (text.isEmpty())
                text = QString::fromUtf8(event.toCompactJson());
            sendText(remote->socket, text);
        }
        return;
    }
    const QString id = event.value(QStringLiteral("id")).toString();
    if (m_wsInFlight.contains(id)) {
        // Taking the entry out of the map means a second acknowledgement with the same id finds
        // nobody waiting and is dropped.
        const StageWsInFlight waiting = m_wsInFlight.take(id);
        sendEvent(waiting.socket, event);
        return;
    }
    if (!m_httpInFlight.contains(id))
        return;
    const StageHttpInFlight waiting = m_httpInFlight.take(id);
    // An acknowledgement without "ok" counts as a failure. The HTTP client gets the whole
    // acknowledgement as the body either way, under status 200 or 400.
    const bool ok = event.value(QStringLiteral("ok")).toBool(false);
    answerWaiting(waiting.socket, jsonContentType(ok ? 200 : 400, event.toCompactJson()));
}

// The token tells who asked: a WebSocket hello or a waiting HTTP request. A token in neither map
// is ignored.
void StageControlServer::onSnapshotReady(qulonglong token, km::StageJson snapshot)
{
    if (m_wsHellos.contains(token)) {
        QWebSocket *socket = m_wsHellos.take(token);
        // The hello's entry is already removed here, so a socket that has gone leaves nothing
        // behind.
        if (!socket)
            return;
        StageJson event = snapshot;
        event.insert(QStringLiteral("v"), StageJson(qint64(1)));
        event.insert(QStringLiteral("t"), QStringLiteral("evt"));
        event.insert(QStringLiteral("evt"), QStringLiteral("snapshot"));
        // Zero marks the hello as answered. A socket without a remote record still gets the
        // snapshot, but without its role and "ctr_min".
        if (StageWsRemote *remote = remoteOf(socket)) {
            remote->helloToken = 0;
            event.insert(QStringLiteral("role"), remote->role);
            event.insert(QStringLiteral("ctr_min"), StageJson(m_registry.counterOf(remote->deviceId)));
        }
        sendEvent(socket, event);
        return;
    }
    if (!m_pendingRequests.contains(token))
        return;
    const StagePendingRequest pending = m_pendingRequests.take(token);
    // The client may have disconnected while the snapshot was being made, so the socket must still
    // be among the open connections before it is answered.
    if (!pending.socket || !m_connections.contains(pending.socket))
        return;
    // Kind 1 asks for the voting picture, which needs the snapshot only to learn the file's name;
    // other kinds get the snapshot itself.
    if (pending.kind == 1) {
        answerWaiting(pending.socket, answerVotingCode(snapshot));
        return;
    }
    StageJson body = snapshot;
    body.insert(QStringLiteral("v"), StageJson(qint64(1)));
    body.insert(QStringLiteral("t"), QStringLiteral("evt"));
    body.insert(QStringLiteral("evt"), QStringLiteral("snapshot"));
    // The role and counter are looked up now, by device id, so they are those held at the moment
    // of answering and not at the request.
    body.insert(QStringLiteral("role"), m_registry.findDevice(pending.deviceId).role);
    body.insert(QStringLiteral("ctr_min"), StageJson(m_registry.counterOf(pending.deviceId)));
    answerWaiting(pending.socket, jsonContentType(200, body.toCompactJson()));
}

// Each way of having no picture ends in the same 404: no name in the snapshot, a name outside
// "session/", no session folder, an unresolved path, or a file that cannot be opened or is too
// big.
HttpResponse StageControlServer::answerVotingCode(const StageJson &snapshot) const
{
    const QString picture = snapshot.value(QStringLiteral("state"))
                                .value(QStringLiteral("doc"))
                                .value(QStringLiteral("vote"))
                                .value(QStringLiteral("qr"))
                                .toString();
    QString file;
    if (picture.startsWith(QLatin1String("session/")) && !m_setup.sessionFolder.isEmpty()) {
        // The name already begins with "session/", so it is resolved from the session folder's
        // parent: with "/data/session", "session/vote.png" is looked up as "/session/vote.png"
        // under "/data".
        const QString stateFolder = QFileInfo(m_setup.sessionFolder).absolutePath();
        file = resolveStaticFile(stateFolder, QLatin1Char('/') + picture);
    }
    if (!file.isEmpty()) {
        QFile png(file);
        // A voting picture is a few kilobytes; a bigger file is not one of ours.
        if (png.open(QIODevice::ReadOnly) && png.size() <= 4 * 1024 * 1024) {
            HttpResponse response;
            response.status = 200;
            response.contentType = "image/png";
            response.body = png.readAll();
            // Keeps a browser from showing a stored picture after the voting code has changed.
            response.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
            return response;
        }
    }
    return jsonError(404, QStringLiteral("There is no voting code tonight."));
}

// The bare health is kept in m_lastHealth, while the sockets get it wrapped in an event with a
// timestamp. Unlike onStageEvent, this does not ask bandMaySee: every verified socket receives it,
// whatever its role.
void StageControlServer::onHealthReady(qulonglong token, km::StageJson health)
{
    Q_UNUSED(token)
    m_lastHealth = health;
    StageJson event = StageJson::makeObject();
    event.insert(QStringLiteral("v"), StageJson(qint64(1)));
    event.insert(QStringLiteral("t"), QStringLiteral("evt"));
    event.insert(QStringLiteral("evt"), QStringLiteral("health"));
    event.insert(QStringLiteral("ts"), StageJson(nowMs()));
    event.insert(QStringLiteral("health"), health);
    QString text;
    for (StageWsRemote *remote : std::as_const(m_remotes)) {
        if (!remote->verified())
            continue;
        if (text.isEmpty())
            text = QString::fromUtf8(event.toCompactJson());
        sendText(remote->socket, text);
    }
}

} // namespace km
