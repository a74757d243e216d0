#pragma once
// A job handed to another thread: to the thread of a Qt object as a queued call, waited for or
// not, or to Qt's global thread pool. Behaves as QMetaObject::invokeMethod with a queued or a
// blocking queued connection, or QThreadPool::start; in a ThreadSanitizer build it also shows
// the hand-over to the sanitizer (see handoverorder.h), so that what the job carries is not
// taken for a race.
//
// Threading: any thread may call postCall and startOnPool. blockingCall must never be called on
// target's own thread: it would wait for itself for ever.

#include <functional>

class QObject;

namespace km {

// Queues job behind what target's thread already has; false when it could not be queued.
bool postCall(QObject *target, std::function<void()> job);
// Runs job on target's thread and returns once it has run there; false, running nothing, when
// it could not be queued.
bool blockingCall(QObject *target, const std::function<void()> &job);
// Runs job on a thread of Qt's global pool, once one is free.
void startOnPool(std::function<void()> job);

} // namespace km
