#pragma once
// The cue compiler: every DMX slot of a rig at one moment of a list of cues.

#include "channelvalues.h"
#include "show/showindex.h"

#include <QHash>
#include <QList>
#include <QString>

namespace km {

struct Cue;
struct CueProgram; // cueplan.h
struct CueTimeline;
struct Look;
struct Rig;

// A cue's fade envelope at t: 0 outside [start, start + duration) and at the start of a
// fade-in; "equal_power" shapes the fades, any other curve name keeps them linear.
double cueLevel(double t, double startMs, double durationMs, double fadeInMs, double fadeOutMs,
                const QString &curve);
// The same with the curve read once: equalPower for "equal_power".
double cueLevel(double t, double startMs, double durationMs, double fadeInMs, double fadeOutMs, bool equalPower);

// Where each fixture of the rig that a state of the look reaches stands in it, by fixture id.
QHash<QString, CueProgram> prepareCuePrograms(const Look &look, const Rig &rig, const ProfileIndex &profiles);

// entries: cues whose durations are already the effective ones (a timeline's entries, or the
// entries of fired cues); t on the same axis as their starts. Live cues merge slot by slot:
// held channels (position, beam, colour filters) from the cue that started last, all others
// the highest value.
ChannelValues compileCues(const QList<Cue> &entries, const LookIndex &looks, const Rig &rig,
                          const ProfileIndex &profiles, double tMs, const QString &curve);
ChannelValues compileCues(const CueTimeline &timeline, const LookIndex &looks, const Rig &rig,
                          const ProfileIndex &profiles, double tMs, const QString &curve);

} // namespace km
