/*
 * Turns the machine's list of MIDI input names into labelled entries and settles on one of them
 * for the show. The choice goes through stages and returns at the first that fits: exact name,
 * similar name, then, when no name was asked for, the line number, then the sole entry. A
 * requested name that matches nothing ends the search without falling back to the number. Choice
 * and message come from the same entries, so a label shown to people can be asked for by name.
 */
#include "midilinechoice.h"

namespace km {

namespace {

bool labelTaken(const std::vector<MidiLineEntry> &entries, const QString &label)
{
    for (const MidiLineEntry &entry : entries) {
        if (entry.label.compare(label, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void choose(MidiLineChoice *choice, const MidiLineEntry &entry, MidiLineChoice::Outcome outcome)
{
    choice->line = entry.line;
    choice->label = entry.label;
    choice->outcome = outcome;
}

} // namespace

std::vector<MidiLineEntry> midiLineEntries(const QStringList &names)
{
    std::vector<MidiLineEntry> entries;
    entries.reserve(static_cast<size_t>(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        QString base = names.at(i).simplified();
        if (base.isEmpty())
            base = QStringLiteral("MIDI input %1").arg(i + 1);
        QString label = base;
        // The count rises until the label is free, ignoring case: "Desk", "desk", "Desk (2)"
        // become "Desk", "desk (2)", "Desk (2) (2)".
        for (int counter = 2; labelTaken(entries, label); ++counter)
            label = QStringLiteral("%1 (%2)").arg(base, QString::number(counter));
        entries.push_back({label, names.at(i), i});
    }
    return entries;
}

QString midiLinesText(const std::vector<MidiLineEntry> &entries)
{
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(entries.size()));
    for (const MidiLineEntry &entry : entries)
        parts.append(QStringLiteral("line %1 %2").arg(QString::number(entry.line), entry.label));
    return parts.join(QStringLiteral("; "));
}

MidiLineChoice chooseMidiLine(const QStringList &names, const MidiLineRequest &wanted)
{
    MidiLineChoice choice;
    const std::vector<MidiLineEntry> entries = midiLineEntries(names);
    if (entries.empty()) {
        choice.message = QStringLiteral("Nothing is plugged into this machine's MIDI socket, so Stage Nerro cannot "
                                        "trigger the show. The show still runs by hand.");
        return choice;
    }

    const QString name = wanted.name.trimmed();
    if (!name.isEmpty()) {
        for (const MidiLineEntry &entry : entries) {
            // Equal raw names resolve to the earliest line, while a numbered label such as "Desk
            // (2)" reaches a later one.
            if (entry.label.compare(name, Qt::CaseInsensitive) != 0
                && entry.name.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            if (wanted.line >= 0 && wanted.line != entry.line) {
                choose(&choice, entry, MidiLineChoice::ByNameMoved);
                choice.message = QStringLiteral("\"%1\" is on line %2 tonight, not line %3. Using it anyway.")
                                     .arg(entry.label, QString::number(entry.line),
                                          QString::number(wanted.line));
            } else {
                choose(&choice, entry, MidiLineChoice::ByName);
                choice.message = QStringLiteral("MIDI is on \"%1\", line %2.").arg(entry.label, QString::number(entry.line));
            }
            return choice;
        }
        // A separate pass, so an exact match late in the list wins over a similar one before it.
        // Containment counts either way: "Desk" fits "Desk Port 1" and the reverse, and the first
        // hit is taken.
        for (const MidiLineEntry &entry : entries) {
            if (!entry.label.contains(name, Qt::CaseInsensitive) && !name.contains(entry.label, Qt::CaseInsensitive))
                continue;
            choose(&choice, entry, MidiLineChoice::BySimilarName);
            choice.message =
                QStringLiteral("Nothing is called exactly \"%1\" tonight. Using \"%2\" on line %3, which looks like it.")
                    .arg(name, entry.label, QString::number(entry.line));
            return choice;
        }
        choice.message = QStringLiteral("\"%1\" is not plugged in. This machine has: %2. Pick one.")
                             .arg(name, midiLinesText(entries));
        return choice;
    }

    // An entry's index equals its line, since midiLineEntries adds one per name in order. With
    // three entries, 0 to 2 are accepted and 3 falls through.
    if (wanted.line >= 0 && wanted.line < static_cast<int>(entries.size())) {
        const MidiLineEntry &entry = entries.at(static_cast<size_t>(wanted.line));
        choose(&choice, entry, MidiLineChoice::ByLine);
        choice.message =
            QStringLiteral("Using MIDI line %1, \"%2\". Pick it by name and it will still be right when the lines move.")
                .arg(QString::number(entry.line), entry.label);
        return choice;
    }
    if (entries.size() == 1) {
        choose(&choice, entries.front(), MidiLineChoice::OnlyLine);
        choice.message =
            QStringLiteral("One MIDI interface is plugged in, \"%1\", so that is the one.").arg(entries.front().label);
        return choice;
    }
    choice.message =
        QStringLiteral("This machine has: %1. Pick the one Stage Nerro is on.").arg(midiLinesText(entries));
    return choice;
}

} // namespace km
