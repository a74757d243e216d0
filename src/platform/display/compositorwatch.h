#pragma once
// A connection of the player's own to its Wayland compositor, made at start and never spoken
// on, that tells whether the compositor itself has gone.
//
// Qt's Wayland plugin ends the process when its connection breaks, whatever broke it, and its
// connection alone cannot say for certain which: libwayland may read a compositor's hang-up
// before it has handled the protocol error sent just before it, and then reports the hang-up.
// A compositor that goes, killed or closing down, hangs up on every client it has; one that
// drops a single client (Qt's, for a protocol error) keeps the others, this one among them.
// The compositor's socket is no sure witness either: a killed compositor's socket has been seen
// to take connections still when Qt's connection met the kill.
//
// Threading: open() on the main thread, once, before any other thread asks; hungUp() from any
// thread after (not from a signal handler: it may wait). The connection is kept for the life
// of the process and is not inherited by the programs it starts.

#include <QByteArray>

namespace km {

class CompositorWatch {
public:
    CompositorWatch() = default;
    ~CompositorWatch();
    CompositorWatch(const CompositorWatch &) = delete;
    CompositorWatch &operator=(const CompositorWatch &) = delete;

    // Connects to the compositor listening on socketPath, without waiting; false when nothing
    // took the connection.
    bool open(const QByteArray &socketPath);
    bool isOpen() const { return m_fd >= 0; }

    // Whether the compositor has hung up on this connection, waiting at most waitMs for it to
    // (the rest of a dying compositor's connections close a moment after the first). False
    // when the connection is still up at the end of the wait, or was never made.
    bool hungUp(int waitMs) const;

private:
    int m_fd = -1;
};

} // namespace km
