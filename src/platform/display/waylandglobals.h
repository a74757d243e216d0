#pragma once
// The few Wayland messages that list what a compositor offers (its globals), and nothing else:
// the two requests a fresh client sends (get a registry, then a sync callback) and a decoder
// for the events that answer them, up to the callback's "done". Start-up uses the list to learn
// whether the compositor has a seat before Qt connects (see waylandregistry.h).
//
// The decoder reads bytes, not a socket, and says what it found as a verdict; it never logs.
// It is strict: any event for an object or with an opcode the two requests cannot bring, a
// size that is not a whole number of 32-bit words or does not match its arguments, a string
// without its closing NUL or with a NUL inside, is Malformed. The list is bounded by
// kWaylandGlobalsLimit.
//
// Threading: no state; every function is safe on any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

namespace km {

// More than any compositor offers (dozens); a longer list is not a compositor's.
inline constexpr int kWaylandGlobalsLimit = 1024;

// The ids the requests give the objects they make; the display is always 1.
inline constexpr quint32 kWaylandDisplayId = 1;
inline constexpr quint32 kWaylandRegistryId = 2;
inline constexpr quint32 kWaylandCallbackId = 3;

enum class WaylandGlobalsVerdict {
    NeedMore = 0,       // every whole event read; the list goes on
    Done = 1,           // the callback came: the list is whole
    DisplayError = 2,   // the compositor refused a request (the error's fields are filled)
    Malformed = 3,      // not the events these requests bring
    TooManyGlobals = 4, // more than kWaylandGlobalsLimit at once
};

struct WaylandGlobal {
    quint32 name = 0;
    QByteArray interface; // "wl_seat", "wl_output", ...
    quint32 version = 0;
};

struct WaylandGlobals {
    QList<WaylandGlobal> globals; // in the order announced, less any the compositor took back
    // What wl_display.error said, on DisplayError.
    quint32 errorObject = 0;
    quint32 errorCode = 0;
    QByteArray errorMessage;

    bool offers(const QByteArray &interface) const;
};

// wl_display.get_registry then wl_display.sync, in this machine's byte order: 24 bytes.
QByteArray waylandGlobalsRequest();

// Decodes the whole events at the start of bytes into *globals and says how many bytes they
// took in *consumed; a trailing part of an event is left for the next call, with the bytes from
// *consumed on and more after them. Call again with the same *globals until the verdict is no
// longer NeedMore; after that nothing more is read (bytes past the callback's event included).
WaylandGlobalsVerdict decodeWaylandGlobals(QByteArrayView bytes, WaylandGlobals *globals, qsizetype *consumed);

} // namespace km
