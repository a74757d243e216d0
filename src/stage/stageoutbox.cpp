/*
 * Queues messages for one reader and keeps the queue bounded. push first looks for a queued
 * message that the new one may overwrite in place, and only when there is none does it make room
 * and append, so a merge drops nothing; takeAll moves the whole queue out.
 */
#include "stageoutbox.h"

#include <algorithm>

namespace km {

namespace {

const QString PageKind = QStringLiteral("page");
const QString StateKind = QStringLiteral("state");
const QString StateMember = QStringLiteral("state");

bool isWholeState(const StageOutboxMessage &message)
{
    return message.kind == StateKind && message.body.contains(StateMember);
}

} // namespace

StageOutbox::StageOutbox(int capacity) : capacity(std::max(1, capacity)) {}

StageOutboxPush StageOutbox::push(const StageOutboxMessage &message)
{
    StageOutboxPush result;
    const bool page = message.kind == PageKind;
    if (page || isWholeState(message)) {
        const auto partner = std::find_if(queue.begin(), queue.end(), [&](const StageOutboxMessage &queued) {
            return page ? queued.kind == PageKind : isWholeState(queued);
        });
        if (partner != queue.end()) {
            *partner = message;
            result.merged = true;
            return result;
        }
    }
    // With capacity 3 and "page", "round", "control" queued, a new "state" removes "round" and
    // leaves "page", "control", "state".
    if (queue.size() >= static_cast<size_t>(capacity)) {
        auto victim = std::find_if(queue.begin(), queue.end(),
                                   [](const StageOutboxMessage &queued) { return queued.kind != PageKind; });
        // Reached when only pages are queued, as with capacity 1 and a page waiting; then the page
        // goes.
        if (victim == queue.end())
            victim = queue.begin();
        queue.erase(victim);
        ++dropped;
        result.dropped = true;
    }
    queue.push_back(message);
    return result;
}

QList<StageOutboxMessage> StageOutbox::takeAll()
{
    QList<StageOutboxMessage> out;
    out.reserve(static_cast<qsizetype>(queue.size()));
    for (StageOutboxMessage &message : queue)
        out.append(std::move(message));
    queue.clear();
    return out;
}

} // namespace km
