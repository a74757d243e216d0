#pragma once
// The stage bus's memory of who sent what: one token bucket per sender key, and the ids of
// each sender's last once-only commands. Sender keys come from strangers (a "hello" name, a
// forged OSC label), so both tables are bounded: past kMaxBuckets keys the buckets that have
// refilled to full are dropped (a full bucket behaves exactly as a new one, so nothing a sender
// could notice changes), and recent ids are kept for at most kMaxIdKeys keys, least recently
// used out first.
//
// Threading: owned by the bus, used on the "stage" thread only; no lock.

#include "stage/ratelimit.h"

#include <QHash>
#include <QString>

#include <deque>
#include <list>

namespace km {

class SenderLimits {
public:
    static constexpr int kMaxBuckets = 1024;
    static constexpr int kMaxIdKeys = 1024;
    static constexpr int kIdsPerKey = 64;

    // Takes one token from the key's bucket, made full on first use: 10 a second with a burst
    // of 20 for the app's own pages, 20 a second with a burst of 40 otherwise.
    bool take(const QString &key, bool appSource, qint64 nowMs);
    // The id is among the key's remembered ids.
    bool isRepeat(const QString &key, const QString &id) const;
    // Remembers the id as the key's newest; the key becomes the most recently used.
    void remember(const QString &key, const QString &id);

    int bucketCount() const { return int(m_buckets.size()); }
    int idKeyCount() const { return int(m_ids.size()); }

private:
    void dropFullBuckets(qint64 nowMs);

    struct Ids {
        std::deque<QString> ids; // oldest first
        std::list<QString>::iterator use;
    };
    QHash<QString, TokenBucket> m_buckets;
    QHash<QString, Ids> m_ids;
    std::list<QString> m_useOrder; // least recently used first
};

} // namespace km
