#pragma once
// A handler of ours put in front of what handled a fatal signal before, and the signal handed
// on to that from it: its handler, or the default action (a core where cores are kept, and the
// signal as the process's end). passSignalOn is safe in a signal handler.

#include <csignal>

namespace km {

void passSignalOn(const struct sigaction &earlier, int signal, siginfo_t *info, void *context);

// Puts handler in for signal (on the alternate stack where there is one), keeping what handled
// it before in *earlier for passSignalOn.
void chainHandler(int signal, void (*handler)(int, siginfo_t *, void *), struct sigaction *earlier);

} // namespace km
