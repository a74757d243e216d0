/*
 * Walks a song's cue times with one cursor, next, shared by nextDue and seek, so a seek decides
 * which cue nextDue gives afterwards.
 */
#include "appcueclock.h"

#include "show/song.h"

namespace km {

namespace {
constexpr double kAfterBackstopMs = 750;
}

void AppCueClock::reset(const Song &song)
{
    times.clear();
    times.reserve(song.appCues.size());
    for (const AppCue &cue : song.appCues)
        times.append(cue.timeMs < 0 ? 0 : cue.timeMs);
    next = 0;
    hasAfter = song.after.present;
    hasDuration = song.hasDurationMs;
    durationMs = song.hasDurationMs ? song.durationMs : 0;
    afterDone = false;
}

void AppCueClock::clear()
{
    times.clear();
    next = 0;
    hasAfter = false;
    hasDuration = false;
    durationMs = 0;
    afterDone = false;
}

int AppCueClock::nextDue(double t)
{
    // Gives one cue per call; several due at once take repeated calls until -1.
    if (next < times.size() && times.at(next) <= t)
        return int(next++);
    return -1;
}

int AppCueClock::seek(double t)
{
    next = 0;
    // With times 0, 500 and 900, seek(600) leaves next at 2 and returns 1.
    while (next < times.size() && times.at(next) <= t)
        ++next;
    return int(next) - 1;
}

bool AppCueClock::afterDue(double t)
{
    // Seeking back does not rearm this; only reset does.
    if (afterDone || !hasAfter || !hasDuration || t < durationMs + kAfterBackstopMs)
        return false;
    afterDone = true;
    return true;
}

} // namespace km
