#pragma once
// The LAN remote's wire vocabulary as both ends speak it, each writer beside its reader: the
// default ports, the discovery probe and the player's answer to it, the answers another player
// gives to a look-up and to pairing, the pairing link of the QR, and the WebSocket close codes.
// The player's own server writes these; the screens' directory of remote players and the
// remote stage proxy read them when this machine drives another player.
//
// The readers take whatever another machine on the network sent, so they bound it: texts shown
// to the technician lose control, bidirectional and zero-width characters and are cut to the
// length the player itself sends; ids, ports, device ids and roles outside their rules make the
// whole answer unusable rather than being guessed at.
//
// Free functions without state and plain records: safe on any thread; nothing here logs.

#include "stage/remote/stagecontrolsetup.h"

#include <QByteArray>
#include <QString>

namespace km {

class StageJson;
struct StageQrOffer;

// Discovery listens on UDP at the LAN remote's default TCP port.
inline constexpr int kDiscoveryPort = kStageRemotePort;
// A probe is these nine bytes, without a terminator.
inline constexpr char kDiscoveryProbe[] = "KMSTAGE?1";
// The longest discovery answer a player sends.
inline constexpr int kMaxDiscoveryAnswerBytes = 512;
// What a player sends of its own name and show, in UTF-16 code units.
inline constexpr int kMaxPlayerNameChars = 48;
inline constexpr int kMaxShowChars = 64;
// Player ids and device ids longer than this are not ids of ours.
inline constexpr int kMaxIdChars = 64;
// How much of another player's error sentence is shown.
inline constexpr int kMaxPeerErrorChars = 200;

// The codes the player's WebSocket closes with: 4000 plus the HTTP status of the same meaning.
enum class LanCloseCode : int {
    // The frame was too big, not JSON, of another version or with a body that does not parse.
    BadMessage = 4400,
    // The signature did not match the device's secret: the pairing is no longer trusted.
    BadSignature = 4401,
    // The hello asked for another role than the device was paired for.
    WrongRole = 4403,
    // The player does not know this device (forgotten, or never paired with it).
    UnknownDevice = 4404,
    // Nothing came from the device for too long.
    Silent = 4408,
    // The signing counter was not above the last one the player accepted.
    Replay = 4409,
    // Too many devices on the player, or too many frames from this one.
    TooMany = 4429,
    // The show that the link was driving was unloaded.
    ShowUnloaded = 4503,
};

// True for the codes after which retrying cannot help: the device has to pair again.
bool closeEndsPairing(int code);

// The two roles a pairing may grant.
bool isPairingRole(const QString &role);

// The text without control, bidirectional, zero-width and other invisible format characters,
// cut to maxChars UTF-16 code units without splitting a surrogate pair.
QString cleanPeerText(const QString &text, int maxChars);
// 1 to kMaxIdChars characters, none of them one that cleanPeerText would remove.
bool isPeerId(const QString &id);

// What a player says about itself in its discovery answer.
struct StageDiscoveryAnswer {
    QString name;
    QString show;
    QString id;
    int port = 0;
    bool secure = true;
};

// {"proto","name","show","port","id","secure"} as compact JSON, never longer than
// kMaxDiscoveryAnswerBytes: the show and then the name are shortened until it fits.
QByteArray writeDiscoveryAnswer(const StageDiscoveryAnswer &answer);

// Another player as its discovery answer or its health answer describes it.
struct LanPlayerAnswer {
    QString id;   // empty when the answer carried none
    QString name; // cleaned, at most kMaxPlayerNameChars
    QString show; // cleaned, at most kMaxShowChars
    int port = 0;
};

// A "kmstage1" object with an optional "id" (a peer id), "name", "show" and "port" (a whole
// number from 1 to 65535; defaultPort when missing). False for anything else, this machine's
// own probe heard back included.
bool readPlayerAnswer(const StageJson &object, int defaultPort, LanPlayerAnswer *answer);
bool readDiscoveryAnswer(const QByteArray &datagram, LanPlayerAnswer *answer);

// The members of another player's answers to pairing requests, read as text.
struct LanPairingAnswer {
    QString deviceId;
    QString playerId;       // empty when missing
    QString playerName;     // cleaned, at most kMaxPlayerNameChars
    bool hasPlayerName = false;
    QString role;           // empty when missing
    bool hasRole = false;
    QString secretWrapped;
    QString tag;
    QString epk;
    QString nonce;
    QString error;          // the other player's sentence, cleaned, at most kMaxPeerErrorChars
};

enum class PairingAnswerVerdict {
    Usable,      // every member read is within its rules (a member may still be missing)
    NotAnObject, // the answer is not a JSON object
    BadDeviceId, // "device_id" present but not a peer id
    BadPlayerId, // "player_id" present but not a peer id
    BadRole,     // "role" is text but neither "operator" nor "band"
};

PairingAnswerVerdict readPairingAnswer(const StageJson &object, LanPairingAnswer *answer);

// The pairing link of a QR: "http://host:port/r#p=..&k=..&n=..&r=..&i=..", an IPv6 host in
// brackets with its zone written "%25"; name and id percent-encoded.
QString pairingUrl(const QString &host, int port, const StageQrOffer &offer, const QString &playerName,
                   const QString &playerId);

// A pairing link read back.
struct PairingLink {
    QString address; // the host, fully decoded
    int port = kStageRemotePort;
    QString token;
    QString secret;
    QString name;     // cleaned, at most kMaxPlayerNameChars
    QString role;     // "operator", "band", or empty when the link names neither
    QString playerId; // empty when the link has none or one that is not a peer id
};

enum class PairingLinkVerdict {
    Usable,
    NotALink,    // not a URL, or no host
    MissingCode, // no token, or a secret that is not 43 base64url characters
};

// Reads a pasted or scanned link, white space around it ignored. The scheme and path are not
// looked at.
PairingLinkVerdict parsePairingLink(const QString &text, PairingLink *link);

// The host part of an address for a URL: an IPv6 address goes in brackets (once).
QString lanUrlHost(const QString &address);

} // namespace km
