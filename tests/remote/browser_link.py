#!/usr/bin/env python3
"""The remote's link through a player that dies, freezes and forgets the phone, in headless
Chromium against the real player.

Usage: browser_link.py PLAYER SHOW

Inside a network namespace of its own, Chromium pairs by the player's QR link. The player is
then ended with SIGTERM (the waits between attempts are read off the page's own clock) and
started again, frozen with SIGSTOP for longer than the answer wait and three pings, and at last
started without the phone in "stage-devices.json". Each check prints one line; exits 0 when all
held, 1 on the first failure, 77 when no namespace can be made or a peer is missing.
"""

import json
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from browserkit import isolate  # noqa: E402
from panelkit import SOCKET_RECORD, Browser, Player, check, offering_player, qr_pair, wait_for  # noqa: E402

PLAYER, SHOW = sys.argv[1], sys.argv[2]
EXPECTED_WAITS = [250, 500, 1000, 2000, 5000]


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


def waits_hold(measured, expected):
    """Each wait at least its step, and short of the step after it: a busy machine runs a
    browser's timer late (a 1000 ms wait took 1306 beside a parallel run), so a wait may run
    over by a quarter second or half its step, whichever is more; a step skipped or doubled
    (2000 where 1000 is due, 10000 where 5000 is) is still found."""
    return len(measured) == len(expected) and all(e - 5 <= m <= e + max(250, e / 2) for m, e in zip(measured, expected))


def start(work, state, extra=()):
    player = Player(PLAYER, SHOW, work, state, list(extra))
    player.wait_line("stage remote on port")
    return player


def end(player):
    player.process.send_signal(signal.SIGTERM)
    player.process.wait(20)


def main():
    isolate("KM_BROWSER_LINK_INSIDE")
    work = tempfile.mkdtemp(prefix="km-browser-link-")
    state = os.path.join(work, "state")
    player, url = offering_player(PLAYER, SHOW, work, state, "operator")
    browser = Browser(before_load=SOCKET_RECORD)
    try:
        qr_pair(browser, url, "Stage left")
        wait_up(browser)
        device = browser.js("return KM.app.link.device()")

        # SIGTERM: reconnecting, with waits of 250, 500, 1000, 2000, then 5000 ms.
        first = len(sockets(browser)["closes"])
        end(player)
        wait_for(lambda: status(browser)["state"] == "reconnecting", 5, "reconnecting")
        check(True, "SIGTERM turns the link to reconnecting (%s)" % status(browser)["detail"])
        # The seventh attempt comes 5 s after the sixth fails: the player starts again meanwhile,
        # and the sixth wait is measured to that attempt whether or not it finds the player up.
        wait_for(lambda: len(sockets(browser)["closes"]) >= first + 6, 25, "six failed attempts")
        snapshots = len([e for e in sockets(browser)["events"] if e["evt"] == "snapshot"])
        player = start(work, state)
        measured = wait_for(lambda: len(waits_after(browser, first, 6)) == 6 and waits_after(browser, first, 6), 25,
                            "six failed attempts and the next")
        check(waits_hold(measured, EXPECTED_WAITS + [5000]),
              "attempts waited %s ms" % [round(m) for m in measured])

        # Started again: up and a fresh snapshot, and the waits begin at 250 again.
        wait_up(browser, 15, "the link to the restarted player")
        check(len([e for e in sockets(browser)["events"] if e["evt"] == "snapshot"]) > snapshots
              and browser.js("return KM.app.model.state.connected") is True,
              "the restarted player brings the link up with a fresh snapshot")
        first = len(sockets(browser)["closes"])
        end(player)
        measured = wait_for(lambda: len(waits_after(browser, first, 2)) == 2 and waits_after(browser, first, 2), 10,
                            "two failed attempts")
        check(waits_hold(measured, EXPECTED_WAITS[:2]), "after a snapshot the waits start again: %s ms"
              % [round(m) for m in measured])

        # SIGSTOP for longer than three pings: a press gives up after 3 s, the link drops and
        # comes back by itself after SIGCONT.
        player = start(work, state)
        wait_up(browser, 10, "the link before the freeze")
        time.sleep(1.2)
        player.process.send_signal(signal.SIGSTOP)
        stopped = time.monotonic()
        browser.js("window.__answer = null; KM.app.link.send('app.reload', {}, {label: 'app.reload'})"
                   ".then(function () { window.__answer = 'ok'; }, function (why) { window.__answer = why; });"
                   "Array.prototype.filter.call(document.querySelectorAll('#panel button'), function (b) {"
                   " return b.textContent === 'Reload the page'; })[0].click();")
        pending = browser.js("return KM.app.model.pendingCount()")
        answer = wait_for(lambda: browser.js("return window.__answer"), 5, "the press to give up")
        gave_up = time.monotonic() - stopped
        check(answer == "no answer" and 2.8 <= gave_up <= 4.0 and pending >= 1,
              "a press fails with \"no answer\" after %.1f s (it failed with %r, %r pending when sent)"
              % (gave_up, answer, pending))
        alert = browser.js("return document.querySelector('.alert').textContent")
        looks = browser.js("return Array.prototype.filter.call(document.querySelectorAll('#panel button'),"
                           " function (b) { return /pending/.test(b.className); }).length")
        check(alert == "app.reload: no answer" and looks == 0 and browser.js("return KM.app.model.pendingCount()") == 0,
              "the alert says %r and no button keeps the pending look" % alert)
        wait_for(lambda: status(browser)["detail"] == "no answer from the player", 4, "the link to drop")
        dropped = time.monotonic() - stopped
        check(status(browser)["state"] in ("reconnecting", "connecting") and dropped < 4.5,
              "the link dropped after three unanswered pings (%.1f s)" % dropped)
        while time.monotonic() - stopped < 4.5:
            time.sleep(0.05)
        player.process.send_signal(signal.SIGCONT)
        wait_up(browser, 15, "the link after SIGCONT")
        check(True, "after SIGCONT the link came back by itself (%.1f s)" % (time.monotonic() - stopped))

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
        check(status(browser)["detail"] == "The player does not know this device. Scan the QR again.",
              "unpaired: " + status(browser)["detail"])
        alert = wait_for(lambda: browser.js("var a = document.querySelector('.alert');"
                                            " return a && !a.hidden ? a.textContent : ''"), 5, "the alert")
        check(alert == "This player no longer knows this device. Scan the QR again." and browser.visible("pairing")
              and not browser.visible("panel"), "the alert shows and the pairing view returns")
        opens = len(sockets(browser)["opens"])
        browser.js("document.dispatchEvent(new Event('visibilitychange')); window.dispatchEvent(new Event('online'));")
        time.sleep(6)
        check(len(sockets(browser)["opens"]) == opens and status(browser)["state"] == "unpaired",
              "no further attempts, even when the page comes back to the front")
        print("all link checks held")
    finally:
        browser.quit()
        if player.process.poll() is None:
            player.quit()


if __name__ == "__main__":
    main()
