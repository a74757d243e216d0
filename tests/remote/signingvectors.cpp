// Writes the player's own signing values as a JSON file of cases, for the browser test that
// checks the remote web app computes the same: canonical texts and signatures of WebSocket
// commands and HTTP requests, and whole PIN exchanges (shared secret, PIN proof, wrapped
// secret and tag). Inputs are random each run, plus a few fixed awkward ones.
//
// Usage: km_signing_vectors OUTPUT.json

#include "stage/remote/stagesigning.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cstdio>

namespace {

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// Printable text with some non-ASCII characters, so UTF-8 encoding is part of what is checked.
QString randomText(int maxLength)
{
    static const QString pool = QStringLiteral("abcXYZ019 {}\":,-_/?=&é€ß\u00a0\U0001F3B8");
    QString out;
    const int length = int(QRandomGenerator::global()->bounded(maxLength + 1));
    while (out.size() < length) {
        const QChar c = pool.at(int(QRandomGenerator::global()->bounded(pool.size())));
        if (c.isHighSurrogate() || c.isLowSurrogate())
            out += QStringLiteral("\U0001F3B8");
        else
            out += c;
    }
    return out;
}

QJsonObject wsCase(const QString &device, qint64 counter, const QString &body, const QString &secret)
{
    const QByteArray text = km::canonicalWs(device, counter, body.toUtf8());
    return {{"kind", "ws"}, {"dev", device}, {"ctr", QString::number(counter)}, {"body", body}, {"secret", secret},
            {"text", QString::fromUtf8(text)}, {"sig", km::hmacSha256Hex(secret, text)}};
}

QJsonObject httpCase(const QString &method, const QString &target, const QString &device, qint64 counter,
                     const QString &body, const QString &secret)
{
    const QByteArray text = km::canonicalHttp(method.toLatin1(), target.toUtf8(), device, counter, body.toUtf8());
    return {{"kind", "http"}, {"method", method}, {"target", target}, {"dev", device}, {"ctr", QString::number(counter)},
            {"body", body}, {"secret", secret}, {"text", QString::fromUtf8(text)},
            {"sig", km::hmacSha256Hex(secret, text)}};
}

// The player's half of one PIN exchange, as its registry computes it.
QJsonObject pinCase(const QString &pin)
{
    const QByteArray phone = km::newPrivateKey();
    const QByteArray server = km::newPrivateKey();
    const QByteArray nonce = km::randomBytes(16);
    const QByteArray shared = km::x25519Shared(server, km::x25519PublicKey(phone));
    const QByteArray key = km::hkdfSha256(shared, nonce, "kmstage1-pin", 32);
    const QString secret = km::newDeviceSecret();
    const QByteArray stream = km::hkdfSha256(shared, nonce, "kmstage1-wrap", 43);
    QByteArray wrapped = secret.toLatin1();
    for (int i = 0; i < wrapped.size(); ++i)
        wrapped[i] = char(wrapped[i] ^ stream[i]);
    const QByteArray wrappedText = km::base64UrlEncode(wrapped);
    return {{"kind", "pin"}, {"phone_private", hex(phone)}, {"server_public", hex(km::x25519PublicKey(server))},
            {"nonce", QString::fromLatin1(km::base64UrlEncode(nonce))}, {"pin", pin}, {"shared", hex(shared)},
            {"pin_key", hex(key)}, {"proof", hex(km::hmacSha256(key, "client" + nonce + pin.toUtf8()))},
            {"secret", secret}, {"secret_wrapped", QString::fromLatin1(wrappedText)},
            {"tag", hex(km::hmacSha256(key, "server" + nonce + wrappedText))}};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: km_signing_vectors OUTPUT.json\n");
        return 1;
    }
    QJsonArray cases;
    const QString secret = km::newDeviceSecret();
    cases.append(wsCase(QStringLiteral("dev-1A2B"), 12, QStringLiteral("{}"), secret));
    cases.append(wsCase(QStringLiteral("dev-1A2B"), 1, QString(), secret));
    cases.append(wsCase(QStringLiteral("dev-\u00e9\U0001F3B8"), -5, QStringLiteral("{\"cmd\":\"page\",\"x\":\"\u20ac\"}"), secret));
    cases.append(wsCase(QStringLiteral("dev-0001"), Q_INT64_C(9007199254740991), QStringLiteral("{\"cmd\":\"ping\"}"), secret));
    cases.append(httpCase(QStringLiteral("GET"), QStringLiteral("/api/state"), QStringLiteral("dev-1A2B"), 5, QString(), secret));
    cases.append(httpCase(QStringLiteral("GET"), QStringLiteral("/api/log?since=1700000000000"), QStringLiteral("dev-1A2B"), 6,
                          QString(), secret));
    cases.append(httpCase(QStringLiteral("POST"), QStringLiteral("/api/cmd"), QStringLiteral("dev-1A2B"), 7,
                          QStringLiteral("{\"cmd\":\"show.stop\",\"id\":\"a\"}"), secret));
    for (int i = 0; i < 60; ++i) {
        const QString device = QStringLiteral("dev-") + randomText(12);
        const qint64 counter = qint64(QRandomGenerator::global()->bounded(1000000000)) - 1000;
        cases.append(wsCase(device, counter, randomText(300), km::newDeviceSecret()));
        cases.append(httpCase(i % 2 ? QStringLiteral("POST") : QStringLiteral("GET"), QStringLiteral("/api/") + randomText(20),
                              device, counter, randomText(200), km::newDeviceSecret()));
    }
    for (int i = 0; i < 40; ++i)
        cases.append(pinCase(km::makePin()));

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(cases).toJson(QJsonDocument::Compact)) < 0) {
        std::fprintf(stderr, "km_signing_vectors: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
