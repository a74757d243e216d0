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
#include <QUrlQuery>

namespace km::ui {

struct StageRemoteDirectory::LinkPairing {
    QString address;
    int port = 0;
    QString secret;
    QString name;
    QString role;
    QString playerId;
};

struct StageRemoteDirectory::PinHello {
    QString address;
    int port = 0;
    QString pin;
    QString deviceName;
    QString role;
    QByteArray privateKey;
};

struct StageRemoteDirectory::PinFinish {
    QString address;
    int port = 0;
    QByteArray shared;
    QByteArray nonce;
    QByteArray pinKey;
};

namespace {


// The answer, read whole up to the limit, as JSON (undefined when it is not JSON).
StageJson answerOf(QNetworkReply *reply)
{
    return StageJson::parse(reply->isOpen() ? reply->read(StageRemoteDirectory::kMaxAnswerBytes) : QByteArray());
}

// The network layer's words for a failed reply; an answer cut off at the limit says so.
QString networkError(QNetworkReply *reply)
{
    if (reply->property("kmTooLarge").toBool())
        return QStringLiteral("its answer was larger than 64 KiB");
    return reply->errorString();
}

bool failed(QNetworkReply *reply)
{
    return reply->error() != QNetworkReply::NoError;
}

} // namespace

QNetworkReply *StageRemoteDirectory::post(const QString &address, int port, const QString &path,
                                          const QByteArray &body)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2%3").arg(urlHost(address)).arg(port).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply *reply = network()->post(request, body);
    limitAnswer(reply);
    return reply;
}

// Pairing by link.

void StageRemoteDirectory::pairWithUrl(const QString &url, const QString &deviceName)
{
    const QUrl link(url.trimmed(), QUrl::TolerantMode);
    const QString host = link.host(QUrl::FullyDecoded);
    if (!link.isValid() || host.isEmpty()) {
        finishWith(QStringLiteral("That is not a pairing link. Show the QR on the player and scan it again."));
        return;
    }
    const QUrlQuery fragment(link.fragment(QUrl::FullyEncoded));
    const QString token = fragment.queryItemValue(QStringLiteral("p"));
    LinkPairing pairing;
    pairing.secret = fragment.queryItemValue(QStringLiteral("k"));
    pairing.role = fragment.queryItemValue(QStringLiteral("r"));
    pairing.playerId = fragment.queryItemValue(QStringLiteral("i"));
    pairing.name = QUrl::fromPercentEncoding(fragment.queryItemValue(QStringLiteral("n"), QUrl::FullyEncoded).toUtf8());
    if (token.isEmpty() || !isBase64Url(pairing.secret)) {
        finishWith(QStringLiteral("That link is missing its pairing code. Show the QR again: one lasts two minutes."));
        return;
    }
    pairing.address = host;
    pairing.port = link.port(kDiscoveryPort);
    setNote(QStringLiteral("Pairing"), true);

    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("p"), token);
    body.insert(QStringLiteral("name"), deviceName.isEmpty() ? QStringLiteral("Kelmarra") : deviceName);
    body.insert(QStringLiteral("client"), QStringLiteral("kelmarra/%1").arg(QSysInfo::productType()));
    QNetworkReply *reply = post(pairing.address, pairing.port, QStringLiteral("/api/pair"), body.toCompactJson());
    connect(reply, &QNetworkReply::finished, this, [this, reply, pairing] { onPairAnswer(reply, pairing); });
}

void StageRemoteDirectory::onPairAnswer(QNetworkReply *reply, const LinkPairing &link)
{
    reply->deleteLater();
    const StageJson answer = answerOf(reply);
    const QString deviceId = answer.value(QStringLiteral("device_id")).toString();
    if (failed(reply) || deviceId.isEmpty()) {
        const QString error = answer.value(QStringLiteral("error")).toString();
        finishWith(!error.isEmpty() ? error
                                    : QStringLiteral("That player would not pair: %1").arg(networkError(reply)));
        return;
    }
    QString role = QStringLiteral("operator");
    if (answer.value(QStringLiteral("role")).kind == StageJson::String)
        role = answer.value(QStringLiteral("role")).toString();
    else if (!link.role.isEmpty())
        role = link.role;
    const QString name =
        answer.value(QStringLiteral("player")).kind == StageJson::String ? answer.value(QStringLiteral("player")).toString() : link.name;
    rememberPairing(link.playerId, name, link.address, link.port, deviceId, link.secret, role);
    finishWith(QStringLiteral("Paired with %1.").arg(name));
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
    hello.address = address;
    hello.port = port > 0 ? port : kDiscoveryPort;
    hello.pin = pin;
    hello.deviceName = deviceName;
    hello.role = role;
    hello.privateKey = newPrivateKey();
    const QByteArray publicKey = x25519PublicKey(hello.privateKey);
    setNote(QStringLiteral("Pairing"), true);

    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("epk"), QString::fromLatin1(base64UrlEncode(publicKey)));
    QNetworkReply *reply = post(hello.address, hello.port, QStringLiteral("/api/pin/hello"), body.toCompactJson());
    connect(reply, &QNetworkReply::finished, this, [this, reply, hello] { onPinHello(reply, hello); });
}

void StageRemoteDirectory::onPinHello(QNetworkReply *reply, const PinHello &hello)
{
    reply->deleteLater();
    const StageJson answer = answerOf(reply);
    const QString epk = answer.value(QStringLiteral("epk")).toString();
    const QString nonceText = answer.value(QStringLiteral("nonce")).toString();
    if (failed(reply) || epk.isEmpty() || nonceText.isEmpty()) {
        const QString error = answer.value(QStringLiteral("error")).toString();
        finishWith(!error.isEmpty() ? error
                                    : QStringLiteral("That player did not answer: %1").arg(networkError(reply)));
        return;
    }
    PinFinish finish;
    finish.address = hello.address;
    finish.port = hello.port;
    finish.nonce = base64UrlDecode(nonceText);
    finish.shared = x25519Shared(hello.privateKey, base64UrlDecode(epk));
    if (finish.shared.isEmpty() || finish.nonce.isEmpty()) {
        finishWith(QStringLiteral("That player's key was not accepted. Try the QR instead."));
        return;
    }
    finish.pinKey = hkdfSha256(finish.shared, finish.nonce, QByteArrayLiteral("kmstage1-pin"), 32);
    const QByteArray proof =
        hmacSha256(finish.pinKey, QByteArrayLiteral("client") + finish.nonce + hello.pin.toUtf8()).toHex();

    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("nonce"), nonceText);
    body.insert(QStringLiteral("proof"), QString::fromLatin1(proof));
    body.insert(QStringLiteral("name"), hello.deviceName.isEmpty() ? QStringLiteral("Kelmarra") : hello.deviceName);
    body.insert(QStringLiteral("role"), hello.role.isEmpty() ? QStringLiteral("operator") : hello.role);
    QNetworkReply *next = post(finish.address, finish.port, QStringLiteral("/api/pin"), body.toCompactJson());
    connect(next, &QNetworkReply::finished, this, [this, next, finish] { onPinAnswer(next, finish); });
}

void StageRemoteDirectory::onPinAnswer(QNetworkReply *reply, const PinFinish &finish)
{
    reply->deleteLater();
    const StageJson answer = answerOf(reply);
    const QString deviceId = answer.value(QStringLiteral("device_id")).toString();
    const QString wrapped = answer.value(QStringLiteral("secret_wrapped")).toString();
    if (failed(reply) || deviceId.isEmpty() || wrapped.isEmpty()) {
        const QString error = answer.value(QStringLiteral("error")).toString();
        finishWith(!error.isEmpty() ? error : QStringLiteral("That PIN was not accepted."));
        return;
    }
    const QString expected = QString::fromLatin1(
        hmacSha256(finish.pinKey, QByteArrayLiteral("server") + finish.nonce + wrapped.toLatin1()).toHex());
    if (!equalConstantTime(expected, answer.value(QStringLiteral("tag")).toString())) {
        finishWith(QStringLiteral("That answer was not signed by the player this machine was talking to."));
        return;
    }
    const QByteArray wrappedBytes = base64UrlDecode(wrapped);
    if (wrappedBytes.size() != 43) {
        finishWith(QStringLiteral("That pairing did not unwrap. Try the QR instead."));
        return;
    }
    const QByteArray stream = hkdfSha256(finish.shared, finish.nonce, QByteArrayLiteral("kmstage1-wrap"), 43);
    QByteArray secretBytes(43, '\0');
    for (int i = 0; i < 43; ++i)
        secretBytes[i] = char(wrappedBytes.at(i) ^ stream.at(i));
    const QString secret = QString::fromLatin1(secretBytes);
    if (!isBase64Url(secret)) {
        finishWith(QStringLiteral("That pairing did not unwrap. Try the QR instead."));
        return;
    }
    const QString role = answer.value(QStringLiteral("role")).kind == StageJson::String ? answer.value(QStringLiteral("role")).toString()
                                                                                        : QStringLiteral("operator");
    rememberPairing(answer.value(QStringLiteral("player_id")).toString(), answer.value(QStringLiteral("player")).toString(), finish.address, finish.port, deviceId,
                    secret, role);
    finishWith(QStringLiteral("Paired by PIN."));
}

} // namespace km::ui
