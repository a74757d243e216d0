#include "platform/ending/signalchain.h"

namespace km {

void passSignalOn(const struct sigaction &earlier, int signal, siginfo_t *info, void *context)
{
    if ((earlier.sa_flags & SA_SIGINFO) && earlier.sa_sigaction) {
        earlier.sa_sigaction(signal, info, context);
        return;
    }
    if (earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN && earlier.sa_handler != nullptr) {
        earlier.sa_handler(signal);
        return;
    }
    // The default action, once the handler returns: a fault comes again at once, and a signal
    // sent from outside is pending, as it was raised while this one is blocked.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    ::raise(signal);
}

void chainHandler(int signal, void (*handler)(int, siginfo_t *, void *), struct sigaction *earlier)
{
    struct sigaction action {};
    action.sa_sigaction = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigaction(signal, &action, earlier);
}

} // namespace km
