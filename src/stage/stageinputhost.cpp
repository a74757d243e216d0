#include "stage/stageinputhost.h"

#include "stage/stagehost.h"
#include "stage/stageinput.h"
#include "stage/stagemetatypes.h"

#include <QByteArray>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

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
    StageBus *bus = stage ? stage->bus() : nullptr;
    if (!bus)
        return false;
    const bool channelOn = setup.controlChannel >= 1 && setup.controlChannel <= 16;
    if (!channelOn && !setup.osc.enabled)
        return false;

    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("stage-input"));
    auto *input = new StageInput;
    input->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, input, &QObject::deleteLater);
    connect(input, &StageInput::activity, this, &StageInputHost::activity);
    connect(input, &StageInput::learned, this, &StageInputHost::learned);
    connect(input, &StageInput::learnRefused, this, &StageInputHost::learnRefused);
    m_thread->start(QThread::InheritPriority);

    QMetaObject::invokeMethod(
        input,
        [this, input, setup, bus] {
            input->begin(setup);
            input->attachBus(bus);
            m_midiLive = input->map().controlChannelOn();
            m_midiControlChannel = input->map().controlChannel();
            m_oscListening = input->osc().isListening();
            m_oscPort = input->osc().listeningPort();
            m_oscError = input->osc().lastError();
        },
        Qt::BlockingQueuedConnection);

    m_pendingFeeds.store(0);
    QMutexLocker lock(&m_mutex);
    m_input = input;
    return true;
}

void StageInputHost::stop()
{
    StageInput *input = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        input = std::exchange(m_input, nullptr);
    }
    // Bytes posted before the pointer was taken are parsed before this call runs.
    if (input)
        QMetaObject::invokeMethod(input, [input] { input->shutdown(); }, Qt::BlockingQueuedConnection);
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    m_midiLive = false;
    m_midiControlChannel = 0;
    m_oscListening = false;
    m_oscPort = 0;
}

void StageInputHost::feedMidi(const QByteArray &bytes)
{
    QMutexLocker lock(&m_mutex);
    if (!m_input || m_pendingFeeds.load() >= MaxPendingFeeds)
        return;
    m_pendingFeeds.fetch_add(1);
    StageInput *input = m_input;
    QMetaObject::invokeMethod(
        input,
        [this, input, bytes] {
            m_pendingFeeds.fetch_sub(1);
            input->feedMidi(bytes);
        },
        Qt::QueuedConnection);
}

StageInput *StageInputHost::currentInput()
{
    QMutexLocker lock(&m_mutex);
    return m_input;
}

bool StageInputHost::beginLearn(const QString &key)
{
    StageInput *input = currentInput();
    bool started = false;
    if (input)
        QMetaObject::invokeMethod(input, [&] { started = input->beginLearn(key); }, Qt::BlockingQueuedConnection);
    return started;
}

void StageInputHost::cancelLearn()
{
    StageInput *input = currentInput();
    if (input)
        QMetaObject::invokeMethod(input, [input] { input->cancelLearn(); }, Qt::BlockingQueuedConnection);
}

bool StageInputHost::resetLearn(const QString &key)
{
    StageInput *input = currentInput();
    bool removed = false;
    if (input)
        QMetaObject::invokeMethod(input, [&] { removed = input->resetLearn(key); }, Qt::BlockingQueuedConnection);
    return removed;
}

int StageInputHost::resetAllLearn()
{
    StageInput *input = currentInput();
    int removed = 0;
    if (input)
        QMetaObject::invokeMethod(input, [&] { removed = input->resetAllLearn(); }, Qt::BlockingQueuedConnection);
    return removed;
}

int StageInputHost::learnedCount()
{
    StageInput *input = currentInput();
    int count = 0;
    if (input)
        QMetaObject::invokeMethod(input, [&] { count = input->map().learnedCount(); }, Qt::BlockingQueuedConnection);
    return count;
}

QList<StageMidiBinding> StageInputHost::controlMap()
{
    StageInput *input = currentInput();
    QList<StageMidiBinding> rows;
    if (input)
        QMetaObject::invokeMethod(input, [&] { rows = input->map().rows(); }, Qt::BlockingQueuedConnection);
    return rows;
}

} // namespace km
