/*
 * Gives each sender a fixed window that starts with its first call and counts the answers inside
 * it; the first call after the window's end starts a new one.
 */
#include "senderratelimit.h"

#include <algorithm>
#include <limits>

namespace km {

SenderRateLimit::SenderRateLimit(int answersPerWindow, int windowMs, int maxSenders, Clock clock)
    : perWindow(answersPerWindow), windowMs(windowMs), capacity(maxSenders), clock(std::move(clock))
{
    monotonic.start();
}

void SenderRateLimit::setClock(Clock replacement)
{
    clock = std::move(replacement);
}

qint64 SenderRateLimit::now() const
{
    return clock ? clock() : monotonic.elapsed();
}

bool SenderRateLimit::allow(const QHostAddress &sender)
{
    const qint64 nowMs = now();
    auto found = table.find(sender);
    if (found == table.end()) {
        if (table.size() >= capacity) {
            if (nowMs < firstEndMs)
                return false;
            dropEnded(nowMs);
            if (table.size() >= capacity)
                return false;
        }
        table.insert(sender, Window {nowMs, 1});
        // A limit of 0 or less still records the sender but refuses it.
        return perWindow > 0;
    }
    // With windowMs 1000 and a start at 5000, a call at 5999 still belongs to the old window and
    // one at 6000 opens a new one.
    if (nowMs - found->startMs >= windowMs) {
        *found = Window {nowMs, 1};
        return perWindow > 0;
    }
    // A refused call leaves the window as it is, so asking on does not put off its end.
    if (found->answers >= perWindow)
        return false;
    ++found->answers;
    return true;
}

void SenderRateLimit::dropEnded(qint64 nowMs)
{
    firstEndMs = std::numeric_limits<qint64>::max();
    for (auto it = table.begin(); it != table.end();) {
        const qint64 endMs = it->startMs + windowMs;
        if (nowMs >= endMs) {
            it = table.erase(it);
        } else {
            firstEndMs = std::min(firstEndMs, endMs);
            ++it;
        }
    }
}

} // namespace km
