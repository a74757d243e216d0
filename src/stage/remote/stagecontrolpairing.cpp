// The LAN remote's side of pairing: QR offers with their links and picture for the screens,
// the two unsigned pairing addresses (POST /api/pair claims an offer, POST /api/pin/hello and
// POST /api/pin run the PIN exchange), and opening pairing, which starts the discovery
// broadcast.

#include "stage/remote/stagecontrolserver.h"

#include "stage/remote/qrpicture.h"
#include "stage/remote/stagediscovery.h"

#include <QHostAddress>

namespace km {

namespace {

// The part of the reply common to QR and PIN pairing; answerPin adds the wrapped secret and its
// tag. ctr_min is the key under which checkSigned reports the registry's counter when it refuses a
// replay, and a new pairing starts it at 0.
StageJson pairedReply(const StageDevice &device, const QString &playerName, const QString &playerId)
{
    StageJson reply = StageJson::makeObject();
    reply.insert(QStringLiteral("device_id"), device.deviceId);
    reply.insert(QStringLiteral("role"), device.role);
    reply.insert(QStringLiteral("ctr_min"), StageJson(qint64(0)));
    reply.insert(QStringLiteral("player"), playerName);
    reply.insert(QStringLiteral("player_id"), playerId);
    return reply;
}

} // namespace

// Switches the broadcast alone. The pairing addresses in route() do not look at it, so a phone
// that already has a link or the address can pair while it is off.
void StageControlServer::setPairingOpen(bool open)
{
    m_discovery->setAnnouncing(open);
}

// The offer's life is counted on nowMs(), the clock answerPair also passes to claimOffer, so a
// test clock moves both ends together.
StageQrOffer StageControlServer::makePairingOffer(const QString &role)
{
    return m_registry.offer(role, nowMs(), kOfferLifeMs);
}

QStringList StageControlServer::pairingUrls(const StageQrOffer &offer) const
{
    // Every link carries the same offer and differs only in its address: two addresses give two
    // links to one offer. The addresses are asked for anew each time, not taken from start-up.
    QStringList urls;
    for (const QString &address : lanAddresses())
        urls.append(pairingUrl(address, m_boundPort, offer, m_setup.name, m_registry.playerId));
    return urls;
}

bool StageControlServer::writePairingQr(const StageQrOffer &offer, const QString &host, const QString &pngPath,
                                        QString *error)
{
    return writeQrPng(pairingUrl(host, m_boundPort, offer, m_setup.name, m_registry.playerId), pngPath, kQrPixels,
                      error);
}

// Picks the one address that goes into the QR picture. The first pass accepts IPv4 only, the
// second anything else, and both skip loopback. A list of loopback, IPv6 and IPv4, in that order,
// gives the IPv4 address although it comes last.
QString StageControlServer::reachableAddress(const QStringList &addresses)
{
    // Linux lists the loopback interface first, and no phone reaches 127.0.0.1.
    const auto reachable = [](const QString &text, bool wantV4) {
        const QHostAddress address(text);
        return !address.isLoopback() && (address.protocol() == QAbstractSocket::IPv4Protocol) == wantV4;
    };
    for (bool wantV4 : {true, false}) {
        for (const QString &text : addresses) {
            if (reachable(text, wantV4))
                return text;
        }
    }
    // With nothing reachable the first entry is used, even loopback; an empty list gives an empty
    // string instead of an index error.
    return addresses.value(0);
}

// Each call makes a new offer, shared by the links and the picture. The picture holds one address,
// so the links are the way to the others. They are returned even when the picture fails, with the
// reason in error.
StagePairingOffer StageControlServer::offerPairing(const QString &role, const QString &qrPath)
{
    StagePairingOffer result;
    const StageQrOffer offer = makePairingOffer(role);
    result.urls = pairingUrls(offer);
    if (!qrPath.isEmpty())
        result.qrWritten = writePairingQr(offer, reachableAddress(lanAddresses()), qrPath, &result.error);
    return result;
}

// Unsigned, because the device has no pairing to sign with yet; the offer code in "p" stands in
// for a signature. An empty deviceId from claimOffer means refusal, and only then do error and
// status go into the reply.
HttpResponse StageControlServer::answerPair(const HttpRequest &request, const QString &peer)
{
    const StageJson body = StageJson::parse(request.body);
    if (!body.isObject())
        return jsonError(400, QStringLiteral("That pairing request could not be read."));
    QString error;
    int status = 0;
    const StageDevice device = m_registry.claimOffer(body.value(QStringLiteral("p")).toString(),
                                                     body.value(QStringLiteral("name")).toString(),
                                                     body.value(QStringLiteral("client")).toString(), peer, nowMs(),
                                                     &error, &status);
    if (device.deviceId.isEmpty())
        return jsonError(status, error);
    // Saved before the reply is built, so the registry is written before the phone hears that it
    // is paired.
    saveRegistry();
    emit devicesChanged();
    emit activity(QStringLiteral("paired %1 as %2").arg(device.name, device.role), QStringLiteral("info"));
    reportStatus();
    return jsonContentType(200, pairedReply(device, m_setup.name, m_registry.playerId).toCompactJson());
}

// First step of the PIN exchange: takes the phone's public key and returns the server's key, a
// nonce and its expiry. The phone must send that nonce back with its proof to answerPin. Nothing
// is paired or saved yet.
HttpResponse StageControlServer::answerPinHello(const HttpRequest &request)
{
    const StageJson body = StageJson::parse(request.body);
    if (!body.isObject())
        return jsonError(400, QStringLiteral("That request could not be read."));
    const StagePinHello hello = m_registry.pinHello(body.value(QStringLiteral("epk")).toString(), nowMs());
    if (!hello.ok)
        return jsonError(hello.status, hello.error);
    StageJson reply = StageJson::makeObject();
    reply.insert(QStringLiteral("epk"), hello.serverPublicKey);
    reply.insert(QStringLiteral("nonce"), hello.nonceText);
    reply.insert(QStringLiteral("exp"), StageJson(hello.expiryMs));
    return jsonContentType(200, reply.toCompactJson());
}

HttpResponse StageControlServer::answerPin(const HttpRequest &request, const QString &peer)
{
    const StageJson body = StageJson::parse(request.body);
    if (!body.isObject())
        return jsonError(400, QStringLiteral("That request could not be read."));
    // Read before pinFinish, which may set the lock. Only the try that changes it from false to
    // true emits pinLocked; a further try finds wasLocked already true and is at most reported as
    // refused.
    const bool wasLocked = m_registry.pinLocked();
    const StagePinResult result = m_registry.pinFinish(
        body.value(QStringLiteral("nonce")).toString(), body.value(QStringLiteral("proof")).toString(),
        body.value(QStringLiteral("name")).toString(), body.value(QStringLiteral("role")).toString(), peer, nowMs());
    if (!result.ok) {
        if (!wasLocked && m_registry.pinLocked()) {
            // Someone on stage may be reading out a PIN that can no longer pair: the screens
            // must drop it now, and whoever reads the console must know why pairing stopped.
            emit activity(QStringLiteral("a PIN pairing from %1 was refused, and the PIN is now locked after five "
                                         "wrong tries: press New PIN on the player")
                              .arg(peer),
                          QStringLiteral("warn"));
            emit pinLocked();
        } else if (result.status == 401) {
            // Only refusals with status 401 are reported here; others go back to the phone without
            // a line in the activity log.
            emit activity(QStringLiteral("a PIN pairing from %1 was refused").arg(peer), QStringLiteral("warn"));
        }
        return jsonError(result.status, result.error);
    }
    saveRegistry();
    emit devicesChanged();
    emit activity(QStringLiteral("paired %1 by PIN from %2").arg(result.device.name, peer), QStringLiteral("info"));
    reportStatus();
    StageJson reply = pairedReply(result.device, m_setup.name, m_registry.playerId);
    reply.insert(QStringLiteral("secret_wrapped"), result.secretWrapped);
    reply.insert(QStringLiteral("tag"), result.tag);
    return jsonContentType(200, reply.toCompactJson());
}

} // namespace km
