#pragma once
// A stage bus on its own "stage" thread, started through the real host, with everything it
// says written down on the main thread: events, wall signals and what the show control did.

#include "platform/queuedcall.h"
#include "stage/stagebus.h"
#include "stage/stagebussetup.h"
#include "stage/stagehost.h"

#include "show/show.h"

#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QPair>
#include <QSemaphore>
#include <QStringList>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>

namespace km::test {

// A small show: two songs, the second an interlude.
inline Show busShow()
{
    Show show;
    Song first;
    first.songId = QStringLiteral("opener");
    first.title = QStringLiteral("Opener");
    first.songSelect = 3;
    Song second;
    second.songId = QStringLiteral("break");
    second.title = QStringLiteral("Break");
    second.songSelect = 7;
    second.kind = QStringLiteral("interlude");
    show.songs = {first, second};
    return show;
}

// The app "Quiz" with the pages intro and vote and the control fog.
inline StageBusSetup busSetup(const QString &stateFolder = QString())
{
    StageBusSetup setup;
    setup.showName = QStringLiteral("Stage App");
    setup.showFolder = QStringLiteral("/shows/stage-app");
    setup.playerVersion = QStringLiteral("1.4.0");
    setup.app.present = true;
    setup.app.usable = true;
    setup.app.id = QStringLiteral("quiz");
    setup.app.name = QStringLiteral("Quiz");
    setup.app.version = QStringLiteral("1.0");
    setup.app.startPage = QStringLiteral("intro");
    setup.pageNames = {QStringLiteral("intro"), QStringLiteral("vote")};
    setup.controlIds = {QStringLiteral("fog")};
    setup.stateFolder = stateFolder;
    return setup;
}

inline StageCommand busCommand(StageCommand::Verb verb, StageSource source = SourceStdin,
                               const QString &device = QString())
{
    StageCommand command;
    command.verb = verb;
    command.verbText = StageCommand::verbName(verb);
    command.source = source;
    command.name = device;
    return command;
}

class BusRig : public QObject {
public:
    Show show = busShow();
    StageHost host;
    QList<StageJson> events;
    QList<QPair<double, int>> opacities;
    QList<bool> visibilities;
    std::atomic<qint64> clockMs {1000000};

    // Starts the bus with the setup; its rate clock reads clockMs.
    bool start(const StageBusSetup &setup = busSetup())
    {
        if (!host.start(setup, &show))
            return false;
        StageBus *bus = host.bus();
        onStage([this, bus] { bus->setRateClockForTesting([this] { return clockMs.load(); }); });
        connect(bus, &StageBus::stageEvent, this, [this](const StageJson &event) { events << event; });
        connect(bus, &StageBus::wallOpacity, this, [this](double o, int f) { opacities << qMakePair(o, f); });
        connect(bus, &StageBus::wallVisible, this, [this](bool v) { visibilities << v; });
        return true;
    }

    ~BusRig() override { releaseStage(); }

    // From now on the rate buckets age on the process's monotonic clock, the one surfaces
    // stamp their commands on, instead of clockMs.
    void followMonotonicClock()
    {
        StageBus *bus = host.bus();
        onStage([bus] { bus->setRateClockForTesting({}); });
    }

    // Keeps the "stage" thread busy, as a long job would, until releaseStage (or a minute);
    // whatever is queued for the bus meanwhile waits behind it.
    void holdStage()
    {
        releaseStage();
        m_held = std::make_shared<QSemaphore>();
        QMetaObject::invokeMethod(host.bus(), [held = m_held] { held->tryAcquire(1, 60000); }, Qt::QueuedConnection);
    }

    void releaseStage()
    {
        if (m_held)
            m_held->release();
        m_held.reset();
    }

    // The refusal codes of the acks so far, in order.
    QStringList refusals() const
    {
        QStringList codes;
        for (const StageJson &ack : acks())
            if (!ack.value(QStringLiteral("ok")).toBool(false))
                codes << ack.value(QStringLiteral("err")).toString();
        return codes;
    }

    // Runs on the "stage" thread and returns once it has run there.
    void onStage(const std::function<void()> &work)
    {
        blockingCall(host.bus(), work);
    }

    // Submits on the stage thread at the rig's clock plus stepMs, and returns once it ran.
    void submitAt(const StageCommand &command, qint64 stepMs)
    {
        clockMs += stepMs;
        StageBus *bus = host.bus();
        onStage([bus, command] { bus->submit(command); });
    }

    // Waits until everything queued so far has run on the stage thread and its signals have
    // arrived here.
    void settle()
    {
        onStage([] {});
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QList<StageJson> ofKind(const QString &kind) const
    {
        QList<StageJson> kept;
        for (const StageJson &event : events)
            if (event.value(QStringLiteral("evt")).toString() == kind)
                kept << event;
        return kept;
    }

    QList<StageJson> acks() const { return ofKind(QStringLiteral("ack")); }

private:
    std::shared_ptr<QSemaphore> m_held;
};

} // namespace km::test
