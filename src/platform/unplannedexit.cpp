#include "unplannedexit.h"

#include "lastresortdark.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace km {

namespace {

// Set on the main thread while a guard lives; read by exit() on any thread.
std::atomic<bool> armed {false};
pthread_t mainThread;
// Main thread only.
std::function<int(int)> lastWords;
QSocketNotifier *handOverNotifier = nullptr;
// Set once the main thread has started on the last words: from then on their own limit holds.
std::atomic<bool> mainTookOver {false};
// Written before armed is set, read after: plain values are enough.
QByteArray unansweredLine;
int unansweredCode = 1;
// Another thread's exit status, handed to the main thread's event loop.
int handOver[2] = {-1, -1};

void sleepMs(int ms)
{
    timespec left {ms / 1000, long(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0) {
    }
}

// The lights go dark from here too, as a crash would darken them: the main thread that did not
// answer may be the one that sends them.
[[noreturn]] void endUnanswered()
{
    sendLastResortDark();
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, unansweredLine.constData(), size_t(unansweredLine.size()));
    ::_exit(unansweredCode);
}

// Main thread: the last words once, then the end. A second exit() on the main thread from
// inside the last words finds them taken and ends with what it was given.
[[noreturn]] void endOnMainThread(int status)
{
    int code = status;
    mainTookOver.store(true);
    if (lastWords) {
        const std::function<int(int)> words = std::move(lastWords);
        lastWords = nullptr;
        std::thread([] {
            sleepMs(UnplannedExitGuard::kLastWordsMs);
            endUnanswered();
        }).detach();
        code = words(status);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

using ExitFunction = void (*)(int);

ExitFunction libraryExit()
{
    static const auto found = reinterpret_cast<ExitFunction>(::dlsym(RTLD_NEXT, "exit"));
    return found;
}

} // namespace

UnplannedExitGuard::UnplannedExitGuard(std::function<int(int)> words, const QByteArray &unanswered, int code)
{
    mainThread = ::pthread_self();
    lastWords = std::move(words);
    unansweredLine = unanswered;
    unansweredCode = code;
    libraryExit(); // looked up now, not inside an exit that may come from any thread
    if (handOver[0] < 0 && ::pipe2(handOver, O_CLOEXEC | O_NONBLOCK) != 0)
        handOver[0] = handOver[1] = -1;
    if (handOver[0] >= 0) {
        handOverNotifier = new QSocketNotifier(handOver[0], QSocketNotifier::Read);
        QObject::connect(handOverNotifier, &QSocketNotifier::activated, handOverNotifier, [] {
            int status = 1;
            if (::read(handOver[0], &status, sizeof status) != sizeof status)
                return;
            endOnMainThread(status);
        });
    }
    armed.store(true);
}

UnplannedExitGuard::~UnplannedExitGuard()
{
    armed.store(false);
    lastWords = nullptr;
    delete handOverNotifier;
    handOverNotifier = nullptr;
}

} // namespace km

// Every exit() in the process comes here first: the program exports this definition, so the
// libraries it loads (Qt's platform plugins among them) bind to it rather than to the C
// library's. Unless a guard is armed it hands straight on to the C library's exit.
extern "C" void exit(int status) noexcept
{
    using namespace km;
    if (armed.load()) {
        if (::pthread_equal(::pthread_self(), mainThread))
            endOnMainThread(status);
        // Another thread: the main thread ends the process; this one waits for it, holding
        // back the exit handlers. Every thread that comes here after the first only waits.
        static std::atomic<bool> handedOver {false};
        if (!handedOver.exchange(true)) {
            [[maybe_unused]] const ssize_t written = ::write(handOver[1], &status, sizeof status);
        }
        for (int waited = 0; waited < UnplannedExitGuard::kHandOverMs || mainTookOver.load(); waited += 50)
            sleepMs(50);
        endUnanswered();
    }
    if (const ExitFunction real = libraryExit())
        real(status);
    std::fflush(nullptr);
    ::_exit(status);
}
