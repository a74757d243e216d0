"""What the panel and link tests share: a show whose stage app declares pages with arguments,
controls of both kinds and a round, with markup in every text the show supplies; a record of
the page's WebSockets taken before the app's own scripts run; a signed operator socket from
python3-websockets; and reading the player's activity log."""

import asyncio
import hashlib
import hmac
import json
import os
import shutil
import threading
import time
import urllib.parse

from browserkit import Browser, Player, check, fail, forget_on_failure, on_failure, qr_pair, wait_for  # noqa: F401
from peerkit import scratch_folder, seed_devices, served, wait_until  # noqa: F401

# Every text the show supplies carries an element that must never be made.
MARKUP = '<b class="mk">%s</b>'

# Wraps the page's WebSocket before the app starts: every socket made, every close event, every
# frame sent (counter and verb) and the kind of every event received, on the page's monotonic
# clock.
SOCKET_RECORD = r"""
(function () {
  var Native = window.WebSocket;
  var log = window.__sockets = { opens: [], closes: [], frames: [], events: [] };
  function Recorded(url, protocol) {
    var ws = new Native(url, protocol);
    var n = log.opens.length;
    log.opens.push({ t: performance.now(), url: url });
    ws.addEventListener('close', function (e) {
      log.closes.push({ t: performance.now(), code: e.code, reason: e.reason, socket: n });
    });
    ws.addEventListener('message', function (e) {
      try {
        log.events.push({ t: performance.now(), evt: JSON.parse(e.data).evt, socket: n });
      } catch (err) { /* not ours to judge */ }
    });
    var send = ws.send;
    ws.send = function (data) {
      try {
        var f = JSON.parse(data);
        log.frames.push({ t: performance.now(), ctr: f.ctr, cmd: JSON.parse(f.body).cmd, socket: n });
      } catch (e) { /* not ours to judge */ }
      return send.call(ws, data);
    };
    return ws;
  }
  Recorded.prototype = Native.prototype;
  Recorded.CONNECTING = 0; Recorded.OPEN = 1; Recorded.CLOSING = 2; Recorded.CLOSED = 3;
  window.WebSocket = Recorded;
})();
"""


def rich_show(source, work, song_title="Opener"):
    """A copy of the test show whose app declares more and whose texts hold markup."""
    folder = os.path.join(work, "show")
    shutil.copytree(source, folder)
    manifest = {
        "name": "Quiz",
        "pages": [
            {"name": "intro", "title": MARKUP % "Welcome"},
            {"name": "vote", "title": "Vote now",
             "args": {"q": {"type": "int", "min": 1, "max": 5, "label": MARKUP % "Question"},
                      "teams": {"type": "list", "label": "Teams"}}},
        ],
        "controls": [
            {"id": "fog", "kind": "button", "label": MARKUP % "Fog"},
            {"id": "haze", "kind": "slider", "label": "Haze", "min": 0, "max": 1},
        ],
        "rounds": [{"kind": "poll", "page": "vote", "options_from": "args.teams", "default_ms": 30000}],
    }
    with open(os.path.join(folder, "assets", "quiz", "manifest.json"), "w") as f:
        json.dump(manifest, f)
    # The fixture's page sends a score of its own when shown "vote"; the panel tests drive
    # every change themselves, so the wall's engine gets a page that only listens.
    with open(os.path.join(folder, "assets", "quiz", "index.html"), "w") as f:
        f.write("<!doctype html><html><body style=\"background:#000\"><script>"
                "if (window.kelmarra) window.kelmarra.on(function () {});</script></body></html>\n")
    path = os.path.join(folder, "bundle.json")
    with open(path) as f:
        bundle = json.load(f)
    bundle["songs"][0]["title"] = song_title
    # No app cues: the page stays where the tests put it.
    bundle["songs"][0].pop("app_cues", None)
    bundle["songs"][0].pop("after", None)
    with open(path, "w") as f:
        json.dump(bundle, f)
    return folder


def device_record(state, device_id):
    with open(os.path.join(state, "stage-devices.json")) as f:
        for d in json.load(f)["devices"]:
            if d["device_id"] == device_id:
                return d
    return None


class Operator:
    """A signed WebSocket of a paired device on a loop of its own; keeps every event. It pings
    every second as the app does: the player closes a socket that sends nothing for ten
    seconds, and a test may well look elsewhere for that long between two commands. Frames are
    signed and sent on the loop, one at a time, so that their counters leave in order whichever
    thread sends."""

    PING_S = 1.0

    def __init__(self, device_id, secret, counter=0, uri="ws://127.0.0.1:7781/ws"):
        self.device_id, self.secret, self.counter, self.uri = device_id, secret, counter, uri
        self.events = []
        self.started = time.monotonic()
        self.sent_at = []  # seconds after the connect at which each frame went
        self.closed = None  # (code, reason, seconds after the connect) once the socket has closed
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.ws = self._run(self._connect())
        self._reported = on_failure(self.where, "operator " + device_id, seconds=2)

    def _run(self, coroutine, timeout=10):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)

    async def _connect(self):
        import websockets
        self._sending = asyncio.Lock()
        ws = await websockets.connect(self.uri, subprotocols=["kmstage1"], max_size=None)
        self.loop.create_task(self._read(ws))
        self._pinging = self.loop.create_task(self._ping(ws))
        return ws

    async def _read(self, ws):
        try:
            async for text in ws:
                self.events.append(json.loads(text))
        except Exception:  # closed: the events so far stay
            pass
        self.closed = (ws.close_code, ws.close_reason, round(time.monotonic() - self.started, 1))

    async def _ping(self, ws):
        while True:
            await asyncio.sleep(self.PING_S)
            try:
                await self._send(ws, {"cmd": "ping", "id": "op-ping-%d" % len(self.sent_at),
                                      "nonce": str(int(time.monotonic() * 1000))})
            except Exception:  # closed: a command sent after says so
                return

    async def _send(self, ws, body):
        async with self._sending:
            await ws.send(self.frame(body))
            self.sent_at.append(round(time.monotonic() - self.started, 1))

    def where(self):
        """How the socket stands, for a failure's report."""
        return ["%d events, the last %s" % (len(self.events), self.events[-1] if self.events else None),
                "open" if self.closed is None else "closed with %s %r after %s s" % self.closed,
                "frames sent at (s): %s" % self.sent_at[-12:]]

    def frame(self, body):
        self.counter += 1
        text = json.dumps(body)
        signed = b"\n".join([b"kmstage1", b"ws", self.device_id.encode(), str(self.counter).encode(), text.encode()])
        return json.dumps({"v": 1, "t": "cmd", "dev": self.device_id, "ctr": self.counter, "body": text,
                           "sig": hmac.new(self.secret.encode(), signed, hashlib.sha256).hexdigest()})

    def send(self, body):
        import websockets
        try:
            self._run(self._send(self.ws, body))
        except websockets.exceptions.ConnectionClosed as closed:
            raise ConnectionError("the operator's socket is closed, %s s after its last frame: %s"
                                  % (round(time.monotonic() - self.started - (self.sent_at or [0])[-1], 1),
                                     closed)) from closed

    def ack(self, body, timeout=5.0):
        """Sends a command and waits for its answer."""
        self.send(body)
        return wait_for(lambda: next((e for e in self.events if e.get("evt") == "ack" and e.get("id") == body["id"]),
                                     None), timeout, "the answer to " + body["id"])

    async def _close(self):
        self._pinging.cancel()
        await self.ws.close()

    def close(self):
        forget_on_failure(self._reported)
        try:
            self._run(self._close())
        finally:
            self.loop.call_soon_threadsafe(self.loop.stop)


def app_log(player, since=0, timeout=10.0):
    """The activity lines that "app log" prints, from line index since on. "app page" follows
    it: the bus answers both in turn, so its "pages:" line comes after the last activity line."""
    with player.lock:
        start = len(player.lines)
    player.console("app log")
    player.console("app page")
    def paged():
        with player.lock:
            return any(l.startswith("pages: ") for l in player.lines[start:])
    wait_until(paged, timeout, 0.02)
    with player.lock:
        return [l for l in player.lines[max(start, since):] if l[:2].isdigit() and l[2:3] == ":"]


def last_log_line(player, timeout=5.0):
    """The newest "app log" line whose time stamp is the latest, waiting until one exists."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lines = app_log(player)
        if lines:
            return lines[-1]
    fail("app log printed nothing")


def panel_has_markup(browser):
    """Elements of the show's markup that the panel made, and texts that show it as text."""
    return browser.js("return document.querySelectorAll('.mk').length")


def shot(browser, folder, name):
    path = os.path.join(folder, name)
    browser.driver.save_screenshot(path)
    return path


def close_idle_connections(browser, kept=1):
    """Has Chromium close its idle keep-alive connections. Loading the page leaves six of them
    open, and the player counts every open connection against its sixteen places until the
    browser lets go; a phone's browser drops them after a while, this one does it now. Returns
    once the player holds no more than kept connections on the page's port (the page's own
    link stays), as the kernel's table shows them; fails when it still holds more after 20 s."""
    page = browser.driver.current_window_handle
    port = urllib.parse.urlsplit(browser.driver.current_url).port
    browser.driver.switch_to.new_window("tab")
    try:
        browser.driver.get("chrome://net-internals/#sockets")
        wait_for(lambda: browser.js("return !!document.getElementById('sockets-view-close-idle-button')"), 5,
                 "the browser's socket page")
        browser.js("document.getElementById('sockets-view-close-idle-button').click()")
        # Chromium says nothing once it has let go: the player's ends of the connections say it.
        if not wait_until(lambda: served(port) <= kept, 20, 0.02):
            fail("the player still holds %d connections on port %d 20 s after Chromium was asked to close its "
                 "idle ones, where the page keeps %d" % (served(port), port, kept))
    finally:
        browser.driver.close()
        browser.driver.switch_to.window(page)


def shots_folder():
    """Where screenshots go: KM_REMOTE_SHOTS, where they stay; else a folder of the run's own,
    kept only when the run fails (peerkit.scratch_folder). Never the tree."""
    folder = os.environ.get("KM_REMOTE_SHOTS") or scratch_folder("shots")
    os.makedirs(folder, exist_ok=True)
    return folder


def offering_player(program, show, work, state, role, extra=()):
    """The player offering a QR pairing for role; gives the player and the pairing link."""
    png = os.path.join(work, "qr", role + ".png")
    player = Player(program, show, work, state, ["--stage-pair", role, "--stage-pair-qr", png] + list(extra))
    return player, player.wait_line("stage pair: http")[len("stage pair: "):]
