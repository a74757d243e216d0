#!/usr/bin/env python3
"""A phone in a room full of stuck connections, in headless Chromium against the real player.

Usage: browser_crowd.py PLAYER SHOW

Inside a network namespace of its own, the player offers an operator pairing while ten other
addresses (127.0.0.100 to 127.0.0.109) keep twenty unfinished request heads each on its port,
opening another as soon as one is closed: first heads that stop half-way, then heads that send
one byte every three seconds. Chromium (from 127.0.0.1, an eleventh address) pairs by the QR
link, and beside each crowd loads the page afresh and gives Blue a point, as a person would; the
press must come back confirmed. A screenshot of each goes to the folder in KM_REMOTE_SHOTS; when
that is unset, to the run's own folder, kept only when the run fails. Each check prints one line
with its figures; exits 0 when all held, 1 on the first failure, 77 when no namespace can be made
or a peer is missing.
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from browserkit import PAGE, isolate  # noqa: E402
from panelkit import Browser, check, offering_player, qr_pair, shot, shots_folder, wait_for  # noqa: E402
from peerkit import Crowd, fail, figure, scratch_folder, stop_at_first_failure, tour_arguments, wait_until  # noqa: E402

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

PLAYER, SHOW = tour_arguments(("program", "show"))
PORT = 7781
CROWD = ["127.0.0.%d" % (100 + i) for i in range(10)]

# One press of "+1" beside Blue's score; answers how long the link took to confirm it.
PRESS = r"""
var done = arguments[arguments.length - 1], link = KM.app.link, send = link.send, t = performance.now();
link.send = function () {
  var answer = send.apply(link, arguments);
  link.send = send;
  answer.then(function () { done({ ok: true, ms: performance.now() - t }); },
              function (why) { done({ ok: false, why: String(why), ms: performance.now() - t }); });
  return answer;
};
var plus = Array.prototype.filter.call(document.querySelectorAll('#panel .scores button'), function (b) {
  return b.getAttribute('aria-label') === 'Give Blue a point';
})[0];
if (plus) { plus.click(); } else { link.send = send; done({ ok: false, why: 'no button', ms: 0 }); }
"""


def open_page(browser):
    """Loads the page afresh and waits for the app to start, with the patience of the other waits
    here; when it never starts, says which of the page's requests failed and how, which tells a
    connection the player closed from a page that was only slow."""
    browser.requests()
    browser.driver.get(PAGE)
    def started():
        try:
            return browser.js("return !!(window.KM && window.KM.app)")
        except Exception:  # a page that is still loading may throw
            return False

    if wait_until(started, 60, 0.05):
        return
    failed = []
    for entry in browser.driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message.get("method") == "Network.loadingFailed":
            failed.append(message["params"].get("errorText", "?"))
        elif message.get("method") == "Network.responseReceived":
            response = message["params"]["response"]
            if response.get("status") != 200:
                failed.append("%s %s" % (response.get("status"), response.get("url")))
    fail("the app did not start within 60 s; failed requests: %s" % (", ".join(failed) or "none"))


def wait_link(browser):
    """Waits up to 60 s for the link to be up; when it is not, says what the link last said of
    itself and what the page's requests met."""
    def status():
        try:
            return browser.js("return KM.app.link.status()")
        except Exception as error:  # a page that is still loading may throw
            return error

    if wait_until(lambda: getattr(status(), "get", lambda _: None)("state") == "up", 60, 0.05):
        return
    last = status()
    failed = []
    unanswered = {}
    for entry in browser.driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        method, params = message.get("method"), message.get("params", {})
        if method == "Network.requestWillBeSent":
            unanswered[params.get("requestId")] = "%s %s" % (params["request"]["method"], params["request"]["url"])
        elif method in ("Network.responseReceived", "Network.loadingFinished"):
            unanswered.pop(params.get("requestId"), None)
        if method in ("Network.loadingFailed", "Network.webSocketClosed", "Network.webSocketFrameError"):
            unanswered.pop(params.get("requestId"), None)
            failed.append("%s %s" % (method, params.get("errorText", "")))
    try:
        page = browser.js("return document.body.innerText").replace("\n", " | ")[:400]
    except Exception as error:  # a page that is still loading may throw
        page = repr(error)
    fail("the link was not up within 60 s; it said %r; the page's requests met: %s; still unanswered: %s; "
         "the page reads: %s" % (last, ", ".join(failed[-12:]) or "nothing amiss",
                                 ", ".join(list(unanswered.values())[-6:]) or "none", page))


def blue(browser):
    return browser.js("var s = KM.app.model.state.doc.scores; return s ? s.Blue : null")


def main():
    isolate("KM_BROWSER_CROWD_INSIDE")
    work = scratch_folder("browser-crowd")
    shots = shots_folder()
    state = os.path.join(work, "state")
    player, url = offering_player(PLAYER, SHOW, work, state, "operator")
    browser = Browser()
    crowd = None
    try:
        crowd = Crowd(PORT, CROWD, 20)
        time.sleep(1.5)  # every slot taken, the heads past their second of grace
        qr_pair(browser, url, "Crowd phone")
        wait_link(browser)
        check("a phone paired beside two hundred stopped heads from ten addresses", True)
        browser.js("KM.app.link.send('state.set', {patch: {scores: {Blue: 0}}})")
        wait_for(lambda: blue(browser) == 0, 30, "Blue's score")
        for label, trickle_s in (("stopped heads", None), ("heads sent a byte every 3 s", 3.0)):
            if trickle_s:
                crowd.end()
                crowd = Crowd(PORT, CROWD, 20, trickle_s)
                time.sleep(1.5)  # every slot taken and the heads past their second of grace: the case
            before = blue(browser)
            started = time.monotonic()
            open_page(browser)
            # Deadlines a loaded machine cannot outlast: which head gives way to the phone, and
            # when, is checked at exact clock edges by the control server's own test; how soon the
            # page and the press come here is a figure.
            wait_link(browser)
            wait_for(lambda: browser.js("return document.querySelectorAll('#panel .scores button').length") > 0, 30,
                     "the score's buttons")
            loaded = time.monotonic() - started
            press = browser.js_async(PRESS)
            wait_for(lambda: blue(browser) == before + 1, 30, "Blue's point")
            took = time.monotonic() - started
            figure("page and press beside two hundred %s" % label, "%.2f s" % took, "under 4 s", took < 4.0)
            path = shot(browser, shots, "crowd-%s.png" % ("trickle" if trickle_s else "stopped"))
            answer = "confirmed" if press["ok"] else "refused by the link (%s)" % press.get("why", "?")
            check("beside two hundred %s: the page up in %.2f s, the press %s in %.0f ms, %.2f s in all "
                  "(screenshot %s)" % (label, loaded, answer, press["ms"], took, path),
                  press["ok"])
    finally:
        if crowd:
            crowd.end()
        browser.quit()
        player.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
