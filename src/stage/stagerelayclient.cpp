/*
 * Opens a voting session on a relay server over HTTP, keeps it alive, and tells the bus the vote
 * address and connection state. begin checks the setup, makes the timers and calls openSession;
 * onSessionOpened then starts the heartbeat or arms another try. Requests go out through send and
 * come back through onReply to their done callback. Repeated heartbeat failures drop the session
 * and return it to the retry timer. m_active marks the time between begin and shutdown, and a
 * non-empty m_sessionId marks an open session; most steps check one or both first.
 */
#include "stage/stagerelayclient.h"

#include "platform/invokebyname.h"

#include "platform/epochclock.h"
#include "stage/remote/qrpicture.h"
#include "stage/stagebus.h"
#include "stage/stagecommand.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace km {

StageRelayClient::StageRelayClient(QObject *parent) : QObject(parent)
{
    // Calls made by name across threads are queued, and Qt can copy their arguments only for types
    // it knows under these names.
    qRegisterMetaType<StageCommand>("km::StageCommand");
    qRegisterMetaType<StageJson>("km::StageJson");
}

StageRelayClient::~StageRelayClient()
{
    if (m_active)
        shutdown();
}

// The former bus is disconnected first so that its signals no longer reach this client; null just
// detaches. A new bus is told the current relay state at once.
void StageRelayClient::attachBus(StageBus *bus)
{
    if (m_bus)
        disconnect(m_bus, nullptr, this, nullptr);
    m_bus = bus;
    if (!bus)
        return;
    connect(bus, &StageBus::stageEvent, this, &StageRelayClient::onStageEvent);
    connect(bus, &StageBus::snapshotReady, this, &StageRelayClient::onSnapshotReady);
    noteRelay();
}

// True means that the attempt has started, not that a session is open: a server that fails to
// answer is tried again later. On false, m_lastError says why and no timer has been made.
bool StageRelayClient::begin(const StageRelaySetup &setup)
{
    if (m_active)
        shutdown();
    m_setup = setup;
    m_lastError.clear();
    if (!m_setup.asksForRelay()) {
        m_lastError = QStringLiteral("this show does not ask for a server, so nothing was opened");
        return false;
    }
    if (m_setup.token.isEmpty()) {
        m_lastError = QStringLiteral(
            "audience voting needs somebody signed in on this machine; the show runs exactly as it would without it");
        return false;
    }
    if (!relayUrl(m_setup.server, QStringLiteral("/stage/v1")).isValid()) {
        m_lastError = QStringLiteral("\"%1\" is not an address this player can call").arg(m_setup.server);
        return false;
    }
    // Parent of every HTTP call of this run, so that shutdown can end them all by deleting one
    // object.
    m_calls = new QObject(this);
    m_active = true;
    auto makeTimer = [this](int intervalMs, bool singleShot) {
        auto *timer = new QTimer(this);
        timer->setInterval(intervalMs);
        timer->setSingleShot(singleShot);
        return timer;
    };
    // The lower bounds matter because a QTimer with interval 0 fires on every pass of the event
    // loop; a setup value of 0 gives 1000 ms here.
    m_heartbeatTimer = makeTimer(std::max(m_setup.heartbeatMs, 1000), false);
    connect(m_heartbeatTimer, &QTimer::timeout, this, &StageRelayClient::heartbeat);
    m_pollTimer = makeTimer(std::max(m_setup.pollMs, 100), false);
    connect(m_pollTimer, &QTimer::timeout, this, &StageRelayClient::pollRound);
    m_qrTimer = makeTimer(std::max(m_setup.qrRotateMs, 1000), false);
    connect(m_qrTimer, &QTimer::timeout, this, &StageRelayClient::rotateQr);
    m_sessionRetryTimer = makeTimer(std::max(m_setup.sessionRetryMs, 1000), true);
    connect(m_sessionRetryTimer, &QTimer::timeout, this, &StageRelayClient::openSession);
    m_reconnectTimer = makeTimer(1000, true);
    connect(m_reconnectTimer, &QTimer::timeout, this, &StageRelayClient::openSocket);
    m_pingTimer = makeTimer(std::max(m_setup.pingMs, 500), false);
    // The timers must exist by now: send can fail on the spot and run onSessionOpened before it
    // returns, and that starts m_sessionRetryTimer.
    openSession();
    return true;
}

void StageRelayClient::stopIfRunning()
{
    if (m_active)
        shutdown();
}

void StageRelayClient::send(const RelayRequest &request)
{
    // A request that cannot be sent reports failure with status 0 before send returns, so callers
    // must have their state ready first. Calls that shutdown deletes do not report at all.
    const auto fail = [&request] {
        if (request.done)
            request.done(false, StageJson(), 0);
    };
    if (!m_calls || request.path.isEmpty())
        return fail();
    const QUrl url = relayUrl(m_setup.server, request.path);
    if (!url.isValid())
        return fail();
    RelayHttpCall::Request http;
    // Any method other than "GET" is sent as a POST, and only a POST carries the body.
    http.method = request.method == QLatin1String("GET") ? QByteArrayLiteral("GET") : QByteArrayLiteral("POST");
    http.url = url;
    http.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
                    {QByteArrayLiteral("Authorization"), QStringLiteral("Bearer %1").arg(m_setup.token).toUtf8()}};
    if (http.method == "POST")
        http.body = request.body.toCompactJson();
    http.silenceMs = std::max(m_setup.transferTimeoutMs, 500);
    // A relay's answers are small; one that streams on would take all the memory there is.
    http.maxBodyBytes = kMaxRelayReplyBytes;
    RelayHttpCall *call = RelayHttpCall::start(http, m_calls);
    // The silence timeout only notices silence; a body that trickles in a byte at a time would
    // hold the call for ever. The whole transfer gets the same time.
    QTimer::singleShot(http.silenceMs, call, &RelayHttpCall::abort);
    // The request is captured by value because the caller's copy is usually a local that is gone
    // when the answer comes.
    connect(call, &RelayHttpCall::finished, this, [this, call, request](const RelayHttpCall::Result &result) {
        // The call is still emitting this signal, so it must not be deleted directly.
        call->deleteLater();
        onReply(result, request);
    });
}

void StageRelayClient::onReply(const RelayHttpCall::Result &result, const RelayRequest &request)
{
    // An oversize answer is final: it is not retried, and done sees status 0 as for no answer.
    if (result.tooBig) {
        if (warnOnce(QStringLiteral("too-big"), 60000))
            emit activity(QStringLiteral("the relay's answer to %1 passed %2 MiB and was cut off; the show runs on without it")
                              .arg(request.path)
                              .arg(kMaxRelayReplyBytes / (1024 * 1024)),
                          QStringLiteral("warn"));
        if (request.done)
            request.done(false, StageJson(), 0);
        return;
    }
    // A transfer cut short (by its deadline, silence or a broken connection) counts as no
    // answer, status 0.
    const int status = result.status;
    const StageJson parsed = StageJson::parse(result.body);
    const bool ok = status >= 200 && status <= 299;
    // Only a failed transfer (no status) or a server error is worth the one retry.
    if (!ok && request.retryOnce && !request.retried && m_active && (status == 0 || status >= 500)) {
        // The copy is marked as retried, so a second failure goes to done; the first is not
        // reported. If shutdown comes during the delay, send finds no m_calls and fails the
        // request.
        RelayRequest again = request;
        again.retried = true;
        QTimer::singleShot(std::max(m_setup.retryDelayMs, 0), this, [this, again] { send(again); });
        return;
    }
    if (request.done)
        request.done(ok, parsed, status);
}

void StageRelayClient::openSession()
{
    if (!m_active || m_sessionOpening || !m_sessionId.isEmpty())
        return;
    m_sessionOpening = true;
    RelayRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/stage/v1/sessions");
    request.body = relaySessionBody(m_setup);
    request.done = [this](bool ok, const StageJson &reply, int status) { onSessionOpened(ok, reply, status); };
    send(request);
}

// The checks run from transport to content and the first that fails gives the reason. The id is
// tested because it becomes part of the path of later requests.
void StageRelayClient::onSessionOpened(bool ok, const StageJson &reply, int status)
{
    m_sessionOpening = false;
    if (!m_active)
        return;
    const RelaySessionReply session = parseRelaySession(reply);
    QString reason;
    if (!ok)
        reason = status > 0 ? QStringLiteral("the server answered %1").arg(status)
                            : QStringLiteral("the server did not answer");
    else if (!session.ok)
        reason = session.error;
    else if (!isRelayIdSafe(session.sessionId))
        reason = QStringLiteral("the server answered with a session id this player will not use");
    if (!reason.isEmpty()) {
        // Retries go on at their own pace while the warning is held to one a minute: with a retry
        // every 5 s, about twelve attempts share one warning.
        if (warnOnce(QStringLiteral("session"), 60000))
            emit activity(QStringLiteral("audience voting is not available (%1); everything else about tonight is unchanged")
                              .arg(reason),
                          QStringLiteral("warn"));
        noteRelay();
        // The timer is single-shot, so each failed attempt has to arm it again.
        if (m_active)
            m_sessionRetryTimer->start(std::max(m_setup.sessionRetryMs, 1000));
        return;
    }
    m_sessionId = session.sessionId;
    m_sessionCode = session.code;
    m_heartbeatFailures = 0;
    // Forgetting the last warning lets the next failure to open be told at once, even within the
    // same minute.
    m_warnTimes.remove(QStringLiteral("session"));
    // Needs m_sessionCode set above; without a code drawVoteQr returns early.
    drawVoteQr(session.voteUrl);
    emit activity(QStringLiteral("audience voting is open: code %1").arg(m_sessionCode), QStringLiteral("info"));
    m_heartbeatTimer->start();
    noteRelay();
    if (m_setup.carriesRemote())
        openSocket();
    // A round opened while there was no session, or under one since lost, is asked for again in
    // the new session from its stored id, kind and spec.
    if (m_roundOpen && !m_roundId.isEmpty())
        openRound(m_roundId, m_roundKind, m_roundSpec);
}

void StageRelayClient::heartbeat()
{
    if (m_sessionId.isEmpty())
        return;
    RelayRequest request;
    request.method = QStringLiteral("POST");
    request.path = relayIdPath(QStringLiteral("/stage/v1/sessions/%1/heartbeat"), m_sessionId);
    request.body = StageJson::makeObject();
    request.done = [this](bool ok, const StageJson &, int status) {
        if (ok) {
            m_heartbeatFailures = 0;
            noteRelay();
            return;
        }
        ++m_heartbeatFailures;
        // One failure is tolerated, two in a row are not; a success between them resets the count.
        // 404 and 410 say that the server no longer has the session, so a second try would gain
        // nothing.
        if (m_heartbeatFailures < 2 && status != 404 && status != 410)
            return;
        giveUpSession();
    };
    send(request);
}

void StageRelayClient::giveUpSession()
{
    if (warnOnce(QStringLiteral("heartbeat"), 60000))
        emit activity(QStringLiteral("the relay stopped answering; tonight carries on without it"), QStringLiteral("warn"));
    // openSession refuses to run while an id is set, so it must go before the retry. The server's
    // round id belonged to the lost session, but m_roundOpen stays so that onSessionOpened can
    // reopen the round.
    m_sessionId.clear();
    m_serverRoundId.clear();
    if (m_heartbeatTimer)
        m_heartbeatTimer->stop();
    closeSocket();
    noteRelay();
    if (m_active)
        m_sessionRetryTimer->start(std::max(m_setup.sessionRetryMs, 1000));
}

void StageRelayClient::rotateQr()
{
    if (m_sessionId.isEmpty() || !m_active)
        return;
    RelayRequest request;
    request.method = QStringLiteral("POST");
    request.path = relayIdPath(QStringLiteral("/stage/v1/sessions/%1/qr"), m_sessionId);
    request.body = StageJson::makeObject();
    // On failure m_voteUrl and the picture already drawn stay as they are.
    request.done = [this](bool ok, const StageJson &reply, int) {
        if (ok) {
            drawVoteQr(reply.value(QStringLiteral("vote_url")).toString());
            return;
        }
        if (warnOnce(QStringLiteral("qr"), 60000))
            emit activity(QStringLiteral("the voting code could not be rotated; the one on the wall still works"),
                          QStringLiteral("warn"));
    };
    send(request);
}

void StageRelayClient::drawVoteQr(const QString &voteUrl)
{
    // An empty address keeps the one already known.
    if (!voteUrl.isEmpty())
        m_voteUrl = voteUrl;
    if (m_voteUrl.isEmpty() || m_sessionCode.isEmpty())
        return;
    if (!m_setup.sessionFolder.isEmpty()) {
        QDir folder(m_setup.sessionFolder);
        folder.mkpath(QStringLiteral("."));
        const QString name = relayQrFileName(m_voteUrl);
        const QString path = QDir(folder.absolutePath()).filePath(name);
        // The file name depends on the address, so a picture drawn before for the same address is
        // used again.
        bool present = QFileInfo::exists(path);
        if (!present) {
            QString error;
            present = writeQrPng(m_voteUrl, path, 512, &error);
            if (!present && warnOnce(QStringLiteral("qr-write"), 60000))
                emit activity(QStringLiteral("the voting QR could not be drawn (%1); the code %2 is still on the screen")
                                  .arg(error, m_sessionCode),
                              QStringLiteral("warn"));
        }
        if (present) {
            m_qrPath = QStringLiteral("session/%1").arg(name);
            // Moving the path to the end keeps the list in order of last use, and only four files
            // stay. From a, b, c, d, drawing b gives a, c, d, b; a new e then deletes a.
            m_qrFiles.removeAll(path);
            m_qrFiles.append(path);
            while (m_qrFiles.size() > 4)
                QFile::remove(m_qrFiles.takeFirst());
        }
    }
    // Sent even when no picture could be written, so the code and address still reach the bus.
    if (m_bus)
        invokeByName(m_bus, "noteVote", Qt::AutoConnection,
                                  Q_ARG(km::StageJson, relayVoteJson(m_sessionCode, m_voteUrl, m_qrPath,
                                                                      QDateTime::currentMSecsSinceEpoch())));
}

void StageRelayClient::noteRelay()
{
    if (!m_bus)
        return;
    // For a setup that carries the remote, an open session is not enough: without the socket the
    // bus is told it is not connected.
    const bool connected = m_setup.carriesRemote() ? m_socketConnected : !m_sessionId.isEmpty();
    invokeByName(m_bus, "noteRelay", Qt::AutoConnection, Q_ARG(bool, connected),
                              Q_ARG(QString, m_sessionCode), Q_ARG(int, m_rttMs));
}

qint64 StageRelayClient::nowMs() const
{
    // Monotonic: a clock set back must not silence the warnings or starve the bucket.
    return m_testClock ? m_testClock() : monotonicEpochMs();
}

bool StageRelayClient::warnOnce(const QString &key, qint64 intervalMs)
{
    const qint64 now = nowMs();
    const auto found = m_warnTimes.constFind(key);
    // A held-back warning does not move the stored time. With 60000 ms, one shown at 0 holds back
    // one at 30000 but not one at 60000.
    if (found != m_warnTimes.constEnd() && now - found.value() < intervalMs)
        return false;
    m_warnTimes.insert(key, now);
    return true;
}

void StageRelayClient::closeSession()
{
    if (m_sessionId.isEmpty())
        return;
    if (!m_calls) {
        m_sessionId.clear();
        return;
    }
    // Shared with the callback because the answer may arrive after the deadline, when this
    // function has returned and a plain local would be gone.
    auto answered = std::make_shared<bool>(false);
    RelayRequest request;
    request.method = QStringLiteral("POST");
    request.path = relayIdPath(QStringLiteral("/stage/v1/sessions/%1/close"), m_sessionId);
    request.body = StageJson::makeObject();
    // A repeat would be of no use to a wait this short.
    request.retryOnce = false;
    request.done = [answered](bool, const StageJson &, int) { *answered = true; };
    send(request);
    QDeadlineTimer deadline(1500);
    // The answer is delivered through the event loop, so the loop has to turn while this waits, in
    // slices of at most 50 ms and for about 1.5 s in all. Other slots can run meanwhile. If send
    // fails at once the flag is already set and there is no wait.
    while (!*answered && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(std::min<qint64>(50, deadline.remainingTime())));
    m_sessionId.clear();
    m_sessionCode.clear();
    m_voteUrl.clear();
    m_qrPath.clear();
    for (const QString &path : std::as_const(m_qrFiles))
        QFile::remove(path);
    m_qrFiles.clear();
    if (m_bus)
        invokeByName(m_bus, "noteVote", Qt::AutoConnection, Q_ARG(km::StageJson, StageJson::makeNull()));
}

void StageRelayClient::shutdown()
{
    // Cleared first because closeSession runs the event loop: replies handled there must not start
    // a new session, a retry or the retry timer.
    m_active = false;
    QTimer *timers[] = {m_heartbeatTimer, m_pollTimer, m_qrTimer, m_sessionRetryTimer, m_reconnectTimer, m_pingTimer};
    for (QTimer *timer : timers)
        if (timer)
            timer->stop();
    closeSocket();
    // Must come before m_calls is given up, since the closing request is sent through it.
    closeSession();
    // Not deleted earlier, because a failed heartbeat handled during the wait above still stops
    // its timer in giveUpSession.
    for (QTimer *timer : timers)
        delete timer;
    m_heartbeatTimer = m_pollTimer = m_qrTimer = m_sessionRetryTimer = m_reconnectTimer = m_pingTimer = nullptr;
    m_pingHooked = false;
    // Calls still on their way end without an answer.
    if (m_calls)
        m_calls->deleteLater();
    // From here send fails at once, until begin makes a new parent.
    m_calls = nullptr;
    // Otherwise a later begin would reopen this round as soon as its session opened.
    m_roundOpen = false;
    m_serverRoundId.clear();
    m_lastTally = StageJson();
    noteRelay();
}

} // namespace km
