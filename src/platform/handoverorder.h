#pragma once
// What a ThreadSanitizer build cannot see of a hand-over that Qt makes between threads.
//
// Qt is not built for ThreadSanitizer here. Every program of such a build shows it the order
// of Qt's event queue (tools/tsan/qtqueueorder.cpp), but only from the moment the receiving
// thread has its event loop. A call queued to a thread that has only just been started, the
// way back from a blocking queued call (a semaphore inside libQt6Core), and the end of a thread
// that had already ended when the wait for it began (a mutex inside libQt6Core) stay invisible:
// what such a hand-over carries looks to it like two threads touching the same memory at once.
// A hand-over of ours says what Qt guarantees: everything a thread did before
// releaseHandOver(token) happens before acquireHandOver(token) returns on another thread.
// Qt's call object is written by the queueing thread after the release and read by the other
// thread before the call can acquire anything; it belongs to the hand-over alone, so the
// queueing call is made inside an UnrecordedHandOver, which leaves its memory out of the record.
//
// In every other build these are nothing.

#if defined(__SANITIZE_THREAD__)
#define KM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KM_THREAD_SANITIZER 1
#endif
#endif

#ifdef KM_THREAD_SANITIZER
extern "C" {
void __tsan_acquire(void *addr);
void __tsan_release(void *addr);
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}
#endif

namespace km {

inline void releaseHandOver([[maybe_unused]] const void *token)
{
#ifdef KM_THREAD_SANITIZER
    __tsan_release(const_cast<void *>(token));
#endif
}

inline void acquireHandOver([[maybe_unused]] const void *token)
{
#ifdef KM_THREAD_SANITIZER
    __tsan_acquire(const_cast<void *>(token));
#endif
}

// While it lives, this thread's reads and writes (its allocations too) are left out of the
// record. Only around the queueing call itself.
class UnrecordedHandOver {
public:
    UnrecordedHandOver()
    {
#ifdef KM_THREAD_SANITIZER
        __tsan_ignore_thread_begin();
#endif
    }
    ~UnrecordedHandOver()
    {
#ifdef KM_THREAD_SANITIZER
        __tsan_ignore_thread_end();
#endif
    }
    UnrecordedHandOver(const UnrecordedHandOver &) = delete;
    UnrecordedHandOver &operator=(const UnrecordedHandOver &) = delete;
};

} // namespace km
