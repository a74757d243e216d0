// Linked into every program of a ThreadSanitizer build (KM_TSAN), and into no other build.
//
// Qt starts a child process with clone(CLONE_VM | CLONE_VFORK): the child borrows the
// parent's memory until it runs exec. GCC 12's ThreadSanitizer intercepts that clone as a
// fork and, in the child, runs its after-fork handling on what it believes to be the child's
// own records, which are the parent's: the parent's thread is left ignoring every access and
// every synchronisation from then on, and the sanitizer thinks the process itself was forked
// while it had threads (it then refuses to start another thread). Every report after the
// first child process would be noise, and the player starts its web engine as a child.
//
// So in these builds a clone that shares memory without making a thread becomes a plain fork,
// which is what ThreadSanitizer does itself for vfork: the child gets a copy of the memory and
// the sanitizer's fork handling works on the copy. Qt's child only execs or reports through a
// pipe, so it needs nothing of the parent's memory but a copy.

#include <dlfcn.h>
#include <sched.h>

#include <cstdarg>
#include <sys/types.h>

namespace {

using Clone = int (*)(int (*)(void *), void *, int, void *, ...);

} // namespace

extern "C" __attribute__((visibility("default"))) int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    pid_t *parentTid = va_arg(rest, pid_t *);
    void *tls = va_arg(rest, void *);
    pid_t *childTid = va_arg(rest, pid_t *);
    va_end(rest);
    // The sanitizer's own clone, reached past this program's definition.
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    if ((flags & CLONE_VM) && !(flags & CLONE_THREAD))
        flags &= ~(CLONE_VM | CLONE_VFORK);
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
