#pragma once
// What happens when a library ends the process from under a running show.
//
// Qt's X11 plugin calls exit() when its connection to the display breaks: from the main
// thread's event dispatch, or from Xlib's I/O error handler on whichever thread drew last.
// Qt's Wayland plugin calls _exit() when its connection to the compositor breaks. exit() runs
// every exit handler and static destructor while the program's own threads (the stage bus,
// the LAN remote, the render threads) still run, and the process crashes on the way out;
// _exit() ends it there and then. Either way the lights hold their last look with nothing
// driving them.
//
// While a guard is armed, such an exit() or _exit() is taken over before anything else runs.
// The guard's last words run on the main thread, once (darken the stage, save what must be
// saved, say what happened), and the process ends with the code they return, without exit
// handlers. Returning from main, any end while no guard is armed, and any end in a child
// process pass through untouched; the program's own immediate ends use endProcessNow().
//
// Where the main thread is decides how an end on another thread is met:
// - while the event loop runs, it is handed to the main thread, which runs the last words. A
//   main thread that has not taken over within kHandOverMs is not waited for any longer.
// - once the main thread has begun to stop in order (stopping()), it no longer reads the
//   hand-over and may itself wait for the thread that is ending (a render thread, say), so the
//   end waits for that stop instead: at settled() the main thread takes it over and runs the
//   last words. A stop that does not get there within kLastWordsMs is not waited for.
// - once the stop in order is settled, an end on another thread ends the process there, with
//   the settled words: nothing is left that must be done first.
// When the main thread cannot be waited for, the stage is sent dark by the last resort
// (lastresortdark.h), the unanswered line is written and the process ends with the unanswered
// code. Last words or settled words that take longer than kLastWordsMs are cut short the same
// way: a thread of the guard's own watches their time, or, when no thread can be started, a
// timer signal (SIGALRM) aimed at the thread that runs them. Every wait has a bound of its own.
//
// Threading: the guard is made, told of the stop and destroyed on the main thread, after the
// application object exists; one guard at a time. An end another thread started while the
// guard was armed is met before the guard's destructor returns.

#include <QByteArray>

#include <functional>

namespace km {

class UnplannedExitGuard {
public:
    static constexpr int kHandOverMs = 3000;
    static constexpr int kLastWordsMs = 10000;

    // lastWords gets the status the library ended with and returns the code to end with; main
    // thread only. unanswered is the line written on standard error, and unansweredCode the
    // code ended with, when the main thread does not take over in time or its words hang.
    UnplannedExitGuard(std::function<int(int status)> lastWords, const QByteArray &unanswered,
                       int unansweredCode);
    ~UnplannedExitGuard();
    UnplannedExitGuard(const UnplannedExitGuard &) = delete;
    UnplannedExitGuard &operator=(const UnplannedExitGuard &) = delete;

    // The event loop has returned and the main thread begins to stop in order.
    void stopping();
    // Whether an end that another thread began waits for the main thread to take it over (for a
    // program that must know an end is in hand before it goes on). Any thread.
    bool endWaiting() const;
    // The stop in order has done what must be done before the process may end. settledWords
    // say what happened and return the code to end with, for an end that comes later on any
    // thread: they may run beside the main thread and touch nothing but what is safe from any
    // thread. An end that waited for this is taken over here, through the last words.
    void settled(std::function<int(int status)> settledWords);
};

// Ends the process at once with code, as _exit does, past any guard. Safe in a signal handler.
[[noreturn]] void endProcessNow(int code);

} // namespace km
