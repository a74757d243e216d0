#pragma once
// Raw MIDI bytes to the messages that the stage app's MIDI control map acts on: note-ons,
// controllers and program changes, with running status, SysEx skipped and real-time bytes
// ignored wherever they fall. Other messages are consumed and not reported. With no control
// channel nothing is reported at all. Messages on the light trigger channel (or on any channel
// when that is 0) reach the handler too, marked off the control channel, so that learning can
// refuse them; the rest are dropped.
//
// Owned by the stage input and used on its thread only; keeps its running status and SysEx
// state across feed calls, so a message may be split anywhere between them.

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace km {

struct StageMidiMessage {
    QString kind;   // "note", "cc" or "pc"
    int number = 0; // 0..127
    int value = 0;  // velocity or controller value; 0 for "pc"
    int channel = 0; // 1..16
    bool onControlChannel = false;
};

// Data bytes that follow a status byte (0x80 and above).
int midiDataBytes(quint8 status);

class StageMidiParser {
public:
    using Handler = std::function<void(const StageMidiMessage &)>;

    explicit StageMidiParser(Handler handler = {});

    void setHandler(Handler handler);
    // 1..16 kept; anything else stored as 0 (control: off; trigger: every channel).
    void setControlChannel(int channel);
    void setTriggerChannel(int channel);
    int controlChannel() const { return m_controlChannel; }
    int triggerChannel() const { return m_triggerChannel; }

    void feed(QByteArrayView bytes);

private:
    void feedByte(quint8 byte);
    void complete();

    Handler m_handler;
    int m_controlChannel = 0;
    int m_triggerChannel = 0;
    quint8 m_status = 0; // running status; 0 when none
    quint8 m_data[2] = {};
    int m_count = 0;
    int m_needed = 0;
    bool m_inSysEx = false;
};

} // namespace km
