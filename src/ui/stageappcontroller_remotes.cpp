// Paired remotes and pairing offers, and driving another player. The device registry, the
// offers and the QR picture are the LAN remote server's: every question to it is asked on its
// thread and handed back, since its thread may be drawing a picture or writing the registry
// through to the disk, and a wait for it on this thread would hold the show's tick.

#include "ui/stageappcontroller.h"

#include "ui/remotestageproxy.h"
#include "ui/remotewords.h"
#include "ui/stageremotedirectory.h"
#include "ui/stageremotestore.h"

#include "stage/remote/stagecontrolhost.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>
#include <QVariant>

namespace km::ui {

namespace {

const QString kPairQrName = QStringLiteral("pair-qr.png");
const QString kOperator = QStringLiteral("operator");

QVariantMap deviceEntry(const km::StageDevice &device)
{
    return QVariantMap{{QStringLiteral("deviceId"), device.deviceId},
                       {QStringLiteral("name"), device.name},
                       {QStringLiteral("role"), device.role},
                       {QStringLiteral("pairedBy"), device.pairedBy},
                       {QStringLiteral("address"), device.address},
                       {QStringLiteral("lastSeenMs"), device.lastSeenMs}};
}

} // namespace

bool StageAppController::controlRunning() const { return m_wiring.controlHost && m_wiring.controlHost->isRunning(); }

bool StageAppController::serving() const { return controlRunning(); }

int StageAppController::servingPort() const { return m_wiring.controlHost ? m_wiring.controlHost->port() : 0; }

QString StageAppController::servingLine() const { return km::ui::servingLine(serving(), servingPort()); }

QString StageAppController::oscLine() const { return km::ui::oscLine(oscListening(), oscPort(), oscError()); }

QStringList StageAppController::addressLinks() const
{
    QStringList links;
    const int port = servingPort();
    for (const QString &address : addresses())
        links.append(remoteAppLink(address, port));
    return links;
}

QString StageAppController::deviceLine(const QVariantMap &device) const
{
    return pairedDeviceLine(device, QDateTime::currentMSecsSinceEpoch());
}

QStringList StageAppController::addresses() const
{
    return m_wiring.controlHost ? m_wiring.controlHost->addresses() : QStringList();
}

bool StageAppController::counted(bool sent)
{
    if (sent) {
        ++m_questionsOnTheirWay;
        m_askedHost = m_wiring.controlHost;
    }
    return sent;
}

void StageAppController::refreshDevices()
{
    if (!controlRunning()) {
        m_devices.clear();
        emit remotesChanged();
        emit pairingChanged();
        return;
    }
    // The list is kept until the new one comes: the panel never shows an empty list between.
    counted(m_wiring.controlHost->devicesLater(this, answered([this](const QList<km::StageDevice> &devices) {
        m_devices.clear();
        for (const km::StageDevice &device : devices)
            m_devices.append(deviceEntry(device));
        emit remotesChanged();
    })));
    // Answered after the list: pairingChanged follows remotesChanged.
    readPin(PinNews::Always);
}

void StageAppController::renameDevice(const QString &deviceId, const QString &name)
{
    if (!m_wiring.controlHost)
        return;
    counted(m_wiring.controlHost->renameDeviceLater(deviceId, name, this, answered([this](bool known) {
        if (known)
            refreshDevices();
    })));
}

void StageAppController::revokeDevice(const QString &deviceId)
{
    if (!m_wiring.controlHost)
        return;
    counted(m_wiring.controlHost->revokeDeviceLater(deviceId, this, answered([this](bool removed) {
        if (!removed)
            return;
        refreshDevices();
        emit said(QStringLiteral("That remote is revoked. It has to scan the QR again."));
    })));
}

void StageAppController::revokeAllDevices()
{
    if (!m_wiring.controlHost)
        return;
    const auto revoked = [this](int count) {
        refreshDevices();
        emit said(count != 0 ? QStringLiteral("%1 remotes revoked. Each one has to scan the QR again.").arg(count)
                             : QStringLiteral("Nothing was paired."));
    };
    // A server that is not running revokes nothing, and says so at once.
    if (!counted(m_wiring.controlHost->revokeAllDevicesLater(this, answered(revoked))))
        revoked(0);
}

void StageAppController::offerPairing(const QString &role)
{
    if (!controlRunning()) {
        m_pairing.clear();
        m_pairing.insert(QStringLiteral("error"), QStringLiteral("No remote is being served tonight."));
        emit pairingChanged();
        return;
    }
    // The picture is drawn and written through to the disk on the server's thread, which takes
    // longer than a beat of the show: the offer on show stays until the new one is handed back.
    km::StageControlHost *host = m_wiring.controlHost;
    const QString path = pairQrPath();
    m_offerRole = role;
    const int asked = ++m_offerCounter;
    m_askedHost = host;
    ++m_offersOnTheirWay;
    const bool sent =
        host->offerPairingLater(role, path, this, [this, role, path, asked](const km::StagePairingOffer &offer) {
            --m_offersOnTheirWay;
            takeOffer(role, path, asked, offer);
        });
    if (!sent)
        --m_offersOnTheirWay;
}

void StageAppController::takeOffer(const QString &role, const QString &path, int asked,
                                   const km::StagePairingOffer &offer)
{
    // Only the last offer asked for is shown. One asked before pairing closed has left its
    // picture, and with it a live secret, after the close took the picture away.
    if (asked != m_offerCounter || m_offerClosed >= asked) {
        if (!m_pairingOpen && m_offersOnTheirWay == 0)
            removePairQr();
        return;
    }
    km::StageControlHost *host = m_wiring.controlHost;
    m_pairing.clear();
    m_pairing.insert(QStringLiteral("role"), role);
    m_pairing.insert(QStringLiteral("urls"), offer.urls);
    m_pairing.insert(QStringLiteral("port"), host ? host->port() : 0);
    m_pairing.insert(QStringLiteral("addresses"), host ? host->addresses() : QStringList());
    if (offer.qrWritten && !path.isEmpty()) {
        // The same file every time: a new address makes an image view that caches by address
        // load the new picture.
        m_pairing.insert(QStringLiteral("qr"), QUrl::fromLocalFile(path).toString() + QStringLiteral("?n=%1").arg(asked));
    } else if (!offer.error.isEmpty()) {
        m_pairing.insert(QStringLiteral("error"), offer.error);
    }
    emit pairingChanged();
    readPin(PinNews::WhenChanged);
}

void StageAppController::setPairingOpen(bool open)
{
    m_pairingOpen = open;
    if (m_wiring.controlHost)
        m_wiring.controlHost->setPairingOpen(open);
    if (open) {
        // The list and the PIN first: asked behind the offer, they would come after its picture.
        refreshDevices();
        offerPairing(kOperator);
        m_reofferTimer.start();
        return;
    }
    m_reofferTimer.stop();
    m_pinTimer.stop();
    m_pairing.clear();
    m_offerClosed = m_offerCounter;
    // Once a phone has paired from it, the picture's secret is that phone's signing key.
    removePairQr();
    emit pairingChanged();
}

void StageAppController::reofferPairing() { offerPairing(m_offerRole.isEmpty() ? kOperator : m_offerRole); }

void StageAppController::newPin()
{
    if (!m_wiring.controlHost)
        return;
    // Saved through to the disk on the server's thread; the PIN to show is read behind it.
    counted(m_wiring.controlHost->newPinLater(this, answered([](const QString &) {})));
    readPin(PinNews::Always);
}

void StageAppController::readPin(PinNews news)
{
    if (!controlRunning()) {
        m_pinTimer.stop();
        if (news == PinNews::Always)
            emit pairingChanged();
        return;
    }
    km::StageControlHost *host = m_wiring.controlHost;
    if (!m_pairingOpen) {
        counted(host->currentPinLater(
            this, answered([this, news](const km::StageShownPin &shown) { takePin(shown, news); })));
        return;
    }
    counted(host->livePinLater(this, answered([this, news](const km::StageShownPin &shown) {
        // Pairing closed while the question was on its way: the PIN is still the one shown, but
        // no renewal is due.
        if (!m_pairingOpen || shown.pin.isEmpty())
            m_pinTimer.stop();
        else
            m_pinTimer.start(int(shown.leftMs)); // due as it runs out; the PIN then on show is read again, and renewed
        takePin(shown, news);
    })));
}

void StageAppController::takePin(const km::StageShownPin &shown, PinNews news)
{
    const bool differs = shown.pin != m_pin || shown.locked != m_pinLocked;
    m_pin = shown.pin;
    m_pinLocked = shown.locked;
    if (differs || news == PinNews::Always)
        emit pairingChanged();
}

void StageAppController::onPinLocked()
{
    // Told, not asked: an answer read before the lock came in ahead of this word, and one asked
    // after it says locked too. A locked PIN has nothing left to renew.
    m_pinTimer.stop();
    km::StageShownPin shown;
    shown.locked = true;
    takePin(shown, PinNews::WhenChanged);
}

void StageAppController::renewPin()
{
    if (m_pairingOpen)
        readPin(PinNews::WhenChanged);
}

QString StageAppController::pairQrFolder() const
{
    return m_wiring.pairingFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                                            : m_wiring.pairingFolder;
}

QString StageAppController::pairQrPath() const
{
    const QString folder = pairQrFolder();
    if (folder.isEmpty())
        return QString();
    QDir().mkpath(folder);
    return QDir(folder).filePath(kPairQrName);
}

void StageAppController::removePairQr() const
{
    const QString folder = pairQrFolder();
    if (!folder.isEmpty())
        QFile::remove(QDir(folder).filePath(kPairQrName));
}

void StageAppController::connectRemote(const QString &playerId)
{
    const StageRemoteDevice device = m_directory->device(playerId);
    if (!isUsableRemote(device)) {
        emit said(QStringLiteral("This machine has not paired with that player yet. Scan its QR."));
        return;
    }
    m_directory->rememberSeen(playerId);
    m_remote->connectToPlayer(device);
}

void StageAppController::disconnectRemote() { m_remote->disconnectFromPlayer(); }

} // namespace km::ui
