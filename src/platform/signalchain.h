#pragma once
// Handing a fatal signal on from a handler of ours to what handled it before: its handler, or
// the default action (a core where cores are kept, and the signal as the process's end).
// Safe in a signal handler.

#include <csignal>

namespace km {

void passSignalOn(const struct sigaction &earlier, int signal, siginfo_t *info, void *context);

} // namespace km
