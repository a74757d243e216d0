#pragma once
// A song's light cues laid out in time, and the arithmetic of cues fired by hand.

#include "show/song.h"

#include <QList>

namespace km {

// One cue fired by hand in a cue-by-cue song; kept oldest first.
struct FiredCue {
    int cueIndex = 0;      // into CueTimeline::entries; may be out of range (then ignored)
    double firedAtMs = 0;  // player clock
    friend bool operator==(const FiredCue &, const FiredCue &) = default;
};

struct CueTimeline {
    // The song's cues in the song's order, each with its effective duration.
    QList<Cue> entries;
    double endMs = 0;
    bool openEnded = false; // the last cue had no duration and holds for 24 hours
    double maxMoveTimeMs = 0;

    static CueTimeline build(const Song &song);

    bool isRunning(const FiredCue &fired, double t) const;
    int runningCount(const QList<FiredCue> &fired, double t) const;
    // The fired cues still lit, or still moving for maxMoveTimeMs after their end.
    QList<FiredCue> liveFiredCues(const QList<FiredCue> &fired, double t) const;
    // Entries for the cue compiler: each fired cue's entry starting at its fire time.
    QList<Cue> ofFiredCues(const QList<FiredCue> &fired) const;
};

// The hold a last cue without a duration gets.
inline constexpr double kOpenEndedHoldMs = 86400000.0;

} // namespace km
