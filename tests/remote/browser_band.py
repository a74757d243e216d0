#!/usr/bin/env python3
"""A band view of the remote in headless Chromium against the real player.

Usage: browser_band.py PLAYER SHOW

Inside a network namespace of its own, the player offers a band pairing (`--stage-pair band`);
Chromium pairs by its QR link while a signed operator socket from python3-websockets stands
beside it. The band panel must watch without touching, and never hear what only operators
hear. A screenshot goes to the folder in KM_REMOTE_SHOTS; when that is unset, to the run's own
folder, kept only when the run fails. Each check prints one line; exits 0 when all held, 1 on the
first failure, 77 when no namespace can be made or a peer is missing.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from browserkit import isolate  # noqa: E402
from panelkit import (SOCKET_RECORD, Browser, Operator, check, offering_player, qr_pair, rich_show,  # noqa: E402
                      seed_devices, shot, shots_folder, wait_for)
from peerkit import scratch_folder, stop_at_first_failure, tour_arguments  # noqa: E402

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

PLAYER, SHOW = tour_arguments(("program", "show"))
OPERATOR = ("dev-0P01", "Front phone", "operator", "O" * 43)

# What a band view shows of each part of the panel.
BAND_LOOK = [
    ("both dock buttons are disabled",
     "return Array.prototype.every.call(document.querySelectorAll('.dock button'), function (b) { return b.disabled; })"),
    ("the page buttons are disabled",
     "var b = document.querySelectorAll('.pages button'); return b.length > 0 &&"
     " Array.prototype.every.call(b, function (x) { return x.disabled; })"),
    ("there is no Show card", "return document.querySelector('.card.show').hidden"),
    ("there is no hand patch", "return document.querySelector('.card.patch').hidden"),
    ("controls are hidden", "return document.querySelector('.card.controls').hidden"),
    ("the argument editor is hidden", "return document.querySelector('.card.args').hidden"),
    ("the round has no actions", "return document.querySelectorAll('.round .actions button').length === 0"),
    ("scores show without buttons",
     "return document.querySelectorAll('.scores .row').length >= 2 &&"
     " document.querySelectorAll('.scores button').length === 0"),
]


def main():
    isolate("KM_BROWSER_BAND_INSIDE")
    work = scratch_folder("browser-band")
    shots = shots_folder()
    show = rich_show(SHOW, work)
    state = os.path.join(work, "state")
    seed_devices(state, [OPERATOR])
    player, url = offering_player(PLAYER, show, work, state, "band")
    browser = Browser(before_load=SOCKET_RECORD)
    op = None
    try:
        browser.driver.set_window_size(430, 1500)
        qr_pair(browser, url, "Drum tablet")
        wait_for(lambda: browser.js("return KM.app.link.status().state") == "up", 15, "the band link")
        check("paired as a band view", browser.js("return KM.app.link.device().role") == "band")

        op = Operator(OPERATOR[0], OPERATOR[3])
        op.ack({"cmd": "hello", "id": "op-hello"})
        op.ack({"cmd": "state.set", "id": "s1", "patch": {"scores": {"Red": 1, "Blue": 2}}})
        op.ack({"cmd": "page", "id": "s2", "page": "vote", "args": {"q": 2, "teams": ["Red", "Blue"]}})
        op.ack({"cmd": "round.open", "id": "s3", "kind": "poll", "spec": {"question": "Who?", "options": ["Red", "Blue"]}})
        # The show's own page may add a point of its own when "vote" comes up: the two teams
        # set here are what must show.
        wait_for(lambda: {"Red", "Blue"} <= set(browser.js(
            "return Array.prototype.map.call(document.querySelectorAll('.scores .row .name'),"
            " function (n) { return n.textContent; })")), 5, "the scores on the band view")
        for name, script in BAND_LOOK:
            check(name, browser.js(script) is True)
        path = shot(browser, shots, "panel-band.png")
        check("screenshot " + path, os.path.getsize(path) > 0)

        # The phone refuses its own commands; ping and hello still go.
        refusals = browser.js_async("var done = arguments[arguments.length - 1]; var out = [];"
                                    "var verbs = ['page', 'app.visible', 'score.add', 'show.cue', 'state.set'];"
                                    "verbs.forEach(function (v) { KM.app.link.send(v, {}).then(function () {"
                                    " out.push('sent'); }, function (why) { out.push(why);"
                                    " if (out.length === verbs.length) { done(out); } }); });")
        time.sleep(1.2)  # a window in which no refused command may leave: that none does is checked
        sent = [f["cmd"] for f in browser.js("return window.__sockets.frames")]
        check("the phone refuses its own commands with \"role\" and only says hello and pings (%s)"
              % sorted(set(sent)),
              refusals == ["role"] * 5 and set(sent) <= {"hello", "ping"} and "ping" in sent)
        check("a press on the disabled dock sends nothing",
              browser.js("return document.querySelector('.dock .splash').click(), window.__sockets.frames"
                         ".filter(function (f) { return f.cmd === 'app.visible'; }).length") == 0)

        # An operator beside it hears log lines the band page never gets.
        op.ack({"cmd": "log", "id": "s4", "text": "only operators hear this", "level": "info"})
        heard = wait_for(lambda: [e for e in op.events if e.get("evt") == "log" and e.get("text") == "only operators hear this"],
                         5, "the operator's log line")
        op.ack({"cmd": "state.set", "id": "s5", "patch": {"after": 1}})
        wait_for(lambda: browser.js("return KM.app.model.state.doc.after") == 1, 5, "the band page to follow the state")
        band_log = [l["text"] for l in browser.js("return KM.app.model.log()")]
        kinds = set(e["evt"] for e in browser.js("return window.__sockets.events"))
        check("the operator socket heard the log line; the band page got none (%s)" % sorted(kinds),
              heard and "only operators hear this" not in band_log and not kinds & {"log", "app", "control"})
        print("all band view checks held")
    finally:
        if op:
            op.close()
        browser.quit()
        player.quit()


if __name__ == "__main__":
    main()
