/*
 * Keeps a StageInput on its own thread and gives other threads a way to it: blocking calls for the
 * main thread, a posted one for MIDI bytes. start connects, opens and attaches the worker, and
 * publishes m_input last; stop takes the pointer back first, then shuts the worker down and ends
 * the thread. The learning calls fetch the pointer through currentInput, and without a worker they
 * answer false, 0 or an empty list.
 */
#include "stage/stageinputhost.h"

#include "platform/queuedcall.h"
#include "stage/stagehost.h"
#include "stage/stageinput.h"
#include "stage/stagemetatypes.h"

#include <QByteArray>
#include <QMutexLocker>

#include <utility>

namespace km {

StageInputHost::StageInputHost(QObject *parent) : QObject(parent)
{
    registerStageMetaTypes();
}

StageInputHost::~StageInputHost()
{
    stop();
}

bool StageInputHost::start(const StageInputSetup &setup, StageHost *stage)
{
    stop();
    // The stage host has to be started first, since its bus exists only from then on.
    StageBus *bus = stage ? stage->bus() : nullptr;
    if (!bus)
        return false;
    // MIDI channels run from 1 to 16, so 0 or 17 means no control channel; the worker then starts
    // only if OSC is enabled.
    const bool channelOn = setup.controlChannel >= 1 && setup.controlChannel <= 16;
    if (!channelOn && !setup.osc.enabled)
        return false;

    auto *input = new StageInput;
    // Connected before begin runs, so its warnings are not lost. They are emitted on the worker
    // thread and reach this object through its event queue.
    connect(input, &StageInput::activity, this, &StageInputHost::activity);
    connect(input, &StageInput::learned, this, &StageInputHost::learned);
    connect(input, &StageInput::learnRefused, this, &StageInputHost::learnRefused);
    m_thread.start(this, QStringLiteral("stage-input"), input);
    // The main thread waits here, so setup can be captured by reference and the status members can
    // be written from the worker thread without a lock.
    m_thread.runAndWait([this, input, &setup, bus] {
        input->begin(setup);
        input->attachBus(bus);
        m_midiLive = input->map().controlChannelOn();
        m_midiControlChannel = input->map().controlChannel();
        m_oscListening = input->osc().isListening();
        m_oscPort = input->osc().listeningPort();
        m_oscError = input->osc().lastError();
    });

    // Reset while m_input is still null: feedMidi posts nothing until the pointer is set, so no
    // new feed can be wiped from the count.
    m_pendingFeeds.store(0);
    QMutexLocker lock(&m_mutex);
    m_input = input;
    return true;
}

void StageInputHost::stop()
{
    StageInput *input = nullptr;
    {
        // Held only for the exchange. Keeping it while waiting for the worker would hold up a MIDI
        // callback inside feedMidi.
        QMutexLocker lock(&m_mutex);
        input = std::exchange(m_input, nullptr);
    }
    // Bytes posted before the pointer was taken are parsed before this call runs.
    if (input)
        m_thread.runAndWait([input] { input->shutdown(); });
    m_thread.stop();
    m_midiLive = false;
    m_midiControlChannel = 0;
    m_oscListening = false;
    m_oscPort = 0;
}

void StageInputHost::feedMidi(const QByteArray &bytes)
{
    QMutexLocker lock(&m_mutex);
    // The test and the increment share the lock, so two callers cannot both take the last place;
    // the worker only lowers the count.
    if (!m_input || m_pendingFeeds.load() >= MaxPendingFeeds)
        return;
    m_pendingFeeds.fetch_add(1);
    StageInput *input = m_input;
    // Posted with the lock still held, so stop cannot take the pointer in between and these bytes
    // are queued ahead of its shutdown call.
    postCall(input, [this, input, bytes] {
        m_pendingFeeds.fetch_sub(1);
        input->feedMidi(bytes);
    });
}

StageInput *StageInputHost::currentInput()
{
    // The lock covers only the copy. The pointer stays valid afterwards because stop runs on the
    // main thread, as the callers do.
    QMutexLocker lock(&m_mutex);
    return m_input;
}

bool StageInputHost::beginLearn(const QString &key)
{
    StageInput *input = currentInput();
    bool started = false;
    if (input)
        m_thread.runAndWait([&] { started = input->beginLearn(key); });
    // False means either that the map refused the key or that no worker is running.
    return started;
}

void StageInputHost::cancelLearn()
{
    StageInput *input = currentInput();
    if (input)
        m_thread.runAndWait([input] { input->cancelLearn(); });
}

bool StageInputHost::resetLearn(const QString &key)
{
    StageInput *input = currentInput();
    bool removed = false;
    if (input)
        m_thread.runAndWait([&] { removed = input->resetLearn(key); });
    return removed;
}

int StageInputHost::resetAllLearn()
{
    StageInput *input = currentInput();
    int removed = 0;
    if (input)
        m_thread.runAndWait([&] { removed = input->resetAllLearn(); });
    return removed;
}

int StageInputHost::learnedCount()
{
    StageInput *input = currentInput();
    int count = 0;
    if (input)
        m_thread.runAndWait([&] { count = input->map().learnedCount(); });
    return count;
}

QList<StageMidiBinding> StageInputHost::controlMap()
{
    StageInput *input = currentInput();
    QList<StageMidiBinding> rows;
    if (input)
        m_thread.runAndWait([&] { rows = input->map().rows(); });
    // The rows were copied on the worker thread, so the caller can use the list while learning
    // changes the map.
    return rows;
}

} // namespace km
