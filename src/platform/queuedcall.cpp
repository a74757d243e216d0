#include "platform/queuedcall.h"

#include "platform/handoverorder.h"

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

namespace km {

bool postCall(QObject *target, std::function<void()> job)
{
    if (!target)
        return false;
    // The job sees what this thread did before, also on a thread that has only just started.
    // It is run and destroyed over there: Qt's call object may be freed on either thread, by
    // a count this build cannot see, and what the job holds must not go with it unseen.
    const void *token = target;
    releaseHandOver(token);
    const UnrecordedHandOver unrecorded;
    return QMetaObject::invokeMethod(
        target,
        [token, job = std::move(job)]() mutable {
            acquireHandOver(token);
            const std::function<void()> taken = std::move(job);
            taken();
        },
        Qt::QueuedConnection);
}

bool blockingCall(QObject *target, const std::function<void()> &job)
{
    if (!target)
        return false;
    // The job sees what this thread did before, and this thread what the job did once the call
    // returns.
    const char there = 0;
    const char back = 0;
    releaseHandOver(&there);
    bool ran = false;
    {
        const UnrecordedHandOver unrecorded;
        ran = QMetaObject::invokeMethod(
            target,
            [&job, &there, &back] {
                acquireHandOver(&there);
                job();
                releaseHandOver(&back);
            },
            Qt::BlockingQueuedConnection);
    }
    acquireHandOver(&back);
    return ran;
}

void startOnPool(std::function<void()> job)
{
    // As postCall: the pool hands the job over under a lock of its own, and the job is run and
    // destroyed on the pool's thread.
    QThreadPool *pool = QThreadPool::globalInstance();
    releaseHandOver(pool);
    const UnrecordedHandOver unrecorded;
    pool->start([pool, job = std::move(job)]() mutable {
        acquireHandOver(pool);
        const std::function<void()> taken = std::move(job);
        taken();
    });
}

} // namespace km
