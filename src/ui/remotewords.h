#pragma once
// The words of the remotes panels: whether and where the web app and OSC are listened for, a
// paired device's line and when it was last heard from, the link a phone opens to reach the web
// app on one of this machine's addresses, and a remote player's line. Plain functions without
// state; any thread.

#include <QString>
#include <QVariantMap>

#include <cstdint>

namespace km::ui {

// The line under the paired devices' heading: "Listening on port <port>." while the web app is
// served, else "No remote is being served tonight."
QString servingLine(bool serving, int port);

// The line under the OSC heading: while listening, the port and why the sender list matters;
// otherwise the listener's own error sentence as it came, or "Off." when there is none.
QString oscLine(bool listening, int port, const QString &error);

// stampMs: when the device was last heard from, in ms since the epoch, 0 or below for never
// (and NaN reads as never). nowMs: the wall clock at drawing time. "never"; "just now" under a
// minute (and for a stamp ahead of the clock); "<n> min ago" under an hour; from then on the
// stamp's local time of day, "HH:mm".
QString lastSeenText(double stampMs, std::int64_t nowMs);

// A paired device's line under its name: "watches only" for the role "band", "drives the show"
// for any other, then ", paired by <pairedBy>, seen <lastSeenText>". Reads the device's "role",
// "pairedBy" and "lastSeenMs" (milliseconds since the epoch); nowMs as for lastSeenText.
QString pairedDeviceLine(const QVariantMap &device, std::int64_t nowMs);

// A player row of the remote directory in one line: its show and two blanks when it names one,
// "<address>:<port>", then "  paired as <role>" or "  not paired". Reads the row's "show",
// "address", "port", "paired" and "role".
QString playerDetails(const QVariantMap &player);

// "http://<host>:<port>/r", an IPv6 address in brackets, or no browser opens the link.
QString remoteAppLink(const QString &address, int port);

} // namespace km::ui
