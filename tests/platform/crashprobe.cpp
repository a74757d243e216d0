// A program that crashes, or starts threads and ends them, as its arguments say, for
// tst_threadsignalstack and tst_lastresortdark. It links km_thread_signal_stacks as the player
// does, so the threads that Qt and the C++ library start come through its pthread_create.
//   overflow WHERE PORT  a stack run out by recursion once crashes send the lights dark, with
//                        "dark" kept for 127.0.0.1:PORT; WHERE is the thread: main, qthread,
//                        stdthread, or pthread (started by a pthread_create call of its own)
//   ends HOW             a thread that ends HOW: returns, exits (pthread_exit), cancelled,
//                        qthread (a QThread's run returns), stdthread. Says "stack released"
//                        once the thread's alternate signal stack is no longer mapped and ends
//                        with 0; "no stack" (3) when the thread had none, "still mapped" (4)
//                        when it is still there after a minute
//   crash PORT           a crash (SIGSEGV) on the main thread once crashes send the lights dark,
//                        with "dark" kept for 127.0.0.1:PORT
//   in-flight PORT       the dark set sent from the main thread (which then stays put), with
//                        "dark" kept for 127.0.0.1:PORT; another thread sends "lit" there right
//                        after that dark, then ends the process as an end that cannot wait does:
//                        the dark set, then _exit(43). It says first whether its "lit" went out
//                        before the set was sent again: "lit inside the pause", or "lit after the
//                        repeat" when the machine held it back that long
// No core is written. 2: the arguments were not understood, or a socket could not be had.

#include "platform/ending/lastresortdark.h"

#include <QByteArray>
#include <QThread>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

int boundSocket(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    *port = ntohs(address.sin_port);
    return fd;
}

int inFlight(quint16 listener)
{
    // The set goes out in the order it was kept: "first" hears each sending before the
    // listener does, "last" after it.
    quint16 firstPort = 0;
    quint16 lastPort = 0;
    const int first = boundSocket(&firstPort);
    const int last = boundSocket(&lastPort);
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (first < 0 || last < 0 || sender < 0)
        return 2;
    const QByteArray dark("dark");
    km::keepLastResortDatagram(-1, kLoopback, firstPort, dark);
    km::keepLastResortDatagram(-1, kLoopback, listener, dark);
    km::keepLastResortDatagram(-1, kLoopback, lastPort, dark);
    const timeval patience {60, 0};
    ::setsockopt(last, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    static std::atomic<bool> asked {false};
    std::thread([=] {
        // A sender that asked whether the lights had gone dark just before they did.
        if (km::lastResortDarkSent())
            ::_exit(2);
        asked.store(true);
        char heard[16];
        if (::recv(last, heard, sizeof heard, 0) < 0)
            ::_exit(2);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(listener);
        to.sin_addr.s_addr = htonl(kLoopback);
        ::sendto(sender, "lit", 3, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        // The set went out again if "first" has heard it twice.
        const bool beforeRepeat = ::recv(first, heard, sizeof heard, MSG_DONTWAIT) > 0
                                  && ::recv(first, heard, sizeof heard, MSG_DONTWAIT) < 0;
        std::printf(beforeRepeat ? "lit inside the pause\n" : "lit after the repeat\n");
        std::fflush(stdout);
        km::sendLastResortDark();
        ::_exit(43);
    }).detach();
    while (!asked.load())
        pauseMs(1);
    km::sendLastResortDark();
    for (;;)
        ::pause();
}

} // namespace

// In an AddressSanitizer build a crash, once reported, ends by abort() rather than with code 1,
// so that it still reads as a crash. Read by the sanitizer, where there is one, as it starts.
extern "C" const char *__asan_default_options() { return "abort_on_error=1"; }

int main(int argc, char **argv)
{
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const QByteArray mode = argc > 1 ? argv[1] : "";
    const QByteArray last = argc > 2 ? argv[argc - 1] : "";
    const auto port = quint16(last.toUInt());
    if (mode == "ends" && argc == 3)
        return ends(argv[2]);
    if (mode == "in-flight" && argc == 3)
        return inFlight(port);
    if ((mode == "overflow" && argc == 4) || (mode == "crash" && argc == 3)) {
        km::keepLastResortDatagram(-1, kLoopback, port, QByteArrayLiteral("dark"));
        km::darkenOnFatalSignals();
        if (mode == "crash")
            ::raise(SIGSEGV);
        return overflow(argv[2]);
    }
    std::fprintf(stderr, "crashprobe: unknown mode\n");
    return 2;
}
