/*
 * Feeds the base link from the stage bus in this process and hands panel commands back to it. bind
 * attaches to the bus, connects its signals and asks for the first snapshot and health; a timer
 * then repeats the health request. Requests and commands first go through liveBus, which detaches
 * the link once the bus has gone. Answers and events end in the base class's applySnapshot and
 * applyEvent.
 */
#include "ui/uicore/localstagelink.h"

#include "platform/epochclock.h"
#include "stage/stagebus.h"
#include "stage/stagecommand.h"
#include "stage/stagehost.h"
#include "ui/stageappmanifest.h"

namespace km::ui {

namespace {

const QString kNoApp = QStringLiteral("this show carries no Stage App");
const QString kNoAppToDrive = QStringLiteral("this show carries no Stage App to drive");

} // namespace

LocalStageLink::LocalStageLink(QObject *parent)
    : StageLink(parent)
{
    // Only set up here; attachBus starts the timer, so an unbound link does not poll.
    m_healthTimer.setInterval(kHealthMs);
    connect(&m_healthTimer, &QTimer::timeout, this, &LocalStageLink::requestHealth);
}

LocalStageLink::~LocalStageLink()
{
    m_healthTimer.stop();
}

void LocalStageLink::bind(km::StageHost *host, const QString &appFolder)
{
    // Must come before m_host is set, since unbind clears it; it also drops the old connections,
    // so binding twice to one bus does not deliver each event twice.
    unbind();
    m_host = host;
    if (host && host->bus()) {
        attachBus(host->bus(), appFolder);
        return;
    }
    // Replaces the empty reason unbind has just set. A bus the host gains later is not noticed;
    // that takes another bind.
    setLinkState(QStringLiteral("off"), 0, kNoApp);
}

void LocalStageLink::unbind()
{
    m_healthTimer.stop();
    if (m_bus)
        QObject::disconnect(m_bus, nullptr, this, nullptr);
    m_bus = nullptr;
    m_host = nullptr;
    setOnline(false);
    setLinkState(QStringLiteral("off"), 0, QString());
}

void LocalStageLink::attachBus(km::StageBus *bus, const QString &appFolder)
{
    m_bus = bus;
    if (!appFolder.isEmpty()) {
        // One that cannot be read is dropped: the player's snapshot still describes the app.
        const StageAppManifest manifest = StageAppManifest::load(appFolder);
        if (manifest.ok)
            setManifest(manifest);
    }
    // Connected before the first requests go out, so their answers cannot be missed.
    connect(bus, &km::StageBus::stageEvent, this, &LocalStageLink::onEvent);
    connect(bus, &km::StageBus::snapshotReady, this, &LocalStageLink::onSnapshot);
    connect(bus, &km::StageBus::healthReady, this, &LocalStageLink::onHealth);
    setOnline(true);
    setLinkState(QStringLiteral("good"), 0, QString());
    requestSnapshot();
    // Asked at once because the timer's first tick comes only after kHealthMs.
    requestHealth();
    m_healthTimer.start();
}

km::StageBus *LocalStageLink::liveBus()
{
    // The host clears its pointer when it stops the bus; the guarded pointer follows the
    // object itself once it is gone.
    const bool gone = !m_bus || (m_host && m_host->bus() != m_bus.data());
    if (!gone)
        return m_bus.data();
    // A deleted bus has already turned m_bus null, so the running timer is the sign that the link
    // was still bound. On a link already unbound both tests fail, and the reason shown by bind
    // stays.
    if (m_bus || m_healthTimer.isActive())
        unbind();
    return nullptr;
}

void LocalStageLink::requestSnapshot()
{
    if (km::StageBus *bus = liveBus())
        QMetaObject::invokeMethod(bus, "requestSnapshot", Qt::AutoConnection, Q_ARG(qulonglong, kPanelToken));
}

void LocalStageLink::requestHealth()
{
    // As the timer's slot this is also the regular check on the bus: liveBus unbinds here when the
    // host has stopped it.
    if (km::StageBus *bus = liveBus())
        QMetaObject::invokeMethod(bus, "requestHealth", Qt::AutoConnection, Q_ARG(qulonglong, kPanelToken));
}

bool LocalStageLink::submit(const km::StageJson &envelope, QString *error)
{
    km::StageBus *bus = liveBus();
    if (!bus) {
        if (error)
            *error = kNoAppToDrive;
        return false;
    }
    km::StageCommand command;
    QString refusal;
    // A refused envelope ends here, before anything reaches the bus.
    if (!km::StageCommand::fromEnvelope(envelope, km::SourcePanel, &command, &refusal)) {
        if (error)
            *error = refusal;
        return false;
    }
    command.handedMs = km::monotonicEpochMs(); // counted by the bus as sent now, however late it runs
    // The host pointer is null once the host is deleted; the command then goes straight to the
    // bus. Either way, true means handed over, not carried out.
    if (m_host)
        m_host->submit(command);
    else
        QMetaObject::invokeMethod(bus, "submit", Qt::AutoConnection, Q_ARG(km::StageCommand, command));
    return true;
}

void LocalStageLink::onEvent(const km::StageJson &event) { applyEvent(event); }

void LocalStageLink::onSnapshot(qulonglong token, const km::StageJson &snapshot)
{
    // Snapshots requested under another token are dropped.
    if (token == kPanelToken)
        applySnapshot(snapshot);
}

void LocalStageLink::onHealth(qulonglong, const km::StageJson &health)
{
    // Any health answer is this player's present health, whoever asked for it.
    km::StageJson event = km::StageJson::makeObject();
    // Wrapped as a "health" event so that it takes the same path through applyEvent as the bus's
    // own events.
    event.insert(QStringLiteral("evt"), QStringLiteral("health"));
    event.insert(QStringLiteral("health"), health);
    applyEvent(event);
}

} // namespace km::ui
