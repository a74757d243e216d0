#pragma once
// Which MIDI input line the show listens on tonight, chosen from the machine's line names by
// name first (numbers move when interfaces are plugged in another order) and by number only
// when no name is asked for, with one sentence for the crew that says what was chosen.

#include <QString>
#include <QStringList>

#include <vector>

namespace km {

struct MidiLineEntry {
    QString label; // shown to people; unique in its list, ignoring case
    QString name;  // exactly as listed
    int line = 0;
};

struct MidiLineRequest {
    QString name; // may be empty
    int line = -1; // negative: no number asked for
};

struct MidiLineChoice {
    enum Outcome : int {
        NotChosen = 0,
        ByName = 1,
        ByNameMoved = 2,
        BySimilarName = 3,
        ByLine = 4,
        OnlyLine = 5,
    };

    int line = -1;
    QString label;
    Outcome outcome = NotChosen;
    QString message;
};

std::vector<MidiLineEntry> midiLineEntries(const QStringList &names);
// "line 0 A; line 1 B"
QString midiLinesText(const std::vector<MidiLineEntry> &entries);
MidiLineChoice chooseMidiLine(const QStringList &names, const MidiLineRequest &wanted);

} // namespace km
