// A program linked as the player is, so that its threads start through the program's own
// pthread_create (threadstart.cpp), in which the lookup of the next pthread_create after the
// program's finds nothing: the linker hands the dlsym calls of its code to the one below. For
// tst_threadsignalstack it starts a thread and says how that went: "ran with a signal stack"
// (0), "ran without a signal stack" (3), or "no thread: <why>" (4).

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>

extern "C" void *__real_dlsym(void *handle, const char *name);

extern "C" void *__wrap_dlsym(void *handle, const char *name)
{
    if (handle == RTLD_NEXT && std::strcmp(name, "pthread_create") == 0)
        return nullptr;
    return __real_dlsym(handle, name);
}

namespace {

char had; // its address says the thread had a stack

void *hasSignalStack(void *)
{
    stack_t current {};
    const bool has = ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
    return has ? &had : nullptr;
}

} // namespace

int main()
{
    pthread_t thread;
    const int failed = ::pthread_create(&thread, nullptr, hasSignalStack, nullptr);
    if (failed) {
        std::printf("no thread: %s\n", std::strerror(failed));
        return 4;
    }
    void *result = nullptr;
    ::pthread_join(thread, &result);
    std::printf(result ? "ran with a signal stack\n" : "ran without a signal stack\n");
    return result ? 0 : 3;
}
