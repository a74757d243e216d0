#pragma once
// The words the show's pages put together from what the back end says: counts with their
// plurals, a fault's reason with what to do next, a light's title, a tab's count, the control
// channel's state, the wall's reading and the votes tag. Plain functions without state; any
// thread. `Words` hands them to the screens.

#include <QString>

namespace km::ui {

// The control channel's line: "Channel <n>, listening." or "Channel <n>, no port open.", and
// "This show declares no control channel." for a channel of 0 or below.
QString channelLine(int channel, bool live);

// A control row whose action this player cannot run: "<action>: this player does not know that
// one".
QString unknownActionLine(const QString &action);

// The votes tag in the app's head: "Votes offline" while the relay is not connected, else
// "Votes <session>", or "Votes on" before a session is named.
QString votesTag(bool connected, const QString &session);

// The wall's reading under its button, opacity 0 to 1 as the page reports it: "<percent>% on
// the wall now", rounded half up to a whole percent; empty while there is no reading (NaN, or
// a value that is not finite).
QString wallNote(double opacity);

// A look's count line: "<n> head(s), in <m> song(s)", singular for exactly one.
QString lookCount(qint64 heads, qint64 songs);

// A song's cue count in the running list: "<n> cues", for one as for many.
QString songCues(qint64 cues);

// Over the show check: "One thing will not work tonight." or "<n> things will not work
// tonight." The caller shows it only when there is a fault.
QString faultCount(qint64 faults);

// The question before a show is loaded: "Load <name>?", "Load this show?" without a name.
QString loadQuestion(const QString &name);

// A device's sentence of why it did not open, followed by what to do next: pick another way
// for the lights, another socket for MIDI.
QString lightsFaultReason(const QString &fault);
QString midiFaultReason(const QString &fault);

// A light's title: its label, then two blanks, a dash, two blanks and its rig's name when the
// list shows rig names and the light names one.
QString lightTitle(const QString &label, const QString &rigName, bool showRigName);

// A catalogue entry offered for a swap: its words, then "  (moving head)" for a mover.
QString swapEntryLine(const QString &words, bool mover);

// The calibration panel's heading: "CALIBRATING <LABEL>", the label in capitals.
QString calibratingHeading(const QString &label);

// A lights tab: its label, then two blanks and its count when there is anything to count.
QString tabLabel(const QString &label, qint64 count);

// The settings' version line: "Kelmarra <version>".
QString versionLine(const QString &version);

} // namespace km::ui
