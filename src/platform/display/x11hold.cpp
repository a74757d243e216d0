/*
 * Retries a connection to a local X server until one succeeds or the deadline passes, and keeps a
 * successful one in m_connection until release() or the destructor drops it.
 */
#include "platform/display/x11hold.h"

#include <xcb/xcb.h>

#include <chrono>
#include <thread>

namespace km {

bool isLocalX11Display(const QByteArray &display)
{
    // Splits at the last colon: ":0.0" has an empty host and is local, "localhost:10.0" is not.
    const int colon = display.lastIndexOf(':');
    if (colon < 0 || colon + 1 >= display.size())
        return false;
    const QByteArray host = display.left(colon);
    return host.isEmpty() || host == "unix";
}

X11ConnectionHold::X11ConnectionHold(const QByteArray &display, int timeoutMs)
{
    if (!isLocalX11Display(display))
        return;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
        if (!xcb_connection_has_error(connection)) {
            m_connection = connection;
            return;
        }
        // xcb_connect returns an object even on failure, which must be freed before the next try.
        xcb_disconnect(connection);
        // A reset takes a few milliseconds; a server that is not there does not come back.
        if (Clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

X11ConnectionHold::~X11ConnectionHold() { release(); }

void X11ConnectionHold::release()
{
    if (m_connection)
        xcb_disconnect(m_connection);
    // Null makes a second release, such as the destructor's, do nothing.
    m_connection = nullptr;
}

} // namespace km
