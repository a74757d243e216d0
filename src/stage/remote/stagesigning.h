#pragma once
// The "kmstage1" signing primitives shared by the LAN remote server, the side of the player
// that drives another player, and (computed again in script) the remote web app: random
// secrets, tokens and PINs, base64url text, HMAC-SHA256, a comparison whose time does not
// depend on where two texts differ, the two texts a device signs, HKDF-SHA256 and X25519.
//
// Threading: every function is stateless and may run on any thread at once. Failure is an
// empty result, never anything else.

#include <QByteArray>
#include <QString>

namespace km {

// The protocol word: first line of every signed text, the WebSocket subprotocol and the stem of
// the key-derivation labels.
inline constexpr char kStageProtocol[] = "kmstage1";

QByteArray randomBytes(int count);
QByteArray randomKey32();
QByteArray newPrivateKey();
// Base64url of 32 random bytes (43 characters) and of 16 random bytes (22 characters).
QString newDeviceSecret();
QString newPairToken();

// Base64url without "=" padding; decoding refuses (empty) an empty text and any character
// outside the alphabet. Leftover bits are dropped, so callers check the decoded length.
QByteArray base64UrlEncode(const QByteArray &bytes);
QByteArray base64UrlDecode(const QString &text);
// Exactly 43 base64url characters: the shape of a device secret.
bool isBase64Url(const QString &text);

// Six decimal digits, zero-padded, from one 32-bit draw.
QString makePin();
// The same mapping for a given draw, so the ends of the range can be checked.
QString pinFromDraw(quint32 draw);

QByteArray hmacSha256(const QByteArray &key, const QByteArray &data);
// Lower-case hex of HMAC-SHA256 keyed with the UTF-8 bytes of the secret text.
QString hmacSha256Hex(const QString &secret, const QByteArray &message);
// Equal Latin-1 bytes; the time depends on the two lengths only.
bool equalConstantTime(const QString &a, const QString &b);

// The signed text of an HTTP request and of a WebSocket command.
QByteArray canonicalHttp(const QByteArray &method, const QByteArray &pathAndQuery, const QString &deviceId,
                         qint64 counter, const QByteArray &body);
QByteArray canonicalWs(const QString &deviceId, qint64 counter, const QByteArray &body);

// Empty when length is outside 1..8160.
QByteArray hkdfSha256(const QByteArray &ikm, const QByteArray &salt, const QByteArray &info, int length);
// Empty unless every key has 32 bytes; the shared secret is also empty when it is all zero.
QByteArray x25519PublicKey(const QByteArray &privateKey);
QByteArray x25519Shared(const QByteArray &privateKey, const QByteArray &peerPublicKey);

} // namespace km
