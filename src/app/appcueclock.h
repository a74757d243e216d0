#pragma once
// The armed song's app cues on the show clock, and its "after" moment with the backstop 750 ms
// after the song's length.

#include <QList>

namespace km {

struct Song;

class AppCueClock {
public:
    void reset(const Song &song);
    void clear();
    // The next app cue due at t (advancing past it), or -1.
    int nextDue(double t);
    // Jumps to t: the index of the last app cue at or before t, or -1.
    int seek(double t);
    // True once, when the backstop after the song's length is reached.
    bool afterDue(double t);
    void disarmAfter() { afterDone = true; }

private:
    QList<double> times;
    qsizetype next = 0;
    bool hasAfter = false;
    bool hasDuration = false;
    double durationMs = 0;
    bool afterDone = false;
};

} // namespace km
