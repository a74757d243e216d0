/*
 * Joins three parties across two threads: the keeper, which lives on the bus's thread, and the
 * wall's layer and this host on the main thread. start() builds the keeper, hands it the outbox
 * and the wall's size reader, makes the connections, and queues "begin" last. From then on page
 * messages come back through onPageCommand(), which either asks the bus to resend state or submits
 * a parsed command to the stage host. shutdown() needs the bus's thread still handling events,
 * because it blocks until the keeper has stopped there.
 */
#include "stagewebhost.h"

#include "platform/invokebyname.h"

#include "stagelogsink.h"

#include "platform/enginenetwork.h"

#include "stage/stagebus.h"
#include "stage/stagecommand.h"
#include "stage/stagehelper.h"
#include "stage/stagehost.h"
#include "stage/stagejson.h"
#include "stage/stagemetatypes.h"
#include "video/videolayer.h"
#include "video/websource.h"

#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <unistd.h>

namespace km {

namespace {

// Said once, when the first engine starts: what keeps the page off the network, and whether
// Chromium's own sandbox is there.
void tellEngineWalls()
{
    QString why;
    if (engineNetworkWall(&why) == EngineNetworkWall::OwnNamespace)
        printStageActivity("stage app", QStringLiteral("the page runs without a network"), QStringLiteral("info"));
    else
        printStageActivity("stage app",
                           QStringLiteral("the system would not give the app engine a network namespace (%1), so only "
                                          "Chromium's switches and a script that removes WebRTC and WebTransport keep "
                                          "the page off the network")
                               .arg(why),
                           QStringLiteral("warn"));
    // The effective user counts, so a player started through sudo gets this warning too.
    if (::geteuid() == 0)
        printStageActivity("stage app",
                           QStringLiteral("the app engine runs without Chromium's sandbox because the player runs as "
                                          "root; run the player as a normal user"),
                           QStringLiteral("warn"));
}

} // namespace

StageWebHost::StageWebHost(QObject *parent) : QObject(parent)
{
    // Queued calls and queued signals copy their arguments through Qt's meta-type system, so the
    // types are registered before start() can queue any.
    registerStageHelperSetup();
    registerStageMetaTypes();
}

// After an explicit shutdown() this finds no keeper and does nothing.
StageWebHost::~StageWebHost() { shutdown(); }

bool StageWebHost::start(StageHost *host, VideoLayer *videoLayer, const StageHelperSetup &setup)
{
    if (!host || !host->bus())
        return false;
    m_host = host;
    m_videoLayer = videoLayer;
    StageBus *bus = host->bus();

    m_helper = new StageHelper;
    // The keeper is made without a parent because Qt will not move an object that has one to
    // another thread. Its slots then run on the bus's thread.
    m_helper->moveToThread(bus->thread());
    m_helper->setOutbox(&bus->outbox());
    if (videoLayer) {
        // Both readers below hold their own share of this state, so it stays valid for them even
        // after the video layer has gone.
        const std::shared_ptr<WebSourceState> wall = videoLayer->webState;
        m_helper->setWallSize([wall](int *width, int *height) {
            *width = wall->wantWidth.load();
            *height = wall->wantHeight.load();
        });
        bus->setWallStatsReader([wall](qint64 *painted, double *fps, qint64 *lastPaintMs) {
            *painted = wall->frames.load();
            *fps = wall->fps.load();
            // The frame time is in steady-clock nanoseconds, with 0 standing for no frame yet,
            // which is reported as -1. A frame 2,500,000,000 ns old gives 2500 ms; the division
            // drops any part of a millisecond.
            const std::int64_t last = wall->lastFrameAt.load();
            const std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count();
            *lastPaintMs = last == 0 ? -1 : (nowNs - last) / 1000000;
        });
    }

    // Bus and keeper share a thread, so signals sent there between the two run as direct calls.
    // Those to this host are queued to the main thread.
    connect(bus, &StageBus::helperWork, m_helper, &StageHelper::pump);
    connect(bus, &StageBus::appRestartTaken, m_helper, &StageHelper::appRestarted);
    connect(m_helper, &StageHelper::phaseChanged, bus, &StageBus::noteHelperPhase);
    connect(m_helper, &StageHelper::pageReady, bus, &StageBus::notePageReady);
    connect(m_helper, &StageHelper::stats, bus, &StageBus::noteHelperStats);
    connect(m_helper, &StageHelper::restoreNeeded, bus, &StageBus::resendToHelper);
    connect(m_helper, &StageHelper::pageCommand, this, &StageWebHost::onPageCommand);
    // The phase can come round to "starting" again, so the flag keeps the walls from being told
    // twice. Having this host as context runs the lambda on the main thread, the flag's only user.
    connect(m_helper, &StageHelper::phaseChanged, this, [this](const QString &phase) {
        if (m_wallsTold || phase != QLatin1String("starting"))
            return;
        m_wallsTold = true;
        tellEngineWalls();
    });
    connect(m_helper, &StageHelper::logLine, this,
            [](const QString &level, const QString &text) {
                if (!text.isEmpty())
                    printStageActivity("stage app", text, level);
            });
    if (videoLayer) {
        // Copied because the lambda outlives the caller's setup, which may be a temporary.
        const QString label = setup.appId;
        connect(m_helper, &StageHelper::frameMemoryReady, videoLayer,
                [videoLayer, label](const QString &name) { videoLayer->startWebSlot(name, label); });
        connect(m_helper, &StageHelper::wallHealth, videoLayer, &VideoLayer::setWebHealth);
        connect(bus, &StageBus::wallOpacity, videoLayer, &VideoLayer::setWebOpacity);
        connect(bus, &StageBus::wallVisible, videoLayer, &VideoLayer::setWebVisible);
    }
    // Only now that the wall listens: the bus runs on its own thread and would otherwise say the
    // start page's visibility and opacity to nobody. Without a wall there is no page slot, and
    // the bus goes on saying so.
    const bool wall = videoLayer != nullptr;
    invokeByName(bus, "noteWallSlots", Qt::QueuedConnection, Q_ARG(int, wall ? int(SlotPage) : -1),
                 Q_ARG(int, wall ? kWallSlotOrder[SlotPage] : 0), Q_ARG(int, wall ? int(WallSlotCount) : 0));
    // Queued after the wall's slots to the same thread, so the bus hears of the slots before the
    // keeper begins. The queued call carries its own copy of the setup.
    invokeByName(m_helper, "begin", Qt::QueuedConnection, Q_ARG(km::StageHelperSetup, setup));
    return true;
}

void StageWebHost::shutdown()
{
    if (!m_helper)
        return;
    // The member is cleared first, so a repeated call returns at once and helper() no longer hands
    // out a keeper that is ending.
    StageHelper *helper = m_helper;
    m_helper = nullptr;
    // A blocking queued call to the current thread would wait for itself for ever, so on the
    // keeper's own thread the stop is a plain call.
    if (helper->thread() == QThread::currentThread())
        helper->shutdownNow();
    else
        invokeByName(helper, "shutdownNow", Qt::BlockingQueuedConnection);
    // Deletion is left to the keeper's own thread, where its events are handled.
    helper->deleteLater();
}

void StageWebHost::onPageCommand(const StageJson &envelope)
{
    // A resync is answered by the bus sending the state again and never reaches the stage host as
    // a command. Anything else must parse as a command from the app before it is submitted.
    const StageJson command = StageCommand::envelopeFromPage(envelope);
    if (command.value(QStringLiteral("cmd")).toString() == QLatin1String("state.resync")) {
        if (m_host && m_host->bus())
            invokeByName(m_host->bus(), "resendStateToHelper", Qt::QueuedConnection);
        return;
    }
    StageCommand parsed;
    QString code;
    if (!StageCommand::fromEnvelope(command, SourceApp, &parsed, &code) || !m_host)
        return;
    m_host->submit(parsed);
}

} // namespace km
