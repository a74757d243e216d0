#pragma once
// The main-thread owner of the "stage-input" thread and the only way in to the stage input
// (OSC and the MIDI control map). Start-up starts it once the MIDI line is open, hands it every
// raw MIDI byte run through feedMidi, prints its activity lines and stops it at shutdown; the
// App panel uses its learning operations and reads its status.
//
// Threading: every operation but feedMidi runs on the main thread. feedMidi may be called on
// any thread, the system's MIDI callback thread included: it takes the mutex, which guards the
// worker pointer and nothing else, and posts the bytes queued to the worker. The learning
// operations and controlMap block until the "stage-input" thread has answered; never call them
// on that thread. The status snapshot is written during start and read after it.

#include "platform/workerthread.h"
#include "stage/stageinputsetup.h"
#include "stage/stagemidimap.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

class QByteArray;

namespace km {

class StageHost;
class StageInput;

class StageInputHost : public QObject {
    Q_OBJECT
public:
    // Byte runs posted to the worker and not yet parsed; more are dropped until it catches up.
    static constexpr int MaxPendingFeeds = 4096;

    explicit StageInputHost(QObject *parent = nullptr);
    ~StageInputHost() override;

    // Stops whatever runs, then starts the worker on its thread. False, making nothing, when
    // the stage host has no bus, or when there is neither a control channel nor OSC.
    bool start(const StageInputSetup &setup, StageHost *stage);
    void stop();
    void feedMidi(const QByteArray &bytes);

    bool beginLearn(const QString &key);
    void cancelLearn();
    bool resetLearn(const QString &key);
    int resetAllLearn();
    int learnedCount();
    QList<StageMidiBinding> controlMap();

    bool running() const { return m_thread.isRunning(); }
    bool midiLive() const { return m_midiLive; }
    int midiControlChannel() const { return m_midiControlChannel; }
    bool oscListening() const { return m_oscListening; }
    int oscPort() const { return m_oscPort; }
    QString oscError() const { return m_oscError; }

signals:
    void activity(const QString &text, const QString &level);
    void learned(const QString &key, const QString &kind, int number);
    void learnRefused(const QString &sentence);

private:
    StageInput *currentInput();

    WorkerThread m_thread;
    StageInput *m_input = nullptr; // guarded by m_mutex
    QMutex m_mutex;
    std::atomic<int> m_pendingFeeds {0};
    bool m_midiLive = false;
    int m_midiControlChannel = 0;
    bool m_oscListening = false;
    int m_oscPort = 0;
    QString m_oscError;
};

} // namespace km
