// The relay client's vote rounds: the wall's round opened, polled, closed or discarded on the
// relay, and every new tally handed to the bus.

#include "stage/stagerelayclient.h"

#include "platform/invokebyname.h"

#include "stage/stagebus.h"

#include <QTimer>

#include <algorithm>

namespace km {

void StageRelayClient::onStageEvent(km::StageJson event)
{
    if (event.value(QStringLiteral("evt")).toString() == QLatin1String("round"))
        onRoundEvent(event);
    sendFrame(event);
}

void StageRelayClient::onRoundEvent(const StageJson &event)
{
    const QString phase = event.value(QStringLiteral("phase")).toString();
    const QString id = event.value(QStringLiteral("round_id")).toString();
    if (id.isEmpty())
        return;
    if (phase == QLatin1String("open")) {
        m_roundId = id;
        m_roundKind = event.value(QStringLiteral("kind")).toString();
        m_roundSpec = event.value(QStringLiteral("spec"));
        m_roundOpen = true;
        m_serverRoundId.clear();
        m_lastTally = StageJson();
        // Ids start again with a new session: an id settled before is a new round now.
        m_settledRef.clear();
        // Nothing new reaches the relay once shutdown has begun (its close wait runs events).
        if (!m_active)
            return;
        openRound(m_roundId, m_roundKind, m_roundSpec);
        rotateQr();
        if (m_qrTimer)
            m_qrTimer->start();
        if (m_pollTimer) {
            m_pollTimer->setInterval(std::max(m_setup.pollMs, 100));
            m_pollTimer->start();
        }
    } else if (phase == QLatin1String("closed")) {
        // The bus announces a second close of a closed round again; the relay closes it once,
        // or a second close could race the first one's final tally. A discard still goes.
        const bool cleared = event.value(QStringLiteral("cleared")).toBool(false);
        if (id == m_roundId && (m_roundOpen || cleared))
            closeRound(cleared);
    }
}

void StageRelayClient::openRound(const QString &roundId, const QString &kind, const StageJson &spec)
{
    if (!m_active || m_sessionId.isEmpty() || m_roundRequestInFlight)
        return;
    m_roundRequestInFlight = true;
    RelayRequest request;
    request.method = QStringLiteral("POST");
    request.path = relayIdPath(QStringLiteral("/stage/v1/sessions/%1/rounds"), m_sessionId);
    request.body = relayRoundBody(roundId, kind, spec);
    request.done = [this, roundId](bool ok, const StageJson &reply, int status) {
        m_roundRequestInFlight = false;
        const RelayRoundReply round = parseRelayRound(reply);
        if (ok && round.ok && isRelayIdSafe(round.id)) {
            if (m_roundId == roundId) {
                m_serverRoundId = round.id;
                pollRound();
                return;
            }
            // The wall moved on while this open was in flight, and that round's own open was
            // refused as a second request: close the stale relay round, open the current one.
            if (m_active) {
                RelayRequest close;
                close.method = QStringLiteral("POST");
                close.path = relayIdPath(QStringLiteral("/stage/v1/rounds/%1/close"), round.id);
                close.body = StageJson::makeObject();
                close.retryOnce = false;
                send(close);
            }
        } else if (m_roundId == roundId) {
            QString reason = round.error;
            if (ok && round.ok)
                reason = QStringLiteral("the server answered with a round id this player will not use");
            else if (reason.isEmpty())
                reason = QStringLiteral("the server answered %1").arg(status);
            if (warnOnce(QStringLiteral("round"), 60000))
                emit activity(QStringLiteral("the audience could not be asked (%1); the round is open on the wall and the "
                                             "operator sets the result")
                                  .arg(reason),
                              QStringLiteral("warn"));
            return;
        }
        if (m_roundId != roundId && m_roundOpen && m_serverRoundId.isEmpty())
            openRound(m_roundId, m_roundKind, m_roundSpec);
    };
    send(request);
}

void StageRelayClient::pollRound()
{
    if (!m_active || m_sessionId.isEmpty() || m_serverRoundId.isEmpty())
        return;
    if (m_pollTimer && m_lastPushMs > 0 && nowMs() - m_lastPushMs > 3000) {
        const int interval = std::max(m_setup.pollMs, 100);
        if (m_pollTimer->interval() != interval)
            m_pollTimer->setInterval(interval);
    }
    RelayRequest request;
    request.method = QStringLiteral("GET");
    request.path = relayIdPath(QStringLiteral("/stage/v1/rounds/%1"), m_serverRoundId);
    request.retryOnce = false;
    const QString ref = m_roundId;
    request.done = [this, ref](bool ok, const StageJson &reply, int) {
        if (!ok) {
            if (warnOnce(QStringLiteral("poll"), 60000))
                emit activity(QStringLiteral("the tally could not be read just now"), QStringLiteral("warn"));
            return;
        }
        const RelayRoundReply round = parseRelayRound(reply);
        if (round.ok)
            noteTally(ref, round.tally);
    };
    send(request);
}

void StageRelayClient::closeRound(bool clear)
{
    m_roundOpen = false;
    if (m_qrTimer)
        m_qrTimer->stop();
    if (m_pollTimer)
        m_pollTimer->stop();
    const QString ref = m_roundId;
    // Discarded votes stay discarded, and without a close to answer, the tally the bus has is
    // the round's result: a poll or push that lands later changes nothing.
    if (clear || m_serverRoundId.isEmpty() || !m_active)
        m_settledRef = ref;
    if (m_serverRoundId.isEmpty() || !m_active)
        return;
    const QString serverId = m_serverRoundId;
    // A late reply clears only the round it closed: the next round may already have its id.
    const auto finished = [this, serverId] {
        if (m_serverRoundId != serverId)
            return;
        m_serverRoundId.clear();
        if (m_pollTimer)
            m_pollTimer->stop();
    };
    RelayRequest close;
    close.method = QStringLiteral("POST");
    close.path = relayIdPath(QStringLiteral("/stage/v1/rounds/%1/close"), serverId);
    close.body = StageJson::makeObject();
    close.retryOnce = false;
    if (!clear) {
        close.done = [this, ref, finished](bool ok, const StageJson &reply, int) {
            if (ok) {
                const RelayRoundReply round = parseRelayRound(reply);
                if (round.ok)
                    settleTally(ref, round.tally);
            }
            // Answered, refused or timed out, the close is the round's last word.
            m_settledRef = ref;
            finished();
        };
        send(close);
        return;
    }
    m_roundId.clear();
    m_lastTally = StageJson();
    close.done = [finished](bool, const StageJson &, int) { finished(); };
    RelayRequest discard;
    discard.method = QStringLiteral("POST");
    discard.path = relayIdPath(QStringLiteral("/stage/v1/rounds/%1/clear"), serverId);
    discard.body = StageJson::makeObject();
    discard.retryOnce = false;
    discard.done = [this, close](bool ok, const StageJson &, int) {
        if (!ok && warnOnce(QStringLiteral("clear"), 60000))
            emit activity(QStringLiteral("the votes were discarded on the wall but the server did not confirm it"),
                          QStringLiteral("warn"));
        send(close);
    };
    send(discard);
}

void StageRelayClient::noteTally(const QString &ref, const StageJson &reply)
{
    // A poll asked for before the close, or a push sent before it, can land after the close's
    // own tally: that one is final.
    if (ref.isEmpty() || ref != m_roundId || ref == m_settledRef)
        return;
    handTally(ref, parseRelayTally(reply));
}

// The close's answer counts the votes that came in until the round closed on the relay: it is
// the round's result even when the wall has opened the next round meanwhile.
void StageRelayClient::settleTally(const QString &ref, const StageJson &reply)
{
    if (ref.isEmpty() || ref == m_settledRef)
        return;
    handTally(ref, parseRelayTally(reply));
}

void StageRelayClient::handTally(const QString &ref, const StageJson &tally)
{
    if (ref == m_roundId) {
        if (m_lastTally.isObject() && m_lastTally == tally)
            return;
        m_lastTally = tally;
    }
    if (m_bus)
        invokeByName(m_bus, "noteTally", Qt::AutoConnection, Q_ARG(QString, ref),
                                  Q_ARG(km::StageJson, tally));
}

} // namespace km
