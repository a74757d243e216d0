#pragma once
// How many bytes of a connected stream socket the kernel has received that the program has not
// read yet. A program whose event loop comes to a socket late can ask this before it judges the
// connection by what it has read: bytes that arrived in time may still wait there. Closing a
// socket with bytes unread also makes the kernel answer its peer with a reset instead of an
// orderly close, so the peer loses whatever it was still to read.
//
// Safe on any thread; it only asks the kernel and changes nothing.

#include <QtGlobal>

namespace km {

// False when the descriptor cannot be asked (-1, closed, or not a socket); *count is then left
// as it was.
bool unreadBytesInKernel(qintptr descriptor, qint64 *count);

} // namespace km
