#pragma once
// The engine's own wall against the network, for a machine where the player could not start
// it in a network namespace of its own (and kept up as a second wall where it could). The
// page's URL loader is held to the app folder elsewhere; these close what that loader never
// sees: WebRTC's peer connections (STUN, TURN, ICE host names looked up through DNS, mDNS)
// and WebTransport (QUIC).
//
// Pure; safe on any thread.

#include <QByteArray>
#include <QString>

namespace km::web {

// Chromium switches: no WebRTC traffic that does not go through a proxy (and the engine has
// none), no QUIC, no mDNS names for WebRTC candidates, no WebTransport in pages or workers.
QByteArray noNetworkSwitches();

// A script for every frame at document creation: removes the peer connection, data channel,
// ICE and WebTransport constructors from the window and from every frame the page reaches.
QString noNetworkScript();

} // namespace km::web
