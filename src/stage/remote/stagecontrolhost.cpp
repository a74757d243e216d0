/*
 * Turns main-thread calls into jobs for the thread that runs the StageControlServer. A blocking
 * call goes through onServer, which waits while the job writes its result into the caller's local
 * variable. A "Later" call goes through answerLater, which queues the job and posts the answer
 * back to the context object. Changes to devices and PINs use the same free functions on both
 * paths, so a waited call and a queued one save and announce alike. m_server is set from start to
 * stop and decides whether jobs run at all. Port, addresses and error text are copies taken during
 * start, so their getters need no job.
 */
#include "stage/remote/stagecontrolhost.h"

#include "stage/remote/stagecontrolserver.h"
#include "stage/remote/stagecontrolsetup.h"
#include "stage/stagebus.h"
#include "stage/stagehost.h"

#include <utility>


namespace km {

StageControlHost::StageControlHost(QObject *parent) : QObject(parent) {}

StageControlHost::~StageControlHost()
{
    // Done in the destructor body, while m_thread and m_server still exist for the blocking job
    // that stop() runs.
    stop();
}

// Capturing job by reference works only because runAndWait returns after the job has run; a queued
// call must copy instead, as answerLater does. Without a server the job is skipped, so callers
// fill in their result beforehand (0, false or an empty value) and return that.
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
    // Runs before the checks, so a start refused for want of a bus has still ended the server that
    // ran before it.
    stop();
    if (!stage || !stage->bus()) {
        m_lastError = QStringLiteral("there is no Stage App in this show, so there is nothing for a remote to drive");
        return false;
    }
    // Made without a parent, because Qt will not move an object that has one to another thread.
    // The signals are connected before the thread starts, so nothing emitted during start-up is
    // missed.
    m_server = new StageControlServer;
    connect(m_server, &StageControlServer::activity, this, &StageControlHost::activity);
    connect(m_server, &StageControlServer::devicesChanged, this, &StageControlHost::devicesChanged,
            Qt::QueuedConnection);
    connect(m_server, &StageControlServer::pinLocked, this, &StageControlHost::pinLocked, Qt::QueuedConnection);
    m_thread.start(this, QStringLiteral("stage-remote"), m_server);

    bool started = false;
    StageBus *bus = stage->bus();
    // The job writes members of this object from the server's thread. That is no race, because the
    // main thread is held in onServer until the job ends.
    onServer([&](StageControlServer *server) {
        started = server->start(setup);
        m_port = server->boundPort();
        m_addresses = StageControlServer::lanAddresses();
        m_lastError = server->lastError();
        // The bus is attached only to a server that has started, so a failed start leaves nothing
        // to detach.
        if (started)
            server->attachBus(bus);
    });
    if (started)
        return true;
    const QString error = m_lastError;
    // Clears the address list and port that the job filled in even though the start failed, and
    // makes isRunning() false again. The error text outlives it for lastError().
    stop();
    m_lastError = error;
    return false;
}

// May be called at any time, also twice or before start. The server is stopped by a job on its own
// thread, so that thread must still be running then and is stopped last. Once m_server is null,
// later calls find no server and queue nothing. m_lastError is kept.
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

namespace {

// The device and PIN jobs, run on the server's thread whether the main thread waits for them or
// not. Every change is saved with the registry and announced.

int revokeAllOn(StageControlServer *server)
{
    const int removed = server->registry().revokeAll();
    // Revoking from an empty list neither writes the registry nor wakes the listeners.
    if (removed > 0) {
        server->saveRegistry();
        emit server->devicesChanged();
    }
    return removed;
}

bool revokeOn(StageControlServer *server, const QString &deviceId)
{
    const bool removed = server->registry().revokeDevice(deviceId);
    if (removed) {
        server->saveRegistry();
        emit server->devicesChanged();
    }
    return removed;
}

bool renameOn(StageControlServer *server, const QString &deviceId, const QString &name)
{
    const bool known = server->registry().renameDevice(deviceId, name);
    if (known) {
        server->saveRegistry();
        emit server->devicesChanged();
    }
    return known;
}

// Emits no devicesChanged, since the paired devices stay as they are. Both callers, newPin and
// newPinLater, get the PIN as their answer.
QString newPinOn(StageControlServer *server)
{
    // The server's clock, like every other expiry of pairing.
    const QString pin = server->registry().newPin(server->nowMs());
    server->registry().markDirty();
    server->saveRegistry();
    return pin;
}

// Reads the PIN and the lock in one job, so the two belong to the same moment.
StageShownPin currentPinOn(StageControlServer *server)
{
    const StageDeviceRegistry &registry = server->registry();
    StageShownPin shown;
    shown.pin = registry.shownPin();
    shown.locked = registry.pinLocked();
    return shown;
}

// The PIN to show and how long it still starts key exchanges; one that has run out is replaced.
StageShownPin livePinOn(StageControlServer *server)
{
    StageDeviceRegistry &registry = server->registry();
    // One reading of the clock serves the check, the new PIN and the time left, so the three
    // cannot disagree.
    const qint64 now = server->nowMs();
    // An empty PIN is left alone, because newPin would lift the lock. With 1 ms left the old PIN
    // is still returned; at 0 it is replaced.
    if (!registry.shownPin().isEmpty() && registry.pinLeftMs(now) == 0) {
        registry.newPin(now);
        registry.markDirty();
        server->saveRegistry();
    }
    StageShownPin shown = currentPinOn(server);
    shown.leftMs = shown.pin.isEmpty() ? 0 : registry.pinLeftMs(now);
    return shown;
}

} // namespace

template <typename Answer, typename Job>
bool StageControlHost::answerLater(QObject *context, Job job, std::function<void(const Answer &)> done)
{
    if (!m_server)
        return false;
    // The answer is posted to context from this thread, so context must still be there when the
    // job runs (its owner calls waitForQueued before it goes); an answer still waiting when
    // context goes is dropped with it.
    return m_thread.post([server = m_server, context, job = std::move(job), done = std::move(done)] {
        // Runs on the server's thread. done is copied into the posted call because captures are
        // const in a lambda that is not mutable. As the call is queued, done runs from the event
        // loop of context's thread, not inside this job.
        Answer answer = job(server);
        QMetaObject::invokeMethod(
            context, [done, answer = std::move(answer)] { done(answer); }, Qt::QueuedConnection);
    });
}

int StageControlHost::revokeAllDevices()
{
    int removed = 0;
    onServer([&removed](StageControlServer *server) { removed = revokeAllOn(server); });
    return removed;
}

bool StageControlHost::revokeDevice(const QString &deviceId)
{
    bool removed = false;
    onServer([&](StageControlServer *server) { removed = revokeOn(server, deviceId); });
    return removed;
}

bool StageControlHost::renameDevice(const QString &deviceId, const QString &name)
{
    bool known = false;
    onServer([&](StageControlServer *server) { known = renameOn(server, deviceId, name); });
    return known;
}

// Returns a copy, in which later changes to the registry do not show; devicesChanged tells when to
// ask again.
QList<StageDevice> StageControlHost::devices()
{
    QList<StageDevice> list;
    onServer([&list](StageControlServer *server) { list = server->registry().devices(); });
    return list;
}

// Returns the PIN as it stands, even one that has run out; livePin is the call that replaces it.
QString StageControlHost::currentPin()
{
    QString pin;
    onServer([&pin](StageControlServer *server) { pin = server->registry().shownPin(); });
    return pin;
}

QString StageControlHost::newPin()
{
    QString pin;
    onServer([&pin](StageControlServer *server) { pin = newPinOn(server); });
    return pin;
}

QString StageControlHost::livePin(qint64 *leftMs)
{
    StageShownPin live;
    onServer([&live](StageControlServer *server) { live = livePinOn(server); });
    if (leftMs)
        *leftMs = live.leftMs;
    return live.pin;
}

bool StageControlHost::devicesLater(QObject *context, std::function<void(const QList<StageDevice> &)> done)
{
    return answerLater<QList<StageDevice>>(
        context, [](StageControlServer *server) { return server->registry().devices(); }, std::move(done));
}

bool StageControlHost::currentPinLater(QObject *context, std::function<void(const StageShownPin &)> done)
{
    return answerLater<StageShownPin>(context, currentPinOn, std::move(done));
}

bool StageControlHost::livePinLater(QObject *context, std::function<void(const StageShownPin &)> done)
{
    return answerLater<StageShownPin>(context, livePinOn, std::move(done));
}

bool StageControlHost::newPinLater(QObject *context, std::function<void(const QString &)> done)
{
    return answerLater<QString>(context, newPinOn, std::move(done));
}

bool StageControlHost::renameDeviceLater(const QString &deviceId, const QString &name, QObject *context,
                                         std::function<void(bool)> done)
{
    // The id and name are captured by value, since the caller's strings may be gone when the job
    // runs. The blocking renameDevice can use references because it waits.
    return answerLater<bool>(
        context, [deviceId, name](StageControlServer *server) { return renameOn(server, deviceId, name); },
        std::move(done));
}

bool StageControlHost::revokeDeviceLater(const QString &deviceId, QObject *context, std::function<void(bool)> done)
{
    return answerLater<bool>(
        context, [deviceId](StageControlServer *server) { return revokeOn(server, deviceId); }, std::move(done));
}

bool StageControlHost::revokeAllDevicesLater(QObject *context, std::function<void(int)> done)
{
    return answerLater<int>(context, revokeAllOn, std::move(done));
}

// Without a server the only sign is the false returned here; offerPairing instead puts an error
// text in its offer.
bool StageControlHost::offerPairingLater(const QString &role, const QString &qrPath, QObject *context,
                                         std::function<void(const StagePairingOffer &)> done)
{
    return answerLater<StagePairingOffer>(
        context, [role, qrPath](StageControlServer *server) { return server->offerPairing(role, qrPath); },
        std::move(done));
}

void StageControlHost::waitForQueued()
{
    // The empty job waits its turn behind those queued earlier, so its end means they have run.
    // Answers they posted may still be undelivered in the event loop of their context.
    onServer([](StageControlServer *) {});
}

// Has an effect only after start. Each start makes a new server, so the clock must be set again
// after it.
void StageControlHost::setClockForTesting(std::function<qint64()> clock)
{
    onServer([&clock](StageControlServer *server) { server->setClockForTesting(std::move(clock)); });
}

// Without a server the wish is dropped, not kept for the next start.
void StageControlHost::setPairingOpen(bool open)
{
    if (m_server)
        m_thread.post([server = m_server, open] { server->setPairingOpen(open); });
}

StagePairingOffer StageControlHost::offerPairing(const QString &role, const QString &qrPath)
{
    StagePairingOffer offer;
    // Checked here because onServer would skip the job silently and the caller would get an empty
    // offer with no reason.
    if (!m_server) {
        offer.error = QStringLiteral("the LAN remote is not running");
        return offer;
    }
    onServer([&](StageControlServer *server) { offer = server->offerPairing(role, qrPath); });
    return offer;
}

} // namespace km
