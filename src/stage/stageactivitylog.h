#pragma once
// The stage bus's short memory: the newest 500 things that happened to the stage app (commands
// accepted or refused, with sender and verdict, and the bus's own warnings), with the bus's
// warning throttle beside it. Read back three ways: as console lines (`line`), as JSON in
// snapshots (`activityEntryJson`) and, when added, as a "log" event (`activityLogEvent`).
//
// Texts and device names come from strangers on the network. `line` is for a terminal, so it
// shows control characters as a mark; the JSON forms keep every text exactly as given.
//
// Owned by the bus and touched only on the "stage" thread; no lock.

#include "stage/ratelimit.h"

#include <QList>
#include <QString>

#include <deque>

namespace km {

class StageJson;

struct StageActivityEntry {
    qint64 ts = 0;   // ms since the epoch, wall clock
    QString level;   // "info" or "warn"
    QString source;  // "%1/%2" of source name and device, or the source name alone
    QString text;
    QString verdict; // "ok", an error code, or empty
};

struct StageActivityLog {
    static constexpr int Capacity = 500;

    std::deque<StageActivityEntry> entries; // oldest at the front
    WarnThrottle throttle;

    // source is a command source number; a number outside 0 to 11 is labelled "player".
    void add(qint64 ts, const QString &level, int source, const QString &device, const QString &text,
             const QString &verdict);
    // The newest min(n, size) entries, oldest first; empty for n <= 0.
    QList<StageActivityEntry> recent(int n) const;
    // One console line: time, source padded to 22 columns, text, and the verdict when there
    // is one. Control characters show as U+FFFD.
    static QString line(const StageActivityEntry &entry);
    bool allow(unsigned slot, qint64 nowMs) { return throttle.allow(slot, nowMs); }
};

// {"ts", "level", "source", "text", "verdict"}, the verdict only when there is one: the form
// of each entry in a snapshot's "log".
StageJson activityEntryJson(const StageActivityEntry &entry);

// The "log" event that goes to every surface when an entry is added, with the source name
// and the device apart.
StageJson activityLogEvent(qint64 ts, const QString &level, int source, const QString &device,
                           const QString &text);

} // namespace km
