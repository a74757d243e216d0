// Pairing with another player, by the link of its QR or by its PIN: the client half of the
// kmstage1 pairing that the other player's LAN remote answers. Each way is a chain of requests
// whose keys live only in the values the chain carries from one answer to the next.

#include "ui/stageremotedirectory.h"

#include "stage/remote/stagesigning.h"
#include "stage/stagejson.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUrl>

namespace km::ui {

// What a link pairing must still know when the answer comes: the secret arrives in the link itself
// and is never in the request, so it has to be carried here until the player has accepted the
// token.
struct StageRemoteDirectory::LinkPairing {
    QString address;
    int port = 0;
    QString secret;
    QString name;
    QString role;
    QString playerId;
};

// Carried from the hello request to its answer. The private key must be the one whose public half
// was sent, or the shared key derived in onPinHello would not match the player's.
struct StageRemoteDirectory::PinHello {
    QString address;
    int port = 0;
    QString pin;
    QString deviceName;
    QString role;
    QByteArray privateKey;
};

// Carried from the proof to the last answer. The PIN and the private key are left behind: pinKey
// is enough to check the player's tag, and shared with nonce is enough to unwrap the secret.
struct StageRemoteDirectory::PinFinish {
    QString address;
    int port = 0;
    QByteArray shared;
    QByteArray nonce;
    QByteArray pinKey;
};

namespace {

// The answer, read whole up to the limit, as JSON (undefined when it is not JSON), and its
// members within their bounds.
PairingAnswerVerdict readAnswer(QNetworkReply *reply, LanPairingAnswer *answer)
{
    // A reply that was aborted is closed, and reading a closed device only earns a Qt warning, so
    // it counts as an empty body. The HTTP status plays no part here, because a refusal can carry
    // an error sentence worth showing.
    const QByteArray body = reply->isOpen() ? reply->read(StageRemoteDirectory::kMaxAnswerBytes) : QByteArray();
    return readPairingAnswer(StageJson::parse(body), answer);
}

bool timedOut(QNetworkReply *reply)
{
    return reply->property("kmTimedOut").toBool();
}

const QString kTooLate = QStringLiteral("That player did not answer in time.");

// What went wrong with a reply that brought no usable answer, as a fragment for the caller's
// sentence.
QString replyProblem(QNetworkReply *reply)
{
    // The order runs from the most exact reason to the most general. An answer that was cut off
    // would otherwise be described by the words for the broken transfer, which do not mention its
    // size.
    if (reply->property("kmTooLarge").toBool())
        return QStringLiteral("its answer was larger than 64 KiB");
    // Without an HTTP answer the attribute is missing and toInt gives 0, which falls outside the
    // range below and leaves the case to errorString.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status <= 399)
        return QStringLiteral("it sent this machine on to another address, which pairing does not follow");
    // The transfer itself went well, so the fault lies in the content: not JSON, or lacking a
    // member the caller needs. errorString would have nothing useful to say.
    if (reply->error() == QNetworkReply::NoError)
        return QStringLiteral("what it sent back could not be read");
    return reply->errorString();
}

// The words for an answer with members outside their rules: nothing of it is stored.
QString refusalFor(PairingAnswerVerdict verdict)
{
    QString why;
    // There is no default, so a compiler that warns about unhandled enum values points here when a
    // verdict is added. The two verdicts without words do not describe a member outside its rules.
    switch (verdict) {
    case PairingAnswerVerdict::BadDeviceId:
        why = QStringLiteral("the device id it gave is too long or holds control characters");
        break;
    case PairingAnswerVerdict::BadPlayerId:
        why = QStringLiteral("the player id it gave is too long or holds control characters");
        break;
    case PairingAnswerVerdict::BadRole:
        why = QStringLiteral("it grants a role this machine does not know");
        break;
    case PairingAnswerVerdict::Usable:
    case PairingAnswerVerdict::NotAnObject: return QString();
    }
    return QStringLiteral("That player's answer cannot be kept: %1. Nothing was stored; check that it is a "
                          "Kelmarra player and pair again.")
        .arg(why);
}

// Success words, with the sentence about a pairing it replaced when there was one.
QString withReplaced(const QString &words, const QString &replaced)
{
    return replaced.isEmpty() ? words : words + QLatin1Char(' ') + replaced;
}

} // namespace

QNetworkReply *StageRemoteDirectory::post(const QString &address, int port, const QString &path,
                                          const QByteArray &body)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2%3").arg(urlHost(address)).arg(port).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return send(request, &body);
}

// Pairing by link.

void StageRemoteDirectory::pairWithUrl(const QString &url, const QString &deviceName)
{
    PairingLink parsed;
    // Both refusals return before anything is sent or noted as busy, so a bad link leaves no
    // request to wait for.
    switch (parsePairingLink(url, &parsed)) {
    case PairingLinkVerdict::NotALink:
        finishWith(QStringLiteral("That is not a pairing link. Show the QR on the player and scan it again."));
        return;
    case PairingLinkVerdict::MissingCode:
        finishWith(QStringLiteral("That link is missing its pairing code. Show the QR again: one lasts two minutes."));
        return;
    case PairingLinkVerdict::Usable:
        break;
    }
    LinkPairing pairing;
    pairing.address = parsed.address;
    pairing.port = parsed.port;
    pairing.secret = parsed.secret;
    pairing.name = parsed.name;
    pairing.role = parsed.role;
    pairing.playerId = parsed.playerId;
    setNote(QStringLiteral("Pairing"), true);

    StageJson body = StageJson::makeObject();
    // Only the token of the link goes out; the secret stays in `pairing`.
    body.insert(QStringLiteral("p"), parsed.token);
    body.insert(QStringLiteral("name"), deviceName.isEmpty() ? QStringLiteral("Kelmarra") : deviceName);
    body.insert(QStringLiteral("client"), QStringLiteral("kelmarra/%1").arg(QSysInfo::productType()));
    QNetworkReply *reply = post(pairing.address, pairing.port, QStringLiteral("/api/pair"), body.toCompactJson());
    // The lambda holds its own copy of the pairing, so a second attempt cannot change what this
    // answer is matched with. With `this` as context, Qt drops the connection when the directory
    // is destroyed.
    connect(reply, &QNetworkReply::finished, this, [this, reply, pairing] { onPairAnswer(reply, pairing); });
}

// Ends the link chain. Each path calls finishWith once, which is what takes back the busy note set
// by pairWithUrl; a new early return must do the same.
void StageRemoteDirectory::onPairAnswer(QNetworkReply *reply, const LinkPairing &link)
{
    // The reply is still emitting its signal, so it may only be deleted once control is back in
    // the event loop; it stays readable until then.
    reply->deleteLater();
    LanPairingAnswer answer;
    const PairingAnswerVerdict verdict = readAnswer(reply, &answer);
    if (timedOut(reply)) {
        finishWith(kTooLate);
        return;
    }
    // A success status without a device id is a refusal too, since nothing could be stored from
    // it. The player's own sentence is preferred to one made here.
    if (!answeredWell(reply) || answer.deviceId.isEmpty()) {
        finishWith(!answer.error.isEmpty() ? answer.error
                                           : QStringLiteral("That player would not pair: %1").arg(replyProblem(reply)));
        return;
    }
    if (verdict != PairingAnswerVerdict::Usable) {
        finishWith(refusalFor(verdict));
        return;
    }
    // The role in the answer wins, then the one named by the link, then "operator".
    QString role = QStringLiteral("operator");
    if (answer.hasRole)
        role = answer.role;
    else if (!link.role.isEmpty())
        role = link.role;
    const QString name = answer.hasPlayerName ? answer.playerName : link.name;
    // The player id and the secret come from the link, but the device id from the answer. Storing
    // comes before the closing words because they include what rememberPairing has to say.
    const QString replaced =
        rememberPairing(link.playerId, name, link.address, link.port, answer.deviceId, link.secret, role);
    finishWith(withReplaced(QStringLiteral("Paired with %1.").arg(name), replaced));
}

// Pairing by PIN.

void StageRemoteDirectory::pairWithPin(const QString &address, int port, const QString &pin,
                                       const QString &deviceName, const QString &role)
{
    if (pin.size() != 6) {
        finishWith(QStringLiteral("A PIN is six digits. The player shows one on Tonight, under Remotes."));
        return;
    }
    PinHello hello;
    splitAddress(address, port, &hello.address, &hello.port);
    hello.pin = pin;
    hello.deviceName = deviceName;
    hello.role = role;
    // A new key pair for each attempt, so the keys derived from one exchange are of no use in
    // another.
    hello.privateKey = newPrivateKey();
    const QByteArray publicKey = x25519PublicKey(hello.privateKey);
    setNote(QStringLiteral("Pairing"), true);

    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("epk"), QString::fromLatin1(base64UrlEncode(publicKey)));
    QNetworkReply *reply = post(hello.address, hello.port, QStringLiteral("/api/pin/hello"), body.toCompactJson());
    connect(reply, &QNetworkReply::finished, this, [this, reply, hello] { onPinHello(reply, hello); });
}

// Second step of the PIN chain: turns the player's public key and nonce into keys, then sends a
// proof of the PIN. The busy note stays on, because onPinAnswer ends the chain.
void StageRemoteDirectory::onPinHello(QNetworkReply *reply, const PinHello &hello)
{
    reply->deleteLater();
    LanPairingAnswer answer;
    // The verdict is dropped on purpose: it judges the device id, player id and role, while this
    // step uses just the key, the nonce and the error.
    readAnswer(reply, &answer);
    if (timedOut(reply)) {
        finishWith(kTooLate);
        return;
    }
    const QString epk = answer.epk;
    const QString nonceText = answer.nonce;
    if (!answeredWell(reply) || epk.isEmpty() || nonceText.isEmpty()) {
        finishWith(!answer.error.isEmpty() ? answer.error
                                           : QStringLiteral("That player did not answer: %1").arg(replyProblem(reply)));
        return;
    }
    PinFinish finish;
    finish.address = hello.address;
    finish.port = hello.port;
    finish.nonce = base64UrlDecode(nonceText);
    finish.shared = x25519Shared(hello.privateKey, base64UrlDecode(epk));
    // Either one is empty when it could not be decoded or derived, and no key may be made from an
    // empty input.
    if (finish.shared.isEmpty() || finish.nonce.isEmpty()) {
        finishWith(QStringLiteral("That player's key was not accepted. Try the QR instead."));
        return;
    }
    // The label keeps this key apart from the wrapping stream that onPinAnswer derives from the
    // same shared key and nonce. Both ends must use the same label, byte for byte.
    finish.pinKey = hkdfSha256(finish.shared, finish.nonce, QByteArrayLiteral("kmstage1-pin"), 32);
    // The PIN itself is not sent, only this keyed hash over "client", the nonce and its digits, as
    // 64 hex characters. The player's tag starts with "server" instead, so a proof sent back
    // cannot pass as a tag.
    const QByteArray proof =
        hmacSha256(finish.pinKey, QByteArrayLiteral("client") + finish.nonce + hello.pin.toUtf8()).toHex();

    StageJson body = StageJson::makeObject();
    // The nonce goes back as the text it came in, not encoded anew, so it matches whatever
    // spelling the player used.
    body.insert(QStringLiteral("nonce"), nonceText);
    body.insert(QStringLiteral("proof"), QString::fromLatin1(proof));
    body.insert(QStringLiteral("name"), hello.deviceName.isEmpty() ? QStringLiteral("Kelmarra") : hello.deviceName);
    body.insert(QStringLiteral("role"), hello.role.isEmpty() ? QStringLiteral("operator") : hello.role);
    QNetworkReply *next = post(finish.address, finish.port, QStringLiteral("/api/pin"), body.toCompactJson());
    connect(next, &QNetworkReply::finished, this, [this, next, finish] { onPinAnswer(next, finish); });
}

// Last step of the PIN chain. The order matters: the tag is checked before the wrapped secret is
// decoded, and nothing is stored until the unwrapped secret has the right form.
void StageRemoteDirectory::onPinAnswer(QNetworkReply *reply, const PinFinish &finish)
{
    reply->deleteLater();
    LanPairingAnswer answer;
    const PairingAnswerVerdict verdict = readAnswer(reply, &answer);
    if (timedOut(reply)) {
        finishWith(kTooLate);
        return;
    }
    const QString deviceId = answer.deviceId;
    const QString wrapped = answer.secretWrapped;
    if (!answeredWell(reply) || deviceId.isEmpty() || wrapped.isEmpty()) {
        if (!answer.error.isEmpty())
            finishWith(answer.error);
        else if (answeredWell(reply))
            finishWith(QStringLiteral("That PIN was not accepted: %1.").arg(replyProblem(reply)));
        else
            finishWith(QStringLiteral("That PIN was not accepted."));
        return;
    }
    if (verdict != PairingAnswerVerdict::Usable) {
        finishWith(refusalFor(verdict));
        return;
    }
    // The tag covers the wrapped secret as the base64url text that was sent, not its decoded
    // bytes; decoding first would give another hash.
    const QString expected = QString::fromLatin1(
        hmacSha256(finish.pinKey, QByteArrayLiteral("server") + finish.nonce + wrapped.toLatin1()).toHex());
    if (!equalConstantTime(expected, answer.tag)) {
        finishWith(QStringLiteral("That answer was not signed by the player this machine was talking to."));
        return;
    }
    const QByteArray wrappedBytes = base64UrlDecode(wrapped);
    // The secret is 43 characters long, the unpadded base64url form of 32 bytes. The loop below
    // indexes both arrays up to 42, so a shorter value must not get past this line.
    if (wrappedBytes.size() != 43) {
        finishWith(QStringLiteral("That pairing did not unwrap. Try the QR instead."));
        return;
    }
    // XOR with the same stream undoes the wrapping. One stream byte is needed for each secret
    // byte, hence 43 here as well.
    const QByteArray stream = hkdfSha256(finish.shared, finish.nonce, QByteArrayLiteral("kmstage1-wrap"), 43);
    QByteArray secretBytes(43, '\0');
    for (int i = 0; i < 43; ++i)
        secretBytes[i] = char(wrappedBytes.at(i) ^ stream.at(i));
    const QString secret = QString::fromLatin1(secretBytes);
    // XOR cannot fail by itself: a stream that differs from the player's just yields other bytes.
    // The alphabet check is what notices, before such a secret reaches the store.
    if (!isBase64Url(secret)) {
        finishWith(QStringLiteral("That pairing did not unwrap. Try the QR instead."));
        return;
    }
    const QString role = answer.hasRole ? answer.role : QStringLiteral("operator");
    // Unlike a link, a PIN brings no player id or name, so both are taken from the answer.
    const QString replaced =
        rememberPairing(answer.playerId, answer.playerName, finish.address, finish.port, deviceId, secret, role);
    finishWith(withReplaced(QStringLiteral("Paired by PIN."), replaced));
}

} // namespace km::ui
