#pragma once
// Dark frames for when the program cannot send them in order: from a fatal signal's handler
// (a crash, an abort), or from a thread that has to end the process while the main thread does
// not answer. Without them the nodes hold the last look with nothing driving it.
//
// The output that sends the lights keeps here, for each universe and destination it sends to,
// the datagram that darkens it. sendLastResortDark sends them all from a socket of this file's
// own with nothing but sendto() and nanosleep(), which a signal handler may call, and from then
// on lastResortDarkSent() tells every sender to send nothing more. A sender that asked just
// before may still have a lit frame on its way out after the dark one, so the whole set goes
// out once more kLastResortRepeatMs later, and the dark frame is the last one on the wire.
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

// A sender that asked lastResortDarkSent() just before the first send and was then put aside
// by the scheduler of a busy machine runs again within its period (at most a few tens of
// milliseconds on Linux's own settings); longer, and a crashing process would be kept from its
// end for nothing. Two frames at the player's 40 a second.
constexpr int kLastResortRepeatMs = 50;
// How long a second caller waits for the first one's repeat: the pause several times over, so
// that a first caller slowed by the load is waited for.
constexpr int kLastResortWaitMs = 250;

// Sends every datagram kept, and once more after kLastResortRepeatMs; once per process. A
// caller that comes while another is at it (a second thread that crashes, an end that cannot
// wait) returns only once that repeat has gone out, so it cannot end the process before it.
// Should the repeat not have gone out within kLastResortWaitMs (the first caller may be this
// very thread, interrupted by another signal), it sends the set itself and returns.
void sendLastResortDark();
bool lastResortDarkSent();

// A crash or an abort sends the dark datagrams, then is handled as it would have been (a
// sanitizer's report, the core dump). The main thread is given an alternate signal stack, so
// that a stack run out reaches the handler too; threadsignalstack.h gives the other threads
// theirs. Main thread, once.
void darkenOnFatalSignals();

} // namespace km
