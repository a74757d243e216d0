/*
 * Supplies the random values, encodings, signatures and key agreement used for pairing and for
 * signed commands. Secrets and tokens are random bytes written as base64url; the canonical
 * functions lay out the exact bytes that hmacSha256Hex() can sign, and equalConstantTime()
 * compares the results. For PIN pairing, x25519Shared() gives the input from which hkdfSha256()
 * derives keys. Decoding, derivation and key functions report bad input by an empty result, which
 * callers must test for.
 */
#include "stage/remote/stagesigning.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <sodium.h>

namespace km {

namespace {

// The byte loop of equalConstantTime, over raw bytes.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    const qsizetype longer = qMax(a.size(), b.size());
    // The lengths must take part: for "a" against "a" plus a zero byte, the loop alone would find
    // no difference. There is no early exit, so the time taken does not show where the texts
    // differ.
    unsigned diff = unsigned(a.size() ^ b.size());
    for (qsizetype i = 0; i < longer; ++i) {
        const bool inA = i < a.size();
        const bool inB = i < b.size();
        if (inA && inB)
            diff |= quint8(a[i]) ^ quint8(b[i]);
        else
            diff |= quint8(inA ? a[i] : b[i]);
    }
    return diff == 0;
}

bool isBase64UrlChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

// The library picks its fastest code on first use; the call is safe on any thread.
void readySodium()
{
    static const int ready = sodium_init();
    Q_UNUSED(ready)
}

} // namespace

QByteArray randomBytes(int count)
{
    if (count <= 0)
        return {};
    QByteArray out(count, Qt::Uninitialized);
    QRandomGenerator *generator = QRandomGenerator::system();
    // Whole 32-bit words are filled first, then single bytes. For a count of 10, two words cover
    // bytes 0 to 7 and the loop writes 8 and 9, leaving nothing uninitialised.
    const int words = count / 4;
    generator->fillRange(reinterpret_cast<quint32 *>(out.data()), words);
    for (int i = words * 4; i < count; ++i)
        out[i] = char(generator->generate() >> 24);
    return out;
}

QByteArray randomKey32()
{
    return randomBytes(32);
}

QByteArray newPrivateKey()
{
    return randomKey32();
}

QString newDeviceSecret()
{
    // 32 bytes are 256 bits, which at six bits a character give 43 characters without padding; the
    // 16 bytes of a pairing token give 22.
    return QString::fromLatin1(base64UrlEncode(randomBytes(32)));
}

QString newPairToken()
{
    return QString::fromLatin1(base64UrlEncode(randomBytes(16)));
}

QByteArray base64UrlEncode(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray base64UrlDecode(const QString &text)
{
    if (text.isEmpty())
        return {};
    // Tested before the Latin-1 conversion, which would replace characters it cannot hold. Padding
    // with "=" is refused as well.
    for (QChar c : text) {
        if (!isBase64UrlChar(c))
            return {};
    }
    const auto result = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    return result ? result.decoded : QByteArray();
}

bool isBase64Url(const QString &text)
{
    // Accepts only the length of an encoded 32-byte value, so a valid 22-character token fails
    // here.
    if (text.size() != 43)
        return false;
    for (QChar c : text) {
        if (!isBase64UrlChar(c))
            return false;
    }
    return true;
}

QString pinFromDraw(quint32 draw)
{
    // Scales the draw to 0 through 999999: 2147483648, half the range, gives 500000, and the
    // largest draw gives 999999. The product needs 64 bits. Padding keeps six digits, so 42
    // becomes "000042".
    const quint64 value = (quint64(draw) * 1000000u) >> 32;
    return QStringLiteral("%1").arg(value, 6, 10, QLatin1Char('0'));
}

QString makePin()
{
    return pinFromDraw(QRandomGenerator::system()->generate());
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &data)
{
    // Qt takes the message first and the key second, the reverse of this function's order.
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

QString hmacSha256Hex(const QString &secret, const QByteArray &message)
{
    return QString::fromLatin1(hmacSha256(secret.toUtf8(), message).toHex());
}

bool equalConstantTime(const QString &a, const QString &b)
{
    return sameBytes(a.toLatin1(), b.toLatin1());
}

// Both ends must build these bytes identically, down to the newline that stays before an empty
// body. The body comes last, so newlines inside it cannot shift the other fields.
QByteArray canonicalHttp(const QByteArray &method, const QByteArray &pathAndQuery, const QString &deviceId,
                         qint64 counter, const QByteArray &body)
{
    QByteArray text;
    text.reserve(32 + pathAndQuery.size() + deviceId.size() + body.size());
    text += kStageProtocol;
    text += '\n';
    text += method.toUpper();
    text += '\n';
    text += pathAndQuery;
    text += '\n';
    text += deviceId.toUtf8();
    text += '\n';
    text += QByteArray::number(counter);
    text += '\n';
    text += body;
    return text;
}

QByteArray canonicalWs(const QString &deviceId, qint64 counter, const QByteArray &body)
{
    QByteArray text;
    text.reserve(32 + deviceId.size() + body.size());
    text += kStageProtocol;
    // Stands where the HTTP form has its method. That one is upper-cased and so never reads "ws",
    // which keeps a signature for one form from fitting the other.
    text += "\nws\n";
    text += deviceId.toUtf8();
    text += '\n';
    text += QByteArray::number(counter);
    text += '\n';
    text += body;
    return text;
}

QByteArray hkdfSha256(const QByteArray &ikm, const QByteArray &salt, const QByteArray &info, int length)
{
    // 8160 is 255 blocks of 32 bytes, the most a one-byte block number can count.
    if (length < 1 || length > 8160)
        return {};
    const QByteArray prk = hmacSha256(salt, ikm);
    QByteArray out;
    out.reserve(length + 32);
    QByteArray block;
    for (int i = 1; out.size() < length; ++i) {
        // Each block is chained to the one before, starting from an empty one. For a length of 43,
        // two rounds make 64 bytes and the end is cut off.
        block = hmacSha256(prk, block + info + char(quint8(i)));
        out += block;
    }
    out.truncate(length);
    return out;
}

QByteArray x25519PublicKey(const QByteArray &privateKey)
{
    if (privateKey.size() != crypto_scalarmult_SCALARBYTES)
        return {};
    readySodium();
    QByteArray out(crypto_scalarmult_BYTES, '\0');
    crypto_scalarmult_base(reinterpret_cast<unsigned char *>(out.data()),
                           reinterpret_cast<const unsigned char *>(privateKey.constData()));
    return out;
}

// Some peer keys lead to an all-zero result whatever the private key is, so that result is turned
// into an empty one and pinFinish() refuses the exchange.
QByteArray x25519Shared(const QByteArray &privateKey, const QByteArray &peerPublicKey)
{
    if (privateKey.size() != crypto_scalarmult_SCALARBYTES || peerPublicKey.size() != crypto_scalarmult_BYTES)
        return {};
    readySodium();
    QByteArray out(crypto_scalarmult_BYTES, '\0');
    // The library's return code is not relied on: the zero test below decides.
    const int ignored = crypto_scalarmult(reinterpret_cast<unsigned char *>(out.data()),
                                          reinterpret_cast<const unsigned char *>(privateKey.constData()),
                                          reinterpret_cast<const unsigned char *>(peerPublicKey.constData()));
    Q_UNUSED(ignored)
    if (sameBytes(out, QByteArray(crypto_scalarmult_BYTES, '\0')))
        return {};
    return out;
}

} // namespace km
