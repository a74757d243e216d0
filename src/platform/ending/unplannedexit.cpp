#include "platform/ending/unplannedexit.h"

#include "platform/ending/lastresortdark.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace km {

namespace {

using ExitFunction = void (*)(int);

// The C library's own ends (or a sanitizer's, which stands in front of them), found once while
// the program starts, before any thread or signal handler can need them.
ExitFunction nextDefinition(const char *name) { return reinterpret_cast<ExitFunction>(::dlsym(RTLD_NEXT, name)); }
const ExitFunction libraryExit = nextDefinition("exit");
const ExitFunction libraryQuickExit = nextDefinition("_exit");

// Where the main thread is; the guard is armed in every phase but Unarmed.
enum Phase : int { Unarmed, Running, Stopping, Settled };
std::atomic<int> phase {Unarmed};
// Who ends the process, decided once.
enum Ender : int { Nobody, MainThread, AnotherThread, GuardGone };
std::atomic<int> ender {Nobody};
// Another thread's exit status, waiting for the main thread to take it over.
constexpr int kNoStatus = -1000000;
std::atomic<int> waitingStatus {kNoStatus};

pthread_t mainThread;
pid_t guardedProcess = 0;
// Main thread only.
std::function<int(int)> lastWords;
QSocketNotifier *handOverNotifier = nullptr;
// Written on the main thread before the phase that lets another thread read it is published.
std::function<int(int)> settledWords;
QByteArray unansweredLine;
int unansweredCode = 1;
// Another thread's exit status, handed to the main thread's event loop.
int handOver[2] = {-1, -1};

constexpr int kWaitStepMs = 20;
// A thread that waits for the main thread's last words keeps a bound of its own, this much
// later than the words' own, so that it ends the process only when the words' bound could not.
constexpr int kBackstopMs = 2000;

void sleepMs(int ms)
{
    timespec left {ms / 1000, long(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0) {
    }
}

qint64 monotonicMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The lights go dark from here too, as a crash would darken them: the main thread that did not
// answer may be the one that sends them. Once: a second caller (a bound that ran out beside
// another) gives the first the time its dark frames may take, then ends too.
[[noreturn]] void endUnanswered()
{
    static std::atomic<bool> begun {false};
    if (begun.exchange(true)) {
        sleepMs(kLastResortWaitMs + kLastResortRepeatMs);
        endProcessNow(unansweredCode);
    }
    sendLastResortDark();
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, unansweredLine.constData(), size_t(unansweredLine.size()));
    endProcessNow(unansweredCode);
}

// Somebody else ends the process; should they not, within the time they are given, it ends
// from here.
[[noreturn]] void waitForTheEnd(int ms)
{
    sleepMs(ms);
    endUnanswered();
}

// When words that run the program's own code (the last words, the settled words) must be over.
// Words run once per process, so one deadline serves.
timespec wordsDeadline {};

void *endAtWordsDeadline(void *)
{
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wordsDeadline, nullptr) != 0) {
    }
    endUnanswered();
}

void onWordsDeadline(int) { endUnanswered(); }

// The deadline as a monotonic timer whose signal goes to this very thread, which is running the
// words: it needs no thread to be started.
bool signalAtWordsDeadline()
{
    struct sigaction action {};
    action.sa_handler = onWordsDeadline;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    if (::sigaction(SIGALRM, &action, nullptr) != 0)
        return false;
    sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    event._sigev_un._tid = ::gettid();
    timer_t timer {};
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
        return false;
    itimerspec when {};
    when.it_value = wordsDeadline;
    if (::timer_settime(timer, TIMER_ABSTIME, &when, nullptr) != 0)
        return false;
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    return ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr) == 0;
}

// Bounds the words about to run on this thread: at the deadline the process ends unanswered,
// whatever they are doing. A thread of its own watches the time; where none can be started (an
// end may come because the process is out of threads or memory), a timer signal does. Words
// that nothing can bound are not run: the process ends unanswered at once.
void boundWords(int ms)
{
    ::clock_gettime(CLOCK_MONOTONIC, &wordsDeadline);
    wordsDeadline.tv_sec += ms / 1000;
    wordsDeadline.tv_nsec += long(ms % 1000) * 1000000L;
    if (wordsDeadline.tv_nsec >= 1000000000L) {
        wordsDeadline.tv_sec += 1;
        wordsDeadline.tv_nsec -= 1000000000L;
    }
    pthread_attr_t attributes;
    bool watched = false;
    if (::pthread_attr_init(&attributes) == 0) {
        pthread_t watchdog;
        watched = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0
            && ::pthread_create(&watchdog, &attributes, endAtWordsDeadline, nullptr) == 0;
        ::pthread_attr_destroy(&attributes);
    }
    if (!watched && !signalAtWordsDeadline())
        endUnanswered();
}

// Main thread: the last words once, then the end. A second end on the main thread from inside
// the last words finds them taken and ends with what it was given.
[[noreturn]] void endOnMainThread(int status)
{
    int before = Nobody;
    if (!ender.compare_exchange_strong(before, MainThread)) {
        if (before == MainThread) {
            std::fflush(nullptr);
            endProcessNow(status);
        }
        waitForTheEnd(UnplannedExitGuard::kLastWordsMs); // another thread's settled words
    }
    int code = status;
    if (lastWords) {
        const std::function<int(int)> words = std::move(lastWords);
        lastWords = nullptr;
        boundWords(UnplannedExitGuard::kLastWordsMs);
        code = words(status);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    endProcessNow(code);
}

// Another thread: the main thread ends the process while it can, this one while the main
// thread may be waiting for it. Every thread that comes here after the first only waits.
[[noreturn]] void endFromAnotherThread(int status)
{
    static std::atomic<bool> first {false};
    if (first.exchange(true))
        waitForTheEnd(UnplannedExitGuard::kHandOverMs + UnplannedExitGuard::kLastWordsMs);
    waitingStatus.store(status);
    const qint64 started = monotonicMs();
    qint64 stoppingSeen = -1;
    qint64 wordsSeen = -1;
    bool handedOver = false;
    for (;;) {
        const int who = ender.load();
        if (who == MainThread) {
            // The main thread's last words keep their own time; this is for when they could not.
            if (wordsSeen < 0)
                wordsSeen = monotonicMs();
            if (monotonicMs() - wordsSeen >= UnplannedExitGuard::kLastWordsMs + kBackstopMs)
                endUnanswered();
            sleepMs(kWaitStepMs);
            continue;
        }
        if (who == GuardGone)
            waitForTheEnd(UnplannedExitGuard::kLastWordsMs);
        const int now = phase.load();
        if (now == Running) {
            if (!handedOver) {
                handedOver = true;
                [[maybe_unused]] const ssize_t written = ::write(handOver[1], &status, sizeof status);
            }
            if (monotonicMs() - started >= UnplannedExitGuard::kHandOverMs)
                endUnanswered();
        } else if (now == Stopping) {
            if (stoppingSeen < 0)
                stoppingSeen = monotonicMs();
            if (monotonicMs() - stoppingSeen >= UnplannedExitGuard::kLastWordsMs)
                endUnanswered();
        } else if (now == Settled) {
            int before = Nobody;
            if (ender.compare_exchange_strong(before, AnotherThread)) {
                if (settledWords)
                    boundWords(UnplannedExitGuard::kLastWordsMs);
                const int code = settledWords ? settledWords(status) : status;
                std::fflush(stdout);
                std::fflush(stderr);
                endProcessNow(code);
            }
            continue; // the main thread or the guard's end came first: seen above
        } else {
            waitForTheEnd(UnplannedExitGuard::kLastWordsMs);
        }
        sleepMs(kWaitStepMs);
    }
}

// Whether an end in this process, now, is the guard's to take over.
bool takenOver()
{
    // A child between fork and exec (Qt's process launcher, ours) shares the program's code and
    // this state, but its end is its own.
    return phase.load() != Unarmed && ::getpid() == guardedProcess;
}

[[noreturn]] void takeOver(int status)
{
    if (::pthread_equal(::pthread_self(), mainThread))
        endOnMainThread(status);
    endFromAnotherThread(status);
}

} // namespace

UnplannedExitGuard::UnplannedExitGuard(std::function<int(int)> words, const QByteArray &unanswered, int code)
{
    mainThread = ::pthread_self();
    guardedProcess = ::getpid();
    lastWords = std::move(words);
    settledWords = nullptr;
    unansweredLine = unanswered;
    unansweredCode = code;
    ender.store(Nobody);
    waitingStatus.store(kNoStatus);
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
    phase.store(Running);
}

UnplannedExitGuard::~UnplannedExitGuard()
{
    // An end another thread began while the guard was armed is met before the guard goes: the
    // objects its words use go with it.
    const int waiting = waitingStatus.load();
    if (waiting != kNoStatus && ender.load() == Nobody)
        endOnMainThread(waiting);
    int before = Nobody;
    if (!ender.compare_exchange_strong(before, GuardGone))
        waitForTheEnd(kLastWordsMs);
    phase.store(Unarmed);
    lastWords = nullptr;
    delete handOverNotifier;
    handOverNotifier = nullptr;
}

void UnplannedExitGuard::stopping() { phase.store(Stopping); }

bool UnplannedExitGuard::endWaiting() const { return waitingStatus.load() != kNoStatus && ender.load() == Nobody; }

void UnplannedExitGuard::settled(std::function<int(int)> words)
{
    settledWords = std::move(words);
    phase.store(Settled);
    // Another thread that asked before this point waits for the main thread.
    const int waiting = waitingStatus.load();
    if (waiting != kNoStatus)
        endOnMainThread(waiting);
}

void endProcessNow(int code)
{
    if (libraryQuickExit)
        libraryQuickExit(code);
    for (;;)
        ::syscall(SYS_exit_group, code);
}

} // namespace km

// Every exit() and _exit() in the process comes here first: the program exports these
// definitions, so the libraries it loads (Qt's platform plugins among them) bind to them
// rather than to the C library's. Unless a guard is armed they hand straight on.
extern "C" void exit(int status) noexcept
{
    using namespace km;
    if (takenOver())
        takeOver(status);
    if (libraryExit)
        libraryExit(status);
    std::fflush(nullptr);
    endProcessNow(status);
}

// Declared as the C library declares it: exit() is declared non-throwing there, _exit() is not,
// and clang refuses a definition that says otherwise than the declaration about throwing.
extern "C" void _exit(int status)
{
    using namespace km;
    if (takenOver())
        takeOver(status);
    endProcessNow(status);
}
