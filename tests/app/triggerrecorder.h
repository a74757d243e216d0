#pragma once
// A trigger sink that writes down what it is told ("select 5", "cue 3", "play") and on which
// thread.

#include "platform/triggersink.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

namespace km::test {

class TriggerRecorder : public km::TriggerSink {
public:
    QStringList triggers;
    QList<QThread *> threads;

    void selectSong(int selectNumber) override { note(QStringLiteral("select %1").arg(selectNumber)); }
    void cue(int index) override { note(QStringLiteral("cue %1").arg(index)); }
    void play() override { note(QStringLiteral("play")); }
    void stop() override { note(QStringLiteral("stop")); }

private:
    void note(const QString &trigger)
    {
        triggers << trigger;
        threads << QThread::currentThread();
    }
};

// A recorder that also writes down, at each cue, how many messages a tap had seen by then: the
// tap must see a message before the decoder fires its cue.
class TapOrderRecorder : public TriggerRecorder {
public:
    std::atomic<int> *tapped = nullptr;
    QList<int> tappedAtCue;

    void cue(int index) override
    {
        tappedAtCue << tapped->load();
        TriggerRecorder::cue(index);
    }
};

} // namespace km::test
