#pragma once
// What happens when a library ends the process from under a running show.
//
// Qt's X11 plugin calls exit() when its connection to the display breaks: from the main
// thread's event dispatch, or from Xlib's I/O error handler on whichever thread drew last.
// exit() then runs every exit handler and static destructor while the program's own threads
// (the stage bus, the LAN remote, the render threads) still run: the process crashes on the
// way out, and the lights hold their last look with nothing driving them.
//
// While a guard is armed, such an exit() is taken over before any exit handler runs. The
// guard's last words run on the main thread, once (darken the stage, save what must be saved,
// say what happened), and the process ends with _exit and the code they return. An exit() on
// another thread hands over to the main thread and waits for it; a main thread that has not
// ended the process within kHandOverMs is not waited for any longer. Last words that take
// longer than kLastWordsMs are cut short. Either way the process ends without exit handlers.
// Returning from main, and any exit() while no guard is armed, pass through untouched.
//
// Threading: the guard is made and destroyed on the main thread, after the application
// object exists and before its event loop runs; one guard at a time.

#include <QByteArray>

#include <functional>

namespace km {

class UnplannedExitGuard {
public:
    static constexpr int kHandOverMs = 3000;
    static constexpr int kLastWordsMs = 10000;

    // lastWords gets the status exit() was called with and returns the code to end with.
    // unanswered is the line written on standard error, and unansweredCode the code ended
    // with, when the main thread does not take over in time or its last words hang.
    UnplannedExitGuard(std::function<int(int status)> lastWords, const QByteArray &unanswered,
                       int unansweredCode);
    ~UnplannedExitGuard();
    UnplannedExitGuard(const UnplannedExitGuard &) = delete;
    UnplannedExitGuard &operator=(const UnplannedExitGuard &) = delete;
};

} // namespace km
