#!/usr/bin/env python3
"""The remote's presses under load, in headless Chromium against the real player.

Usage: browser_load.py PLAYER SHOW [SECONDS]

Inside a network namespace of its own, the player plays a copy of SHOW whose song fades all the
time, over Art-Net to a listener on 127.0.0.2. Fifteen signed operator sockets from
python3-websockets send 40 commands a second each (every socket's limit) while Chromium, the
sixteenth socket, presses the panel's buttons. Of each operator's 40, ten are commands the bus
takes and thirty are refused by the LAN remote before the bus (a "page" without a page): the bus
admits 200 commands a second from everyone together, so 600 valid ones would crowd out any
phone's press by design. Every press must confirm, and the listener must see every tick.
Prints the figures; exits 0 when they hold, 1 otherwise, 77 when no namespace can be made or a
peer is missing.
"""

import asyncio
import hashlib
import hmac
import json
import multiprocessing
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from browserkit import isolate  # noqa: E402
from peerkit import figure, scratch_folder, stop_at_first_failure, tour_arguments  # noqa: E402
from panelkit import (SOCKET_RECORD, Browser, check, close_idle_connections, offering_player, qr_pair,  # noqa: E402
                      rich_show, seed_devices, wait_for)

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

SECRET = "L" * 43
OPERATORS = [("dev-1%03X" % i, "Load %d" % i, "operator", SECRET) for i in range(15)]

# Presses of the panel's "+1" beside a score, one after the answer to the last; the link's send
# is watched for each press's answer and its time from press to "ack".
PRESSES = r"""
var done = arguments[arguments.length - 1], count = arguments[0], gap = arguments[1], out = [], i = 0;
var link = KM.app.link, send = link.send;
link.send = function () {
  var t = performance.now(), answer = send.apply(link, arguments);
  answer.then(function () {
    out.push({ ok: true, ms: performance.now() - t });
    setTimeout(next, gap);
  }, function (why) {
    out.push({ ok: false, why: why, ms: performance.now() - t });
    setTimeout(next, gap);
  });
  return answer;
};
function next() {
  if (i >= count) { link.send = send; done(out); return; }
  i++;
  var plus = Array.prototype.filter.call(document.querySelectorAll('#panel .scores button'), function (b) {
    return b.getAttribute('aria-label') === 'Give Blue a point';
  })[0];
  if (plus) { plus.click(); } else { out.push({ ok: false, why: 'no button', ms: 0 }); setTimeout(next, gap); }
}
next();
"""

# Ping-to-pong round trips of the page's own socket: each pong after the ping before it.
PING_TRIPS = r"""
var s = window.__sockets, out = [], last = null, i, j = 0;
var events = s.events.filter(function (e) { return e.evt === 'pong'; });
var pings = s.frames.filter(function (f) { return f.cmd === 'ping'; });
for (i = 0; i < events.length; i++) {
  while (j + 1 < pings.length && pings[j + 1].t < events[i].t) { j++; }
  if (pings.length && pings[j].t < events[i].t && pings[j].socket === events[i].socket && pings[j] !== last) {
    out.push(events[i].t - pings[j].t);
    last = pings[j];
  }
}
return out;
"""


def listen(ready, start, stop, results):
    """An Art-Net node on 127.0.0.2 in a process of its own: arrival and sequence of every ArtDmx."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    sock.bind(("127.0.0.2", 6454))
    sock.settimeout(0.05)
    ready.set()
    frames = []
    while not stop.is_set():
        try:
            data = sock.recv(2048)
        except socket.timeout:
            continue
        if len(data) >= 18 and data[:8] == b"Art-Net\0" and struct.unpack("<H", data[8:10])[0] == 0x5000 \
                and start.is_set():
            frames.append((time.monotonic(), data[12]))
    results.put(frames)


def fading(show, seconds):
    path = os.path.join(show, "bundle.json")
    with open(path) as f:
        bundle = json.load(f)
    song = bundle["songs"][0]
    song["duration_ms"] = int((seconds + 60) * 1000)
    song["cues"] = [{"time_ms": t * 1000, "look_id": ("full", "half")[t % 2], "fade_in_ms": 1000}
                    for t in range(int(seconds) + 60)]
    with open(path, "w") as f:
        json.dump(bundle, f)


def storm(until, figures):
    """Fifteen operators, each at its 40 commands a second; every event read as it comes."""
    import websockets

    async def operator(device):
        counter = 0
        async with websockets.connect("ws://127.0.0.1:7781/ws", subprotocols=["kmstage1"], max_size=None) as ws:
            async def reader():
                try:
                    async for text in ws:
                        event = json.loads(text)
                        if event.get("evt") == "ack":
                            key = "acked" if event.get("ok") else "refused:" + str(event.get("err"))
                            figures[key] = figures.get(key, 0) + 1
                except websockets.exceptions.ConnectionClosed as closed:
                    figures["closed"] = figures.get("closed", 0) + 1
                    figures["close_code"] = closed.rcvd.code if closed.rcvd else None
            task = asyncio.ensure_future(reader())
            n = 0
            while time.monotonic() < until:
                started = time.monotonic()
                for i in range(40):
                    n += 1
                    if i % 4 == 0:
                        body = {"cmd": "state.set", "id": "%s-%d" % (device[0], n), "patch": {device[0]: n}}
                    else:
                        body = {"cmd": "page", "id": "%s-%d" % (device[0], n)}
                    counter += 1
                    text = json.dumps(body)
                    signed = b"\n".join([b"kmstage1", b"ws", device[0].encode(), str(counter).encode(), text.encode()])
                    await ws.send(json.dumps({"v": 1, "t": "cmd", "dev": device[0], "ctr": counter, "body": text,
                                              "sig": hmac.new(SECRET.encode(), signed, hashlib.sha256).hexdigest()}))
                    figures["sent"] = figures.get("sent", 0) + 1
                # A window is a second: wait out the rest so no window runs over the limit.
                await asyncio.sleep(max(0.0, 1.05 - (time.monotonic() - started)))
            task.cancel()

    async def everyone():
        await asyncio.gather(*(operator(d) for d in OPERATORS))

    asyncio.run(everyone())


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))] if ordered else float("nan")


def loaded_session(player_path, show_source, seconds, presses, gap_ms=40, extra=None):
    """Runs the whole scene and returns its figures; extra(browser) runs in the page before the
    player is stopped (the benchmark measures redraws there)."""
    work = scratch_folder("browser-load")
    show = rich_show(show_source, work)
    fading(show, seconds)
    state = os.path.join(work, "state")
    seed_devices(state, OPERATORS)
    ready, start, stop = multiprocessing.Event(), multiprocessing.Event(), multiprocessing.Event()
    results = multiprocessing.Queue()
    listener = multiprocessing.Process(target=listen, args=(ready, start, stop, results), daemon=True)
    listener.start()
    ready.wait(10)
    player, url = offering_player(player_path, show, work, state, "operator",
                                  ["--output", "artnet", "--line", "0", "--output-ip", "127.0.0.2", "--autoplay"])
    browser = Browser(before_load=SOCKET_RECORD)
    figures = {}
    try:
        qr_pair(browser, url, "Stage left")
        # Deadlines only a player that never answers runs into, however busy the machine.
        wait_for(lambda: browser.js("return KM.app.link.status().state") == "up", 60, "the link")
        browser.js("KM.app.link.send('state.set', {patch: {scores: {Blue: 0}}})")
        wait_for(lambda: browser.js("return document.querySelectorAll('#panel .scores button').length") > 0, 30,
                 "the score's buttons")
        close_idle_connections(browser)
        start.set()
        started = time.monotonic()
        until = started + seconds
        load = threading.Thread(target=storm, args=(until, figures), daemon=True)
        load.start()
        time.sleep(1.5)  # the presses start a second and a half into the storm: the load they are timed under
        answers = browser.js_async(PRESSES, presses, gap_ms)
        time.sleep(max(0.0, until - time.monotonic()))  # the storm runs its measured length
        load.join(15)
        figures["answers"] = answers
        figures["score"] = wait_for(lambda: browser.js(
            "return KM.app.model.pendingCount() === 0 && KM.app.model.state.doc.scores.Blue"), 30, "the last press")
        figures["pings"] = browser.js(PING_TRIPS)
        figures["seconds"] = seconds
        if extra:
            figures.update(extra(browser))
        stop.set()
        figures["frames"] = results.get(timeout=60)
        listener.join(5)
    finally:
        browser.quit()
        player.quit()
    return figures


def ticks(frames):
    holes = sum(1 for (_, a), (_, b) in zip(frames, frames[1:]) if b != (a + 1 if a < 255 else 1))
    gaps = [b[0] - a[0] for a, b in zip(frames, frames[1:])]
    span = frames[-1][0] - frames[0][0] if len(frames) > 1 else 1.0
    return holes, (len(frames) - 1) / span, max(gaps) if gaps else 1e9


def show_figures(figures):
    """The rates and the longest gap of a loaded session beside their goals: the machine's load
    decides them, so bench/remote_panel.py reads them, not this test's verdict."""
    seconds = figures["seconds"]
    sent = figures.get("sent", 0) / max(1.0, seconds - 1)
    figure("commands the operators sent a second", "%.0f" % sent, "600, at least 480", sent >= 15 * 40 * 0.8)
    figure("presses answered a second", "%.1f" % (len(figures["answers"]) / seconds), "at least 2",
           len(figures["answers"]) >= seconds * 2)
    _, rate, gap = ticks(figures["frames"])
    figure("Art-Net frames a second", "%.1f" % rate, "40, at least 38", rate >= 38)
    figure("longest Art-Net gap", "%.0f ms" % (gap * 1000), "25 ms, under 500 ms", gap < 0.5)


def main():
    player, show, seconds = tour_arguments(("program", "show"), optional=(("seconds", "10"),))
    seconds = float(seconds)
    isolate("KM_BROWSER_LOAD_INSIDE")
    figures = loaded_session(player, show, seconds, presses=int(seconds * 4))
    answers = figures["answers"]
    failed = [a for a in answers if not a["ok"]]
    press_ms = [a["ms"] for a in answers]
    print("load: %d frames sent by the operators, %d taken by the bus, refusals %s, sockets closed %d"
          % (figures.get("sent", 0), figures.get("acked", 0),
             {k: v for k, v in figures.items() if k.startswith("refused:")}, figures.get("closed", 0)))
    print("presses: %d, press-to-ack p50 %.1f ms, p99 %.1f ms; ping-to-pong p50 %.1f ms"
          % (len(answers), percentile(press_ms, 0.5), percentile(press_ms, 0.99), percentile(figures["pings"], 0.5)))
    show_figures(figures)
    # The operators loaded the player (a command a second each at the least: how near their 40
    # they come is the machine's to say) and none was closed.
    check("fifteen operators sending, %d commands, none closed" % figures.get("sent", 0),
          figures.get("sent", 0) >= 15 * seconds and figures.get("closed", 0) == 0)
    check("every press confirmed: %d answered, the score reads %s, refused %s"
          % (len(answers), figures["score"], [a.get("why") for a in failed]),
          len(answers) >= 2 and not failed and figures["score"] == len(answers))
    # Every tick the player sent arrived in sequence, and the ticks kept coming: only a stopped
    # clock leaves a silence of half the run or fewer than one frame a second where 40 are sent.
    holes, rate, gap = ticks(figures["frames"])
    check("Art-Net lost no tick: %d frames, %.1f a second, no hole, longest gap %.0f ms"
          % (len(figures["frames"]), rate, gap * 1000),
          holes == 0 and len(figures["frames"]) >= seconds and gap < seconds / 2)


if __name__ == "__main__":
    main()
