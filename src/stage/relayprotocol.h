#pragma once
// The cloud relay's wire vocabulary as the player speaks it: the relay's setup record, how REST
// and socket addresses are made from the server address, the request bodies, the reply
// readers, the voting picture's name, the vote told to the bus and the reconnect backoff.
//
// Free functions without state and plain records: safe on any thread.

#include "stage/stagejson.h"

#include <QString>
#include <QUrl>

namespace km {

// The most a REST answer from the relay may hold; its answers are a few hundred bytes.
inline constexpr qint64 kMaxRelayReplyBytes = 1024 * 1024;

struct StageRelaySetup {
    QString mode = QStringLiteral("off");
    QString server;
    QString socketUrl;
    QString token;
    QString title;
    QString appId;
    QString remotePin;
    StageJson theme;
    QString sessionFolder;
    int pollMs = 2000;
    int pushedPollMs = 10000;
    int heartbeatMs = 60000;
    int qrRotateMs = 300000;
    int transferTimeoutMs = 5000;
    int retryDelayMs = 2000;
    int sessionRetryMs = 30000;
    int pingMs = 10000;
    double reconnectFactor = 1.0;

    // "votes" or "votes+remote", exactly.
    bool asksForRelay() const;
    // "votes+remote", exactly.
    bool carriesRemote() const;
};

struct RelaySessionReply {
    bool ok = false;
    QString sessionId;
    QString code;
    QString voteUrl;
    QString error;
};

struct RelayRoundReply {
    bool ok = false;
    QString id;
    QString roundRef;
    QString phase;
    StageJson tally;
    QString error;
};

// server + path as an http or https address; empty when refused.
QUrl relayUrl(const QString &server, const QString &path);
// The cloud remote's ws or wss address with role=wall and the session; empty when refused.
QUrl relaySocketUrl(const StageRelaySetup &setup, const QString &sessionId);

// True when an id the relay handed out may stand in a path: 1 to 128 characters of
// A-Z a-z 0-9 . _ ~ -, and not "." or "..". Anything else could steer the calls that carry
// the account token to another path.
bool isRelayIdSafe(const QString &id);
// The path template with "%1" filled by the id; empty when the id is not safe.
QString relayIdPath(const QString &pathTemplate, const QString &id);

StageJson relaySessionBody(const StageRelaySetup &setup);
StageJson relayRoundBody(const QString &roundRef, const QString &kind, const StageJson &spec);
RelaySessionReply parseRelaySession(const StageJson &reply);
RelayRoundReply parseRelayRound(const StageJson &reply);
StageJson parseRelayTally(const StageJson &tally);
StageJson relayVoteJson(const QString &code, const QString &voteUrl, const QString &qrPath, qint64 rotatedMs);
QString relayQrFileName(const QString &voteUrl);
int relayBackoffMs(int attempt);
// The backoff of the attempt scaled by factor (at least 0.001), truncated, at least 10 ms.
int relayReconnectDelayMs(int attempt, double factor);

} // namespace km
