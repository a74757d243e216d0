/*
 * Turns MIDI bytes and OSC commands into stage commands for the bus. Bytes pass through m_parser
 * to onMidiMessage, which either teaches the map a control or asks it for a command; OSC commands
 * join at send. send counts a command in before emitting it, and the call connected in attachBus
 * counts it out on the bus's thread, so m_inFlight is the number still waiting there. begin sets
 * up the map, parser and OSC server, and shutdown cuts both inputs off.
 */
#include "stage/stageinput.h"

#include "platform/epochclock.h"
#include "stage/stagebus.h"

namespace km {

StageInput::StageInput()
{
    m_clock.start();
}

StageInput::~StageInput()
{
    shutdown();
}

void StageInput::begin(const StageInputSetup &setup)
{
    m_setup = setup;
    // After a new begin, each unknown action is reported once more.
    m_warnedActions.clear();
    m_map.open(setup);
    if (!m_map.warning().isEmpty())
        emit activity(m_map.warning(), QStringLiteral("warn"));
    // Read from the map rather than the setup, so the map must have been opened first.
    m_parser.setControlChannel(m_map.controlChannel());
    m_parser.setTriggerChannel(setup.lightTriggerChannel);
    m_parser.setHandler([this](const StageMidiMessage &message) { onMidiMessage(message); });
    if (setup.osc.enabled) {
        // A unique connection lets begin run again without every OSC command being sent twice.
        connect(&m_osc, &StageOscServer::activity, this, &StageInput::activity, Qt::UniqueConnection);
        connect(&m_osc, &StageOscServer::command, this, &StageInput::send, Qt::UniqueConnection);
        // When OSC cannot listen, that is only reported; MIDI control carries on.
        if (!m_osc.listen(setup.osc))
            emit activity(m_osc.lastError(), QStringLiteral("warn"));
    }
    reportMidiHealth();
}

void StageInput::attachBus(StageBus *bus)
{
    if (!bus)
        return;
    // The queued calls hold their own share of the counter, because one may still run after this
    // object is gone.
    const std::shared_ptr<std::atomic<int>> inFlight = m_inFlight;
    // With the bus as context this runs on the bus's thread. Attach only once: a second connection
    // would submit each command twice and count it out twice.
    connect(this, &StageInput::command, bus, [bus, inFlight](const km::StageCommand &command) {
        inFlight->fetch_sub(1);
        bus->submit(command);
    });
    connect(this, &StageInput::midiHealth, bus, &StageBus::noteMidiControl);
    m_busAttached = true;
    // The report made in begin went out before this connection existed, so the bus needs it again.
    reportMidiHealth();
}

void StageInput::send(const km::StageCommand &made)
{
    if (m_busAttached) {
        // Only this thread raises the counter and the bus only lowers it, so nothing can push it
        // past the limit between this test and the increment. At 255 a command passes and makes
        // 256; the next is dropped.
        if (m_inFlight->load() >= MaxCommandsInFlight) {
            ++m_droppedCommands;
            const qint64 now = m_clock.elapsed();
            // Warns at most once a second: after a warning at 5000 ms, a drop at 5999 is silent
            // and one at 6000 is reported. The starting value of -100000 lets the very first drop
            // be reported.
            if (now - m_lastBusyWarningMs > 999) {
                m_lastBusyWarningMs = now;
                emit activity(QStringLiteral("the stage app is not keeping up; %1 command(s) from OSC and MIDI "
                                             "dropped so far")
                                  .arg(m_droppedCommands),
                              QStringLiteral("warn"));
            }
            return;
        }
        // Counted before the emit, or the bus could take the command first and bring the counter
        // below zero. Without a bus nothing is counted, as nothing would count it down.
        m_inFlight->fetch_add(1);
    }
    // Stamped on this thread, as the desk or the controller sent it: the bus counts it against
    // the sender's rate at this time however long its own thread was held up.
    StageCommand handed = made;
    handed.handedMs = monotonicEpochMs();
    emit command(handed);
}

void StageInput::onMidiMessage(const StageMidiMessage &message)
{
    // While a row waits for a control, each message goes to learning and none becomes a command,
    // even when learning refuses it.
    if (!m_map.learnKey().isEmpty()) {
        QString key;
        QString sentence;
        if (m_map.learn(message, &key, &sentence)) {
            // The row may be absent; the signal then carries an empty kind and -1, and the text
            // falls back to the key.
            const std::optional<StageMidiBinding> row = m_map.rowByKey(key);
            emit learned(key, row ? row->kind : QString(), row ? row->number : -1);
            emit activity(QStringLiteral("learned %1 on %2 %3")
                              .arg(row ? row->label : key, message.kind, QString::number(message.number)),
                          QStringLiteral("info"));
            reportSaveFailure();
            reportMidiHealth();
        } else if (!sentence.isEmpty()) {
            emit learnRefused(sentence);
            emit activity(sentence, QStringLiteral("warn"));
        }
        return;
    }
    StageCommand made;
    QString unrecognised;
    if (m_map.commandFor(message, &made, &unrecognised)) {
        send(made);
    } else if (!unrecognised.isEmpty() && !m_warnedActions.contains(unrecognised)) {
        // Remembered so that a control pressed again and again gives one warning per action name.
        m_warnedActions.append(unrecognised);
        emit activity(QStringLiteral("the app's control map asks for \"%1\", which this player does not know")
                          .arg(unrecognised),
                      QStringLiteral("warn"));
    }
}

bool StageInput::resetLearn(const QString &key)
{
    const bool removed = m_map.resetLearn(key);
    reportSaveFailure();
    return removed;
}

int StageInput::resetAllLearn()
{
    const int removed = m_map.resetAllLearn();
    reportSaveFailure();
    return removed;
}

void StageInput::reportSaveFailure()
{
    const QString error = m_map.takeSaveError();
    if (!error.isEmpty())
        emit activity(QStringLiteral("the learned MIDI controls could not be saved (%1); they last until the player "
                                     "stops")
                          .arg(error),
                      QStringLiteral("warn"));
}

void StageInput::shutdown()
{
    // The host calls this on the worker thread, and the destructor calls it again, so both steps
    // must bear repeating.
    m_osc.close();
    m_parser.setHandler({});
}

void StageInput::reportMidiHealth()
{
    // Open means both that the MIDI line is open and that the map has a control channel.
    emit midiHealth(m_setup.midiOpen && m_map.controlChannelOn(), m_map.controlChannel(), m_map.learnedCount());
}

void StageInput::feedMidi(const QByteArray &bytes)
{
    m_parser.feed(bytes);
}

} // namespace km
