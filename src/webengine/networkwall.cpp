/*
 * Builds two constant texts that close network paths the page's URL filter does not see. The
 * switches act on Chromium as a whole, while the script takes the constructors out of each window
 * object it can reach. Neither function reads or keeps any state.
 */
#include "networkwall.h"

namespace km::web {

QByteArray noNetworkSwitches()
{
    // The pieces join into one literal, so the space that ends each of the first two keeps the
    // switches apart.
    return QByteArrayLiteral("--force-webrtc-ip-handling-policy=disable_non_proxied_udp --disable-quic "
                             "--disable-features=WebRtcHideLocalIpsWithMdns "
                             "--disable-blink-features=WebTransport");
}

// Each name is deleted, then defined as undefined and neither writable nor configurable, so page
// code cannot assign it back. A guarded getter returns what the built-in one returns, but shuts
// the window first; for contentDocument that window is the document's defaultView.
QString noNetworkScript()
{
    // A frame made by the page (an about:blank iframe, a window it opens) is reached before
    // its own document scripts run, so each one handed to the page is shut the same way.
    return QStringLiteral(R"JS(
(function () {
  var names = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel', 'RTCIceTransport',
               'RTCSctpTransport', 'RTCDtlsTransport', 'RTCIceCandidate', 'WebTransport'];
  function shut(scope) {
    if (!scope) return scope;
    try {
      names.forEach(function (name) {
        try { delete scope[name]; } catch (e) {}
        try {
          Object.defineProperty(scope, name, {value: undefined, writable: false, configurable: false, enumerable: false});
        } catch (e) {}
      });
    } catch (e) {}
    return scope;
  }
  shut(window);
  function guard(proto, property) {
    if (!proto) return;
    var described = Object.getOwnPropertyDescriptor(proto, property);
    if (!described || !described.get) return;
    Object.defineProperty(proto, property, {
      configurable: false, enumerable: described.enumerable,
      get: function () { var value = described.get.call(this); shut(value && value.defaultView ? value.defaultView : value); return value; }
    });
  }
  guard(window.HTMLIFrameElement && HTMLIFrameElement.prototype, 'contentWindow');
  guard(window.HTMLIFrameElement && HTMLIFrameElement.prototype, 'contentDocument');
  guard(window.HTMLFrameElement && HTMLFrameElement.prototype, 'contentWindow');
  guard(window.HTMLObjectElement && HTMLObjectElement.prototype, 'contentWindow');
  var open = window.open;
  if (typeof open === 'function')
    Object.defineProperty(window, 'open', {configurable: false, writable: false,
      value: function () { return shut(open.apply(window, arguments)); }});
})();
)JS");
}

} // namespace km::web
