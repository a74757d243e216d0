// How a phone becomes a paired device: by claiming a one-use QR offer, or by an X25519 key
// exchange authenticated with the six-digit PIN shown on the player. The PIN never crosses the
// network; the phone proves it with a keyed hash and the player wraps the new secret in a key
// stream only that exchange can make.

#include "stage/remote/stagedevices.h"

#include "stage/remote/stagesigning.h"

namespace km {

namespace {

constexpr int kMaxOffers = 8;
constexpr int kMaxPinExchanges = 8;
// Bounds the list's memory; the limits that refuse a try are the two counts below.
constexpr int kMaxPinTries = 256;
constexpr qint64 kPinExchangeLifeMs = 120000;
constexpr qint64 kTryWindowMs = 60000;
constexpr int kTriesPerAddress = 5;
constexpr int kTriesInAll = 20;
constexpr int kClientTextLimit = 64;

// The two labels make HKDF give unrelated keys from the same shared secret and nonce. The phone
// must use the same bytes, so changing either one breaks PIN pairing.
const char kPinInfo[] = "kmstage1-pin";
const char kWrapInfo[] = "kmstage1-wrap";
const char kOfferExpired[] = "That pairing code has expired. Show the QR again.";
const char kExchangeExpired[] = "That PIN exchange has expired. Ask for a new PIN.";
const char kLocked[] = "Too many wrong PINs. Press New PIN on the player.";

QString lowerHexHmac(const QByteArray &key, const QByteArray &data)
{
    return QString::fromLatin1(hmacSha256(key, data).toHex());
}

StagePinHello helloRefusal(int status, const char *text)
{
    StagePinHello hello;
    hello.status = status;
    hello.error = QString::fromUtf8(text);
    return hello;
}

StagePinResult finishRefusal(int status, const char *text)
{
    StagePinResult result;
    result.status = status;
    result.error = QString::fromUtf8(text);
    return result;
}

} // namespace

// An entry is already expired at its exact expiry time, as in claimOffer() and pinFinish(). A try
// made at 1000 still counts at 60999 and is dropped at 61000.
void StageDeviceRegistry::prune(qint64 now)
{
    m_offers.removeIf([now](const StageQrOffer &o) { return o.used || o.expiryMs <= now; });
    m_pinExchanges.removeIf([now](const StagePinExchange &e) { return e.expiryMs <= now; });
    m_pinTries.removeIf([now](const StagePinTry &t) { return now - t.atMs > kTryWindowMs - 1; });
}

StageQrOffer StageDeviceRegistry::offer(const QString &role, qint64 now, qint64 lifeMs)
{
    prune(now);
    StageQrOffer made;
    made.token = newPairToken();
    made.secret = newDeviceSecret();
    made.role = parseStageRole(role);
    made.expiryMs = now + lifeMs;
    // Makes room for one more: a ninth live offer drops the oldest, whose QR code then stops
    // working.
    while (m_offers.size() >= kMaxOffers)
        m_offers.removeFirst();
    m_offers.append(made);
    return made;
}

StageDevice StageDeviceRegistry::claimOffer(const QString &token, const QString &name, const QString &client,
                                            const QString &address, qint64 now, QString *error, int *status)
{
    StageQrOffer *found = nullptr;
    for (StageQrOffer &o : m_offers) {
        if (o.token == token) {
            found = &o;
            break;
        }
    }
    // Unknown, used and expired tokens get the same refusal. Expiry is tested here because this
    // method does not prune first.
    if (!found || found->used || found->expiryMs <= now) {
        if (error)
            *error = QString::fromUtf8(kOfferExpired);
        if (status)
            *status = 410;
        return StageDevice();
    }
    // Marked rather than removed: the entry stays until the next prune, and a second claim of it
    // is refused above.
    found->used = true;
    StageDevice device;
    device.deviceId = newDeviceId();
    device.name = cleanName(name, QStringLiteral("Remote"));
    // Role and secret come from the offer, not from the claimer. The phone already has the secret
    // from the pairing link.
    device.role = found->role;
    device.secret = found->secret;
    device.pairedMs = now;
    device.lastSeenMs = now;
    device.client = client.left(kClientTextLimit);
    device.pairedBy = QStringLiteral("qr");
    device.address = address;
    addDevice(device);
    if (error)
        error->clear();
    if (status)
        *status = 200;
    return device;
}

StagePinHello StageDeviceRegistry::pinHello(const QString &clientKeyText, qint64 now)
{
    prune(now);
    const QByteArray clientKey = base64UrlDecode(clientKeyText);
    // Text that fails to decode comes back empty and is refused here too. A 32-byte key is 43
    // characters of base64url.
    if (clientKey.size() != 32)
        return helloRefusal(400, "That key was the wrong size.");
    // The PIN's age is tested only when an exchange starts. One opened just before the PIN runs
    // out can still finish within its own two minutes.
    if (pinLeftMs(now) == 0)
        return helloRefusal(410, "The PIN has expired. Ask for a new one on the player.");
    if (pinLocked())
        return helloRefusal(429, kLocked);
    StagePinExchange exchange;
    exchange.serverPrivateKey = newPrivateKey();
    exchange.nonce = randomBytes(16);
    exchange.nonceText = QString::fromLatin1(base64UrlEncode(exchange.nonce));
    exchange.clientPublicKey = clientKey;
    exchange.expiryMs = now + kPinExchangeLifeMs;
    // A ninth open exchange pushes out the oldest, and that phone's finish then gets 410.
    while (m_pinExchanges.size() >= kMaxPinExchanges)
        m_pinExchanges.removeFirst();
    m_pinExchanges.append(exchange);

    StagePinHello hello;
    hello.ok = true;
    hello.status = 200;
    hello.serverPublicKey = QString::fromLatin1(base64UrlEncode(x25519PublicKey(exchange.serverPrivateKey)));
    hello.nonceText = exchange.nonceText;
    hello.expiryMs = exchange.expiryMs;
    return hello;
}

// Finds the exchange by nonce, uses it up, passes the expiry, lock and rate checks, and only then
// computes the shared secret and checks the proof. A phone refused at any point after the lookup
// must begin again with pinHello().
StagePinResult StageDeviceRegistry::pinFinish(const QString &nonceText, const QString &proof, const QString &name,
                                              const QString &role, const QString &address, qint64 now)
{
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_pinExchanges.size(); ++i) {
        if (m_pinExchanges[i].nonceText == nonceText) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return finishRefusal(410, kExchangeExpired);
    // Every exchange serves one finish, whatever its outcome.
    const StagePinExchange exchange = m_pinExchanges.takeAt(index);
    if (now >= exchange.expiryMs)
        return finishRefusal(410, kExchangeExpired);
    if (pinLocked())
        return finishRefusal(429, kLocked);
    if (!allowPinTry(address, now))
        return finishRefusal(429, "Too many tries. Wait a minute.");
    // Recorded before the proof is checked, so successful tries count towards the limits as well.
    // Tries refused above are not recorded and do not prolong the wait.
    notePinTry(address, now);

    const QByteArray shared = x25519Shared(exchange.serverPrivateKey, exchange.clientPublicKey);
    if (shared.isEmpty()) {
        // A key giving no usable shared secret counts as a wrong PIN, so such keys also lead to
        // the lock.
        ++wrongPins;
        return finishRefusal(400, "That key was not accepted.");
    }
    const QByteArray pinKey = hkdfSha256(shared, exchange.nonce, kPinInfo, 32);
    // The phone must hash the raw nonce bytes, not their base64url text, and send lower-case hex,
    // since the comparison is by text. The PIN is the current one, so a proof made with a replaced
    // PIN fails.
    const QString expected = lowerHexHmac(pinKey, "client" + exchange.nonce + pin.toUtf8());
    if (!equalConstantTime(expected, proof)) {
        // With four allowed, the fifth wrong PIN in a row makes pinLocked() true. From then on
        // even the right PIN is refused until a new one is made.
        ++wrongPins;
        return finishRefusal(401, "That PIN was not accepted.");
    }
    // Success clears the count but keeps the PIN, so further devices can pair with it while it
    // lasts.
    wrongPins = 0;

    const QString secret = newDeviceSecret();
    // One stream byte for each of the secret's 43 characters; the loop below relies on the lengths
    // matching. The phone derives the same stream and applies the same XOR to get the secret back.
    const QByteArray stream = hkdfSha256(shared, exchange.nonce, kWrapInfo, 43);
    QByteArray wrapped = secret.toLatin1();
    for (qsizetype i = 0; i < wrapped.size(); ++i)
        wrapped[i] = char(wrapped[i] ^ stream[i]);
    StagePinResult result;
    result.secretWrapped = QString::fromLatin1(base64UrlEncode(wrapped));
    // Lets the phone detect an altered wrapped secret. The word "server" instead of "client" keeps
    // a phone's own proof from serving as this tag.
    result.tag = lowerHexHmac(pinKey, "server" + exchange.nonce + result.secretWrapped.toLatin1());

    StageDevice device;
    device.deviceId = newDeviceId();
    device.name = cleanName(name, QStringLiteral("Remote"));
    device.role = parseStageRole(role);
    device.secret = secret;
    device.pairedMs = now;
    device.lastSeenMs = now;
    device.pairedBy = QStringLiteral("pin");
    device.address = address;
    addDevice(device);
    result.ok = true;
    result.status = 200;
    // This copy holds the secret unwrapped, so it must not be sent to the phone as it is;
    // secretWrapped is the form for the network.
    result.device = device;
    return result;
}

// Skips old tries itself, because pinFinish() does not prune. After five tries from one address
// within a minute, the sixth is refused; twenty from all addresses together block everyone.
bool StageDeviceRegistry::allowPinTry(const QString &address, qint64 now) const
{
    int fromAddress = 0;
    int inAll = 0;
    for (const StagePinTry &t : m_pinTries) {
        if (now - t.atMs > kTryWindowMs - 1)
            continue;
        ++inAll;
        if (t.address == address)
            ++fromAddress;
    }
    return fromAddress < kTriesPerAddress && inAll < kTriesInAll;
}

void StageDeviceRegistry::notePinTry(const QString &address, qint64 now)
{
    m_pinTries.append({address, now});
    while (m_pinTries.size() > kMaxPinTries)
        m_pinTries.removeFirst();
}

} // namespace km
