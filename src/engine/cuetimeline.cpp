/*
 * Settles the length of each cue in a song, then answers questions about cues fired by hand
 * against the result. build comes first: the queries read its durations and its longest move time,
 * and take a fired cue's index as a place in entries. They change nothing in the timeline; the
 * caller keeps the fired cues and passes them in with the clock.
 */
#include "cuetimeline.h"

#include <algorithm>

namespace km {

CueTimeline CueTimeline::build(const Song &song)
{
    CueTimeline timeline;
    const qsizetype count = song.cues.size();
    timeline.entries.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        Cue cue = song.cues.at(i);
        // Written as a negation so that a NaN duration counts as none, like zero and negative
        // ones.
        if (!(cue.durationMs > 0)) {
            if (i + 1 < count) {
                // The next cue in the song's list, not the next in time: a cue followed by an
                // earlier one gets 0 and never lights.
                cue.durationMs = std::max(song.cues.at(i + 1).timeMs - cue.timeMs, 0.0);
            } else {
                cue.durationMs = kOpenEndedHoldMs;
                timeline.openEnded = true;
            }
        }
        // A running maximum, because the list need not be in time order and an earlier cue may end
        // last.
        timeline.endMs = std::max(timeline.endMs, cue.timeMs + cue.durationMs);
        timeline.maxMoveTimeMs = std::max(timeline.maxMoveTimeMs, cue.moveTimeMs);
        timeline.entries.append(std::move(cue));
    }
    return timeline;
}

bool CueTimeline::isRunning(const FiredCue &fired, double t) const
{
    if (fired.cueIndex < 0 || fired.cueIndex >= entries.size())
        return false;
    // The end is exclusive: fired at 1000 with a length of 500, a cue runs at 1499 and no longer
    // at 1500.
    return fired.firedAtMs + entries.at(fired.cueIndex).durationMs > t;
}

int CueTimeline::runningCount(const QList<FiredCue> &fired, double t) const
{
    int count = 0;
    for (const FiredCue &cue : fired) {
        if (isRunning(cue, t))
            ++count;
    }
    return count;
}

QList<FiredCue> CueTimeline::liveFiredCues(const QList<FiredCue> &fired, double t) const
{
    QList<FiredCue> live;
    live.reserve(fired.size());
    for (const FiredCue &cue : fired) {
        if (cue.cueIndex < 0 || cue.cueIndex >= entries.size())
            continue;
        // Adds the longest move time of the whole song, not the cue's own: fired at 1000 with
        // length 500 and a longest move of 2000, it stays listed until just before 3500.
        if (t < cue.firedAtMs + entries.at(cue.cueIndex).durationMs + maxMoveTimeMs)
            live.append(cue);
    }
    return live;
}

QList<Cue> CueTimeline::ofFiredCues(const QList<FiredCue> &fired) const
{
    QList<Cue> cues;
    cues.reserve(fired.size());
    for (const FiredCue &cue : fired) {
        if (cue.cueIndex < 0 || cue.cueIndex >= entries.size())
            continue;
        cues.append(entries.at(cue.cueIndex));
        // Changes the copy only, so a cue fired twice gives two entries with different starts.
        cues.last().timeMs = cue.firedAtMs;
    }
    return cues;
}

} // namespace km
