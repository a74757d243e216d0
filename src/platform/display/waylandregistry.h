#pragma once
// Asks a Wayland compositor what it offers (its globals) on a connection of its own, before Qt
// makes the application's: start-up needs to know whether there is a seat, as Qt 6.4's Wayland
// plugin stops the process when its compositor text input meets a compositor without one.
//
// One round: connect, send the two requests of waylandglobals.h, read until the list is whole,
// close. Everything is bounded: the whole round by the timeout, the bytes read by
// kWaylandRegistryByteLimit, the list by kWaylandGlobalsLimit. A compositor that stalls,
// refuses, hangs up or answers with something else gives no list and a sentence why.
//
// Threading: no state; any thread, though start-up asks on the main thread before any
// application object exists.

#include "platform/display/waylandglobals.h"

#include <QByteArray>
#include <QString>

namespace km {

// A full list of kWaylandGlobalsLimit globals with long names fits; a compositor that sends
// more before the list ends is not answering this question.
inline constexpr qsizetype kWaylandRegistryByteLimit = 256 * 1024;

struct WaylandRegistryAnswer {
    bool ok = false;
    WaylandGlobals globals; // when ok: the whole list
    QString why;            // when not ok, for example "the compositor did not list what it offers within 500 ms"
};

// socketPath: where the compositor listens (waylandSocketPath in display.h).
WaylandRegistryAnswer askWaylandRegistry(const QByteArray &socketPath, int timeoutMs);

// The same round on a connection already made (a stream socket; left open, its blocking mode
// changed to non-blocking).
WaylandRegistryAnswer askWaylandRegistryOn(int fd, int timeoutMs);

} // namespace km
