#include "stage/remote/stagecontrolhost.h"

#include "stage/remote/stagecontrolserver.h"
#include "stage/remote/stagecontrolsetup.h"
#include "stage/stagebus.h"
#include "stage/stagehost.h"


namespace km {

StageControlHost::StageControlHost(QObject *parent) : QObject(parent) {}

StageControlHost::~StageControlHost()
{
    stop();
}

template <typename Job>
void StageControlHost::onServer(Job job)
{
    if (!m_server)
        return;
    StageControlServer *server = m_server;
    m_thread.runAndWait([server, &job] { job(server); });
}

bool StageControlHost::start(const StageControlSetup &setup, StageHost *stage)
{
    stop();
    if (!stage || !stage->bus()) {
        m_lastError = QStringLiteral("there is no Stage App in this show, so there is nothing for a remote to drive");
        return false;
    }
    m_server = new StageControlServer;
    connect(m_server, &StageControlServer::activity, this, &StageControlHost::activity);
    connect(m_server, &StageControlServer::devicesChanged, this, &StageControlHost::devicesChanged,
            Qt::QueuedConnection);
    m_thread.start(this, QStringLiteral("stage-remote"), m_server);

    bool started = false;
    StageBus *bus = stage->bus();
    onServer([&](StageControlServer *server) {
        started = server->start(setup);
        m_port = server->boundPort();
        m_addresses = StageControlServer::lanAddresses();
        m_lastError = server->lastError();
        if (started)
            server->attachBus(bus);
    });
    if (started)
        return true;
    const QString error = m_lastError;
    stop();
    m_lastError = error;
    return false;
}

void StageControlHost::stop()
{
    if (m_server) {
        onServer([](StageControlServer *server) { server->stop(); });
        m_server = nullptr;
    }
    m_thread.stop();
    m_port = 0;
    m_addresses.clear();
}

int StageControlHost::revokeAllDevices()
{
    int removed = 0;
    onServer([&removed](StageControlServer *server) {
        removed = server->registry().revokeAll();
        if (removed > 0) {
            server->saveRegistry();
            emit server->devicesChanged();
        }
    });
    return removed;
}

bool StageControlHost::revokeDevice(const QString &deviceId)
{
    bool removed = false;
    onServer([&](StageControlServer *server) {
        removed = server->registry().revokeDevice(deviceId);
        if (removed) {
            server->saveRegistry();
            emit server->devicesChanged();
        }
    });
    return removed;
}

bool StageControlHost::renameDevice(const QString &deviceId, const QString &name)
{
    bool known = false;
    onServer([&](StageControlServer *server) {
        known = server->registry().renameDevice(deviceId, name);
        if (known) {
            server->saveRegistry();
            emit server->devicesChanged();
        }
    });
    return known;
}

QList<StageDevice> StageControlHost::devices()
{
    QList<StageDevice> list;
    onServer([&list](StageControlServer *server) { list = server->registry().devices(); });
    return list;
}

QString StageControlHost::currentPin()
{
    QString pin;
    onServer([&pin](StageControlServer *server) { pin = server->registry().shownPin(); });
    return pin;
}

QString StageControlHost::newPin()
{
    QString pin;
    onServer([&pin](StageControlServer *server) {
        // The server's clock, like every other expiry of pairing.
        pin = server->registry().newPin(server->nowMs());
        server->registry().markDirty();
        server->saveRegistry();
    });
    return pin;
}

QString StageControlHost::livePin(qint64 *leftMs)
{
    QString pin;
    qint64 left = 0;
    onServer([&pin, &left](StageControlServer *server) {
        StageDeviceRegistry &registry = server->registry();
        const qint64 now = server->nowMs();
        if (!registry.shownPin().isEmpty() && registry.pinLeftMs(now) == 0) {
            registry.newPin(now);
            registry.markDirty();
            server->saveRegistry();
        }
        pin = registry.shownPin();
        left = pin.isEmpty() ? 0 : registry.pinLeftMs(now);
    });
    if (leftMs)
        *leftMs = left;
    return pin;
}

bool StageControlHost::offerPairingLater(const QString &role, const QString &qrPath, QObject *context,
                                         std::function<void(const StagePairingOffer &)> done)
{
    if (!m_server)
        return false;
    // The call is posted to context from this thread, so context must still be there when the
    // offer is made (its owner calls waitForQueued before it goes); a posted call still waiting
    // when context goes is dropped with it.
    return m_thread.post([server = m_server, role, qrPath, context, done = std::move(done)] {
        const StagePairingOffer offer = server->offerPairing(role, qrPath);
        QMetaObject::invokeMethod(context, [done, offer] { done(offer); }, Qt::QueuedConnection);
    });
}

void StageControlHost::waitForQueued()
{
    onServer([](StageControlServer *) {});
}

void StageControlHost::setClockForTesting(std::function<qint64()> clock)
{
    onServer([&clock](StageControlServer *server) { server->setClockForTesting(std::move(clock)); });
}

void StageControlHost::setPairingOpen(bool open)
{
    if (m_server)
        m_thread.post([server = m_server, open] { server->setPairingOpen(open); });
}

StagePairingOffer StageControlHost::offerPairing(const QString &role, const QString &qrPath)
{
    StagePairingOffer offer;
    if (!m_server) {
        offer.error = QStringLiteral("the LAN remote is not running");
        return offer;
    }
    onServer([&](StageControlServer *server) { offer = server->offerPairing(role, qrPath); });
    return offer;
}

} // namespace km
