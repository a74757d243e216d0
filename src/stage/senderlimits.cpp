/*
 * Decides whether a sender may send now and whether a command id was already seen. Buckets and ids
 * sit in separate tables under the same kind of key. The id table is paired with a use-order list,
 * and the two must change together.
 */
#include "stage/senderlimits.h"

namespace km {

namespace {

// What the bucket would hold at nowMs, had it been asked then.
double tokensAt(const TokenBucket &bucket, qint64 nowMs)
{
    if (bucket.lastMs == 0 || nowMs <= bucket.lastMs)
        return bucket.tokens;
    // Not capped at the burst, as the caller only asks whether it is reached: 1500 ms at rate 10
    // adds 15.
    return bucket.tokens + double(nowMs - bucket.lastMs) * bucket.rate / 1000.0;
}

} // namespace

bool SenderLimits::take(const QString &key, bool appSource, qint64 nowMs)
{
    auto it = m_buckets.find(key);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= kMaxBuckets)
            dropFullBuckets(nowMs);
        it = m_buckets.insert(key, appSource ? TokenBucket(10.0, 20.0) : TokenBucket(20.0, 40.0));
    }
    return it->take(nowMs);
}

void SenderLimits::dropFullBuckets(qint64 nowMs)
{
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        if (tokensAt(*it, nowMs) >= it->burst)
            it = m_buckets.erase(it);
        else
            ++it;
    }
}

bool SenderLimits::isRepeat(const QString &key, const QString &id) const
{
    const auto it = m_ids.constFind(key);
    if (it == m_ids.cend())
        return false;
    for (const QString &known : it->ids) {
        if (known == id)
            return true;
    }
    return false;
}

void SenderLimits::remember(const QString &key, const QString &id)
{
    auto it = m_ids.find(key);
    if (it == m_ids.end()) {
        m_useOrder.push_back(key);
        it = m_ids.insert(key, Ids {{}, std::prev(m_useOrder.end())});
        // The new key is at the back, so it is never the one evicted.
        while (m_ids.size() > kMaxIdKeys) {
            m_ids.remove(m_useOrder.front());
            m_useOrder.pop_front();
        }
        // Removing entries may invalidate the iterator, hence the second lookup.
        it = m_ids.find(key);
    } else {
        // Splicing moves the node itself, so the stored iterator stays valid.
        m_useOrder.splice(m_useOrder.end(), m_useOrder, it->use);
    }
    it->ids.push_back(id);
    while (int(it->ids.size()) > kIdsPerKey)
        it->ids.pop_front();
}

} // namespace km
