#pragma once
// The answers the screens offer (a pick row's chips, the On stage tabs), made from the back end's lists so that the screens copy and
// compare nothing. Every choice is a map {value, label}; a pick row lights a chip when its
// value is strictly equal to the member it writes, so each value has that member's type: ids
// are strings, line, socket and screen numbers are ints. Pure functions; any thread.

#include <QString>
#include <QStringList>
#include <QVariantList>

namespace km::ui {

// One choice per row, in the rows' order: value the row's "id", label its "name". No filler and
// no "none" entry.
QVariantList namedChoices(const QVariantList &rows);

// One choice per venue row, in the rows' order: value the row's "id", label its "name" followed,
// when its "changes" is above 0, by a blank and that count in brackets ("The Anchor (3)").
QVariantList countedVenueChoices(const QVariantList &venues);

// First the value -1 with the label `first` (the player's own pick, or none), then one choice
// per text: value its index from 0, label the text.
QVariantList indexedChoices(const QString &first, const QStringList &texts);

// Tonight's three pickers by index: "Pick for me" before the lights' lines, "None, by hand"
// before the MIDI sockets, "The far screen (usually the projector)" before the screens.
QVariantList lineChoices(const QStringList &lines);
QVariantList midiChoices(const QStringList &sockets);
QVariantList screenChoices(const QStringList &screens);

// The tabs of the On stage screen, each a map {key, label}: Stage, Songs and Status, and App
// after them only while the show has a stage app.
QVariantList runningTabs(bool appPresent);

} // namespace km::ui
