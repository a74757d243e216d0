// A program that crashes, or starts threads and ends them, as its arguments say, for
// tst_threadsignalstack. It links km_thread_signal_stacks as the player does, so the threads
// that Qt and the C++ library start come through its pthread_create.
//   overflow WHERE PORT  a stack run out by recursion once crashes send the lights dark, with
//                        "dark" kept for 127.0.0.1:PORT; WHERE is the thread: main, qthread,
//                        stdthread, or pthread (started by a pthread_create call of its own)
//   ends HOW             a thread that ends HOW: returns, exits (pthread_exit), cancelled,
//                        qthread (a QThread's run returns), stdthread. Says "stack released"
//                        once the thread's alternate signal stack is no longer mapped and ends
//                        with 0; "no stack" (3) when the thread had none, "still mapped" (4)
//                        when it is still there after a minute
// No core is written. 2: the arguments were not understood, or a socket could not be had.

#include "platform/lastresortdark.h"

#include <QByteArray>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr quint32 kLoopback = 0x7f000001;

// Never reached: keeps the compiler from seeing a recursion without end.
volatile int stopAtDepth = -1;

int runOutOfStack(int depth)
{
    volatile char frame[4096];
    frame[0] = char(depth);
    if (depth == stopAtDepth)
        return 0;
    return runOutOfStack(depth + 1) + frame[0];
}

void *runOutOfStackThread(void *)
{
    runOutOfStack(0);
    return nullptr;
}

int overflow(const QByteArray &where)
{
    if (where == "main") {
        runOutOfStack(0);
    } else if (where == "qthread") {
        QThread *thread = QThread::create([] { runOutOfStack(0); });
        thread->start();
        thread->wait();
    } else if (where == "stdthread") {
        std::thread(runOutOfStackThread, nullptr).join();
    } else if (where == "pthread") {
        pthread_t thread;
        if (::pthread_create(&thread, nullptr, runOutOfStackThread, nullptr) != 0)
            return 2;
        ::pthread_join(thread, nullptr);
    } else {
        return 2;
    }
    return 1; // the recursion came back, which it cannot
}

// What the ending thread saw of its alternate signal stack.
stack_t seen {};
std::atomic<bool> started {false};

void noteStack()
{
    ::sigaltstack(nullptr, &seen);
    started.store(true);
}

void *noteAndReturn(void *)
{
    noteStack();
    return nullptr;
}

void *noteAndExit(void *)
{
    noteStack();
    ::pthread_exit(nullptr);
}

void *noteAndWait(void *)
{
    noteStack();
    for (;;)
        ::pause(); // a cancellation point
}

bool mapped(const void *address)
{
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    unsigned char resident = 0;
    void *start = reinterpret_cast<void *>(uintptr_t(address) / page * page);
    return ::mincore(start, page, &resident) == 0 || errno != ENOMEM;
}

void pauseMs(int ms)
{
    timespec left {ms / 1000, long(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int ends(const QByteArray &how)
{
    pthread_t thread;
    if (how == "returns" || how == "exits" || how == "cancelled") {
        void *(*routine)(void *) = how == "returns" ? noteAndReturn : how == "exits" ? noteAndExit : noteAndWait;
        if (::pthread_create(&thread, nullptr, routine, nullptr) != 0)
            return 2;
        if (how == "cancelled") {
            while (!started.load())
                pauseMs(1);
            ::pthread_cancel(thread);
        }
        ::pthread_join(thread, nullptr);
    } else if (how == "qthread") {
        QThread *qthread = QThread::create(noteStack);
        qthread->start();
        qthread->wait();
        delete qthread;
    } else if (how == "stdthread") {
        std::thread(noteStack).join();
    } else {
        return 2;
    }
    if (seen.ss_flags & SS_DISABLE) {
        std::printf("no stack\n");
        return 3;
    }
    // A QThread says it has finished before the thread itself has ended.
    for (int waitedMs = 0; mapped(seen.ss_sp); waitedMs += 10) {
        if (waitedMs >= 60000) {
            std::printf("still mapped\n");
            return 4;
        }
        pauseMs(10);
    }
    std::printf("stack released\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const QByteArray mode = argc > 1 ? argv[1] : "";
    const QByteArray last = argc > 2 ? argv[argc - 1] : "";
    const auto port = quint16(last.toUInt());
    if (mode == "ends" && argc == 3)
        return ends(argv[2]);
    if (mode == "overflow" && argc == 4) {
        km::keepLastResortDatagram(-1, kLoopback, port, QByteArrayLiteral("dark"));
        km::darkenOnFatalSignals();
        return overflow(argv[2]);
    }
    std::fprintf(stderr, "crashprobe: unknown mode\n");
    return 2;
}
