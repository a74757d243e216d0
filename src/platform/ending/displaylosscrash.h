#pragma once
// A crash that is the display going away, said as such rather than left as a core.
//
// Mesa's GLX reads through a null pointer when the X server goes away while a program asks it
// for a GL configuration, as Qt does when it makes a GL context (QtWebEngine makes one while
// its application starts). Nothing the program does can close that window, and a core and a
// signal would read as the program's own fault.
//
// Once endCrashesOfLostDisplay is called, a SIGSEGV or SIGBUS first asks whether the X server
// of DISPLAY still takes connections on its local socket. When it no longer does, the line
// given is written on standard error and the process ends with the code given, by no signal.
// When it does, or DISPLAY is not a local X display, the signal goes on to what handled it
// before (a sanitizer's report, the core dump), as before.
//
// Threading: main thread, once, before the first window or GL context; whatever handles those
// signals afterwards and passes them on reaches this.

#include <QByteArray>

namespace km {

// The path of the local socket of an X display name (":0", ":1.0", "unix:2"); empty for a
// display reached over the network or a name that is not one.
QByteArray xDisplaySocketPath(const QByteArray &display);

// Whether a display server (an X server, a Wayland compositor) takes connections on that
// socket, by its path or, as Linux X servers also listen, by the same name in the abstract
// namespace; one whose queue of connections is full counts as there. Never waits, and is safe
// in a signal handler.
bool displayServerListening(const char *socketPath);

void endCrashesOfLostDisplay(const QByteArray &line, int code);

} // namespace km
