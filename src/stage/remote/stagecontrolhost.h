#pragma once
// The main-thread owner of the LAN remote: makes the "stage-remote" thread, runs the server
// there with start-up's setup, attaches it to the stage bus, and stops it again. It is also
// the only way main-thread code reaches the server: every question about paired devices runs
// on the server's thread, so the registry has one owner and no lock. Each is there twice: waited
// for, and answered later (the "Later" calls), for a caller that ticks the show and must not
// wait behind a picture being drawn or a save written through to the disk.
//
// Threading: every member is called on the main thread. The blocking calls must never be made
// from the "stage-remote" thread itself. Call order: start, the device calls, stop (the
// destructor stops).

#include "platform/workerthread.h"
#include "stage/remote/stagedevices.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>


namespace km {

class StageControlServer;
class StageHost;
struct StageControlSetup;

class StageControlHost : public QObject {
    Q_OBJECT
public:
    explicit StageControlHost(QObject *parent = nullptr);
    ~StageControlHost() override;

    // False, with lastError, when the stage host runs no bus or no port could be had; nothing
    // is left running then. A second start replaces the first.
    bool start(const StageControlSetup &setup, StageHost *stage);
    void stop();

    int port() const { return m_port; }
    QStringList addresses() const { return m_addresses; }
    QString lastError() const { return m_lastError; }
    bool isRunning() const { return m_server != nullptr; }

    int revokeAllDevices();
    bool revokeDevice(const QString &deviceId);
    bool renameDevice(const QString &deviceId, const QString &name);
    QList<StageDevice> devices();
    // The PIN to show; empty while PIN pairing is locked by wrong PINs.
    QString currentPin();
    // A fresh PIN (unlocks PIN pairing), saved with the registry.
    QString newPin();
    // The PIN for a screen that shows it: one that has run out is replaced by a fresh one first
    // (as newPin, but a lock by wrong PINs stays: then it is empty). *leftMs, when given, is how
    // long the answer still starts key exchanges.
    QString livePin(qint64 *leftMs = nullptr);
    // Queued, not waited for: turns the discovery broadcast on or off.
    void setPairingOpen(bool open);
    // An offer for the role with one link per address; with a path, its QR picture there.
    StagePairingOffer offerPairing(const QString &role, const QString &qrPath);
    // The same offer made on the server's thread without waiting for it: drawing and writing
    // the picture (written through to the disk) takes longer than a beat of the show. done is
    // called on context's thread with the offer; context must stay until the offer is made
    // (waitForQueued before it goes). False, and done never called, when the server is not
    // running. Offers are made in the order asked.
    bool offerPairingLater(const QString &role, const QString &qrPath, QObject *context,
                           std::function<void(const StagePairingOffer &)> done);
    // The device and PIN calls above, answered later: each runs on the server's thread behind
    // what it already has (an offer's picture, a save written through to the disk), and done is
    // called on context's thread with the answer, in the order asked. Waiting for the answer on
    // the main thread would hold the show's tick for as long. False, and done never called, when
    // the server is not running. context must stay until its answers have come (waitForQueued
    // before it goes), as for offerPairingLater.
    bool devicesLater(QObject *context, std::function<void(const QList<StageDevice> &)> done);
    // The PIN to show with whether wrong PINs have locked PIN pairing; leftMs is set by the live
    // one only.
    bool currentPinLater(QObject *context, std::function<void(const StageShownPin &shown)> done);
    bool livePinLater(QObject *context, std::function<void(const StageShownPin &shown)> done);
    bool newPinLater(QObject *context, std::function<void(const QString &pin)> done);
    bool renameDeviceLater(const QString &deviceId, const QString &name, QObject *context,
                           std::function<void(bool known)> done);
    bool revokeDeviceLater(const QString &deviceId, QObject *context, std::function<void(bool removed)> done);
    bool revokeAllDevicesLater(QObject *context, std::function<void(int removed)> done);
    // Returns once every job queued to the server's thread before it has run: an owner that
    // goes away with an offer or a question on its way waits for it (its picture, to take it
    // away; its answer, posted to the owner, is dropped with it).
    void waitForQueued();
    // Test seam: the server's clock (see StageControlServer::setClockForTesting); the clock is
    // called on the server's thread.
    void setClockForTesting(std::function<qint64()> clock);

signals:
    void activity(QString text, QString level);
    // The registry changed (a pairing stored, a device replaced, renamed or revoked), whoever
    // changed it; queued from the server's thread, so a phone pairing by itself is seen too.
    void devicesChanged();
    // Wrong PINs have just locked PIN pairing (queued from the server's thread, once per lock):
    // the PIN on show pairs nothing until newPin.
    void pinLocked();

private:
    // Runs job on the server's thread and waits for it; nothing without a server.
    template <typename Job>
    void onServer(Job job);
    // Queues job on the server's thread and posts what it answers to done on context's thread;
    // false without a server.
    template <typename Answer, typename Job>
    bool answerLater(QObject *context, Job job, std::function<void(const Answer &)> done);

    WorkerThread m_thread;
    StageControlServer *m_server = nullptr;
    int m_port = 0;
    QStringList m_addresses;
    QString m_lastError;
};

} // namespace km
