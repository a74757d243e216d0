// What each HTTP address of the LAN remote does: health, the remote web app's files, and the
// signed API (state, log, voting code picture, command) with its signature and replay check.

#include "stage/remote/stagecontrolserver.h"

#include "platform/epochclock.h"
#include "platform/invokebyname.h"

#include "stage/remote/stagesigning.h"
#include "stage/remote/staticfiles.h"
#include "stage/stagecommand.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpSocket>

#include <cmath>

namespace km {

namespace {

// Files of the web app are small; anything larger is not served.
constexpr qint64 kMaxStaticFileBytes = 16 * 1024 * 1024;

// Optional "-" and one or more digits that fit 64 bits.
bool readCounterStrictly(const QByteArray &text, qint64 *value)
{
    if (text.isEmpty())
        return false;
    qsizetype i = text.startsWith('-') ? 1 : 0;
    // A lone "-" has size 1 and its digits would start at index 1, so it holds no number.
    if (i == text.size())
        return false;
    // Checked by hand because toLongLong also takes surrounding spaces and a leading "+", which
    // the strict form excludes.
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9')
            return false;
    }
    // Digits alone do not prove that the number fits: 9223372036854775808, one above the largest
    // qint64, passes the loop and is turned down here.
    bool ok = false;
    *value = text.toLongLong(&ok, 10);
    return ok;
}

// The file's bytes, or false when it cannot be opened or is too big to serve.
bool readServedFile(const QString &path, QByteArray *bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *bytes = file.read(kMaxStaticFileBytes + 1);
    // Up to one byte more than the limit was read, so a file of exactly 16777216 bytes is served,
    // while a larger one shows itself without being read whole.
    return bytes->size() <= kMaxStaticFileBytes;
}

} // namespace

// The order of the tests is the access rule: health and the pairing posts are answered without a
// signature, whatever else lies under /api/ needs one, and the rest is web app files. An answer is
// sent either here or, for state, the voting code picture and accepted commands, later, once the
// bus has replied.
void StageControlServer::route(StageHttpConnection *connection, const HttpRequest &request)
{
    QTcpSocket *socket = connection->socket;
    const QString &path = request.path;
    const bool isGet = request.method == "GET";
    // The connection is closed after this reply, unlike the other refusals in this method.
    if (path.isEmpty()) {
        HttpResponse response = jsonError(400, QStringLiteral("That address could not be read."));
        response.close = true;
        sendResponse(socket, response);
        return;
    }
    if (path == QLatin1String("/health")) {
        sendResponse(socket, isGet ? answerHealth() : jsonError(405, QStringLiteral("That address only answers GET.")));
        return;
    }
    // Must come before the /api/ block, which would demand a signature from a phone that is only
    // now pairing. A GET to these addresses does not match and falls into that block.
    if (request.method == "POST"
        && (path == QLatin1String("/api/pair") || path == QLatin1String("/api/pin/hello")
            || path == QLatin1String("/api/pin"))) {
        const QString peer = peerText(socket->peerAddress());
        if (path == QLatin1String("/api/pair"))
            sendResponse(socket, answerPair(request, peer));
        else if (path == QLatin1String("/api/pin/hello"))
            sendResponse(socket, answerPinHello(request));
        else
            sendResponse(socket, answerPin(request, peer));
        return;
    }
    if (path.startsWith(QLatin1String("/api/"))) {
        StageDevice device;
        HttpResponse refusal;
        // Comes before the address is looked at, so an unsigned request for an unknown /api/
        // address gets 401, and only a signed one learns that it does not exist.
        if (!checkSigned(request, peerText(socket->peerAddress()), &device, &refusal)) {
            sendResponse(socket, refusal);
            return;
        }
        if (isGet && path == QLatin1String("/api/state")) {
            waitForSnapshot(connection, device, 0);
        } else if (isGet && path == QLatin1String("/api/log")) {
            sendResponse(socket, answerLog(request));
        } else if (isGet && path == QLatin1String("/api/qr.png")) {
            if (device.role == stageRoleOperator())
                waitForSnapshot(connection, device, 1);
            else
                sendResponse(socket, jsonError(403, QStringLiteral("A band view cannot read the voting code.")));
        } else if (request.method == "POST" && path == QLatin1String("/api/cmd")) {
            answerCommand(connection, request, device);
        } else {
            sendResponse(socket, jsonError(404, QStringLiteral("There is no such address.")));
        }
        return;
    }
    if (isGet)
        sendResponse(socket, serveStatic(request));
    else
        sendResponse(socket, jsonError(405, QStringLiteral("The remote is served over GET.")));
}

// Checks the device, then the signature, then the counter. The counter comes last so that a
// request the device did not sign cannot use up its numbers. On false, response holds the refusal
// and device is untouched; on true, the opposite.
bool StageControlServer::checkSigned(const HttpRequest &request, const QString &peer, StageDevice *device,
                                     HttpResponse *response)
{
    const QString deviceId = QString::fromLatin1(request.header("x-km-dev"));
    const QByteArray counterText = request.header("x-km-ctr");
    const QString signature = QString::fromLatin1(request.header("x-km-sig"));
    StageDevice found = m_registry.findDevice(deviceId);
    if (found.deviceId.isEmpty()) {
        *response = jsonError(401, QStringLiteral("This player does not know this device."));
        return false;
    }
    qint64 counter = 0;
    const bool strict = readCounterStrictly(counterText, &counter);
    // An unreadable counter is signed as 0. A device that signs it that way passes the signature
    // check and gets the 409 below with ctr_min, from which it can pick up its count, rather than
    // a 401.
    if (!strict)
        counter = 0;
    const QByteArray signedText = canonicalHttp(request.method, request.target, found.deviceId, counter, request.body);
    if (!equalConstantTime(hmacSha256Hex(found.secret, signedText), signature)) {
        *response = jsonError(401, QStringLiteral("That command was not signed by this device."));
        return false;
    }
    // The strict test comes first, so the 0 put in for an unreadable counter never reaches
    // acceptCounter.
    if (!strict || !m_registry.acceptCounter(found.deviceId, counter, nowMs())) {
        *response = jsonContentType(409, "{\"error\":\"replay\",\"ctr_min\":"
                                             + QByteArray::number(m_registry.counterOf(found.deviceId)) + '}');
        return false;
    }
    // found was copied before noteSeen, so the device is looked up again to hand on its current
    // entry.
    m_registry.noteSeen(found.deviceId, nowMs(), peer);
    *device = m_registry.findDevice(found.deviceId);
    return true;
}

HttpResponse StageControlServer::answerHealth() const
{
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("ok"), StageJson(true));
    body.insert(QStringLiteral("name"), m_setup.name);
    body.insert(QStringLiteral("show"), m_setup.show);
    body.insert(QStringLiteral("app"), m_setup.appId);
    body.insert(QStringLiteral("proto"), QString::fromLatin1(kStageProtocol));
    body.insert(QStringLiteral("port"), StageJson(qint64(m_boundPort)));
    HttpResponse response = jsonContentType(200, body.toCompactJson());
    // The answer must come from the running player, not from a cache that still remembers it.
    response.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    return response;
}

// Returns the ring's lines newer than "since", in ring order. A missing or unreadable value counts
// as 0, and if the query names it twice the last one wins.
HttpResponse StageControlServer::answerLog(const HttpRequest &request) const
{
    qint64 since = 0;
    for (const QByteArray &part : request.query.split('&')) {
        if (!part.startsWith("since="))
            continue;
        bool ok = false;
        since = part.mid(6).toLongLong(&ok, 10);
        if (!ok)
            since = 0;
    }
    StageJson lines = StageJson::makeArray();
    for (const StageJson &entry : m_logRing) {
        // The fraction is cut off so that a phone asking with whole numbers does not get its last
        // line again: for since=1500 an entry at 1500.9 is left out and one at 1501.0 is sent. An
        // entry without a time stamp counts as 0.
        const double ts = entry.value(QStringLiteral("ts")).toDouble(0.0);
        // Compared as doubles: a time stamp far outside 64 bits must not be cast.
        if (std::trunc(ts) > double(since))
            lines.append(entry);
    }
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("lines"), lines);
    return jsonContentType(200, body.toCompactJson());
}

HttpResponse StageControlServer::serveStatic(const HttpRequest &request) const
{
    QString path = request.path;
    if (path == QLatin1String("/") || path == QLatin1String("/r"))
        path = QStringLiteral("/index.html");
    const QString file = resolveStaticFile(m_setup.webRoot, path);
    if (file.isEmpty()) {
        // Tells a wrong address from a missing app: if index.html exists in the web root only this
        // page is absent (404), otherwise there is no app to serve (503).
        if (!m_setup.webRoot.isEmpty() && QFileInfo(m_setup.webRoot + QStringLiteral("/index.html")).isFile())
            return jsonError(404, QStringLiteral("There is no such page."));
        return jsonError(503, QStringLiteral("This player was built without the remote app. Use the App panel or the "
                                             "MIDI control map."));
    }
    QByteArray bytes;
    // A file over the size limit ends here too, with the same answer as one that cannot be opened.
    if (!readServedFile(file, &bytes))
        return jsonError(404, QStringLiteral("There is no such page."));
    HttpResponse response;
    response.status = 200;
    response.contentType = contentTypeFor(file);
    response.body = bytes;
    // The start page is fetched anew each time, while the other files may be up to a minute old in
    // a browser's cache.
    response.headers.append(qMakePair(QByteArray("Cache-Control"), file.endsWith(QLatin1String("index.html"))
                                                                       ? QByteArray("no-store")
                                                                       : QByteArray("max-age=60")));
    return response;
}

// Parks the request under a new token and asks the bus for a snapshot with that token, so the
// connection stays open without blocking the thread. kind says what to answer with: route() passes
// 0 for the state and 1 for the voting code picture.
void StageControlServer::waitForSnapshot(StageHttpConnection *connection, const StageDevice &device, int kind)
{
    const quint64 token = nextToken();
    StagePendingRequest pending;
    pending.socket = connection->socket;
    pending.deviceId = device.deviceId;
    pending.deadlineMs = nowMs() + kBusWaitMs;
    pending.kind = kind;
    // Entered before the bus is asked: an automatic connection calls directly when both live on
    // one thread, and the answer could then come before the entry existed. Without a bus the entry
    // has only its deadline.
    m_pendingRequests.insert(token, pending);
    connection->waiting = true;
    if (m_bus)
        invokeByName(m_bus, "requestSnapshot", Qt::AutoConnection, Q_ARG(qulonglong, token));
}

// Refuses a command in three steps (unreadable, not allowed for the role, id in use) before
// anything is recorded. Only a command that passes them all enters m_httpInFlight and goes to the
// bus.
void StageControlServer::answerCommand(StageHttpConnection *connection, const HttpRequest &request,
                                       const StageDevice &device)
{
    QTcpSocket *socket = connection->socket;
    StageCommand command;
    QString error;
    if (!commandFromBody(request.body, device.name, device.deviceId, &command, &error)) {
        // commandFromBody leaves the envelope's id in command even when it fails, or clears it, so
        // the phone can match the refusal to what it sent.
        sendResponse(socket, jsonContentType(400, replyEvent(command.id, false, error).toCompactJson()));
        return;
    }
    // A band view may send Ping and nothing else; the attempt is reported by device name.
    if (device.role == stageRoleBand() && command.verb != StageCommand::Ping) {
        emit activity(QStringLiteral("%1 (band view) tried %2").arg(device.name, StageCommand::verbName(command.verb)),
                      QStringLiteral("warn"));
        sendResponse(socket, jsonContentType(403, replyEvent(command.id, false, QStringLiteral("err.role")).toCompactJson()));
        return;
    }
    if (idInFlight(command.id, device.deviceId)) {
        emit activity(QStringLiteral("%1 reused a command id that is already in flight").arg(device.name),
                      QStringLiteral("warn"));
        sendResponse(socket,
                     jsonContentType(409, replyEvent(command.id, false, QLatin1String(StageError::Busy)).toCompactJson()));
        return;
    }
    StageHttpInFlight waiting;
    waiting.socket = socket;
    waiting.deviceId = device.deviceId;
    waiting.deadlineMs = nowMs() + kBusWaitMs;
    // Insert would overwrite an entry with the same id, which is why idInFlight is asked first.
    // The entry is made before submitToBus so that an answer that comes at once finds it.
    m_httpInFlight.insert(command.id, waiting);
    connection->waiting = true;
    submitToBus(command);
}

bool StageControlServer::commandFromBody(const QByteArray &body, const QString &deviceLabel, const QString &deviceId,
                                         StageCommand *command, QString *error)
{
    const StageJson envelope = StageJson::parse(body);
    if (!envelope.isObject()) {
        *error = QLatin1String(StageError::Args);
        command->id.clear();
        return false;
    }
    if (!StageCommand::fromEnvelope(envelope, SourceLan, command, error)) {
        command->id = envelope.value(QStringLiteral("id")).toString();
        return false;
    }
    // Set after parsing, so the name and id of the device given by the caller stand whatever the
    // envelope contained.
    command->name = deviceLabel;
    command->deviceId = deviceId;
    // A command sent without an id gets one here, as the in-flight table is keyed by it.
    if (command->id.isEmpty())
        command->id = nextCommandId();
    return true;
}

// An id waiting for an HTTP answer is refused whoever sent it: a second entry under the same id
// would leave the first request without an answer. A socket's own id may be sent again by the
// same device; the new entry replaces the old.
bool StageControlServer::idInFlight(const QString &commandId, const QString &deviceId) const
{
    if (commandId.isEmpty())
        return false;
    // If device X has an id waiting on its socket, the same id from device Y is refused, while X
    // goes on to the HTTP check below.
    const auto ws = m_wsInFlight.constFind(commandId);
    if (ws != m_wsInFlight.cend() && ws.value().deviceId != deviceId)
        return true;
    return m_httpInFlight.contains(commandId);
}

QString StageControlServer::nextCommandId()
{
    // Counts to 999999 and then starts again at 0, which keeps the number at six digits: after 41
    // comes lan-000042.
    m_commandSeq = (m_commandSeq + 1) % 1000000;
    return QStringLiteral("lan-%1").arg(m_commandSeq, 6, 10, QLatin1Char('0'));
}

// Builds the acknowledgement in the form of an event, stamped with the server's clock. error is
// used only when ok is false.
StageJson StageControlServer::replyEvent(const QString &commandId, bool ok, const QString &error) const
{
    StageJson event = StageJson::makeObject();
    event.insert(QStringLiteral("v"), StageJson(qint64(1)));
    event.insert(QStringLiteral("t"), QStringLiteral("evt"));
    event.insert(QStringLiteral("evt"), QStringLiteral("ack"));
    event.insert(QStringLiteral("ts"), StageJson(nowMs()));
    event.insert(QStringLiteral("id"), commandId);
    event.insert(QStringLiteral("ok"), StageJson(ok));
    if (!ok)
        event.insert(QStringLiteral("err"), error);
    return event;
}

void StageControlServer::submitToBus(const StageCommand &command)
{
    // Without a bus the command is dropped without a reply; a request recorded by answerCommand
    // then has only its deadline to end it.
    if (!m_bus)
        return;
    // Stamped here, on the thread that read it from the phone: the bus counts it against the
    // phone's rate at this time however long its own thread was held up. Never the phone's word.
    StageCommand handed = command;
    handed.handedMs = monotonicEpochMs();
    invokeByName(m_bus, "submit", Qt::AutoConnection, Q_ARG(km::StageCommand, handed));
}

} // namespace km
