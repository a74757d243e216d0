#pragma once
// Dark frames for when the program cannot send them in order: from a fatal signal's handler
// (a crash, an abort), or from a thread that has to end the process while the main thread does
// not answer. Without them the nodes hold the last look with nothing driving it.
//
// The output that sends the lights keeps here, for each universe and destination it sends to,
// the datagram that darkens it. sendLastResortDark sends them all from a socket of this file's
// own with nothing but sendto(), which a signal handler may call, and from then on
// lastResortDarkSent() tells every sender to send nothing more, so no lit frame follows.
//
// Threading: keepLastResortDatagram and dropLastResortDatagram on the main thread (where the
// outputs live); sendLastResortDark and lastResortDarkSent on any thread, signal handlers
// included.

#include <QByteArray>
#include <QtGlobal>

namespace km {

constexpr int kLastResortSlots = 64;

// Keeps datagram (at most 530 bytes) for IPv4 address ipv4 (host order), port port; replaces
// what slot held when slot is not -1. The slot it is kept in, or -1 when every slot is taken
// or no socket can be had.
int keepLastResortDatagram(int slot, quint32 ipv4, quint16 port, const QByteArray &datagram);
void dropLastResortDatagram(int slot);

// Sends every datagram kept, once per process.
void sendLastResortDark();
bool lastResortDarkSent();

// A crash or an abort sends the dark datagrams, then is handled as it would have been (a
// sanitizer's report, the core dump). The main thread is given an alternate signal stack, so
// that a stack run out reaches the handler too; threadsignalstack.h gives the other threads
// theirs. Main thread, once.
void darkenOnFatalSignals();

} // namespace km
