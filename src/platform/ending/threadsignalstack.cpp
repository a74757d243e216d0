#include "platform/ending/threadsignalstack.h"

#include <csignal>
#include <sys/mman.h>
#include <unistd.h>

namespace km {

namespace {

std::size_t pageBytes()
{
    static const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
    return page;
}

// The page that may not be touched, and the stack above it (a stack grows down towards it).
struct Mapping {
    void *base = nullptr;
    std::size_t length = 0;
};

// Maps a stack and makes it the calling thread's alternate signal stack. Nothing mapped when
// the thread has one already or the memory cannot be had.
Mapping installSignalStack()
{
    stack_t current {};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return {};
    const std::size_t guard = pageBytes();
    const std::size_t length = guard + (kSignalStackBytes + guard - 1) / guard * guard;
    void *base = ::mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED)
        return {};
    stack_t stack {};
    stack.ss_sp = static_cast<char *>(base) + guard;
    stack.ss_size = length - guard;
    if (::mprotect(stack.ss_sp, stack.ss_size, PROT_READ | PROT_WRITE) != 0 || ::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(base, length);
        return {};
    }
    return {base, length};
}

// The stack is taken out of use before it is unmapped: a signal after that would otherwise be
// delivered onto memory that is no longer there, or by then is something else's. A thread
// still on it (ending from inside a handler) keeps it mapped.
void releaseSignalStack(const Mapping &mapping)
{
    if (!mapping.base)
        return;
    stack_t current {};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK))
        return;
    if (!(current.ss_flags & SS_DISABLE) && current.ss_sp == static_cast<char *>(mapping.base) + pageBytes()) {
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        if (::sigaltstack(&off, nullptr) != 0)
            return;
    }
    ::munmap(mapping.base, mapping.length);
}

// A started thread's stack, given back as the thread ends, however it ends: the C library
// destroys a thread's thread_local objects after its routine returns, after pthread_exit and
// after cancellation alike. This one is made before the routine runs, so it goes after every
// thread_local the routine made, whose destructors keep the stack.
struct ThreadSignalStack {
    Mapping mapping;
    ~ThreadSignalStack() { releaseSignalStack(mapping); }
};

thread_local ThreadSignalStack threadSignalStack;

} // namespace

bool giveThisThreadASignalStack()
{
    // Never given back: the process ending takes it.
    if (installSignalStack().base)
        return true;
    stack_t current {};
    return ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

// Not noexcept: pthread_exit and cancellation unwind through it.
void *runWithSignalStack(void *(*routine)(void *), void *argument)
{
    threadSignalStack.mapping = installSignalStack();
    return routine(argument);
}

} // namespace km
