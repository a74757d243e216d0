/*
 * Writes and reads the texts that players exchange on the network: discovery answers, pairing
 * answers and the QR's pairing link. Incoming text passes through two shared filters:
 * cleanPeerText for names and sentences, which may be shortened, and isPeerId for ids, which are
 * taken whole or not at all. The player and link readers build a local record and copy it out once
 * their checks pass, so a refused input leaves the caller's record untouched; readPairingAnswer
 * instead fills its record as it goes. Link values are percent-encoded on writing and split before
 * decoding on reading, so a name may hold "&" or "=".
 */
#include "stage/remote/lanprotocol.h"

#include "stage/remote/stagedevices.h"
#include "stage/remote/stagesigning.h"
#include "stage/stagejson.h"

#include <QUrl>
#include <QUrlQuery>

#include <cmath>

namespace km {

namespace {

// Takes a whole code point, so the caller must join a surrogate pair first: either half alone
// counts as invisible.
bool isInvisible(char32_t code)
{
    switch (QChar::category(code)) {
    case QChar::Other_Control:     // C0, DEL, C1: NUL, BEL, ESC, CR, LF...
    case QChar::Other_Format:      // bidirectional marks and overrides, zero-width characters
    case QChar::Other_Surrogate:   // half of a pair standing alone
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString textMember(const StageJson &object, const char *key)
{
    return object.value(QString::fromLatin1(key)).toString();
}

// Tells a member holding an empty text from one that is absent or of another kind, which the text
// alone does not show.
bool isTextMember(const StageJson &object, const char *key)
{
    return object.value(QString::fromLatin1(key)).kind == StageJson::String;
}

// A port member: defaultPort when missing; false when it is anything but a whole number from 1
// to 65535 (a string, a fraction, 0, a negative or a huge number).
bool readPort(const StageJson &object, int defaultPort, int *port)
{
    const StageJson &value = object.value(QStringLiteral("port"));
    if (value.kind == StageJson::Undefined) {
        *port = defaultPort;
        return true;
    }
    // The range test has to come before the cast below, because converting a double outside int's
    // range is undefined. 8080.0 passes; 8080.5 and 65536 do not.
    if (value.kind != StageJson::Number || !std::isfinite(value.number) || std::floor(value.number) != value.number
        || value.number < 1 || value.number > 65535)
        return false;
    *port = int(value.number);
    return true;
}

} // namespace

// False for the other close codes, Replay and Silent among them, and for codes outside the enum
// such as 1006.
bool closeEndsPairing(int code)
{
    return code == int(LanCloseCode::BadSignature) || code == int(LanCloseCode::WrongRole)
        || code == int(LanCloseCode::UnknownDevice);
}

bool isPairingRole(const QString &role)
{
    return role == QLatin1String("operator") || role == QLatin1String("band");
}

QString cleanPeerText(const QString &text, int maxChars)
{
    QString clean;
    clean.reserve(qMin(text.size(), maxChars));
    // The limit counts what is kept, not what is read: with maxChars 3, "a", BEL, "bcd" gives
    // "abc".
    for (qsizetype i = 0; i < text.size() && clean.size() < maxChars; ++i) {
        const QChar unit = text.at(i);
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(unit, text.at(i + 1));
            ++i;
            if (isInvisible(code))
                continue;
            // With maxChars 3 and "ab" kept, an emoji of two units would make 4, so the result
            // ends at "ab".
            if (clean.size() + 2 > maxChars)
                break; // a pair is never split
            clean.append(unit);
            clean.append(text.at(i));
            continue;
        }
        if (!isInvisible(unit.unicode()))
            clean.append(unit);
    }
    return clean;
}

bool isPeerId(const QString &id)
{
    // The length is tested first, so the comparison fails only when a character was removed, not
    // because the text was cut.
    return !id.isEmpty() && id.size() <= kMaxIdChars && cleanPeerText(id, kMaxIdChars) == id;
}

QByteArray writeDiscoveryAnswer(const StageDiscoveryAnswer &answer)
{
    int nameLimit = kMaxPlayerNameChars;
    int showLimit = kMaxShowChars;
    QByteArray text;
    // The limits count UTF-16 units but the answer is measured in encoded bytes, where one unit
    // can take three or more, so the fit is found by building the object again after each cut.
    for (;;) {
        StageJson object = StageJson::makeObject();
        object.insert(QStringLiteral("proto"), QString::fromLatin1(kStageProtocol));
        object.insert(QStringLiteral("name"), answer.name.left(nameLimit));
        object.insert(QStringLiteral("show"), answer.show.left(showLimit));
        object.insert(QStringLiteral("port"), StageJson(qint64(answer.port)));
        object.insert(QStringLiteral("id"), answer.id);
        object.insert(QStringLiteral("secure"), StageJson(answer.secure));
        text = object.toCompactJson();
        if (text.size() <= kMaxDiscoveryAnswerBytes)
            return text;
        // The show gives way first, 64 to 32, 16 and 8; then the name, 48 to 24, 12 and 6. That
        // makes at most seven attempts.
        if (showLimit > 8)
            showLimit /= 2;
        else if (nameLimit > 8)
            nameLimit /= 2;
        else
            return text.left(kMaxDiscoveryAnswerBytes);
    }
}

bool readPlayerAnswer(const StageJson &object, int defaultPort, LanPlayerAnswer *answer)
{
    if (!object.isObject() || textMember(object, "proto") != QLatin1String(kStageProtocol))
        return false;
    LanPlayerAnswer read;
    read.id = textMember(object, "id");
    // A missing id is accepted and stays empty; a present one that breaks the rules refuses the
    // whole answer.
    if (!read.id.isEmpty() && !isPeerId(read.id))
        return false;
    if (!readPort(object, defaultPort, &read.port))
        return false;
    read.name = cleanPeerText(textMember(object, "name"), kMaxPlayerNameChars);
    read.show = cleanPeerText(textMember(object, "show"), kMaxShowChars);
    *answer = read;
    return true;
}

bool readDiscoveryAnswer(const QByteArray &datagram, LanPlayerAnswer *answer)
{
    // Probes and answers share one UDP port, so a listener can receive a probe where it expects an
    // answer.
    if (datagram == QByteArray(kDiscoveryProbe))
        return false;
    return readPlayerAnswer(StageJson::parse(datagram), kDiscoveryPort, answer);
}

// The record is reset first and filled before the ids and role are judged, so the error sentence
// can be read even when the verdict is a bad one. The wrapped secret, tag, epk and nonce are
// copied as received, and the verdict says nothing about them.
PairingAnswerVerdict readPairingAnswer(const StageJson &object, LanPairingAnswer *answer)
{
    *answer = LanPairingAnswer();
    if (!object.isObject())
        return PairingAnswerVerdict::NotAnObject;
    answer->error = cleanPeerText(textMember(object, "error"), kMaxPeerErrorChars);
    answer->deviceId = textMember(object, "device_id");
    answer->playerId = textMember(object, "player_id");
    answer->hasPlayerName = isTextMember(object, "player");
    answer->playerName = cleanPeerText(textMember(object, "player"), kMaxPlayerNameChars);
    answer->hasRole = isTextMember(object, "role");
    answer->role = textMember(object, "role");
    answer->secretWrapped = textMember(object, "secret_wrapped");
    answer->tag = textMember(object, "tag");
    answer->epk = textMember(object, "epk");
    answer->nonce = textMember(object, "nonce");
    if (!answer->deviceId.isEmpty() && !isPeerId(answer->deviceId))
        return PairingAnswerVerdict::BadDeviceId;
    if (!answer->playerId.isEmpty() && !isPeerId(answer->playerId))
        return PairingAnswerVerdict::BadPlayerId;
    // An empty role text passes: "role":"" gives Usable with hasRole true and role empty.
    if (answer->hasRole && !answer->role.isEmpty() && !isPairingRole(answer->role))
        return PairingAnswerVerdict::BadRole;
    return PairingAnswerVerdict::Usable;
}

QString pairingUrl(const QString &host, int port, const StageQrOffer &offer, const QString &playerName,
                   const QString &playerId)
{
    QString hostText = host;
    if (host.contains(QLatin1Char(':'))) {
        // A zone ("fe80::1%eth0") is written "%25eth0" inside the brackets.
        hostText.replace(QLatin1Char('%'), QLatin1String("%25"));
        hostText = QLatin1Char('[') + hostText + QLatin1Char(']');
    }
    const QString name = QString::fromLatin1(QUrl::toPercentEncoding(playerName));
    const QString id = QString::fromLatin1(QUrl::toPercentEncoding(playerId));
    // One arg call with all the values fills the markers in a single pass. Chained calls would
    // take the "%25" of an encoded name or zone for another marker. The token and secret sit after
    // "#", a part that browsers do not send to the server.
    return QStringLiteral("http://%1:%2/r#p=%3&k=%4&n=%5&r=%6&i=%7")
        .arg(hostText, QString::number(port), offer.token, offer.secret, name, offer.role, id);
}

PairingLinkVerdict parsePairingLink(const QString &text, PairingLink *link)
{
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    const QString host = url.host(QUrl::FullyDecoded);
    if (!url.isValid() || host.isEmpty())
        return PairingLinkVerdict::NotALink;
    // Kept encoded until it is split at "&" and "=", so a name "A&B", written "A%26B", stays one
    // value.
    const QUrlQuery fragment(url.fragment(QUrl::FullyEncoded));
    PairingLink read;
    read.token = fragment.queryItemValue(QStringLiteral("p"));
    read.secret = fragment.queryItemValue(QStringLiteral("k"));
    if (read.token.isEmpty() || !isBase64Url(read.secret))
        return PairingLinkVerdict::MissingCode;
    const QString role = fragment.queryItemValue(QStringLiteral("r"));
    // An unknown role or a malformed player id is emptied rather than refusing the link; only the
    // token and secret are required.
    read.role = isPairingRole(role) ? role : QString();
    const QString playerId = fragment.queryItemValue(QStringLiteral("i"));
    read.playerId = isPeerId(playerId) ? playerId : QString();
    // Read fully encoded and decoded once here, because the default form of queryItemValue may
    // leave some escapes such as "%25" in place.
    const QString name =
        QUrl::fromPercentEncoding(fragment.queryItemValue(QStringLiteral("n"), QUrl::FullyEncoded).toUtf8());
    read.name = cleanPeerText(name, kMaxPlayerNameChars);
    read.address = host;
    read.port = url.port(kStageRemotePort);
    *link = read;
    return PairingLinkVerdict::Usable;
}

QString lanUrlHost(const QString &address)
{
    // "::1" becomes "[::1]"; "[::1]", an IPv4 address and a host name come back unchanged.
    if (address.contains(QLatin1Char(':')) && !address.startsWith(QLatin1Char('[')))
        return QLatin1Char('[') + address + QLatin1Char(']');
    return address;
}

} // namespace km
