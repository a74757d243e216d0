#include "platform/ending/interrupt.h"

#include "platform/ending/endloop.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace km {

namespace {

int wakePipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: the main thread reads the pipe. A full pipe fails the
    // write, and the code the signal interrupted must not find that failure in its errno.
    const int interruptedErrno = errno;
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    errno = interruptedErrno;
}

} // namespace

void quitOnInterrupt()
{
    if (wakePipe[0] >= 0 || ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        // Before the event loop runs (events processed while starting), a quit would be lost:
        // the signal waits in the pipe until the loop reads it.
        if (QThread::currentThread()->loopLevel() == 0)
            return;
        char drain[16];
        while (::read(wakePipe[0], drain, sizeof drain) > 0) {
        }
        endEventLoop();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

} // namespace km
