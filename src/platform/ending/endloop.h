#pragma once
// How the player's own ends leave the event loop ("quit", a polite kill, a restart, the window
// closed), and how a run whose windows cannot be torn down safely ends once its stop is done.
//
// QCoreApplication::quit() in a program with windows closes every window while the loop still
// runs: before the stop in order has darkened the stage. On Wayland, Qt 6.4 destroys a closing
// window's frame callback without the lock its frame-event thread holds while it destroys the
// same callback for the compositor's answer; the two meet now and then, and libwayland aborts
// the process. endEventLoop() leaves the loop with the windows up, so the stage goes dark first,
// and on Wayland the windows are never torn down: endWithWindowsUp() ends the process with them
// once the stop in order has settled.
//
// Main thread only.

namespace km {

// Ends the running event loop (and any nested one) with code 0, with the windows left as they
// are. Nothing happens before the loop runs.
void endEventLoop();

// Ends the process with code once standard output and standard error are written out, without
// tearing down the windows or anything else. Only once nothing is left that must be done.
[[noreturn]] void endWithWindowsUp(int code);

} // namespace km
