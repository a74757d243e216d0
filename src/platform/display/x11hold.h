#pragma once
// Keeps a local X server from resetting while this process makes its own connection to it.
//
// An X server whose last client leaves resets, and the reset drops every connection still in
// its handshake. A player that starts itself again connects just as its old self lets go, and
// Qt ends a process whose display drops it then. A finished connection held across the
// application object's own connect keeps the server's count of clients above zero; one that
// a reset drops is made again for a short while. Main thread, before the application object
// exists.

#include <QByteArray>

struct xcb_connection_t;

namespace km {

// Whether DISPLAY names an X server on this machine ("[unix]:n[.s]"). Only those are held:
// a connection to another machine has no time limit in libxcb.
bool isLocalX11Display(const QByteArray &display);

class X11ConnectionHold {
public:
    // display as DISPLAY gives it. A display that is not local, or no connection within
    // timeoutMs, leaves nothing held.
    explicit X11ConnectionHold(const QByteArray &display, int timeoutMs = 1000);
    ~X11ConnectionHold();
    X11ConnectionHold(const X11ConnectionHold &) = delete;
    X11ConnectionHold &operator=(const X11ConnectionHold &) = delete;

    bool held() const { return m_connection != nullptr; }
    void release();

private:
    xcb_connection_t *m_connection = nullptr;
};

} // namespace km
