// The controller's making, attaching, its own properties and the show check. The MIDI rows and
// learning are in stageappcontroller_midi.cpp; remotes and pairing in
// stageappcontroller_remotes.cpp.

#include "ui/stageappcontroller.h"

#include "ui/remotestageproxy.h"
#include "ui/stageremotedirectory.h"
#include "ui/stagevalues.h"
#include "ui/uicore/localstagelink.h"

#include "show/show.h"
#include "show/showtexts.h"
#include "stage/remote/stagecontrolhost.h"
#include "stage/stagehost.h"
#include "stage/stageinputhost.h"

#include <QVariant>

#include <algorithm>

namespace km::ui {

namespace {

// A look on disk waits at least this many times its own cost before the next one.
constexpr qint64 kFilesCostShare = 100;

} // namespace

StageAppController::StageAppController(QObject *parent)
    : QObject(parent)
    , m_link(new LocalStageLink(this))
    , m_remote(new RemoteStageProxy(this))
    , m_directory(new StageRemoteDirectory(this))
{
    connect(m_link, &StageLink::said, this, &StageAppController::said);
    connect(m_remote, &StageLink::said, this, &StageAppController::said);
    connect(m_directory, &StageRemoteDirectory::said, this, &StageAppController::said);
    connect(m_remote, &RemoteStageProxy::counterAdvanced, m_directory,
            [this](const QString &playerId, qint64 counter) { m_directory->noteCounter(playerId, counter); });
    // The pairing stays in the directory: the person decides whether to pair again.
    connect(m_remote, &RemoteStageProxy::pairingLost, this,
            [this](const QString &, const QString &words) { emit said(words); });
    m_directory->openStore(QString());

    m_checkTimer.setInterval(kCheckMs);
    connect(&m_checkTimer, &QTimer::timeout, this, &StageAppController::refreshCheck);
    m_reofferTimer.setInterval(kReofferMs);
    connect(&m_reofferTimer, &QTimer::timeout, this, &StageAppController::reofferPairing);
    // A coarse timer may fire seconds late, and a PIN shown past its end is refused.
    m_pinTimer.setSingleShot(true);
    m_pinTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pinTimer, &QTimer::timeout, this, &StageAppController::renewPin);
}

StageAppController::~StageAppController() { removePairingPicture(); }

void StageAppController::removePairingPicture()
{
    m_reofferTimer.stop();
    m_pinTimer.stop();
    m_checkTimer.stop();
    // An offer still on its way writes its picture after this: wait for it, then take it away.
    // A question still on its way posts its answer here: wait for it, so that it is dropped.
    if ((m_offersOnTheirWay > 0 || m_questionsOnTheirWay > 0) && m_askedHost)
        m_askedHost->waitForQueued();
    if (m_attached)
        removePairQr();
}

void StageAppController::attach(const StageAppWiring &wiring)
{
    m_wiring = wiring;
    m_attached = true;
    m_manifest = StageAppManifest::load(m_wiring.appFolder);
    if (m_wiring.stageHost && m_wiring.stageHost->bus())
        m_link->bind(m_wiring.stageHost, m_wiring.appFolder);
    // A killed run may have left its last picture, and with it a live pairing secret.
    removePairQr();
    if (km::StageInputHost *input = m_wiring.inputHost) {
        connect(input, &km::StageInputHost::learned, this, &StageAppController::onLearned, Qt::UniqueConnection);
        connect(input, &km::StageInputHost::learnRefused, this, &StageAppController::onLearnRefused,
                Qt::UniqueConnection);
        refreshMidi();
    }
    if (m_wiring.controlHost) {
        // A phone pairing while the code is up must reach the list, or it could not be revoked.
        connect(m_wiring.controlHost, &km::StageControlHost::devicesChanged, this, &StageAppController::refreshDevices,
                Qt::UniqueConnection);
        connect(m_wiring.controlHost, &km::StageControlHost::pinLocked, this, &StageAppController::onPinLocked,
                Qt::UniqueConnection);
        refreshDevices();
    }
    refreshCheck();
    m_checkTimer.start();
    emit changed();
    emit remotesChanged();
}

bool StageAppController::present() const { return m_wiring.show && m_wiring.show->stageApp.usable; }

QString StageAppController::appName() const
{
    if (!m_manifest.name.isEmpty())
        return m_manifest.name;
    if (!m_wiring.show)
        return QString();
    const km::StageAppInfo &app = m_wiring.show->stageApp;
    return app.name.isEmpty() ? app.id : app.name;
}

StageLink *StageAppController::link() const { return m_link; }

StageLink *StageAppController::remoteLink() const { return m_remote; }

int StageAppController::checkFaults() const
{
    int faults = 0;
    for (const QVariant &entry : m_showCheck) {
        if (entry.toMap().value(QStringLiteral("health")).toString() == QLatin1String("trouble"))
            ++faults;
    }
    return faults;
}

ShowCheckInput StageAppController::checkInput()
{
    ShowCheckInput in;
    in.show = m_wiring.show;
    in.showFolder = m_wiring.showFolder;
    if (in.show && !in.showFolder.isEmpty()) {
        // Half a check of slack, so that a timer firing a little early does not skip a look.
        if (!m_filesProbed.isValid() || m_filesProbed.elapsed() + kCheckMs / 2 >= m_filesGapMs) {
            QElapsedTimer cost;
            cost.start();
            m_files = probeShowFiles(*in.show, in.showFolder);
            m_filesGapMs = std::max<qint64>(kCheckMs, cost.elapsed() * kFilesCostShare);
            m_filesProbed.start();
        }
        in.filesProbed = true;
        in.files = m_files;
    }
    const km::StageAppFolder &facts = m_wiring.appFolderFacts;
    in.appFolderValid = facts.pathValid;
    in.appFolderExists = facts.exists;
    in.appHasIndexHtml = facts.hasIndex;
    in.appHasManifestJson = facts.hasManifest;
    in.manifest = m_manifest;
    const QVariantMap health = m_link->health();
    in.health = variantToJson(health);
    in.engineName = health.value(QStringLiteral("helper")).toMap().value(QStringLiteral("engine")).toString();
    // Start-up cannot know yet whether the helper found its pack (it looks on its own thread):
    // an app that has got past "loading" without reading "absent" was found an engine.
    const QString phase = m_link->appPhase();
    const bool packSeen = phase != QLatin1String("loading") && phase != QLatin1String("absent");
    in.enginePackFound = m_wiring.enginePackFound || packSeen || !in.engineName.isEmpty();
    // Without a stage host no helper will ever speak: its "loading" would read as forever
    // starting, so the tile goes by the facts alone.
    if (m_wiring.stageHost) {
        in.enginePhase = phase;
        in.engineDetail = m_link->appDetail();
    }
    in.votesWanted = m_wiring.show && m_wiring.show->stageApp.serverMode != km::serverModeOff;
    return in;
}

void StageAppController::refreshCheck()
{
    const QVariantList list = showCheckList(checkInput());
    if (list == m_showCheck)
        return;
    m_showCheck = list;
    emit checkChanged();
}

} // namespace km::ui
