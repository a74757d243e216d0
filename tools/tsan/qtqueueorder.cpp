// Linked into every program of a ThreadSanitizer build (KM_TSAN), and into no other build.
//
// Qt is not built for ThreadSanitizer here, so the ordering that every queued call and queued
// signal between our threads rests on is invisible to it: Qt puts an event on the receiving
// thread's list under a mutex inside libQt6Core, and that thread's event loop takes it off
// under the same mutex. Without that edge every argument, captured value and object handed
// over this way looks to it like two threads touching the same memory at once, and the real
// races drown in hundreds of those.
//
// Two hooks draw the edge per receiving thread, as ThreadSanitizer would draw it if Qt were
// built for it:
// - Qt ends every post by waking the receiving thread's GLib main context (its event
//   dispatcher on Linux calls g_main_context_wakeup, through the dynamic linker, so the
//   program's own definition below is the one it reaches): what the posting thread did before
//   is released on that context;
// - every event a thread delivers passes Qt's event-notify callbacks first: the thread
//   acquires what was released on its own context.
// An event taken in the short moment between Qt's unlock and the wake-up is not covered; the
// edge is never drawn where Qt draws none.

#include <QtCore/qnamespace.h>

#include <dlfcn.h>

extern "C" {
void __tsan_acquire(void *addr);
void __tsan_release(void *addr);
}

struct _GMainContext;

namespace {

using Context = _GMainContext;

template <typename Function>
Function glibFunction(const char *name, void *handle)
{
    return reinterpret_cast<Function>(dlsym(handle, name));
}

// GLib's default context stands for a null one, as in GLib itself.
Context *orDefault(Context *context)
{
    if (context)
        return context;
    static const auto defaultContext = glibFunction<Context *(*)()>("g_main_context_default", RTLD_DEFAULT);
    return defaultContext ? defaultContext() : nullptr;
}

Context *currentThreadsContext()
{
    static const auto threadDefault =
        glibFunction<Context *(*)()>("g_main_context_get_thread_default", RTLD_DEFAULT);
    return orDefault(threadDefault ? threadDefault() : nullptr);
}

bool acquireOnDelivery(void **)
{
    if (Context *context = currentThreadsContext())
        __tsan_acquire(context);
    return false; // the event goes on to its receiver
}

[[maybe_unused]] const bool registered = QInternal::registerCallback(QInternal::EventNotifyCallback, acquireOnDelivery);

} // namespace

extern "C" __attribute__((visibility("default"))) void g_main_context_wakeup(Context *context)
{
    static const auto wakeUp = glibFunction<void (*)(Context *)>("g_main_context_wakeup", RTLD_NEXT);
    if (Context *target = orDefault(context))
        __tsan_release(target);
    if (wakeUp)
        wakeUp(context);
}
