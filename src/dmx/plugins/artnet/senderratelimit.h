#pragma once
// How often each sender may be answered: at most a few answers per sender in each window of
// time, counted on a monotonic clock. Anyone on the network can send, so the table of senders
// is capped, and a sender whose window has passed is forgotten when room is needed. A new
// sender that finds the table full of live windows gets no answer until one of them ends.
//
// Not thread-safe: one owner calls allow() from its own thread.

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>

#include <functional>

namespace km {

class SenderRateLimit {
public:
    using Clock = std::function<qint64()>; // monotonic milliseconds

    // The default clock is monotonic; tests step their own.
    SenderRateLimit(int answersPerWindow, int windowMs, int maxSenders, Clock clock = {});

    // True when this sender may be answered now; counts the answer.
    bool allow(const QHostAddress &sender);

    void setClock(Clock clock);
    int senders() const { return int(table.size()); }
    int maxSenders() const { return capacity; }

private:
    struct Window {
        qint64 startMs = 0;
        int answers = 0;
    };

    qint64 now() const;
    // Drops every sender whose window has ended; notes when the next one will.
    void dropEnded(qint64 nowMs);

    int perWindow;
    int windowMs;
    int capacity;
    Clock clock;
    QElapsedTimer monotonic;
    QHash<QHostAddress, Window> table;
    // While the table is full, no window ends before this; a flood of new senders then costs
    // one lookup each instead of a walk over the table.
    qint64 firstEndMs = 0;
};

} // namespace km
