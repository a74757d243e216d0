#pragma once
// The main-thread owner of the "stage" thread and of the stage bus that runs on it. Start-up
// makes one host per run, starts it when the show carries a stage app, wires the player's show
// control and stage notes to it, offers it every console line first, and stops it at shutdown.
//
// Threading: every member runs on the main thread. The host reaches the bus only by queued
// calls, except for the one blocking call in start that opens the show there. Call order:
// start, then connectShowControl and the notes; stop (or the destructor) last. After stop
// every forwarder does nothing.

#include "platform/workerthread.h"
#include "stage/stagecommand.h"

#include <QObject>

class QString;

namespace km {

class StageBus;
class TriggerSink;
struct Show;
struct StageBusSetup;

class StageHost : public QObject {
    Q_OBJECT
public:
    explicit StageHost(QObject *parent = nullptr);
    ~StageHost() override;

    // False, making nothing, when the setup says the show has no stage app that can run;
    // true when the bus runs afterwards (also when it already ran). Returns once the show's
    // app is open on the "stage" thread. show must outlive the host.
    bool start(const StageBusSetup &setup, const Show *show);
    // Lets what is already queued run, ends the thread (the bus writes its state out as it
    // goes) and waits for it; says once when that takes longer than the patience, and goes on
    // waiting rather than destroy a running thread.
    void stop();
    bool isStarted() const { return m_bus != nullptr; }
    // For the parts that connect to the bus's signals or read it on its own thread.
    StageBus *bus() const { return m_bus; }

    // The bus's show verbs call the sink, on the context's thread, for as long as the context
    // lives. Nothing when not started or without a sink.
    void connectShowControl(QObject *context, TriggerSink *sink);

    // A stage app console verb ("app ..."): carried out, or answered with its usage or
    // complaint, and true; any other line: false.
    bool consoleLine(const QString &line);

    // How long stop waits before it says the stage thread is slow to end.
    void setStopPatienceForTesting(int ms) { m_stopPatienceMs = ms; }

public slots:
    // Queues the command for the bus, stamped with the time it was handed over unless its
    // surface stamped it already.
    void submit(const km::StageCommand &command);
    void noteAppCue(int index);
    void noteAfter(bool fromBackstop);
    void noteSongPhase(int phase, int songIndex, double clockMs);
    void noteStageTrigger(int cueIndex);

private:
    WorkerThread m_thread;
    StageBus *m_bus = nullptr;
    int m_stopPatienceMs = 5000;
};

} // namespace km
