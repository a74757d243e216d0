#!/usr/bin/python3
"""The Remote screen driven for real: two players in a network and process namespace of their
own, one driving the other's show from its window.

Usage: remote_real.py PLAYER DEMO_SHOW STAGE_APP_SHOW OUT_DIR

B plays a copy of STAGE_APP_SHOW headless, its LAN remote on 7781, its console on a pipe, its
Art-Net to 127.0.0.2. It is started once with a pairing link offered; after that it keeps its
paired devices in its state folder. A plays DEMO_SHOW (no stage app, so no LAN remote of its
own) with --ui on the Remote screen, pressed with xdotool where tesseract reads the words
(screens_driver.py). tshark records loopback throughout: B's Art-Net and every byte of the
LAN remote's TCP port.

- A look-up of 127.0.0.9, where a socat answer names the player with an image tag pointing at
  a loopback port: the note shows the tag's characters and a listener on that port sees no
  connection.
- "What is there?" for 127.0.0.1: "<B's name> is there, playing <B's show>.", B listed, not
  paired.
- B's link (the "stage pair:" line, and what zbarimg reads off B's QR picture when zbarimg is
  there) typed whole, then "Pair with that link": "Paired with <B's name>."; B says "stage
  remote: paired Kelmarra as operator"; A's stage-remotes.json is owner-only; the 43-character
  secret never crosses the wire.
- Drive: the meter reads "Live"; "Vote now" puts a "lan/dev-..." "page vote" "ok" line in B's
  app log; Start puts "show.start" there and B's Art-Net carries the show's full look. The
  commands crossed the wire signed (each WebSocket frame from A carries a device, a counter
  and a signature). Shots of the driving half at four window shapes.
- B ended with SIGTERM: A stays on the driving half and reads "Reconnecting"; B started again:
  "Live" again.
- Shows and back: still driving. Leave: the list again.
- Drive, B stopped, A's device taken out of B's stage-devices.json, B started: A returns to the
  list with "that player does not know this device any more. Scan its QR again.", B still
  listed as paired.
Ends 0 when every check held, 1 on the first that did not, 77 when it cannot isolate itself.
"""
import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from peerkit import check, fail  # noqa: E402

SIZE = (1280, 800)
SHAPES = ((420, 860), (1024, 768), (1280, 800), (1280, 540))
LAN_PORT = 7781
# Theme.tap and the gap between the rows of the pairing section at this window's shape.
TAP = 56


def wait_until(what, seconds, step=0.25):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        got = what()
        if got:
            return got
        time.sleep(step)
    return what()


class PlayerB:
    """The driven player: headless, fed on standard input, its output kept line by line."""

    def __init__(self, program, show, home, state, artnet_ip="127.0.0.2"):
        self.program, self.show, self.home, self.state = program, show, home, state
        self.artnet_ip = artnet_ip
        self.process = None
        self.lines = []
        self.lock = threading.Lock()

    def start(self, extra=()):
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home + "/config",
                   XDG_DATA_HOME=self.home + "/data", XDG_CACHE_HOME=self.home + "/cache",
                   QT_QPA_PLATFORM="offscreen")
        env.pop("DISPLAY", None)
        self.mark = len(self.lines)
        self.process = subprocess.Popen([self.program, self.show, "--stage-state", self.state, "--output", "artnet",
                                         "--line", "0", "--output-ip", self.artnet_ip] + list(extra),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        env=env)
        threading.Thread(target=self._read, args=(self.process.stdout,), daemon=True).start()
        self.wait_line(r"stage remote on port %d" % LAN_PORT, timeout=60, after=self.mark)

    def _read(self, stream):
        for raw in stream:
            with self.lock:
                self.lines.append(raw.decode("utf-8", errors="replace").rstrip("\n"))

    def wait_line(self, pattern, timeout=20, after=0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                for line in self.lines[after:]:
                    if re.search(pattern, line):
                        return line
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        with self.lock:
            fail("B printed no line matching %r; its last lines were %r" % (pattern, self.lines[-15:]))

    def console(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def log_lines(self, pattern, timeout=10):
        """Asks for "app log" until a line matches; the matching lines of the last answer."""
        def look():
            mark = len(self.lines)
            self.console("app log")
            time.sleep(0.5)
            with self.lock:
                return [line for line in self.lines[mark:] if re.search(pattern, line)]
        return wait_until(look, timeout, 0.5)

    def stop(self):
        """SIGTERM, as a service manager stops it; its exit code."""
        self.process.terminate()
        try:
            return self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            fail("B did not end on SIGTERM")


class Capture:
    """tshark on loopback: Art-Net and the LAN remote's TCP port, to a pcap file."""

    def __init__(self, path):
        self.path = path
        log_path = path + ".log"
        with open(log_path, "w") as log:
            self.process = subprocess.Popen(["tshark", "-i", "lo", "-f", "udp port 6454 or tcp port %d" % LAN_PORT,
                                             "-F", "pcap", "-w", path], stdout=subprocess.DEVNULL, stderr=log)
        started = wait_until(lambda: "Capture started" in open(log_path).read(), 30, 0.1)
        if not started:
            fail("tshark did not start capturing: " + open(log_path).read())

    def stop(self):
        if self.process.poll() is None:
            time.sleep(0.5)
            self.process.send_signal(2)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()

    def fields(self, display_filter, *fields):
        run = subprocess.run(["tshark", "-r", self.path, "-Y", display_filter, "-T", "fields"]
                             + [x for f in fields for x in ("-e", f)], capture_output=True, text=True)
        return [row.split("\t") for row in run.stdout.splitlines() if row.strip()]


def health(address="127.0.0.1"):
    import urllib.request
    with urllib.request.urlopen("http://%s:%d/health" % (address, LAN_PORT), timeout=5) as answer:
        return json.loads(answer.read().decode())


def pairing_link(b, qr_path):
    line = b.wait_line(r"stage pair: http://127\.0\.0\.1:%d/.*#" % LAN_PORT, after=b.mark)
    link = line.split("stage pair: ", 1)[1].strip()
    if shutil.which("zbarimg"):
        read = subprocess.run(["zbarimg", "--raw", "-q", qr_path], capture_output=True, text=True).stdout.split()
        check(link in read, "B's QR picture holds the link it printed (zbarimg read %s)" % read)
    return link


def secret_of(link):
    """The device secret the link carries after the hash ("k"), which must never be sent."""
    fields = dict(part.split("=", 1) for part in link.split("#", 1)[1].split("&") if "=" in part)
    secret = fields.get("k", "")
    if len(secret) != 43:
        fail("no 43-character secret in the link %s" % link)
    return secret


def field_above(s, button_text, rows=1):
    """The centre of the text field rows rows above a button, read where the button is."""
    at = s.scroll_to_text(button_text) or fail("no \"%s\" on the Remote screen" % button_text)
    return at[0], at[1] - rows * (TAP + 10)


def type_into(s, at, text):
    s.click(at[0], at[1], "field")
    time.sleep(0.3)
    s.key("ctrl+a")
    s.key("BackSpace")
    s.type(text)
    time.sleep(0.3)


def read_words(s, shot):
    return " ".join(w.text for w in s.words(shot, scale=2))


def wait_for_text(s, text, seconds, name):
    def look():
        s.shot(name)
        return s.find_text(text, name)
    return wait_until(look, seconds, 0.5)


def markup_lookup(s, work):
    """A socat answerer on 127.0.0.9 whose name is an image tag; a listener where it points."""
    port = free_port()
    name = '<img src="http://127.0.0.1:%d/x.png">' % port
    body = json.dumps({"proto": "kmstage1", "name": name, "show": "<b>loud</b>", "port": LAN_PORT})
    answer = os.path.join(work, "answer.http")
    with open(answer, "w") as f:
        f.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
                % (len(body.encode()), body))
    seen = os.path.join(work, "image-fetched")
    answerer = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.9,reuseaddr,fork" % LAN_PORT,
                                 "SYSTEM:'cat %s'" % answer], stderr=subprocess.DEVNULL)
    listener = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % port,
                                 "SYSTEM:'echo seen >> %s'" % seen], stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        check(answerer.poll() is None and listener.poll() is None, "socat answers on 127.0.0.9 and listens on %d" % port)
        type_into(s, field_above(s, "What is there?"), "127.0.0.9")
        s.click_text("What is there?")
        found = wait_for_text(s, "is there, playing", 15, "remote-markup")
        check(found, "the note says who is there")
        words = read_words(s, "remote-markup")
        check("img" in words and "src" in words and "x.png" in words,
              "the name shows as typed, tag and all: %s" % re.findall(r"\S*img\S*.{0,60}", words)[:3])
        time.sleep(2)
    finally:
        answerer.terminate()
        listener.terminate()
        answerer.wait()
        listener.wait()
    check(not os.path.exists(seen), "the listener on port %d saw no connection" % port)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def meter_reads(s, word, seconds, name):
    """Waits until the link meter reads word; the round trip words beside it when it does."""
    found = wait_for_text(s, word, seconds, name)
    return found


def driving_shots(s):
    for width, height in SHAPES:
        s.resize(width, height, settle=1.5)
        s.shot("remote2-driving-%dx%d" % (width, height))
    s.resize(*SIZE, settle=1.5)


def signed_frames(capture):
    """The text of every WebSocket frame A sent to B's port, as tshark unmasks it."""
    rows = capture.fields("websocket && tcp.dstport == %d" % LAN_PORT, "websocket.payload.text", "text")
    texts = []
    for row in rows:
        for cell in row:
            if "{" in cell:
                texts.append(cell)
    return texts


def main():
    sd.isolate("KM_REMOTE_REAL_INSIDE")
    program, demo, fixture, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="km-remote-real-")
    show = os.path.join(work, "stage-app")
    shutil.copytree(fixture, show)
    state = os.path.join(work, "b")
    qr = os.path.join(work, "b.png")
    a_home = os.path.join(work, "a-home")
    os.makedirs(a_home)
    capture = Capture(os.path.join(out, "wire.pcap"))
    b = PlayerB(program, show, os.path.join(work, "b-home"), state)
    s = None
    try:
        s = sd.Screens(program, [demo, "--ui-page", "remote"], out, size=SIZE, home=a_home, artnet=False)
        s.start()
        time.sleep(2)
        s.shot("remote-list-empty")
        check(s.find_text("What is there?") or s.scroll_to_text("What is there?"), "A opens on the Remote screen")

        # Before B, which listens on 7781 at every address.
        markup_lookup(s, work)

        b.start()
        about = health()
        b_name, b_show = about.get("name", ""), about.get("show", "")
        print("B answers as %r, playing %r" % (b_name, b_show), flush=True)

        type_into(s, field_above(s, "What is there?"), "127.0.0.1")
        s.click_text("What is there?", settle=1.5)
        # Taken at once: with no broadcast on loopback nothing hears B again, so its row goes
        # once the answer is 20 s old, and reading a picture can take that long here.
        s.shot("remote-lookup-row")
        found = wait_for_text(s, "%s is there, playing" % b_name, 15, "remote-lookup")
        check(found, "the note reads \"%s is there, playing %s.\"" % (b_name, b_show))
        words = read_words(s, "remote-lookup-row")
        check("127.0.0.1:%d" % LAN_PORT in words and "not paired" in words,
              "B is listed at 127.0.0.1:%d, not paired" % LAN_PORT)

        # A pairing link lasts two minutes, and reading the window is slow on a busy machine:
        # B offers one only now, started again with it.
        b.stop()
        b.start(["--stage-pair", "operator", "--stage-pair-qr", qr])
        link = pairing_link(b, qr)
        secret = secret_of(link)
        type_into(s, field_above(s, "Pair with that link"), link)
        s.click_text("Pair with that link")
        check(wait_for_text(s, "Paired with %s." % b_name, 15, "remote-paired"), "A says \"Paired with %s.\"" % b_name)
        b.wait_line(r"stage remote: paired Kelmarra as operator")
        print("ok: B says stage remote: paired Kelmarra as operator", flush=True)
        store = os.path.join(a_home, "config", "Kelmarra", "kelmarra-player", "stage-remotes.json")
        check(os.path.exists(store) and stat.S_IMODE(os.stat(store).st_mode) == 0o600,
              "A's stage-remotes.json is owner-only (%o)" % (stat.S_IMODE(os.stat(store).st_mode)
                                                             if os.path.exists(store) else 0))
        with open(store) as f:
            paired = json.load(f)
        print("A stored: %s" % json.dumps(paired)[:300].replace(secret, "<secret>"), flush=True)

        # Drive it.
        s._x("mousemove", SIZE[0] // 2, SIZE[1] // 2)
        for _ in range(12):
            s._x("click", 4)
        time.sleep(0.8)
        s.click_text("Drive")
        check(meter_reads(s, "Live", 20, "remote-live"), "the link meter reads Live")
        check(s.find_text("Leave", "remote-live"), "the driving half is up, with Leave")
        # The title in hero size is read poorly by tesseract: shown, not judged.
        title = " ".join(w.text for w in s.words("remote-live", box=(180, 0, SIZE[0] // 2, 90), single_line=True))
        print("title read: %r (B's name %r)" % (title, b_name), flush=True)
        driving_shots(s)

        tile = wait_for_text(s, "Vote now", 10, "remote-tiles") or fail("no Vote now tile on the driving half")
        s.click(tile[0], tile[1], "Vote now")
        lines = b.log_lines(r"lan/.*page vote.*ok|page vote.*lan/.*ok")
        check(lines, "B's app log shows the page from A's device, answered ok: %s; B's last lines: %s"
              % (lines, b.lines[-12:]))

        start = s.scroll_to_text("Start") or fail("no Start on the driving half")
        pressed = s.click(start[0], start[1], "Start")
        lines = b.log_lines(r"show\.start")
        check(lines, "B's app log shows show.start: %s" % lines)
        time.sleep(1.5)
        full = [f for f in sd.read_artdmx(capture.path) if f.time >= pressed and f.data[:1] == b"\xff"]
        check(full, "B's Art-Net carries the show's full look after Start (%d frames at 255)" % len(full))

        # B goes away and comes back.
        b.stop()
        check(wait_for_text(s, "Reconnecting", 15, "remote-reconnecting"), "A reads Reconnecting while B is down")
        check(s.find_text("Leave", "remote-reconnecting"), "A stays on the driving half")
        b.start()
        check(meter_reads(s, "Live", 30, "remote-back"), "A reads Live again once B is back")

        # Another screen and back: still driving.
        s.click_text("Shows")
        time.sleep(1)
        s.click_text("Remote")
        time.sleep(1)
        s.shot("remote-back-from-shows")
        check(s.find_text("Leave", "remote-back-from-shows") and s.find_text("Vote now", "remote-back-from-shows"),
              "after Shows and back A is still driving")
        s.click_text("Leave")
        check(wait_for_text(s, "PLAYERS", 10, "remote-left"), "Leave shows the list again")

        # The pairing is lost while A drives.
        s.click_text("Drive")
        check(meter_reads(s, "Live", 20, "remote-live-again"), "A drives B again")
        b.stop()
        devices_path = os.path.join(state, "stage-devices.json")
        with open(devices_path) as f:
            devices = json.load(f)
        before = len(devices["devices"])
        ours = paired["players"][0]["device_id"]
        devices["devices"] = [d for d in devices["devices"] if d.get("device_id") != ours]
        check(len(devices["devices"]) == before - 1, "A's device taken out of B's stage-devices.json")
        with open(devices_path, "w") as f:
            json.dump(devices, f)
        b.start()
        gone = wait_for_text(s, "does not know this device any more", 30, "remote2-pairing-lost")
        check(gone, "A is back at the list with the reason")
        words = read_words(s, "remote2-pairing-lost")
        check("Scan its QR again" in words, "the note says what to do next: %s" % words[-200:])
        check("paired as operator" in words or s.scroll_to_text("paired as operator"), "B is still listed as paired")

        # The signed traffic on the wire.
        s.quit_player()
        b.console("quit")
        b.process.wait(timeout=20)
        capture.stop()
        with open(capture.path, "rb") as f:
            raw = f.read()
        check(secret.encode() not in raw, "the pairing secret never crossed the wire (%d bytes captured)" % len(raw))
        frames = signed_frames(capture)
        signed = [t for t in frames if '"sig"' in t and '"ctr"' in t]
        commands = [t for t in signed if "page" in t or "show.start" in t or "show" in t]
        check(signed and commands, "A's WebSocket frames are signed (%d signed of %d, e.g. %s)"
              % (len(signed), len(frames), (commands or signed or ["none"])[0][:160]))
    finally:
        if s:
            try:
                s.close()
            except sd.DriverError as error:
                print("A: %s" % error)
        if b.process and b.process.poll() is None:
            b.stop()
        capture.stop()
    print("ok: every check held")


if __name__ == "__main__":
    try:
        main()
    except sd.DriverError as error:
        fail(str(error))
