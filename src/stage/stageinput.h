#pragma once
// The stage input: the worker on the "stage-input" thread that carries the two stage app
// surfaces that are not phones. MIDI bytes from the band's controller go through the control
// channel's parser to the MIDI control map (or, while a row waits for a control, to learning);
// OSC datagrams go through the OSC server. Every command either makes goes out on `command`,
// which start-up's host connects to the stage bus; everything worth saying goes out on
// `activity`.
//
// Threading: made without a parent and moved to the "stage-input" thread by StageInputHost;
// every member runs there, so its state needs no lock. The host reaches it only by queued and
// blocking queued calls. Commands cross to the "stage" thread queued, stamped with when this
// thread made them, so the bus counts a sender's rate at that time; at most
// MaxCommandsInFlight may wait there at once, so a flood is dropped here rather than piling up
// in the bus's event queue.

#include "stage/stagecommand.h"
#include "stage/stageinputsetup.h"
#include "stage/stagemidimap.h"
#include "stage/stagemidiparser.h"
#include "stage/stageoscserver.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

namespace km {

class StageBus;

class StageInput : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxCommandsInFlight = 256;

    StageInput();
    ~StageInput() override;

    // Copies the setup, opens the map (reporting what the learned file had to say), sets the
    // parser's channels and, when OSC is asked for, lets the server listen.
    void begin(const StageInputSetup &setup);
    // Commands to the bus's submit, the MIDI health to its noteMidiControl. Nothing for null.
    void attachBus(StageBus *bus);
    void onMidiMessage(const StageMidiMessage &message);
    // Closes OSC and disconnects the parser from the map.
    void shutdown();
    void reportMidiHealth();

    // The screens' learning operations; a learned table that could not be saved is reported.
    bool beginLearn(const QString &key) { return m_map.beginLearn(key); }
    void cancelLearn() { m_map.cancelLearn(); }
    bool resetLearn(const QString &key);
    int resetAllLearn();

    const StageMidiMap &map() const { return m_map; }
    const StageOscServer &osc() const { return m_osc; }
    StageOscServer &osc() { return m_osc; }

signals:
    void activity(const QString &text, const QString &level);
    void command(const km::StageCommand &command);
    void learned(const QString &key, const QString &kind, int number);
    void learnRefused(const QString &sentence);
    void midiHealth(bool open, int controlChannel, int learnedCount);

public slots:
    void feedMidi(const QByteArray &bytes);

private:
    // Every command leaves through here, within the in-flight limit.
    void send(const km::StageCommand &made);
    void reportSaveFailure();

    StageMidiMap m_map;
    StageMidiParser m_parser;
    StageOscServer m_osc {this};
    StageInputSetup m_setup;
    QStringList m_warnedActions;
    // Commands posted to the bus and not yet taken there; shared with the posted calls.
    std::shared_ptr<std::atomic<int>> m_inFlight = std::make_shared<std::atomic<int>>(0);
    bool m_busAttached = false;
    qint64 m_droppedCommands = 0;
    qint64 m_lastBusyWarningMs = -100000;
    QElapsedTimer m_clock;
};

} // namespace km
