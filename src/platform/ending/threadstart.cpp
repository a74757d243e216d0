// Every thread the program starts is started here first, to run with an alternate signal stack
// of its own (threadsignalstack.h). This file defines pthread_create for the whole program:
// only the programs that link km_thread_signal_stacks have it, and they export it, so that the
// libraries they load (Qt, the C++ library, the GL driver) bind to it rather than to the C
// library's. The thread is then started by the pthread_create that comes next after the
// program: the C library's, or a sanitizer's, which in turn calls the C library's, so the
// sanitizer still sees every thread. The threads the C library starts for itself (a
// SIGEV_THREAD timer's, for instance) do not come through here.
//
// Threading: any thread, as pthread_create; the start record is handed to the new thread,
// which frees it.

#include "platform/ending/threadsignalstack.h"

#include <cerrno>
#include <dlfcn.h>
#include <gnu/lib-names.h>
#include <new>
#include <pthread.h>

namespace {

using StartRoutine = void *(*)(void *);
using CreateFunction = int (*)(pthread_t *, const pthread_attr_t *, StartRoutine, void *);

struct Start {
    StartRoutine routine;
    void *argument;
};

// Not noexcept: pthread_exit and cancellation unwind through it.
void *startWithSignalStack(void *given)
{
    const Start start = *static_cast<Start *>(given);
    delete static_cast<Start *>(given);
    return km::runWithSignalStack(start.routine, start.argument);
}

// The next definition after the program's; should that lookup fail, the C library's own, so that
// threads still start (without a sanitizer's bookkeeping, where one stood between).
CreateFunction findCreate()
{
    if (void *next = ::dlsym(RTLD_NEXT, "pthread_create"))
        return reinterpret_cast<CreateFunction>(next);
    void *library = ::dlopen(LIBC_SO, RTLD_LAZY | RTLD_NOLOAD);
    return library ? reinterpret_cast<CreateFunction>(::dlsym(library, "pthread_create")) : nullptr;
}

CreateFunction nextCreate()
{
    static const CreateFunction found = findCreate();
    return found;
}

} // namespace

// Should the start record not be had, the thread starts as it would have, only without the
// stack.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *),
                              void *argument) noexcept
{
    const CreateFunction create = nextCreate();
    if (!create)
        return EAGAIN;
    auto *start = new (std::nothrow) Start {routine, argument};
    if (!start)
        return create(thread, attributes, routine, argument);
    const int failed = create(thread, attributes, startWithSignalStack, start);
    if (failed)
        delete start;
    return failed;
}
