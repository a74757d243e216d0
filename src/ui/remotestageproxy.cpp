/*
 * Keeps a signed WebSocket link to another player and passes that player's events to StageLink.
 * connectToPlayer stores the device and opens a socket; onConnected sends a signed hello and
 * starts the heartbeat, and the link counts as online once a snapshot arrives. A lost or stalled
 * socket leads to retryLater, which opens a new one after a growing wait for as long as m_wanted
 * is set. m_socket names the one current socket and is cleared before an old one is dropped, so
 * late signals are not taken for a loss of the new link.
 */
#include "ui/remotestageproxy.h"

#include "stage/remote/lanprotocol.h"
#include "stage/remote/stagesigning.h"
#include "stage/stagejson.h"

#include <QUrl>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <array>

namespace km::ui {

namespace {

constexpr std::array<int, 5> kReconnectDelaysMs{250, 500, 1000, 2000, 5000};
constexpr int kMissedPingsAllowed = 2;

QString pairingLostWords(int closeCode)
{
    // An empty result means the pairing still stands, and onLost then tries again instead of
    // giving up.
    if (!km::closeEndsPairing(closeCode))
        return QString();
    switch (km::LanCloseCode(closeCode)) {
    case km::LanCloseCode::BadSignature:
        return QStringLiteral("that player refused this device's signature. Scan its QR again.");
    case km::LanCloseCode::WrongRole:
        return QStringLiteral("that player paired this device for a different job. Scan its QR again.");
    default:
        return QStringLiteral("that player does not know this device any more. Scan its QR again.");
    }
}

const QString kNoLink = QStringLiteral("there is no link to that player right now");

} // namespace

RemoteStageProxy::RemoteStageProxy(QObject *parent, km::TimerClock *clock)
    : StageLink(parent)
{
    // A clock passed in is not owned and must outlive the proxy; without one, the proxy makes and
    // keeps its own.
    if (!clock) {
        m_ownClock = std::make_unique<km::SystemTimerClock>();
        clock = m_ownClock.get();
    }
    m_clock = clock;
    // The timers are made here because disconnectFromPlayer, which both connecting and destruction
    // run, stops them without a null check.
    m_heartbeat = m_clock->makeTimer([this] { onHeartbeat(); }, false);
    m_reconnect = m_clock->makeTimer([this] { openSocket(); }, true);
    m_handshake = m_clock->makeTimer([this] { onHandshakeTimeout(); }, true);
}

RemoteStageProxy::~RemoteStageProxy() { disconnectFromPlayer(); }

QString RemoteStageProxy::playerTitle() const
{
    if (!m_device.name.isEmpty())
        return m_device.name;
    if (!m_device.address.isEmpty())
        return QStringLiteral("%1:%2").arg(m_device.address).arg(m_device.port);
    return QString();
}

QString RemoteStageProxy::linkWordFor(qint64 roundTripMs)
{
    // Both bounds are inclusive: 150 ms is "good", 151 to 800 is "slow" and 801 is "poor".
    if (roundTripMs <= 150)
        return QStringLiteral("good");
    if (roundTripMs <= 800)
        return QStringLiteral("slow");
    return QStringLiteral("poor");
}

void RemoteStageProxy::connectToPlayer(const StageRemoteDevice &device)
{
    // Comes before the check on the device, so asking for an unusable one still ends the link
    // there was.
    disconnectFromPlayer();
    if (!isUsableRemote(device)) {
        setLinkState(QStringLiteral("off"), 0, QStringLiteral("that player has not been paired with this device yet"));
        return;
    }
    m_device = device;
    m_wanted = true;
    m_attempt = 0;
    setPlayerName(playerTitle());
    setLinkState(QStringLiteral("reconnecting"), 0, QStringLiteral("connecting"));
    emit linkChanged();
    openSocket();
}

void RemoteStageProxy::disconnectFromPlayer()
{
    // Cleared first: openSocket and retryLater both return at once while it is false, so nothing
    // after this can bring the link back.
    m_wanted = false;
    m_heartbeat->stop();
    m_reconnect->stop();
    m_handshake->stop();
    m_missed = 0;
    m_snapshotMs = -1;
    m_pendingNonce.clear();
    if (QWebSocket *socket = m_socket) {
        // Forgotten and cut off from its signals before it is closed, so that this deliberate
        // close does not come back through onLost as a failure.
        m_socket = nullptr;
        socket->disconnect(this);
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
        else
            socket->abort(); // still connecting: there is nobody to say goodbye to
        socket->deleteLater();
    }
    setOnline(false);
    setLinkState(QStringLiteral("off"), 0, QString());
    forgetRefusal();
    clear();
    emit linkChanged();
}

void RemoteStageProxy::dropSocket(QWebSocket *socket)
{
    socket->disconnect(this);
    // Deleted later, not at once, because onLost gets here from inside one of the socket's own
    // signals.
    socket->deleteLater();
}

void RemoteStageProxy::openSocket()
{
    if (!m_wanted || !isUsableRemote(m_device))
        return;
    if (QWebSocket *old = m_socket) {
        m_socket = nullptr;
        dropSocket(old);
    }
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    // Both limits are set because one message may arrive split over many frames.
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
    m_socket = socket;
    connect(socket, &QWebSocket::connected, this, &RemoteStageProxy::onConnected);
    // The lambda carries its own socket, which lets onLost tell the current one from one already
    // replaced.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onLost(socket); });
    connect(socket, &QWebSocket::textMessageReceived, this, &RemoteStageProxy::onMessage);
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket](QAbstractSocket::SocketError) { onLost(socket); });

    const QUrl url(QStringLiteral("ws://%1:%2/ws").arg(km::lanUrlHost(m_device.address)).arg(m_device.port));
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({QString::fromLatin1(km::kStageProtocol)});
    m_snapshotMs = -1;
    // Started before the open, so the time allowed covers the connection as well as the WebSocket
    // handshake.
    m_handshake->start(kHandshakeMs);
    socket->open(url, options);
}

void RemoteStageProxy::onHandshakeTimeout()
{
    // A player that takes the connection but never finishes the opening handshake would keep
    // the link "connecting" for good.
    QWebSocket *socket = m_socket;
    if (!socket || socket->state() == QAbstractSocket::ConnectedState)
        return;
    m_socket = nullptr;
    // Cut off before the abort, so the abort cannot reach onLost and schedule a second retry. The
    // deletion is deferred, so the pointer is still good on the next line.
    dropSocket(socket);
    socket->abort();
    setOnline(false);
    retryLater();
}

void RemoteStageProxy::onConnected()
{
    m_handshake->stop();
    m_pendingNonce.clear();
    m_missed = 0;
    km::StageJson hello = km::StageJson::makeObject();
    hello.insert(QStringLiteral("cmd"), QStringLiteral("hello"));
    hello.insert(QStringLiteral("id"), QStringLiteral("r-hello"));
    hello.insert(QStringLiteral("role"), m_device.role);
    // No name of its own: the other player knows this device by the name it was paired with
    // (or renamed to there), and a hello that names the machine would replace that name.
    hello.insert(QStringLiteral("name"), QString());
    hello.insert(QStringLiteral("client"), QStringLiteral("kelmarra-remote"));
    QString error;
    // A hello that was sent does not make the link online; that waits for the snapshot.
    if (!sendSigned(hello.toCompactJson(), &error))
        setLinkState(QStringLiteral("reconnecting"), 0, error);
    m_heartbeat->start(kHeartbeatMs);
}

void RemoteStageProxy::onHeartbeat()
{
    // A nonce still pending at this beat means the last ping got no pong. With no answers at all,
    // the first beat sends a ping, the next two count 1 and 2 misses, and the fourth counts 3,
    // which is over the limit of 2 and ends the link.
    if (!m_pendingNonce.isEmpty()) {
        ++m_missed;
        m_pendingNonce.clear();
        if (m_missed > kMissedPingsAllowed) {
            setOnline(false);
            setLinkState(QStringLiteral("reconnecting"), 0, QStringLiteral("no answer for three seconds"));
            if (m_socket)
                m_socket->abort(); // its loss handler follows
            return;
        }
    }
    // A new nonce for each ping, so a late pong for an earlier one does not match and cannot give
    // a false round trip.
    const QString nonce = QString::fromLatin1(km::base64UrlEncode(km::randomBytes(6)));
    m_pendingNonce = nonce;
    m_pingSentMs = m_clock->nowMs();
    km::StageJson ping = km::StageJson::makeObject();
    ping.insert(QStringLiteral("cmd"), QStringLiteral("ping"));
    ping.insert(QStringLiteral("id"), QStringLiteral("r-ping-") + nonce);
    ping.insert(QStringLiteral("nonce"), nonce);
    QString ignored; // a ping that did not go counts as missed at the next beat
    sendSigned(ping.toCompactJson(), &ignored);
}

bool RemoteStageProxy::sendSigned(const QByteArray &envelope, QString *error)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        *error = kNoLink;
        return false;
    }
    // Raised before signing, so hello, pings and commands each carry a higher number than the
    // frame before. It is announced before the frame is sent, so a directly connected listener can
    // store it first.
    const qint64 counter = ++m_device.counter;
    emit counterAdvanced(m_device.playerId, counter);
    km::StageJson frame = km::StageJson::makeObject();
    frame.insert(QStringLiteral("v"), 1);
    frame.insert(QStringLiteral("t"), QStringLiteral("cmd"));
    frame.insert(QStringLiteral("dev"), m_device.deviceId);
    frame.insert(QStringLiteral("ctr"), counter);
    // The body travels as the text that was signed, not as nested JSON: writing it out again could
    // change its bytes, and the signature would no longer match.
    frame.insert(QStringLiteral("body"), QString::fromUtf8(envelope));
    frame.insert(QStringLiteral("sig"),
                 km::hmacSha256Hex(m_device.secret, km::canonicalWs(m_device.deviceId, counter, envelope)));
    m_socket->sendTextMessage(QString::fromUtf8(frame.toCompactJson()));
    return true;
}

bool RemoteStageProxy::submit(const km::StageJson &envelope, QString *error)
{
    // Checked before the link, so a device paired to watch hears the lasting reason even while
    // offline. Hello and pings call sendSigned directly and are not held back by this.
    if (readOnly()) {
        *error = QStringLiteral("this device is paired to watch, not to drive");
        return false;
    }
    if (!online()) {
        *error = kNoLink;
        return false;
    }
    return sendSigned(envelope.toCompactJson(), error);
}

void RemoteStageProxy::onMessage(const QString &text)
{
    const km::StageJson message = km::StageJson::parse(text.toUtf8());
    if (!message.isObject())
        return;
    const QString kind = message.value(QStringLiteral("evt")).toString();
    if (kind == QLatin1String("pong")) {
        // Only the pong for the outstanding ping counts; it clears the misses and measures the
        // link. Any other pong is dropped, and none reaches applyEvent.
        if (!m_pendingNonce.isEmpty() && message.value(QStringLiteral("nonce")).toString() == m_pendingNonce) {
            const qint64 roundTrip = m_clock->nowMs() - m_pingSentMs;
            m_pendingNonce.clear();
            m_missed = 0;
            setLinkState(linkWordFor(roundTrip), int(roundTrip), QString());
        }
        return;
    }
    // The first snapshot on a link stamps the time; later ones leave it alone, so the steady time
    // runs from the first.
    if (kind == QLatin1String("snapshot")) {
        // The waits start again only once the link has proved steady (see onLost).
        if (m_snapshotMs < 0)
            m_snapshotMs = m_clock->nowMs();
        setOnline(true);
        // No pong yet on this link: nothing has measured a round trip to show.
        if (linkState() == QLatin1String("reconnecting"))
            setLinkState(QStringLiteral("good"), kNoRoundTrip, QString());
    }
    applyEvent(message);
}

void RemoteStageProxy::onLost(QWebSocket *socket)
{
    // A socket reports one failure as an error and as a disconnection: only the first counts.
    if (socket != m_socket)
        return;
    // Cleared at once, so the socket's second report of the same failure no longer matches in the
    // check above.
    m_socket = nullptr;
    const int closeCode = int(socket->closeCode());
    dropSocket(socket);
    m_heartbeat->stop();
    m_handshake->stop();
    m_pendingNonce.clear();

    const QString lost = pairingLostWords(closeCode);
    if (!lost.isEmpty()) {
        // Trying again cannot help once the pairing is gone, so the link stays off until
        // connectToPlayer is called again.
        m_wanted = false;
        m_reconnect->stop();
        setOnline(false);
        setLinkState(QStringLiteral("off"), 0, lost);
        emit said(lost);
        emit pairingLost(m_device.playerId, lost);
        emit linkChanged();
        return;
    }
    setOnline(false);
    retryLater();
}

void RemoteStageProxy::retryLater()
{
    // Only a link that stayed up a while after its snapshot starts the waits again: a player
    // that closes every link at once would otherwise be asked four times a second.
    if (m_snapshotMs >= 0 && m_clock->nowMs() - m_snapshotMs >= kSteadyLinkMs)
        m_attempt = 0;
    // Cleared so that a next attempt that fails before its snapshot is not judged by this link's
    // time.
    m_snapshotMs = -1;
    m_heartbeat->stop();
    m_pendingNonce.clear();
    if (!m_wanted)
        return;
    setLinkState(QStringLiteral("reconnecting"), 0, QStringLiteral("reconnecting"));
    // Successive failures wait 250, 500, 1000, 2000 and then 5000 ms each time: m_attempt stops at
    // the last place, which also keeps this index in range.
    m_lastDelayMs = kReconnectDelaysMs.at(std::size_t(m_attempt));
    if (m_attempt < int(kReconnectDelaysMs.size()) - 1)
        ++m_attempt;
    ++m_retries;
    m_reconnect->start(m_lastDelayMs);
}

} // namespace km::ui
