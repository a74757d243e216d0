// A program that arms the unplanned-exit guard and then has exit() called where its argument
// says, for tst_unplannedexit, which reads what it printed and how it ended:
//   unarmed       exit(7) once the guard is gone: the C library's exit, handlers and all
//   main          exit(7) from the main thread's event loop, as Qt's X11 plugin calls it
//   thread        exit(7) from another thread while the event loop runs
//   stuck         exit(7) from another thread while the main thread never returns to its loop;
//                 with a port as the second argument, a last-resort datagram "dark" kept for
//                 127.0.0.1 on that port first
//   hanging       exit(7) from the main thread, with last words that never finish
// The last words print where they ran and the status, then return 42; the guard ends with 43
// when it has to end at once.

#include "platform/lastresortdark.h"
#include "platform/unplannedexit.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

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
            while (mode == "hanging")
                ::pause();
            return 42;
        },
        "ended at once\n", 43);
    if (mode == "unarmed") {
        guard.reset();
        std::exit(7);
    } else if (mode == "main" || mode == "hanging") {
        QTimer::singleShot(0, [] { std::exit(7); });
    } else if (mode == "thread") {
        std::thread([] { std::exit(7); }).detach();
    } else if (mode == "stuck") {
        if (argc > 2)
            km::keepLastResortDatagram(-1, 0x7f000001, quint16(QByteArray(argv[2]).toUInt()), QByteArrayLiteral("dark"));
        QTimer::singleShot(0, [] {
            std::thread([] { std::exit(7); }).detach();
            for (;;)
                ::pause();
        });
    } else {
        std::fprintf(stderr, "exitprobe: unknown mode\n");
        return 2;
    }
    return app.exec();
}
