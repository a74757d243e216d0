#include "ui/stageappcontroller.h"

#include "ui/remotestageproxy.h"
#include "ui/stageremotedirectory.h"

namespace km::ui {

StageAppController::StageAppController(QObject *parent)
    : QObject(parent)
    , m_remote(new RemoteStageProxy(this))
    , m_directory(new StageRemoteDirectory(this))
{
    connect(m_directory, &StageRemoteDirectory::said, this, &StageAppController::said);
    connect(m_remote, &RemoteStageProxy::counterAdvanced, m_directory,
            [this](const QString &playerId, qint64 counter) { m_directory->noteCounter(playerId, counter); });
    // The pairing stays in the directory: the person decides whether to pair again.
    connect(m_remote, &RemoteStageProxy::pairingLost, this,
            [this](const QString &, const QString &words) { emit said(words); });
    m_directory->openStore(QString());
}

StageAppController::~StageAppController() = default;

void StageAppController::attach(const StageAppWiring &wiring) { m_wiring = wiring; }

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
