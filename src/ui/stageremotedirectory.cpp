/*
 * Keeps the players this machine has paired with, which are stored in a file, beside those merely
 * heard on the network, which live in memory, and merges both into rows for the screens. Answers
 * to UDP probes, broadcast announcements and HTTP look-ups all end in storeHeard(). heardFor()
 * joins the two lists by player id or by an "at-address" id, which is how a paired player that
 * moved gets its newer address. Changes to the paired list go through save(), which keeps nothing
 * until openStore() has found a folder. The probe timer both asks again and notices players that
 * fell silent.
 */
#include "ui/stageremotedirectory.h"

#include "platform/console.h"
#include "platform/datagramreader.h"
#include "platform/epochclock.h"
#include "stage/stagejson.h"
#include "ui/remotewords.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QUdpSocket>
#include <QUrl>
#include <QVariantMap>

namespace km::ui {

StageRemoteDirectory::StageRemoteDirectory(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<km::ui::StageRemoteDevice>("km::ui::StageRemoteDevice");
    m_probeTimer.setInterval(kProbeIntervalMs);
    connect(&m_probeTimer, &QTimer::timeout, this, &StageRemoteDirectory::onProbeTick);
}

StageRemoteDirectory::~StageRemoteDirectory()
{
    setDiscovering(false);
    // Requests still in flight are abandoned; none of their answers may reach a half-destroyed
    // directory.
    if (m_network) {
        const QList<QNetworkReply *> replies = m_network->findChildren<QNetworkReply *>();
        for (QNetworkReply *reply : replies)
            disconnect(reply, nullptr, this, nullptr);
        // Deleted here and not left to the QObject parent, which would only delete it after this
        // class's own members are gone. The replies are the manager's children and go with it.
        delete m_network;
        m_network = nullptr;
    }
}

// Heard times and the ages worked out from them must both use this clock; lastSeenMs of a paired
// player is taken from wallMs() instead, and the two must not be compared.
qint64 StageRemoteDirectory::monotonicMs() const
{
    return m_monotonicClock ? m_monotonicClock() : monotonicEpochMs();
}

qint64 StageRemoteDirectory::wallMs() const
{
    return m_wallClock ? m_wallClock() : QDateTime::currentMSecsSinceEpoch();
}

void StageRemoteDirectory::setClocksForTesting(std::function<qint64()> monotonic, std::function<qint64()> wall)
{
    m_monotonicClock = std::move(monotonic);
    m_wallClock = std::move(wall);
}

// Notes and words.

void StageRemoteDirectory::finishWith(const QString &words)
{
    m_busy = false;
    // The same words are not said twice, but noteChanged() still goes out because the busy state
    // may have changed. A second failed look-up is said again all the same, since "Looking"
    // replaced the note in between.
    if (words == m_note) {
        emit noteChanged();
        return;
    }
    m_note = words;
    emit noteChanged();
    if (!words.isEmpty())
        emit said(words);
}

void StageRemoteDirectory::setNote(const QString &words, bool busy)
{
    m_busy = busy;
    if (words == m_note) {
        emit noteChanged();
        return;
    }
    m_note = words;
    emit noteChanged();
    // Words set while busy are only shown, as with "Looking"; said() is kept for outcomes.
    if (!words.isEmpty() && !busy)
        emit said(words);
}

QNetworkAccessManager *StageRemoteDirectory::network()
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return m_network;
}

// A null body sends a GET, anything else a POST. The reply is not deleted here: the handler of its
// finished signal has to do that, as onHealthAnswer() does.
QNetworkReply *StageRemoteDirectory::send(QNetworkRequest request, const QByteArray *body)
{
    // A redirect would carry a pairing token to a host the technician never named.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_requestDeadlineMs);
    QNetworkReply *reply = body ? network()->post(request, *body) : network()->get(request);
    // An answer past the limit is cut off: the reply ends with an error that names the cause.
    connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        // bytesAvailable() counts what is waiting unread, so the limit covers the whole answer
        // only as long as callers leave the body alone until the reply has finished.
        if (reply->bytesAvailable() > kMaxAnswerBytes && reply->isRunning()) {
            // Set before abort(), because abort() emits finished() itself and a handler would
            // otherwise run before the cause is there to read.
            reply->setProperty("kmTooLarge", true);
            reply->abort();
        }
    });
    // The transfer time-out only counts silence; this bounds the whole exchange.
    QTimer::singleShot(m_requestDeadlineMs, reply, [reply] {
        if (reply->isRunning()) {
            reply->setProperty("kmTimedOut", true);
            reply->abort();
        }
    });
    return reply;
}

bool StageRemoteDirectory::answeredWell(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The status has to be checked as well as the error: a redirect is not followed here and can
    // finish without an error, yet its 3xx status is no answer. A missing status reads as 0 and
    // fails too.
    return reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299;
}

// The store.

void StageRemoteDirectory::openStore(const QString &folder)
{
    QString chosen = folder;
    if (chosen.isEmpty())
        chosen = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (chosen.isEmpty()) {
        // Without any folder the path stays empty, save() returns false without a word, and
        // pairings last only as long as this object.
        m_storePath.clear();
        return;
    }
    QDir().mkpath(chosen);
    m_storePath = QDir(chosen).filePath(QLatin1String(kRemotePlayersFileName));
    load();
}

void StageRemoteDirectory::load()
{
    m_paired.clear();
    if (m_storePath.isEmpty())
        return;
    const RemotePlayersRead read = readRemotePlayers(m_storePath);
    m_paired = read.players;
    // Cleared on each load, so that opening another folder, or the same one after the bad file was
    // moved away, lets save() write again.
    m_storeBlocked = false;
    if (read.outcome == RemotePlayersRead::Outcome::Broken) {
        if (read.setAside) {
            errLine("stage remotes: %s could not be read (%s); kept as %s", safeText(m_storePath).constData(),
                    safeText(read.reason).constData(), safeText(read.brokenPath).constData());
            finishWith(QStringLiteral("The list of paired players could not be read, so it was kept aside as %1. "
                                      "Pair with the other players again.")
                           .arg(QFileInfo(read.brokenPath).fileName()));
        } else {
            // Never write over a file that could not be read nor moved: it may be all there is.
            m_storeBlocked = true;
            errLine("stage remotes: %s could not be read nor set aside (%s); pairings are not kept",
                    safeText(m_storePath).constData(), safeText(read.reason).constData());
            finishWith(QStringLiteral("The list of paired players could not be read. New pairings last only until "
                                      "the player stops; move %1 away to keep them.")
                           .arg(QFileInfo(m_storePath).fileName()));
        }
    }
    emit playersChanged();
}

bool StageRemoteDirectory::save()
{
    if (m_storePath.isEmpty() || m_storeBlocked)
        return false;
    QString error;
    if (writeRemotePlayers(m_storePath, m_paired, &error)) {
        // A write that succeeds arms the warning again, so a later failure is told once more.
        m_saveFailureSaid = false;
        return true;
    }
    // Said once: a counter that is not kept gets this machine refused by that player later.
    if (!m_saveFailureSaid) {
        m_saveFailureSaid = true;
        errLine("stage remotes: %s could not be written: %s", safeText(m_storePath).constData(),
                safeText(error).constData());
        emit said(QStringLiteral("This machine could not save its paired players. Pairings last only until the "
                                 "player stops; check the space and the folder of %1.")
                      .arg(QFileInfo(m_storePath).fileName()));
    }
    return false;
}

// Paired players.

int StageRemoteDirectory::indexOfPaired(const QString &playerId) const
{
    for (int i = 0; i < m_paired.size(); ++i) {
        if (m_paired.at(i).playerId == playerId)
            return i;
    }
    return -1;
}

// The pointer leads into m_heard and holds only until that map next changes, so use it before
// anything calls storeHeard(). Null means the player was not heard under either key.
const HeardPlayer *StageRemoteDirectory::heardFor(const StageRemoteDevice &stored) const
{
    const auto byId = m_heard.constFind(stored.playerId);
    const HeardPlayer *found = byId != m_heard.cend() ? &*byId : nullptr;
    // A look-up's answer names no player id, so it is filed under the address it was asked at;
    // the pairing made with that player holds the same address and port.
    const auto byAddress = m_heard.constFind(QStringLiteral("at-%1").arg(stored.address));
    // The fresher of the two records wins, and on a tie the one found by id stays. With the id
    // record heard at 1000 and the address record at 4000, the address record is returned. The
    // port must match too, since two players can share one address.
    if (byAddress != m_heard.cend() && byAddress->port == stored.port && &*byAddress != found
        && (!found || byAddress->heardMs > found->heardMs))
        found = &*byAddress;
    return found;
}

// Gives a copy with the last heard address, port and show laid over the stored ones, and leaves
// the stored record as it was. Unlike players(), it does not ask how old the heard record is. An
// unknown id gives a default device, which knows() then puts to isUsableRemote().
StageRemoteDevice StageRemoteDirectory::device(const QString &playerId) const
{
    const int index = indexOfPaired(playerId);
    if (index < 0)
        return {};
    StageRemoteDevice copy = m_paired.at(index);
    const HeardPlayer *heard = heardFor(copy);
    if (heard && !heard->address.isEmpty()) {
        copy.address = heard->address;
        copy.port = heard->port;
        if (!heard->name.isEmpty())
            copy.name = heard->name;
        copy.show = heard->show;
    }
    return copy;
}

bool StageRemoteDirectory::knows(const QString &playerId) const
{
    return isUsableRemote(device(playerId));
}

// Writes into the stored record what device() only lays over a copy, so the player can be found at
// its last heard address even before it is heard again. The time set here also decides who gives
// way in upsert() when the list is full.
void StageRemoteDirectory::rememberSeen(const QString &playerId)
{
    const int index = indexOfPaired(playerId);
    if (index < 0)
        return;
    StageRemoteDevice &stored = m_paired[index];
    stored.lastSeenMs = wallMs();
    if (const HeardPlayer *heard = heardFor(stored)) {
        stored.address = heard->address;
        stored.port = heard->port;
        if (!heard->name.isEmpty())
            stored.name = heard->name;
        stored.show = heard->show;
    }
    save();
}

void StageRemoteDirectory::noteCounter(const QString &playerId, qlonglong counter)
{
    const int index = indexOfPaired(playerId);
    // The counter only rises, and the file is only written when it does: with 12 stored, 9 and 12
    // change nothing and 13 is saved.
    if (index < 0 || m_paired.at(index).counter >= counter)
        return;
    m_paired[index].counter = counter;
    save();
}

// Only the pairing goes. A heard record stays in m_heard, so a player that still answers comes
// back in the list as an unpaired row.
void StageRemoteDirectory::forget(const QString &playerId)
{
    const int index = indexOfPaired(playerId);
    if (index < 0)
        return;
    m_paired.removeAt(index);
    save();
    emit playersChanged();
    finishWith(QStringLiteral("That pairing is forgotten on this machine."));
}

void StageRemoteDirectory::upsert(const StageRemoteDevice &device)
{
    const int index = indexOfPaired(device.playerId);
    if (index >= 0) {
        // The counter never falls when a pairing is replaced: rememberPairing() passes 0, and with
        // 40 stored the new record still goes on from 40.
        const qint64 counter = std::max(m_paired.at(index).counter, device.counter);
        m_paired[index] = device;
        m_paired[index].counter = counter;
    } else {
        if (m_paired.size() >= kMaxRemotePlayers) {
            // The list is full: the player driven least recently gives way.
            int oldest = 0;
            // The strict comparison means that among equal times the earliest entry in the list is
            // the one removed.
            for (int i = 1; i < m_paired.size(); ++i) {
                if (m_paired.at(i).lastSeenMs < m_paired.at(oldest).lastSeenMs)
                    oldest = i;
            }
            m_paired.removeAt(oldest);
        }
        m_paired.append(device);
    }
    save();
}

// Returns the sentence to show when another pairing was replaced, and an empty string when the
// pairing is new or has the same address and device id as before. The caller has to pass it on,
// because nothing is said from here.
QString StageRemoteDirectory::rememberPairing(const QString &playerId, const QString &name, const QString &address,
                                              int port, const QString &deviceId, const QString &secret,
                                              const QString &role)
{
    StageRemoteDevice device;
    // The same form of id that a look-up gives a player without one, so heardFor() finds that
    // record directly.
    device.playerId = playerId.isEmpty() ? QStringLiteral("at-%1").arg(address) : playerId;
    device.name = name;
    device.address = address;
    device.port = port;
    device.deviceId = deviceId;
    device.secret = secret;
    device.role = role.isEmpty() ? QStringLiteral("operator") : role;
    device.counter = 0;
    device.lastSeenMs = wallMs();
    // Any machine on the network can answer with any player id: a pairing that takes the place
    // of another one is said, never done quietly.
    QString replaced;
    // Has to come before upsert(), which overwrites the old record and with it the name and
    // address the sentence needs.
    const int index = indexOfPaired(device.playerId);
    if (index >= 0) {
        const StageRemoteDevice &old = m_paired.at(index);
        if (old.address != device.address || old.deviceId != device.deviceId)
            replaced = QStringLiteral("This pairing replaces the one with %1 at %2.")
                           .arg(old.name.isEmpty() ? old.playerId : old.name, old.address);
    }
    upsert(device);
    emit playersChanged();
    // Sent after the list is updated, so a listener can call device() with this id straight away.
    emit paired(device.playerId);
    return replaced;
}

QVariantList StageRemoteDirectory::players() const
{
    const qint64 now = monotonicMs();
    QVariantList list;
    QStringList shown;
    for (const StageRemoteDevice &stored : m_paired) {
        const HeardPlayer *heard = heardFor(stored);
        // A paired player that is not online keeps its row and shows the stored fields; a heard
        // record that is too old adds nothing to it.
        const bool online = heard && now - heard->heardMs < kOnlineMs;
        QVariantMap entry;
        entry.insert(QStringLiteral("playerId"), stored.playerId);
        entry.insert(QStringLiteral("name"), online && !heard->name.isEmpty() ? heard->name : stored.name);
        entry.insert(QStringLiteral("show"), online ? heard->show : stored.show);
        entry.insert(QStringLiteral("address"), online ? heard->address : stored.address);
        entry.insert(QStringLiteral("port"), online ? heard->port : stored.port);
        entry.insert(QStringLiteral("paired"), true);
        entry.insert(QStringLiteral("role"), stored.role);
        entry.insert(QStringLiteral("online"), online);
        // Goes in last, because the details are made from the entry as filled so far.
        entry.insert(QStringLiteral("details"), playerDetails(entry));
        list.append(entry);
        shown.append(stored.playerId);
        // One row per player: the answer that stood for this one is not listed again.
        if (heard)
            shown.append(heard->id);
    }
    for (const HeardPlayer &heard : m_heard) {
        // Unpaired players have no stored fields to fall back on, so they are listed only while
        // their last answer is younger than kOnlineMs.
        if (shown.contains(heard.id) || now - heard.heardMs >= kOnlineMs)
            continue;
        QVariantMap entry;
        entry.insert(QStringLiteral("playerId"), heard.id);
        entry.insert(QStringLiteral("name"), heard.name);
        entry.insert(QStringLiteral("show"), heard.show);
        entry.insert(QStringLiteral("address"), heard.address);
        entry.insert(QStringLiteral("port"), heard.port);
        entry.insert(QStringLiteral("paired"), false);
        entry.insert(QStringLiteral("role"), QString());
        entry.insert(QStringLiteral("online"), true);
        entry.insert(QStringLiteral("details"), playerDetails(entry));
        list.append(entry);
    }
    return list;
}

// Heard players.

void StageRemoteDirectory::storeHeard(const HeardPlayer &heard)
{
    // Only a new id needs room; a player already in the map is updated even when the map is full.
    if (!m_heard.contains(heard.id) && m_heard.size() >= kMaxHeard) {
        // Full: the oldest answer of a player this machine has not paired with gives way.
        auto oldest = m_heard.end();
        for (auto it = m_heard.begin(); it != m_heard.end(); ++it) {
            if (indexOfPaired(it.key()) >= 0)
                continue;
            if (oldest == m_heard.end() || it->heardMs < oldest->heardMs)
                oldest = it;
        }
        // Every record belongs to a paired player, so the new one is dropped and the map stays
        // within its limit.
        if (oldest == m_heard.end())
            return;
        m_heard.erase(oldest);
    }
    m_heard.insert(heard.id, heard);
    // Entered here so that the next onProbeTick() does not take this player for a change. The
    // callers emit playersChanged() themselves, once for everything they stored.
    m_recent.insert(heard.id);
}

void StageRemoteDirectory::noteHeardForTesting(const HeardPlayer &heard)
{
    storeHeard(heard);
    emit playersChanged();
}

bool StageRemoteDirectory::readDiscoveryAnswer(const QByteArray &datagram, const QString &sender, qint64 now,
                                               HeardPlayer *heard)
{
    LanPlayerAnswer answer;
    // The km:: is needed: without it the name would find this class's own function of the same
    // name and not the one that reads the datagram.
    if (!km::readDiscoveryAnswer(datagram, &answer))
        return false;
    HeardPlayer record;
    record.id = answer.id;
    record.name = answer.name;
    record.show = answer.show;
    record.port = answer.port;
    // Removes the seven characters that mark an IPv4 address written as IPv6, so that a player has
    // the same address, and the same "at-" id, in either form.
    record.address = sender.startsWith(QLatin1String("::ffff:")) ? sender.mid(7) : sender;
    record.heardMs = now;
    if (record.id.isEmpty())
        record.id = QStringLiteral("at-%1").arg(record.address);
    *heard = record;
    return true;
}

// Discovery.

void StageRemoteDirectory::setDiscovering(bool on)
{
    if (on == m_discovering)
        return;
    m_discovering = on;
    if (on) {
        m_probeSocket = new QUdpSocket(this);
        // Port 0 lets the system pick a free one; answers to the probes come back to that port,
        // apart from the announcements the other socket hears.
        m_probeSocket->bind(QHostAddress::AnyIPv4, 0);
        connect(m_probeSocket, &QUdpSocket::readyRead, this, &StageRemoteDirectory::readDatagrams);
        // Bound to the broadcast address only: it hears the announcements of players whose
        // pairing is open, while a unicast probe to this port still reaches this machine's own
        // discovery answer instead of being taken by this socket.
        m_listener = new QUdpSocket(this);
        if (m_listener->bind(QHostAddress(QHostAddress::Broadcast), quint16(kDiscoveryPort),
                             QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
            connect(m_listener, &QUdpSocket::readyRead, this, &StageRemoteDirectory::readDatagrams);
        } else {
            // The port may be taken by a program that does not share it. Discovery then goes on
            // with the probes alone, and readDatagrams() skips the null socket.
            delete m_listener;
            m_listener = nullptr;
        }
        // The timer first fires after a whole interval, so the first probe is sent by hand.
        probe();
        m_probeTimer.start();
    } else {
        m_probeTimer.stop();
        delete m_probeSocket;
        m_probeSocket = nullptr;
        delete m_listener;
        m_listener = nullptr;
    }
    emit playersChanged();
}

void StageRemoteDirectory::probe()
{
    // Does nothing while discovery is off, when there is no socket to send from.
    if (!m_probeSocket)
        return;
    const QByteArray probe(kDiscoveryProbe);
    // Named targets take the place of the broadcasts altogether; they are not sent in addition.
    if (!m_probeTargets.isEmpty()) {
        for (const ProbeTarget &target : std::as_const(m_probeTargets))
            m_probeSocket->writeDatagram(probe, QHostAddress(target.address), quint16(target.port));
        return;
    }
    // The general broadcast often leaves by one network interface only, so each interface's own
    // broadcast address is asked as well. A player reached twice may answer twice, which is
    // harmless because records are kept by id.
    m_probeSocket->writeDatagram(probe, QHostAddress(QHostAddress::Broadcast), quint16(kDiscoveryPort));
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::CanBroadcast))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            // IPv6 entries have no broadcast address and give a null one here.
            if (!entry.broadcast().isNull())
                m_probeSocket->writeDatagram(probe, entry.broadcast(), quint16(kDiscoveryPort));
        }
    }
}

void StageRemoteDirectory::onProbeTick()
{
    const qint64 now = monotonicMs();
    QSet<QString> recent;
    for (const HeardPlayer &heard : std::as_const(m_heard)) {
        if (now - heard.heardMs < kOnlineMs)
            recent.insert(heard.id);
    }
    // Silence raises no signal of its own, so this comparison is what takes a player offline on
    // the screens. If two players were recent and one has now been quiet for kOnlineMs, the sets
    // differ and the list is announced; with no difference the screens are left alone.
    const bool aged = recent != m_recent;
    m_recent = recent;
    if (aged)
        emit playersChanged();
    probe();
}

void StageRemoteDirectory::readDatagrams()
{
    // Each socket is read on its own readyRead only, a batch at a time: it says readyRead again
    // while answers wait, so a flood cannot starve the screens nor silence discovery.
    auto *signalled = qobject_cast<QUdpSocket *>(sender());
    bool stored = false;
    for (QUdpSocket *socket : {m_probeSocket, m_listener}) {
        // When this is called directly and not by a signal, sender() is null and both sockets are
        // read.
        if (!socket || (signalled && socket != signalled))
            continue;
        readDatagramBatch(socket, kDatagramsPerWake, kMaxDatagramBytes,
                          [&](const QByteArray &datagram, const QHostAddress &from, quint16) {
                              HeardPlayer heard;
                              if (readDiscoveryAnswer(datagram, from.toString(), monotonicMs(), &heard)) {
                                  storeHeard(heard);
                                  stored = true;
                              }
                              return true;
                          });
    }
    // One signal for the whole batch, so many answers at once make the screens rebuild their list
    // only once.
    if (stored)
        emit playersChanged();
}

// Look-up by address.

void StageRemoteDirectory::splitAddress(const QString &typed, int port, QString *host, int *usedPort)
{
    *host = typed;
    *usedPort = port > 0 ? port : kDiscoveryPort;
    // With a port given apart, the typed text is the host as it stands. From here on both outputs
    // already hold the fallback, the whole text and kDiscoveryPort, so each early return leaves
    // the text unsplit.
    if (port > 0)
        return;
    // "[v6]:port" or "host:port"; a bare IPv6 address holds more than one ":" and names no port.
    QString hostPart;
    QString portPart;
    if (typed.startsWith(QLatin1Char('['))) {
        const qsizetype close = typed.indexOf(QLatin1Char(']'));
        if (close < 0)
            return;
        // For "[v6]:8080" the bracket closes at 3, so the host is "v6", the rest is ":8080" and
        // the port text "8080". Brackets with nothing after them lose the brackets and keep the
        // default port.
        hostPart = typed.mid(1, close - 1);
        const QString rest = typed.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return;
        portPart = rest.mid(1);
        if (rest.isEmpty()) {
            *host = hostPart;
            return;
        }
    } else {
        if (typed.count(QLatin1Char(':')) != 1)
            return;
        const qsizetype colon = typed.indexOf(QLatin1Char(':'));
        hostPart = typed.left(colon);
        portPart = typed.mid(colon + 1);
    }
    // At most five digits also keeps the number well inside an int for the conversion below.
    if (hostPart.isEmpty() || portPart.isEmpty() || portPart.size() > 5)
        return;
    // Checked digit by digit because toInt() alone would also accept a sign or spaces around the
    // number.
    for (const QChar c : std::as_const(portPart)) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return;
    }
    const int named = portPart.toInt();
    // "stage:99999" passes the digit check but fails here, and so stays whole as the host.
    if (named < 1 || named > 65535)
        return;
    *host = hostPart;
    *usedPort = named;
}

void StageRemoteDirectory::lookUp(const QString &address, int port)
{
    if (address.isEmpty())
        return;
    QString host;
    int usedPort = 0;
    splitAddress(address, port, &host, &usedPort);
    QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2/health").arg(urlHost(host)).arg(usedPort)));
    setNote(QStringLiteral("Looking"), true);
    QNetworkReply *reply = send(request, nullptr);
    // Both forms travel with the request: the words shown to the user repeat what was typed, while
    // the heard record is filed under the host without its port.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, address, host, usedPort] { onHealthAnswer(reply, address, host, usedPort); });
}

void StageRemoteDirectory::onHealthAnswer(QNetworkReply *reply, const QString &typed, const QString &address,
                                          int port)
{
    reply->deleteLater();
    // An aborted reply is already closed and must not be read; it parses as an empty body and is
    // reported below as no answer.
    const StageJson body = StageJson::parse(reply->isOpen() ? reply->read(kMaxAnswerBytes) : QByteArray());
    LanPlayerAnswer answer;
    if (!answeredWell(reply) || !readPlayerAnswer(body, port, &answer)) {
        finishWith(QStringLiteral("Nothing answered at %1.").arg(typed));
        return;
    }
    HeardPlayer heard;
    heard.id = answer.id.isEmpty() ? QStringLiteral("at-%1").arg(address) : answer.id;
    heard.name = answer.name;
    heard.show = answer.show;
    heard.address = address;
    // The port is the one from the answer, which need not be the one asked at; heardFor() compares
    // this value with the stored pairing's port.
    heard.port = answer.port;
    heard.heardMs = monotonicMs();
    storeHeard(heard);
    emit playersChanged();
    finishWith(QStringLiteral("%1 is there, playing %2.").arg(heard.name, heard.show));
}

} // namespace km::ui
