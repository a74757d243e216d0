// A program that ends while threads that used OpenSSL are still ending, for tst_tlsexit:
//   guarded    skipTlsCleanupAtExit first, as every program of the player does
//   unguarded  without it
// OpenSSL is given this program's allocator. What it frees late (a thread's records as the
// thread ends, anything once the exit handlers run) is kept, not freed, so a second free of it
// is seen for certain: the program then says "freed twice by a thread" (or "by the exit
// handlers") and ends with 3. Otherwise it says "ended" and ends with 0. 2: this machine has
// no OpenSSL, or its allocator cannot be replaced.
//
// The threads' ends are held back until the exit handlers have begun to free, and each free
// they make as they end is slowed, as a loaded machine slows them: OpenSSL's own clean-up then
// reaches a thread's records while the thread is still at them, every time.

#include "platform/ending/tlsexit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <unordered_set>

namespace {

constexpr int kThreads = 4;

std::mutex keptLock;
std::unordered_set<void *> *kept = nullptr;
std::atomic<int> exiting {0};
std::atomic<int> freedWhileExiting {0};
std::atomic<int> handlersDone {0};
std::atomic<int> threadsAtWork {0};
std::atomic<int> threadsEnded {0};
thread_local bool threadEnding = false;

void *allocate(size_t size, const char *, int) { return std::malloc(size); }
void *reallocate(void *block, size_t size, const char *, int) { return std::realloc(block, size); }

void release(void *block, const char *, int)
{
    if (!block)
        return;
    if (!threadEnding && !exiting.load()) {
        std::free(block);
        return;
    }
    if (!threadEnding)
        freedWhileExiting.fetch_add(1);
    else
        ::usleep(2000); // a thread slowed down as it ends
    const std::lock_guard<std::mutex> hold(keptLock);
    if (!kept->insert(block).second) {
        std::fprintf(stderr, "freed twice by %s\n", threadEnding ? "a thread" : "the exit handlers");
        std::fflush(stderr);
        ::_exit(3);
    }
}

int (*randomBytes)(unsigned char *, int) = nullptr;
pthread_key_t holdKey;  // made before OpenSSL's own, so its end runs first
pthread_key_t countKey; // made after, so its end runs last

void holdBack(void *)
{
    threadEnding = true;
    while (freedWhileExiting.load() == 0 && !handlersDone.load())
        sched_yield();
}

void countEnd(void *) { threadsEnded.fetch_add(1); }

void *work(void *)
{
    pthread_setspecific(holdKey, &holdKey);
    pthread_setspecific(countKey, &countKey);
    unsigned char bytes[16];
    randomBytes(bytes, sizeof bytes); // gives the thread OpenSSL records of its own
    threadsAtWork.fetch_add(1);
    return nullptr;
}

void markExiting() { exiting.store(1); }

void lastHandler()
{
    handlersDone.store(1);
    for (int waited = 0; waited < 5000 && threadsEnded.load() < kThreads; ++waited)
        ::usleep(1000);
    std::printf("ended\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore); // a fault here is expected, and said in words
    const bool guarded = argc > 1 && std::strcmp(argv[1], "guarded") == 0;
    kept = new std::unordered_set<void *>;
    kept->reserve(1 << 16);

    pthread_key_create(&holdKey, holdBack);
    std::atexit(lastHandler);
    void *library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::printf("no OpenSSL here\n");
        return 2;
    }
    using SetAllocator = int (*)(void *, void *, void *);
    using InitCrypto = int (*)(std::uint64_t, const void *);
    const auto setAllocator = reinterpret_cast<SetAllocator>(::dlsym(library, "CRYPTO_set_mem_functions"));
    const auto init = reinterpret_cast<InitCrypto>(::dlsym(library, "OPENSSL_init_crypto"));
    randomBytes = reinterpret_cast<int (*)(unsigned char *, int)>(::dlsym(library, "RAND_bytes"));
    if (!setAllocator || !init || !randomBytes
        || !setAllocator(reinterpret_cast<void *>(allocate), reinterpret_cast<void *>(reallocate),
                         reinterpret_cast<void *>(release))) {
        std::printf("OpenSSL's allocator cannot be replaced\n");
        return 2;
    }
    if (guarded && !km::skipTlsCleanupAtExit()) {
        std::printf("the clean-up could not be skipped\n");
        return 2;
    }
    init(0x4 /* OPENSSL_INIT_ADD_ALL_CIPHERS: any start that sets up its exit handler */, nullptr);
    std::atexit(markExiting); // runs before OpenSSL's clean-up
    pthread_key_create(&countKey, countEnd);

    for (int i = 0; i < kThreads; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, work, nullptr) != 0) {
            std::printf("no thread could be started\n"); // rather than wait for it for ever
            std::fflush(stdout);
            ::_exit(2);
        }
        pthread_detach(thread);
    }
    while (threadsAtWork.load() < kThreads)
        ::usleep(100);
    std::exit(0);
}
