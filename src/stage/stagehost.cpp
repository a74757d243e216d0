/*
 * Runs the stage bus on its own thread and turns main-thread calls into queued calls on it. start
 * creates the bus, hands it to the thread and blocks until the show is open there; from then until
 * stop m_bus is set, and the forwarders test it before they post. The posted calls find their
 * method by name at run time, so a renamed method or changed parameter type on the bus must be
 * matched here. In the other direction, the bus's signals drive the TriggerSink.
 */
#include "stage/stagehost.h"

#include "platform/epochclock.h"
#include "platform/invokebyname.h"

#include "platform/triggersink.h"
#include "platform/console.h"
#include "stage/appverbs.h"
#include "stage/stagebus.h"
#include "stage/stagebussetup.h"
#include "stage/stagemetatypes.h"

#include <QMetaObject>
#include <QString>

namespace km {

StageHost::StageHost(QObject *parent) : QObject(parent)
{
    registerStageMetaTypes();
}

StageHost::~StageHost()
{
    stop();
}

bool StageHost::start(const StageBusSetup &setup, const Show *show)
{
    // A second start keeps the running bus and ignores the new setup and show.
    if (m_bus)
        return true;
    if (!setup.app.usable)
        return false;
    m_bus = new StageBus;
    m_thread.start(this, QStringLiteral("stage"), m_bus);
    StageBus *bus = m_bus;
    // setup can be captured by reference because runAndWait returns only after the call has run.
    m_thread.runAndWait([bus, &setup, show] { bus->openShow(setup, show); });
    return true;
}

void StageHost::stop()
{
    m_thread.stop(m_stopPatienceMs, [this] {
        errLine("stage app: the stage thread is still busy after %d ms; waiting for it to finish before going on",
                m_stopPatienceMs);
    });
    m_bus = nullptr;
}

void StageHost::connectShowControl(QObject *context, TriggerSink *sink)
{
    if (!m_bus || !sink)
        return;
    // Each call adds four more connections, so call this once per start, or one showStart would
    // play twice. The sink is held as a bare pointer and must live as long as the context.
    connect(m_bus, &StageBus::showStart, context, [sink] { sink->play(); });
    connect(m_bus, &StageBus::showStop, context, [sink] { sink->stop(); });
    connect(m_bus, &StageBus::showArm, context, [sink](int songSelect) { sink->selectSong(songSelect); });
    connect(m_bus, &StageBus::showCue, context, [sink](int index) { sink->cue(index); });
}

void StageHost::submit(const km::StageCommand &command)
{
    if (!m_bus)
        return;
    km::StageCommand handed = command;
    // Zero means not stamped yet. The time is taken before the command is queued, so a wait in the
    // bus's queue does not shift it.
    if (handed.handedMs == 0)
        handed.handedMs = monotonicEpochMs();
    invokeByName(m_bus, "submit", Qt::QueuedConnection, Q_ARG(km::StageCommand, handed));
}

void StageHost::noteAppCue(int index)
{
    if (m_bus)
        invokeByName(m_bus, "noteAppCue", Qt::QueuedConnection, Q_ARG(int, index));
}

void StageHost::noteAfter(bool fromBackstop)
{
    // Sent as an int because the argument type has to match the parameter of the bus's method.
    if (m_bus)
        invokeByName(m_bus, "noteAfter", Qt::QueuedConnection, Q_ARG(int, fromBackstop ? 1 : 0));
}

void StageHost::noteSongPhase(int phase, int songIndex, double clockMs)
{
    if (m_bus)
        invokeByName(m_bus, "noteSongPhase", Qt::QueuedConnection, Q_ARG(int, phase),
                                  Q_ARG(int, songIndex), Q_ARG(double, clockMs));
}

void StageHost::noteStageTrigger(int cueIndex)
{
    if (m_bus)
        invokeByName(m_bus, "noteStageTrigger", Qt::QueuedConnection, Q_ARG(int, cueIndex));
}

bool StageHost::consoleLine(const QString &line)
{
    const AppVerbResult verbs = parseAppVerbs(line);
    if (!verbs.handled)
        return false;
    // The line still counts as handled, since it was a stage app verb.
    if (!m_bus) {
        outLine("no stage app in this show");
        return true;
    }
    // A message takes precedence over the requests, so a line answered with one does nothing else.
    // The "%s" keeps percent signs in it from being read as a format.
    if (!verbs.message.isEmpty())
        outLine("%s", local8(verbs.message).constData());
    else if (verbs.askStatus)
        invokeByName(m_bus, "printStatus", Qt::QueuedConnection);
    else if (verbs.askLog)
        invokeByName(m_bus, "printLog", Qt::QueuedConnection);
    else if (verbs.askPages)
        invokeByName(m_bus, "printPages", Qt::QueuedConnection);
    else if (verbs.hasCommand)
        submit(verbs.command);
    return true;
}

} // namespace km
