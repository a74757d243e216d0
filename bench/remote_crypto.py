#!/usr/bin/env python3
"""The remote web app's script cryptography beside the browser's own, in headless Chromium on
the page the LAN remote serves (127.0.0.1 is a secure context there, so crypto.subtle is
available for comparison; a phone on the LAN has only the script). Prints milliseconds per
operation and the ratios, and times whole PIN pairings against the real server. Run by hand:

    /usr/bin/python3 bench/remote_crypto.py build/tests/km_remote_pin_host
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "remote"))

from browserkit import Browser, isolate, PinHost  # noqa: E402

TIMINGS = """
var done = arguments[arguments.length - 1], H = KM.hash, X = KM.x25519, out = {};
var data = [], i, t, n;
for (i = 0; i < 1024; i++) data.push(i * 7 & 255);
var key = KM.proto.randomBytes(32);
for (i = 0; i < 50; i++) H.hmac(key, data); // warm up
n = 2000; t = performance.now();
for (i = 0; i < n; i++) H.hmac(key, data);
out.script_hmac_ms = (performance.now() - t) / n;
var mine = X.keyPair(KM.proto.randomBytes(32)), peer = X.keyPair(KM.proto.randomBytes(32));
for (i = 0; i < 5; i++) X.shared(mine.privateKey, peer.publicKey);
n = 50; t = performance.now();
for (i = 0; i < n; i++) X.shared(mine.privateKey, peer.publicKey);
out.script_x25519_ms = (performance.now() - t) / n;
var bytes = new Uint8Array(data), subtle = crypto.subtle;
subtle.importKey('raw', new Uint8Array(key), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']).then(function (k) {
  var chain = Promise.resolve(), count = 2000, start;
  for (i = 0; i < 50; i++) chain = chain.then(function () { return subtle.sign('HMAC', k, bytes); });
  return chain.then(function () {
    start = performance.now();
    var c = Promise.resolve();
    for (i = 0; i < count; i++) c = c.then(function () { return subtle.sign('HMAC', k, bytes); });
    return c.then(function () { out.subtle_hmac_ms = (performance.now() - start) / count; });
  });
}).then(function () {
  return Promise.all([subtle.generateKey({ name: 'X25519' }, false, ['deriveBits']),
                      subtle.generateKey({ name: 'X25519' }, false, ['deriveBits'])]);
}).then(function (pair) {
  var c = Promise.resolve(), count = 200, start;
  function once() { return subtle.deriveBits({ name: 'X25519', public: pair[1].publicKey }, pair[0].privateKey, 256); }
  for (i = 0; i < 5; i++) c = c.then(once);
  return c.then(function () {
    start = performance.now();
    var d = Promise.resolve();
    for (i = 0; i < count; i++) d = d.then(once);
    return d.then(function () { out.subtle_x25519_ms = (performance.now() - start) / count; });
  });
}).catch(function (e) { out.subtle_error = String(e); }).then(function () { done(out); });
"""

PAIR = """
var done = arguments[arguments.length - 1], t = performance.now();
KM.link.pairByPin({ address: '127.0.0.1', port: arguments[0], pin: arguments[1], name: 'Bench ' + arguments[2],
                    role: 'operator' }, Date.now(), function (error, result) {
  done([error, performance.now() - t]);
});
"""


def main():
    isolate("KM_REMOTE_BENCH_INSIDE")
    work = tempfile.mkdtemp(prefix="km-remote-bench-")
    host = PinHost(sys.argv[1], os.path.join(work, "state"))
    browser = Browser()
    try:
        host.line("pin host on port")
        pin = host.pin()
        browser.open(PinHost.PAGE)
        print("user agent:", browser.js("return navigator.userAgent"))
        t = browser.js_async(TIMINGS)
        print("HMAC-SHA256 of 1 KB: KM.hash %.4f ms, crypto.subtle %.4f ms, ratio %.1f" % (
            t["script_hmac_ms"], t.get("subtle_hmac_ms", float("nan")),
            t["script_hmac_ms"] / t["subtle_hmac_ms"] if "subtle_hmac_ms" in t else float("nan")))
        if "subtle_x25519_ms" in t:
            print("X25519 shared secret: KM.x25519 %.3f ms, crypto.subtle %.4f ms, ratio %.1f" % (
                t["script_x25519_ms"], t["subtle_x25519_ms"], t["script_x25519_ms"] / t["subtle_x25519_ms"]))
        else:
            print("X25519 shared secret: KM.x25519 %.3f ms; crypto.subtle: %s" % (
                t["script_x25519_ms"], t.get("subtle_error", "not measured")))
        # The player allows five PIN tries a minute from one address.
        for i in range(4):
            error, ms = browser.js_async(PAIR, PinHost.PORT, pin, i)
            print("whole PIN pairing %d: %s in %.1f ms" % (i + 1, error or "paired", ms))
    finally:
        browser.quit()
        host.quit()


if __name__ == "__main__":
    main()
