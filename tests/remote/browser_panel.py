#!/usr/bin/env python3
"""The remote's control panel in headless Chromium against the real player.

Usage: browser_panel.py PLAYER SHOW

Inside a network namespace of its own, the player plays a copy of SHOW whose app texts hold
markup; Chromium pairs by the player's QR link and drives the panel while a signed operator
socket from python3-websockets stands beside it. Screenshots of the panel in the dark and the
light scheme go to the folder in KM_REMOTE_SHOTS; when that is unset, to the run's own folder,
kept only when the run fails; never into the tree. Each check prints one line; exits 0 when all
held, 1 on the first failure, 77 when no namespace can be made or a peer is missing.
"""

import json
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from browserkit import isolate  # noqa: E402
from panelkit import (MARKUP, SOCKET_RECORD, Browser, Operator, check, device_record, fail,  # noqa: E402
                      last_log_line, offering_player, panel_has_markup, qr_pair, rich_show, seed_devices, shot,
                      shots_folder, wait_for)
from peerkit import scratch_folder, stop_at_first_failure, tour_arguments, wait_until  # noqa: E402

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

PLAYER, SHOW = tour_arguments(("program", "show"))
OPERATOR = ("dev-0P01", "Front phone", "operator", "O" * 43)


def frames(browser):
    return browser.js("return window.__sockets.frames")


def closes(browser):
    return browser.js("return window.__sockets.closes")


def link_state(browser):
    return browser.js("return KM.app.link.status().state")


def wait_up(browser, what="the link to come up"):
    wait_for(lambda: link_state(browser) == "up", 15, what)


def press(browser, selector, index=0):
    """Clicks the panel's button matching selector (and index among the matches)."""
    browser.js("document.querySelectorAll(arguments[0])[arguments[1]].click()", selector, index)


def press_text(browser, label):
    found = browser.js("var want = arguments[0]; var b = Array.prototype.filter.call("
                       "document.querySelectorAll('#panel button'), function (b) { return b.textContent === want; });"
                       " if (b.length) { b[0].click(); } return b.length;", label)
    if not found:
        fail("no button labelled %r" % label)


def press_label(browser, label):
    """Clicks the panel's button spoken as label."""
    found = browser.js("var want = arguments[0]; var b = Array.prototype.filter.call("
                       "document.querySelectorAll('#panel button'), function (b) {"
                       " return b.getAttribute('aria-label') === want; });"
                       " if (b.length) { b[0].click(); } return b.length;", label)
    if not found:
        fail("no button spoken as %r" % label)


def shows_text(browser, selector, text):
    return browser.js("var want = arguments[1]; return Array.prototype.some.call("
                      "document.querySelectorAll('#panel ' + arguments[0]), function (e) { return e.textContent === want; })",
                      selector, text)


def watch_looks(browser, selector):
    """Records every class the button takes from now on."""
    browser.js("var b = document.querySelector(arguments[0]); window.__looks = [b.className];"
               "new MutationObserver(function () { window.__looks.push(b.className); })"
               ".observe(b, { attributes: true, attributeFilter: ['class'] });", selector)


def counters_across_reload(browser, device_id):
    """Ten commands, a reload and one more: the reload skips the rest of the block of 64."""
    for _ in range(10):
        press_text(browser, "Reload the page")
    wait_for(lambda: len([f for f in frames(browser) if f["cmd"] == "app.reload"]) == 10, 5, "ten commands")
    before = max(f["ctr"] for f in frames(browser))
    check("all frames so far in the first block (highest counter %d)" % before, before < 64)
    check("the stored reservation is 64", browser.storage("kmstage1:ctr:" + device_id) == "64")
    browser.driver.refresh()
    wait_up(browser, "the link after a reload")
    after = frames(browser)
    check("the first frame after the reload carries 65", after[0]["cmd"] == "hello" and after[0]["ctr"] == 65)
    press_text(browser, "Reload the page")
    wait_for(lambda: browser.js("return KM.app.model.pendingCount()") == 0, 5, "the command to be answered")
    check("the player accepted 65 and what followed", not [c for c in closes(browser) if c["code"] == 4409])


def counter_jump(browser, device_id):
    """A reservation lowered by hand: one 4409 and a jump past ctr_min, never a walk."""
    browser.js("localStorage.setItem(arguments[0], '5')", "kmstage1:ctr:" + device_id)
    browser.driver.refresh()
    wait_up(browser, "the link after the lowered reservation")
    time.sleep(1.5)  # a second and a half in which a second refusal would come
    refused = [c for c in closes(browser) if c["code"] == 4409]
    check("one close 4409 (%d)" % len(refused), len(refused) == 1)
    ctr_min = json.loads(refused[0]["reason"])["ctr_min"]
    sockets = browser.js("return window.__sockets.opens")
    jump = [f for f in frames(browser) if f["socket"] == refused[0]["socket"] + 1]
    check("a new socket at once (%.0f ms)" % (sockets[-1]["t"] - refused[0]["t"]),
          len(sockets) == refused[0]["socket"] + 2 and sockets[-1]["t"] - refused[0]["t"] < 150)
    check("its hello carries ctr_min + 1 = %d" % (ctr_min + 1), jump and jump[0]["ctr"] == ctr_min + 1)


def markup_stays_text(browser, op):
    """Every text from the show, other phones and the bus is shown as text."""
    teams = {MARKUP % "Red": 1, "Blue": 2}
    op.ack({"cmd": "state.set", "id": "m1", "patch": {"scores": teams}})
    op.ack({"cmd": "page", "id": "m2", "page": "vote", "args": {"q": 2, "teams": ["Blue", MARKUP % "Green"]}})
    op.ack({"cmd": "round.open", "id": "m3", "kind": "poll",
            "spec": {"question": MARKUP % "Which?", "options": [{"key": "Blue", "label": MARKUP % "Blue team"}, "Red"]}})
    op.ack({"cmd": "log", "id": "m4", "text": MARKUP % "a note", "level": "warn"})
    where = [
        (".pages button", MARKUP % "Welcome"),
        (".controls button", MARKUP % "Fog"),
        (".args .name", MARKUP % "Question"),
        (".round .question", MARKUP % "Which?"),
        (".round .tally .name", MARKUP % "Blue team"),
        (".scores .name", MARKUP % "Red"),
        (".log .text", MARKUP % "a note"),
        (".now .title", MARKUP % "Opener"),
    ]
    for selector, text in where:
        shown = wait_for(lambda: shows_text(browser, selector, text), 5, text)
        check("%s shows %s as text" % (selector, text), shown)
    check("no element was made from any of them", panel_has_markup(browser) == 0)


def main():
    isolate("KM_BROWSER_PANEL_INSIDE")
    work = scratch_folder("browser-panel")
    shots = shots_folder()
    show = rich_show(SHOW, work, song_title=MARKUP % "Opener")
    state = os.path.join(work, "state")
    seed_devices(state, [OPERATOR])
    player, url = offering_player(PLAYER, show, work, state, "operator")
    browser = Browser(before_load=SOCKET_RECORD)
    op = None
    try:
        browser.driver.set_window_size(430, 1900)
        qr_pair(browser, url, "Stage left")
        wait_up(browser)
        device = browser.js("return KM.app.link.device()")
        check("paired by QR as " + device["device_id"],
              device["name"] == "Stage left" and device_record(state, device["device_id"]) is not None)
        sent = frames(browser)
        check("the first frame is the hello, counter 1", sent[0]["cmd"] == "hello" and sent[0]["ctr"] == 1)
        meter = wait_for(lambda: re.match(r"^\d+ ms$", browser.js("return document.querySelector('.meter-text')"
                                                                  ".textContent") or ""), 5, "a round trip")
        check("the meter shows the round trip: " + meter.group(0),
              meter is not None and browser.js("return KM.app.link.status().rtt") is not None)
        counters_across_reload(browser, device["device_id"])

        op = Operator(OPERATOR[0], OPERATOR[3])
        op.ack({"cmd": "hello", "id": "op-hello"})

        # A fresh connection while events flow: the hello goes first, so nothing is missed.
        flowing = threading.Event()
        sent = []

        def flow():
            n = 0
            while not flowing.is_set():
                n += 1
                sent.append("flow-%d" % n)
                op.send({"cmd": "state.set", "id": sent[-1], "patch": {"tick": n}})
                time.sleep(0.05)  # the operator's pace: twenty changes a second
        runner = threading.Thread(target=flow, daemon=True)
        runner.start()
        time.sleep(0.3)  # the changes already flowing when the page is opened afresh
        browser.driver.refresh()
        wait_up(browser, "the link of a fresh page")
        first = browser.js("return KM.app.model.state.doc.tick")
        time.sleep(1.0)  # a second of changes that the fresh page must follow
        flowing.set()
        runner.join()
        # The answer to the last change carries the revision it made. The operator's newest
        # state event is no stand-in: on a loaded machine the last change's event may not have
        # come back yet, and a page already past that older revision would never equal it.
        # A loaded machine hands a page twenty changes late: the deadlines wait for it, and a
        # page that missed one never gets there however long it is given.
        last_rev = wait_for(lambda: next((e["rev"] for e in op.events if e.get("evt") == "ack" and
                                          e.get("id") == sent[-1]), None), 30, "the answer to the last change")
        wait_for(lambda: browser.js("return KM.app.model.state.rev") == last_rev, 30, "the page to reach that revision")
        check("a fresh connection follows the events that flow (revision %d)" % last_rev,
              browser.js("return KM.app.model.state.doc.tick") > first and
              browser.js("return KM.app.model.state.rev") == last_rev)

        markup_stays_text(browser, op)

        # Back to splash: pending, then confirmed, and the player's log says so.
        wait_for(lambda: browser.js("return KM.app.model.state.app.visible") is True, 5, "the app to be visible")
        watch_looks(browser, ".dock .splash")
        press(browser, ".dock .splash")
        wait_for(lambda: "on" in browser.js("return window.__looks")[-1].split(), 5, "the confirmed look")
        looks = browser.js("return window.__looks")
        check("Back to splash went from the pending look to the confirmed one: %s" % looks,
              any("pending" in l.split() for l in looks) and "on" in looks[-1].split()
              and browser.js("return document.querySelector('.dock .splash').getAttribute('aria-pressed')") == "true")
        line = last_log_line(player)
        check("app log: " + line,
              "lan/Stage left" in line and "app.visible false" in line and line.rstrip().endswith("ok"))
        time.sleep(3.3)  # past the pending press's expiry, which must not come now
        check("the confirmed press did not expire",
              not [l for l in browser.js("return KM.app.model.log()") if "was not answered" in l["text"]])
        # The snapshot that confirmed it carries the open round without its id: the document names it.
        check("the round keeps its id after a snapshot",
              browser.js("return document.querySelector('.round .meta').textContent") == "poll  r-000001")

        # "+1" beside a score, the score confirmed by the player's event.
        press_label(browser, "Give Blue a point")
        wait_for(lambda: "score.add Blue +1" in last_log_line(player), 5, "score.add in the app log")
        check("+1 sends score.add and the score reads 3",
              wait_for(lambda: shows_text(browser, ".scores .value", "3"), 5, "the score"))

        # Next cue moves the show's cue.
        press_text(browser, "Next cue")
        check("Next cue moves the show to cue 1", player.wait_line("cue 1:", 5).startswith("cue 1:"))

        # Controls: a slider (from 0 to 1, starting at 1) steps by a tenth of its range within
        # it, a button sends 1.
        for how, target, expected in (("label", "Raise Haze", "control haze 1"),
                                      ("label", "Lower Haze", "control haze 0.9"),
                                      ("text", MARKUP % "Fog", "control fog 1")):
            (press_label if how == "label" else press_text)(browser, target)
            line = wait_for(lambda: (lambda l: l.split("  ")[-2:-1] == [expected] and l)(last_log_line(player)),
                            5, expected)
            check("%s sends %s" % (target, expected), line.rstrip().endswith("ok"))

        # A page press is pending until the player's page event confirms it.
        watch_looks(browser, ".pages button")
        press(browser, ".pages button")
        wait_for(lambda: "on" in browser.js("return window.__looks")[-1].split(), 5, "the page's confirmed look")
        looks = browser.js("return window.__looks")
        check("a page button went pending, then on: %s" % looks, any("pending" in l.split() for l in looks))
        press_text(browser, "Vote now")
        wait_for(lambda: browser.js("return KM.app.model.state.app.page") == "vote", 5, "the vote page")

        # An argument of type int from 1 to 5 cannot be stepped past either end.
        for _ in range(7):
            press_label(browser, "Raise " + MARKUP % "Question")
        high = browser.js("return document.querySelector('.args .value').textContent")
        for _ in range(7):
            press_label(browser, "Lower " + MARKUP % "Question")
        low = browser.js("return document.querySelector('.args .value').textContent")
        check("the int argument stays within 1 and 5 (%s, %s)" % (high, low), (high, low) == ("5", "1"))

        # The hand patch: not JSON sends nothing.
        browser.js("document.querySelector('.patch').open = true")
        count = len(frames(browser))
        browser.js("var t = document.querySelector('.patch textarea'); t.value = '{oops';")
        press_text(browser, "Send the patch")
        wait_until(lambda: browser.js("return document.querySelector('.patch .patch-status').textContent"), 5, 0.05)
        check('"{oops" gives "That is not valid JSON." and sends nothing',
              browser.js("return document.querySelector('.patch .patch-status').textContent") == "That is not valid JSON."
              and not [f for f in frames(browser)[count:] if f["cmd"] == "state.set"])
        browser.js("document.querySelector('.patch').open = false")

        # Keeping the screen on: headless Chromium has no wake lock.
        press(browser, ".device .actions button")
        note = wait_for(lambda: browser.js("var n = document.querySelector('.device .wake-note');"
                                           " return n.hidden ? '' : n.textContent"), 5, "the wake note")
        check("keeping the screen on: " + note, note in ("Held awake while this page is in front.",
                       "This browser will not hold the screen awake. Set the phone display timeout longer.",
                       "Held awake by the browser."))

        for scheme in ("dark", "light"):
            browser.driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                           {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
            wanted = {"dark": "rgb(8, 9, 12)", "light": "rgb(244, 245, 248)"}[scheme]
            # The page takes the scheme at its next style pass.
            background = wait_until(lambda: (lambda got: got if got == wanted else None)(
                browser.js("return getComputedStyle(document.body).backgroundColor")), 5, 0.05) \
                or browser.js("return getComputedStyle(document.body).backgroundColor")
            path = shot(browser, shots, "panel-%s.png" % scheme)
            check("%s scheme (%s), screenshot %s" % (scheme, background, path),
                  background == wanted)

        # Reduced motion stops the pending dot's blinking and the reconnecting dot's.
        for motion, expected in (("no-preference", ["km-blink", "km-blink"]), ("reduce", ["none", "none"])):
            browser.driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                           {"features": [{"name": "prefers-reduced-motion", "value": motion}]})
            names = browser.js("var b = document.createElement('button'); b.className = 'pending';"
                               "var m = document.createElement('span'); m.className = 'q-reconnecting';"
                               "var d = document.createElement('span'); d.className = 'dot'; m.appendChild(d);"
                               "document.getElementById('panel').appendChild(b);"
                               "document.getElementById('panel').appendChild(m);"
                               "var out = [getComputedStyle(b, '::after').animationName, getComputedStyle(d).animationName];"
                               "b.remove(); m.remove(); return out;")
            check("prefers-reduced-motion %s: the dots' animations %s" % (motion, names), names == expected)

        counter_jump(browser, device["device_id"])
        print("all panel checks held")
    finally:
        if op:
            op.close()
        browser.quit()
        player.quit()


if __name__ == "__main__":
    main()
