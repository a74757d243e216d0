#pragma once
// An alternate signal stack for every thread of the program, so that a thread whose own stack
// has run out (a recursion gone too deep on the stage, render or remote thread) can still run
// the fatal-signal handler that sends the lights dark (lastresortdark.h). With no room left on
// the thread's stack and no other stack to go to, the kernel cannot start the handler: it ends
// the process at once, and the nodes hold the last look.
//
// Each stack is a mapping of its own, with a page below it that may not be touched: a handler
// that runs past the end faults there instead of writing over whatever lies next. A thread
// that already has an alternate stack keeps that one: AddressSanitizer gives each thread its
// own, and takes it back itself.
//
// Most of the program's threads are started by Qt, by Qt Quick's render loop, by the C++
// library or by the GL driver, where no code of ours can give them a stack. All of them start
// through pthread_create, which a program that links km_thread_signal_stacks takes over
// (threadstart.cpp): every thread then runs its start routine in runWithSignalStack.
//
// Threading: each function on the thread whose stack it is about. The main thread, which no
// pthread_create starts, calls giveThisThreadASignalStack itself before it relies on one.

#include <cstddef>

namespace km {

// Large enough for the kernel's signal frame (a few KiB, more on processors with wide vector
// registers), the handlers of ours and what they hand on to: a sanitizer's report, a test
// framework's backtrace.
constexpr std::size_t kSignalStackBytes = 64 * 1024;

// Gives the calling thread an alternate signal stack of kSignalStackBytes for the rest of the
// process, unless it has one. False when it has none and no memory could be had for one.
bool giveThisThreadASignalStack();

// Runs routine(argument) with an alternate signal stack for the calling thread, first thing
// in a thread that has just started, and returns what routine returns. The stack is given back
// as the thread ends, whether routine returns, the thread calls pthread_exit or it is
// cancelled, after the thread's other thread_local objects are destroyed. Where no memory can
// be had for the stack, routine runs without one.
void *runWithSignalStack(void *(*routine)(void *), void *argument);

} // namespace km
