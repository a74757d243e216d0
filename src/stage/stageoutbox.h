#pragma once
// What the stage bus has to tell the web engine process, waiting until the engine is ready to
// take it. The outbox is bounded: it keeps only the newest "page" message and the newest
// whole state (a newer one takes the older one's place in the queue), and when full it drops
// the oldest message that is not a page. After a drop the bus queues a whole state, so the
// engine never works on a state with a hole in it.
//
// The bus pushes and the web engine helper drains, both on the "stage" thread; no lock.

#include "stage/stagejson.h"

#include <QList>
#include <QString>

#include <deque>

namespace km {

struct StageOutboxMessage {
    QString kind;   // the frame's "t": "page", "state", "round", "control", ...
    StageJson body; // an object; a "state" body with a member "state" is a whole state
};

struct StageOutboxPush {
    bool merged = false;  // took the place of a queued message of the same sort
    bool dropped = false; // an older message was removed to make room
};

struct StageOutbox {
    std::deque<StageOutboxMessage> queue; // oldest at the front
    int capacity = 1;                     // at least 1
    int dropped = 0;                      // since the outbox was made; never reset

    // A capacity of 0 or less is taken as 1.
    explicit StageOutbox(int capacity);

    // Always queues the message, merged or appended; never refuses.
    StageOutboxPush push(const StageOutboxMessage &message);
    // Every queued message in order; the queue is empty afterwards.
    QList<StageOutboxMessage> takeAll();
    int size() const { return static_cast<int>(queue.size()); }
};

} // namespace km
