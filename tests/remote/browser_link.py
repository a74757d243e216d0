#!/usr/bin/env python3
"""The remote's link through a player that dies, freezes and forgets the phone, in headless
Chromium against the real player.

Usage: browser_link.py PLAYER SHOW

Inside a network namespace of its own, Chromium pairs by the player's QR link. The player is
then ended with SIGTERM (the waits between attempts: what the link asked of the page's timer,
and what the page's own clock measured) and started again, frozen with SIGSTOP for longer than
the answer wait and three pings, and at last started without the phone in "stage-devices.json".
Each check prints one line; exits 0 when all held, 1 on the first failure, 77 when no namespace
can be made or a peer is missing.
"""

import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from browserkit import isolate  # noqa: E402
from panelkit import SOCKET_RECORD, Browser, Player, check, fail, offering_player, qr_pair, wait_for  # noqa: E402
from peerkit import scratch_folder, stop_at_first_failure, tour_arguments, wait_until  # noqa: E402

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

PLAYER, SHOW = tour_arguments(("program", "show"))
EXPECTED_WAITS = [250, 500, 1000, 2000, 5000]


# Notes the delay of every timer that the link sets for a retry, and when each socket's ping
# interval started, on the page's monotonic clock, before the app's own scripts run. The
# retry's timer is the one set from its scheduleRetry; the ping interval runs the link's ping.
RETRY_RECORD = r"""
(function () {
  var native = window.setTimeout;
  var log = window.__retries = [];
  window.setTimeout = function (f, ms) {
    if (/scheduleRetry/.test(new Error().stack || '')) {
      log.push({ t: performance.now(), ms: ms });
    }
    return native.apply(window, arguments);
  };
  var nativeEvery = window.setInterval;
  var starts = window.__pingStarts = [];
  window.setInterval = function (f, ms) {
    if (f && f.name === 'ping') {
      starts.push({ t: performance.now(), ms: ms });
    }
    return nativeEvery.apply(window, arguments);
  };
})();
"""


# Pings on socket n of the page's record that no pong followed: the player answers each ping
# with one pong, in order.
PINGS_OWED = r"""
function owed(n) {
  var r = window.__sockets, pings = 0, pongs = 0;
  r.frames.forEach(function (f) { if (f.socket === n && f.cmd === 'ping') { pings += 1; } });
  r.events.forEach(function (e) { if (e.socket === n && e.evt === 'pong') { pongs += 1; } });
  return pings - pongs;
}
function lastPong(n) {
  var found = null;
  window.__sockets.events.forEach(function (e) { if (e.socket === n && e.evt === 'pong') { found = e.t; } });
  return found;
}
"""

# Returns (true) as soon as a pong arrives on the newest socket that leaves no ping owed, so the
# freeze that follows falls early in a ping interval; false after 10 s without one.
AFTER_A_PONG = PINGS_OWED + r"""
var done = arguments[arguments.length - 1], began = performance.now();
var poll = setInterval(function () {
  var n = window.__sockets.opens.length - 1, t = lastPong(n);
  if (t !== null && t > began && owed(n) === 0 && KM.app.link.status().state === 'up') {
    clearInterval(poll);
    done(true);
  } else if (performance.now() - began > 10000) {
    clearInterval(poll);
    done(false);
  }
}, 5);
"""

# In one task of the page, so that no ping can go out between the look and the press: when
# every ping sent on the newest socket has had its pong and no ping is due before the press
# (the interval's ticks are due on its start plus whole seconds, or later, and one due but not
# yet run would still go first), presses "app.reload" twice (through the link and the panel's
# button) and says when on both of the page's clocks; else null.
PRESS_IF_NOTHING_OWED = PINGS_OWED + r"""
var n = window.__sockets.opens.length - 1, starts = window.__pingStarts;
if (owed(n) !== 0 || KM.app.link.status().state !== 'up' || !starts.length) {
  return null;
}
var every = starts[starts.length - 1], now = performance.now(), last = every.t;
window.__sockets.frames.forEach(function (f) { if (f.socket === n && f.cmd === 'ping') { last = f.t; } });
var nextDue = every.t + (Math.floor((last - every.t) / every.ms) + 1) * every.ms;
if (now > nextDue - 20) {
  return null;
}
window.__answer = null;
window.__answeredAt = null;
var sentAt = performance.now(), wallAt = Date.now();
function settle(why) {
  window.__answeredAt = performance.now();
  window.__answer = why;
}
KM.app.link.send('app.reload', {}, {label: 'app.reload'})
  .then(function () { settle('ok'); }, settle);
Array.prototype.filter.call(document.querySelectorAll('#panel button'), function (b) {
  return b.textContent === 'Reload the page'; })[0].click();
return {socket: n, sentAt: sentAt, wallAt: wallAt, pending: KM.app.model.pendingCount()};
"""


def status(browser):
    return browser.js("return KM.app.link.status()")


def sockets(browser):
    return browser.js("return window.__sockets")


def wait_up(browser, timeout=15, what="the link to come up"):
    wait_for(lambda: status(browser)["state"] == "up", timeout, what)


def waits_after(browser, first_close, count):
    """The waits between each close from first_close on and the socket made after it."""
    record = sockets(browser)
    out = []
    for close in record["closes"][first_close:first_close + count]:
        later = [o["t"] for o in record["opens"][close["socket"] + 1:close["socket"] + 2]]
        if not later:
            break
        out.append(later[0] - close["t"])
    return out


def waits_asked(browser, first_close, count):
    """The waits that the link asked of the page's timer for its retries, from the one that
    followed close first_close on."""
    since = sockets(browser)["closes"][first_close]["t"]
    return [r["ms"] for r in browser.js("return window.__retries") if r["t"] >= since][:count]


def waits_hold(measured, asked, expected):
    """Each retry asked for its step, and the socket after it came no sooner. A busy machine
    runs a browser's timer late (a 1000 ms wait took 1732 beside a parallel run), so how late
    is no verdict; a step skipped or doubled (2000 where 1000 is due, 10000 where 5000 is) is
    found in what was asked, and a retry that did not wait in what was measured."""
    return (asked == expected and len(measured) == len(expected)
            and all(m >= e - 5 for m, e in zip(measured, expected)))


def start(work, state, extra=()):
    player = Player(PLAYER, SHOW, work, state, list(extra))
    player.wait_line("stage remote on port")
    return player


def end(player):
    player.process.send_signal(signal.SIGTERM)
    player.process.wait(20)


def press_into_silence(browser, player, tries=10):
    """Freezes the player with SIGSTOP and presses while it is frozen, with no ping owed.

    The press must give up on its own 3 s answer wait. The link also drops once three pings
    in a row go unanswered, and a ping the player had not answered when it froze counts as
    the first of them: the link then drops 3 s after that ping, before the press's own 3 s
    are up, and fails the press with "link lost" (on a busy machine a pong's round trip, or the
    step from the freeze to the press, is long enough for that to happen often); so does a
    ping that was due before the press but ran after it. So the freeze comes right after a
    pong and the page checks, in the same task as the press, that no ping went out since and
    none is due; when one is, the player runs on, answers it, and the freeze is made again.
    Returns the freeze's monotonic time and what the page said of the press."""
    for _ in range(tries):
        if not browser.js_async(AFTER_A_PONG):
            wait_up(browser, 15, "the link to come back between freezes")
            continue
        player.process.send_signal(signal.SIGSTOP)
        stopped = time.monotonic()
        sent = browser.js(PRESS_IF_NOTHING_OWED)
        if sent:
            return stopped, sent
        player.process.send_signal(signal.SIGCONT)
        wait_up(browser, 15, "the link after a freeze that came with a ping owed")
    fail("every one of %d freezes came with a ping owed to the page" % tries)


def main():
    isolate("KM_BROWSER_LINK_INSIDE")
    work = scratch_folder("browser-link")
    state = os.path.join(work, "state")
    player, url = offering_player(PLAYER, SHOW, work, state, "operator")
    browser = Browser(before_load=SOCKET_RECORD + RETRY_RECORD)
    try:
        qr_pair(browser, url, "Stage left")
        wait_up(browser)
        device = browser.js("return KM.app.link.device()")

        # SIGTERM: reconnecting, with waits of 250, 500, 1000, 2000, then 5000 ms.
        first = len(sockets(browser)["closes"])
        end(player)
        wait_for(lambda: status(browser)["state"] == "reconnecting", 5, "reconnecting")
        check("SIGTERM turns the link to reconnecting (%s)" % status(browser)["detail"], True)
        # The seventh attempt comes 5 s after the sixth fails: the player starts again meanwhile,
        # and the sixth wait is measured to that attempt whether or not it finds the player up.
        wait_for(lambda: len(sockets(browser)["closes"]) >= first + 6, 25, "six failed attempts")
        snapshots = len([e for e in sockets(browser)["events"] if e["evt"] == "snapshot"])
        player = start(work, state)
        measured = wait_for(lambda: len(waits_after(browser, first, 6)) == 6 and waits_after(browser, first, 6), 25,
                            "six failed attempts and the next")
        asked = waits_asked(browser, first, 6)
        check("attempts asked for %s ms and waited %s ms" % (asked, [round(m) for m in measured]),
              waits_hold(measured, asked, EXPECTED_WAITS + [5000]))

        # Started again: up and a fresh snapshot, and the waits begin at 250 again.
        wait_up(browser, 15, "the link to the restarted player")
        check("the restarted player brings the link up with a fresh snapshot",
              len([e for e in sockets(browser)["events"] if e["evt"] == "snapshot"]) > snapshots
              and browser.js("return KM.app.model.state.connected") is True)
        first = len(sockets(browser)["closes"])
        end(player)
        measured = wait_for(lambda: len(waits_after(browser, first, 2)) == 2 and waits_after(browser, first, 2), 10,
                            "two failed attempts")
        asked = waits_asked(browser, first, 2)
        check("after a snapshot the waits start again: asked for %s ms, waited %s ms"
              % (asked, [round(m) for m in measured]),
              waits_hold(measured, asked, EXPECTED_WAITS[:2]))

        # SIGSTOP for longer than three pings: a press gives up after 3 s, the link drops and
        # comes back by itself after SIGCONT.
        player = start(work, state)
        wait_up(browser, 10, "the link before the freeze")
        stopped, sent = press_into_silence(browser, player)
        # Not before its 3 s; how much later is the busy machine's, not the page's.
        answer = wait_for(lambda: browser.js("return window.__answer"), 15, "the press to give up")
        gave_up = (browser.js("return window.__answeredAt") - sent["sentAt"]) / 1000
        check("a press fails with \"no answer\" after %.1f s (it failed with %r, %r pending when sent)"
              % (gave_up, answer, sent["pending"]),
              answer == "no answer" and 2.8 <= gave_up and sent["pending"] >= 1)
        # The button's press has an answer wait of its own, set just after the first: the page
        # may run a script of ours between the two.
        after = {}

        def settled():
            after.update(browser.js(
                "return {alert: document.querySelector('.alert').textContent, pending: KM.app.model.pendingCount(),"
                " looks: Array.prototype.filter.call(document.querySelectorAll('#panel button'),"
                " function (b) { return /pending/.test(b.className); }).length}"))
            return after["alert"] != "" and after["pending"] == 0 and after["looks"] == 0

        wait_until(settled, 5, 0.05)
        check("the alert says %r and no button keeps the pending look (%r)" % (after["alert"], after),
              after["alert"] == "app.reload: no answer" and after["looks"] == 0 and after["pending"] == 0)
        # The player stays stopped until the link has dropped, however late a busy machine runs
        # the page's ping timer: what counts is that three pings went unanswered, not how long
        # the page took to send them.
        wait_for(lambda: status(browser)["detail"] == "no answer from the player", 15, "the link to drop")
        dropped = (status(browser)["changedMs"] - sent["wallAt"]) / 1000
        unanswered = browser.js(PINGS_OWED + "return owed(arguments[0]);", sent["socket"])
        check("the link dropped after three unanswered pings (%.1f s, %d unanswered)" % (dropped, unanswered),
              status(browser)["state"] in ("reconnecting", "connecting") and unanswered == 3)
        time.sleep(max(0.0, stopped + 4.5 - time.monotonic()))  # the player held stopped 4.5 s: the case
        player.process.send_signal(signal.SIGCONT)
        wait_up(browser, 15, "the link after SIGCONT")
        check("after SIGCONT the link came back by itself (%.1f s)" % (time.monotonic() - stopped), True)

        # The player forgets the phone while it is stopped: unpaired, and no more knocking.
        player.quit()
        path = os.path.join(state, "stage-devices.json")
        with open(path) as f:
            registry = json.load(f)
        registry["devices"] = [d for d in registry["devices"] if d["device_id"] != device["device_id"]]
        with open(path, "w") as f:
            json.dump(registry, f)
        player = start(work, state)
        wait_for(lambda: status(browser)["state"] == "unpaired", 15, "unpaired")
        check("unpaired: " + status(browser)["detail"],
              status(browser)["detail"] == "The player does not know this device. Scan the QR again.")
        alert = wait_for(lambda: browser.js("var a = document.querySelector('.alert');"
                                            " return a && !a.hidden ? a.textContent : ''"), 5, "the alert")
        check("the alert shows and the pairing view returns", alert == "This player no longer knows this device. Scan the QR again." and browser.visible("pairing")
              and not browser.visible("panel"))
        opens = len(sockets(browser)["opens"])
        browser.js("document.dispatchEvent(new Event('visibilitychange')); window.dispatchEvent(new Event('online'));")
        time.sleep(6)  # a window in which no attempt may come: that none does is checked
        check("no further attempts, even when the page comes back to the front",
              len(sockets(browser)["opens"]) == opens and status(browser)["state"] == "unpaired")
        print("all link checks held")
    finally:
        browser.quit()
        if player.process.poll() is None:
            player.process.send_signal(signal.SIGCONT)  # a check that failed during the freeze
            player.quit()


if __name__ == "__main__":
    main()
