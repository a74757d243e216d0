/*
 * Translates between the player's records and the relay's addresses and JSON, without any network
 * work of its own. The address builders check scheme and host and answer an empty QUrl on refusal,
 * which callers have to test for. The reply readers start from ok = false and set it once the
 * identifying fields are there; otherwise error holds a reason. Tallies inside round replies pass
 * through parseRelayTally, so the limit on small counts applies there as well.
 */
#include "stage/relayprotocol.h"

#include <QCryptographicHash>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace km {

bool StageRelaySetup::asksForRelay() const
{
    return mode == QLatin1String("votes") || mode == QLatin1String("votes+remote");
}

bool StageRelaySetup::carriesRemote() const
{
    return mode == QLatin1String("votes+remote");
}

QUrl relayUrl(const QString &server, const QString &path)
{
    if (server.isEmpty())
        return QUrl();
    // Slashes are evened out on both sides, so a server with or without a trailing slash and a
    // path with or without a leading one give the same address.
    QString base = server;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString tail = path;
    if (!tail.startsWith(QLatin1Char('/')))
        tail.prepend(QLatin1Char('/'));
    const QUrl url(base + tail, QUrl::TolerantMode);
    const QString scheme = url.scheme();
    // A server written without its scheme is refused here, not completed.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QUrl();
    return url;
}

QUrl relaySocketUrl(const StageRelaySetup &setup, const QString &sessionId)
{
    QUrl url;
    // An explicit socket address takes precedence; if it turns out invalid, the result is empty
    // and the server address is not tried instead.
    if (!setup.socketUrl.isEmpty()) {
        url = QUrl(setup.socketUrl, QUrl::TolerantMode);
    } else {
        url = relayUrl(setup.server, QStringLiteral("/stage-relay"));
        if (url.isValid())
            url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    }
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")))
        return QUrl();
    QUrlQuery query(url);
    // A configured socket address may bring its own query. Its role and session are replaced, so
    // neither appears twice, and other items stay. Without a session id, the session item is
    // absent.
    query.removeAllQueryItems(QStringLiteral("role"));
    query.removeAllQueryItems(QStringLiteral("session"));
    query.addQueryItem(QStringLiteral("role"), QStringLiteral("wall"));
    if (!sessionId.isEmpty())
        query.addQueryItem(QStringLiteral("session"), sessionId);
    url.setQuery(query);
    return url;
}

bool isRelayIdSafe(const QString &id)
{
    if (id.isEmpty() || id.size() > 128 || id == QLatin1String(".") || id == QLatin1String(".."))
        return false;
    for (const QChar c : id) {
        const ushort u = c.unicode();
        // The ranges are spelled out because QChar's own letter and digit tests also accept
        // characters outside ASCII.
        const bool fine = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
                          || u == '_' || u == '~' || u == '-';
        if (!fine)
            return false;
    }
    return true;
}

QString relayIdPath(const QString &pathTemplate, const QString &id)
{
    // Callers must stop at an empty path: relayUrl would turn it into the server's root address. A
    // safe id holds no percent sign, so it cannot add a place marker to the template.
    if (!isRelayIdSafe(id))
        return QString();
    return pathTemplate.arg(id);
}

StageJson relaySessionBody(const StageRelaySetup &setup)
{
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("title"), setup.title);
    body.insert(QStringLiteral("app_id"), setup.appId);
    body.insert(QStringLiteral("theme"), setup.theme.isObject() ? setup.theme : StageJson::makeObject());
    // The pin goes out only in the mode that carries the remote, and an empty pin is left out
    // entirely.
    if (setup.mode == QLatin1String("votes+remote") && !setup.remotePin.isEmpty())
        body.insert(QStringLiteral("remote_pin"), setup.remotePin);
    return body;
}

StageJson relayRoundBody(const QString &roundRef, const QString &kind, const StageJson &spec)
{
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("round_ref"), roundRef);
    body.insert(QStringLiteral("kind"), kind.isEmpty() ? QStringLiteral("poll") : kind);
    body.insert(QStringLiteral("spec"), spec.isObject() ? spec : StageJson::makeObject());
    // The closing time is repeated beside spec, which keeps its own copy. A value that is not a
    // number is not repeated.
    const StageJson &closes = spec.value(QStringLiteral("closes_in_ms"));
    if (closes.kind == StageJson::Number)
        body.insert(QStringLiteral("closes_in_ms"), closes);
    return body;
}

RelaySessionReply parseRelaySession(const StageJson &reply)
{
    RelaySessionReply out;
    if (!reply.isObject()) {
        out.error = QStringLiteral("the server did not answer with a session");
        return out;
    }
    // An error text wins over whatever else the reply holds; an error member of another kind is
    // ignored.
    const StageJson &error = reply.value(QStringLiteral("error"));
    if (error.kind == StageJson::String) {
        out.error = error.text;
        return out;
    }
    // session_id is preferred, and id stands in when that gives no text.
    out.sessionId = reply.value(QStringLiteral("session_id")).toString();
    if (out.sessionId.isEmpty())
        out.sessionId = reply.value(QStringLiteral("id")).toString();
    out.code = reply.value(QStringLiteral("code")).toString();
    out.voteUrl = reply.value(QStringLiteral("vote_url")).toString();
    // The vote address is not required: a reply without it still counts as ok, with voteUrl empty.
    out.ok = !out.sessionId.isEmpty() && !out.code.isEmpty();
    if (!out.ok)
        out.error = QStringLiteral("the server answered without a session code");
    return out;
}

RelayRoundReply parseRelayRound(const StageJson &reply)
{
    RelayRoundReply out;
    if (!reply.isObject()) {
        out.error = QStringLiteral("the server did not answer with a round");
        return out;
    }
    const StageJson &error = reply.value(QStringLiteral("error"));
    if (error.kind == StageJson::String) {
        out.error = error.text;
        return out;
    }
    out.id = reply.value(QStringLiteral("id")).toString();
    out.roundRef = reply.value(QStringLiteral("round_ref")).toString();
    out.phase = reply.value(QStringLiteral("phase")).toString();
    out.tally = parseRelayTally(reply.value(QStringLiteral("tally")));
    // Only the id is required; round_ref and phase may come back empty.
    out.ok = !out.id.isEmpty();
    if (!out.ok)
        out.error = QStringLiteral("the server answered without a round id");
    return out;
}

// Below three votes just total and a numeric as_of_ms go on, and all other members are dropped. A
// total of 2 with counts per option keeps the 2 and loses the counts; a total of 3 passes the
// tally unchanged. A tally that is no object becomes a total of 0.
StageJson parseRelayTally(const StageJson &tally)
{
    StageJson out = StageJson::makeObject();
    if (!tally.isObject()) {
        out.insert(QStringLiteral("total"), qint64(0));
        return out;
    }
    const int total = tally.value(QStringLiteral("total")).toInt(0);
    if (total >= 3)
        return tally;
    out.insert(QStringLiteral("total"), qint64(total));
    const StageJson &asOf = tally.value(QStringLiteral("as_of_ms"));
    if (asOf.kind == StageJson::Number)
        out.insert(QStringLiteral("as_of_ms"), asOf);
    return out;
}

StageJson relayVoteJson(const QString &code, const QString &voteUrl, const QString &qrPath, qint64 rotatedMs)
{
    StageJson vote = StageJson::makeObject();
    vote.insert(QStringLiteral("code"), code);
    vote.insert(QStringLiteral("vote_url"), voteUrl);
    // Without a picture the qr member is still present, as null.
    vote.insert(QStringLiteral("qr"), qrPath.isEmpty() ? StageJson::makeNull() : StageJson(qrPath));
    vote.insert(QStringLiteral("rotated_ms"), rotatedMs);
    return vote;
}

QString relayQrFileName(const QString &voteUrl)
{
    // The name depends on the address alone: the same address gives the same file name. Four
    // digest bytes make the eight hex digits used.
    const QByteArray digest = QCryptographicHash::hash(voteUrl.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("qr-%1.png").arg(QString::fromLatin1(digest.left(8)));
}

int relayBackoffMs(int attempt)
{
    static const int table[] = {1000, 2000, 4000, 8000, 16000, 30000};
    // Attempts count from 0 and values outside the table are clamped: -1 waits 1000 ms, 9 waits
    // 30000 ms.
    return table[std::clamp(attempt, 0, 5)];
}

int relayReconnectDelayMs(int attempt, double factor)
{
    // Attempt 2 with factor 0.5 gives 2000 ms. Attempt 0 with factor 0 is scaled by 0.001 to 1 ms,
    // then raised to 10.
    const double scaled = relayBackoffMs(attempt) * std::max(factor, 0.001);
    return std::max(10, int(std::trunc(scaled)));
}

} // namespace km
