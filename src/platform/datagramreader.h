#pragma once
// Bounded reading of a UDP socket: every reader of datagrams from the network takes at most a
// given number per wake-up, so that a flood cannot starve the timers and the lights, and comes
// back for the rest without ever falling deaf.
//
// Why one helper: QUdpSocket announces waiting data with readyRead only while no earlier
// readyRead is still unanswered by a read. A reader that stops after N datagrams and schedules
// its own continuation races the socket's notifier: the continuation drains what the notifier
// had already seen, the notifier's readyRead then finds nothing to read, and the socket never
// says readyRead again; the port is dead until restart. Here the only driver is the socket's
// own readyRead: the notifier is level-triggered, so after a bounded batch (which read at least
// one datagram and so re-armed it) it fires again on the next turn of the event loop while data
// waits, after the timers have had their turn. A wake-up that finds nothing waiting (someone
// else read it first) still makes one read, which re-arms the socket the same way.
//
// Threading: call readDatagramBatch only on the socket's thread, from its readyRead.

#include <QtGlobal>

#include <functional>

class QByteArray;
class QHostAddress;
class QUdpSocket;

namespace km {

// Receives one datagram (cut to the caller's maximum size) with its sender. Answers false when
// the caller wants no more now (for example because it closed the socket).
using DatagramHandler = std::function<bool(const QByteArray &datagram, const QHostAddress &sender, quint16 senderPort)>;

// Reads at most maxDatagrams datagrams of at most maxBytes bytes each from socket and hands
// each to handle. Stops early when handle answers false or deletes the socket. Returns how many
// datagrams were taken off the socket (those that could not be read count too).
int readDatagramBatch(QUdpSocket *socket, int maxDatagrams, qint64 maxBytes, const DatagramHandler &handle);

} // namespace km
