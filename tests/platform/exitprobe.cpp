// A program that arms the unplanned-exit guard and then has exit() called where its argument
// says, for tst_unplannedexit, which reads what it printed and how it ended:
//   unarmed       exit(7) once the guard is gone: the C library's exit, handlers and all
//   main          exit(7) from the main thread's event loop, as Qt's X11 plugin calls it
//   thread        exit(7) from another thread while the event loop runs
//   stuck         exit(7) from another thread while the main thread never returns to its loop;
//                 with a port as the second argument, a last-resort datagram "dark" kept for
//                 127.0.0.1 on that port first
//   hanging       exit(7) from the main thread, with last words that never finish
//   hanging, no threads  the same, once no thread can be started any more
//   quick         _exit(7) from the main thread's event loop, as Qt's Wayland plugin calls it
//   quick thread  _exit(7) from another thread while the event loop runs
//   child         _exit(3) in a child made by fork(); the probe then says how the child ended
//                 and ends with exit(8) once the guard is gone
//   stopping      exit(7) from another thread once the main thread has begun to stop in order;
//                 the main thread goes on with its stop until that end waits for it, then settles
//   settled       exit(7) from another thread once the stop has settled, while the main thread
//                 waits for that very thread; the settled words say where they ran and end
//                 with 45
//   settled, hanging  the same, with settled words that never finish
//   crash         a crash (SIGSEGV) once crashes of a lost display are ended with the line
//                 "display gone" and code 44; no core is written
// The last words print where they ran and the status, then return 42; the guard ends with 43
// when it has to end at once.

#include "platform/ending/displaylosscrash.h"
#include "platform/ending/lastresortdark.h"
#include "platform/ending/unplannedexit.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <optional>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

// In an AddressSanitizer build a crash, once reported, ends by abort() rather than with code 1,
// so that it still reads as a crash. Read by the sanitizer, where there is one, as it starts.
extern "C" const char *__asan_default_options() { return "abort_on_error=1"; }

// Once set, no thread can be started in this program, as in a process out of threads or memory.
std::atomic<bool> threadsRefused {false};

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *),
                              void *argument) noexcept
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (threadsRefused.load() || !next)
        return EAGAIN;
    return next(thread, attributes, routine, argument);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? argv[1] : "";
    const pthread_t mainThread = pthread_self();
    std::atexit([] {
        std::printf("exit handlers ran\n");
        std::fflush(stdout);
    });
    std::optional<km::UnplannedExitGuard> guard;
    guard.emplace(
        [&](int status) {
            std::printf("last words: %s thread, status %d\n",
                        pthread_equal(pthread_self(), mainThread) ? "main" : "another", status);
            std::fflush(stdout);
            while (mode.startsWith("hanging"))
                ::pause();
            return 42;
        },
        "ended at once\n", 43);
    const auto settledWords = [mainThread, mode](int status) {
        std::printf("settled words: %s thread, status %d\n",
                    pthread_equal(pthread_self(), mainThread) ? "main" : "another", status);
        std::fflush(stdout);
        while (mode == "settled, hanging")
            ::pause();
        return 45;
    };
    if (mode == "unarmed") {
        guard.reset();
        std::exit(7);
    } else if (mode == "main" || mode == "hanging") {
        QTimer::singleShot(0, [] { std::exit(7); });
    } else if (mode == "hanging, no threads") {
        QTimer::singleShot(0, [] {
            threadsRefused.store(true);
            std::exit(7);
        });
    } else if (mode == "thread") {
        std::thread([] { std::exit(7); }).detach();
    } else if (mode == "quick") {
        QTimer::singleShot(0, [] { ::_exit(7); });
    } else if (mode == "quick thread") {
        std::thread([] { ::_exit(7); }).detach();
    } else if (mode == "child") {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(3);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::printf("child ended with %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        guard.reset();
        std::exit(8);
    } else if (mode == "stopping") {
        QTimer::singleShot(0, [&] {
            guard->stopping();
            std::thread([] { std::exit(7); }).detach();
            // The stop's own work, while the other thread's end waits for it.
            while (!guard->endWaiting())
                ::usleep(1000);
            guard->settled(settledWords);
            std::printf("the main thread went on\n");
        });
    } else if (mode == "settled" || mode == "settled, hanging") {
        QTimer::singleShot(0, [&] {
            guard->stopping();
            guard->settled(settledWords);
            std::thread([] { std::exit(7); }).join();
            std::printf("the main thread went on\n");
        });
    } else if (mode == "stuck") {
        if (argc > 2)
            km::keepLastResortDatagram(-1, 0x7f000001, quint16(QByteArray(argv[2]).toUInt()), QByteArrayLiteral("dark"));
        QTimer::singleShot(0, [] {
            std::thread([] { std::exit(7); }).detach();
            for (;;)
                ::pause();
        });
    } else if (mode == "crash") {
        const rlimit noCore {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        km::endCrashesOfLostDisplay("display gone\n", 44);
        ::raise(SIGSEGV);
    } else {
        std::fprintf(stderr, "exitprobe: unknown mode\n");
        return 2;
    }
    return app.exec();
}
