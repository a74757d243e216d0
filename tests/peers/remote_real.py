#!/usr/bin/python3
"""The Remote screen driven for real: two players in a network and process namespace of their
own, one driving the other's show from its window.

Usage: remote_real.py PLAYER DEMO_SHOW STAGE_APP_SHOW OUT_DIR [lookup|drive|lost]

Three walks, each with players, homes and a capture of its own from a fresh start (all three,
one after another, when none is named), so ctest runs them side by side: lookup (B found by
address, then the markup answer), drive (paired by link, driven, B restarted, Shows and back,
Leave, the signed traffic) and lost (paired by link, driving, the pairing forgotten by B).

B plays a copy of STAGE_APP_SHOW headless, its LAN remote on 7781, its console on a pipe, its
Art-Net to 127.0.0.2; it keeps its paired devices in its state folder. A plays DEMO_SHOW (no
stage app, so no LAN remote of its own) with --ui on the Remote screen at 1280x800, typed into
and pressed with xdotool. dumpcap records loopback throughout: B's Art-Net and every byte of the
LAN remote's TCP port.

Every press is placed from a fresh shot taken once the feedback line has gone (the page moves
down while it shows, and up again when a looked-up row ages out): the finding half's fields and
buttons are read off one pixel column, the bar's Leave and the rows' Drive by their fills, and
words only in the crop where they belong. Each press is checked where it lands (B's console and
app log, a button's fill, the meter) and made once more when nothing came of it.

- "What is there?" for 127.0.0.1: "<B's name> is there, playing <B's show>.", B listed, not
  paired, with no Drive.
- B started again offering a link; the link (its "stage pair:" line, and what zbarimg reads
  off B's QR picture) typed whole, then "Pair with that link": B says "stage remote: paired
  Kelmarra as operator", A "Paired with <B's name>.", the field is empty again, A's
  stage-remotes.json is owner-only, B is listed as paired with Drive.
- Drive while B is held for a moment (SIGSTOP): the meter reads "Reconnecting", its dot filmed
  blinking, then "Live" with a round trip once B answers. "Vote now" puts a "lan/..." "page
  vote" "ok" line in B's app log; Start puts "show.start" there and B's Art-Net carries the
  show's full look. Shots of the driving half at four window shapes.
- B ended with SIGTERM: A stays on the driving half and reads "Reconnecting"; B started again:
  "Live" again.
- Shows and back: still driving, Live, and no new connection to B on the wire. Leave: the list.
- Drive, B stopped, A's device taken out of B's stage-devices.json, B started: A returns to the
  list saying "that player does not know this device any more. Scan its QR again.", B still
  listed as paired.
- B gone, a look-up of 127.0.0.9, where a socat answer names the player with an image tag
  pointing at a loopback port: the note and the row show the tag's characters and a listener
  on that port sees no connection.
- On the wire: the link's 43-character secret never appears, and every WebSocket frame A sent
  carries its device, a counter and a signature.
Ends 0 when every check held, 1 on the first that did not, 77 when it cannot isolate itself.
"""
import collections
import hashlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from peerkit import (MARK_PORT, check, fail, free_port, listening, start_dumpcap, start_program,  # noqa: E402
                     stop_at_first_failure, stop_capture, tour_arguments, wait_marked, wait_until)

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

SIZE = (1280, 800)
SHAPES = ((420, 860), (1024, 768), (1280, 800), (1280, 540))
LAN_PORT = 7781
# Theme.tap and the gap between the rows of the pairing section at this window's shape.
TAP = 56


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
        self.process = start_program([self.program, self.show, "--stage-state", self.state, "--output", "artnet",
                                      "--line", "0", "--output-ip", self.artnet_ip] + list(extra),
                                     what="player B", lines=self.lines, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        threading.Thread(target=self._read, args=(self.process.stdout,), daemon=True).start()
        self.wait_line(r"stage remote on port %d" % LAN_PORT, timeout=60, after=self.mark)

    def _read(self, stream):
        for raw in stream:
            with self.lock:
                self.lines.append(raw.decode("utf-8", errors="replace").rstrip("\n"))

    def wait_line(self, pattern, timeout=20, after=0):
        def matching():
            with self.lock:
                found = next((line for line in self.lines[after:] if re.search(pattern, line)), None)
            # An ended B prints nothing more: no use waiting out the deadline.
            return [found] if found is not None or self.process.poll() is not None else []
        found = wait_until(matching, timeout, 0.05)
        if found and found[0] is not None:
            return found[0]
        with self.lock:
            fail("B printed no line matching %r; its last lines were %r" % (pattern, self.lines[-15:]))

    def console(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def log_lines(self, pattern, timeout=10):
        """Asks for "app log" until a line matches; the matching lines of the last answer."""
        def matching(mark):
            with self.lock:
                return [line for line in self.lines[mark:] if re.search(pattern, line)]

        def look():
            mark = len(self.lines)
            self.console("app log")
            return wait_until(lambda: matching(mark), 1, 0.05)
        return wait_until(look, timeout, 0)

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
    """dumpcap on loopback: Art-Net and the LAN remote's TCP port, to a pcap file that tshark
    reads afterwards. dumpcap captures within a fraction of a second, where tshark would load
    every dissector before it began (seconds of processor time, more on a busy machine)."""

    def __init__(self, path):
        self.path = path
        self.process = start_dumpcap("lo", "udp port 6454 or udp port %d or tcp port %d" % (MARK_PORT, LAN_PORT),
                                     path)

    def stop(self):
        """Ends the capture once its file holds everything sent before now (a marker sent after
        the last of it has been written)."""
        if self.process.poll() is None and not wait_marked(self.path, 30):
            print("note: the capture had not written its marker after 30 s; stopped all the same", flush=True)
        stop_capture(self.process)

    def fields(self, display_filter, *fields):
        # The LAN remote's port is no port tshark knows for HTTP: its WebSocket upgrade is
        # decoded as HTTP only when told.
        run = subprocess.run(["tshark", "-r", self.path, "-d", "tcp.port==%d,http" % LAN_PORT, "-Y", display_filter,
                              "-T", "fields"]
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
        check("B's QR picture holds the link it printed (zbarimg read %s)" % read, link in read)
    return link


def secret_of(link):
    """The device secret the link carries after the hash ("k"), which must never be sent."""
    fields = dict(part.split("=", 1) for part in link.split("#", 1)[1].split("&") if "=" in part)
    secret = fields.get("k", "")
    if len(secret) != 43:
        fail("no 43-character secret in the link %s" % link)
    return secret


# Where things are on the window at SIZE, in window points. The page is inset by the pad (22)
# right of the rail (168); two buttons side by side share the width less one gap (14).
PAD, GAP, RAIL = 22, 14, 168
LEFT, RIGHT = RAIL + PAD, SIZE[0] - PAD
HALF = (RIGHT - LEFT - GAP) // 2
LEFT_X, RIGHT_X = LEFT + HALF // 2, RIGHT - HALF // 2
# Leave, 120 wide at the right end of the bar; Drive, 110 wide, left of Forget (92) in a row.
LEAVE_X = RIGHT - 60
DRIVE_X = RIGHT - PAD - 92 - GAP - 55
# The link meter, left of Leave in the bar, and the feedback line across the top of the page.
METER = (RIGHT - 120 - GAP - 260, 15, 260, 70)
FLASH = (RAIL, 0, SIZE[0] - RAIL, 44)  # the feedback line above its edge, which tesseract reads as letters

Finding = collections.namedtuple("Finding", "rows link pair address look shot")


def accent(fill):
    """The accent fill, bright (a lit tile, a button that can be pressed) or dimmed (one that
    cannot yet)."""
    return fill[1] - fill[0] > 80 and fill[2] - fill[0] > 60


def finding_half(s, shot=None):
    """The finding half's rows, fields and buttons, read off one pixel column through the left
    buttons: the one accent fill there is "Pair with that link", the field above it takes the
    link, the field below it the address, and "What is there?" is under that. None while
    another half or screen shows."""
    shot = shot or s.shot("finding")
    if driving(s, shot):
        return None
    runs = s.runs_down(LEFT_X, shot)
    lit = [i for i, run in enumerate(runs) if accent(run.fill)]
    if len(lit) != 1 or lit[0] < 1 or len(runs) < lit[0] + 3:
        return None
    i = lit[0]
    rows = [run for run in runs[:i - 1] if 60 <= run.bottom - run.top <= 80]
    return Finding(rows, runs[i - 1], runs[i], runs[i + 1], runs[i + 2], shot)


def driving(s, shot=None):
    """Leave is in the bar: the page shows the driving half."""
    shot = shot or s.shot("driving")
    return any(5 < run.top < 140 and 40 <= run.bottom - run.top <= 60
               for run in s.runs_down(LEAVE_X, shot))


def middle(run):
    return (run.top + run.bottom) // 2


def text_in(s, box, shot, single_line=False):
    """The words tesseract reads in a box of a shot, on one line."""
    return " ".join(w.text for w in s.words(shot, box=box, scale=2, single_line=single_line))


def said(s, phrase, name):
    """Whether the window says phrase, on the feedback line (it shows for four seconds) or on
    the Remote screen's note line (under "What is there?" on the finding half); what was read."""
    shot = s.shot(name)
    flash = text_in(s, FLASH, shot, single_line=True)
    if phrase.lower() in flash.lower():
        return flash
    place = finding_half(s, shot)
    if place:
        below = text_in(s, (LEFT, place.look.bottom + 4, RIGHT - LEFT, SIZE[1] - place.look.bottom - 6), shot)
        if phrase.lower() in below.lower():
            return below
    return None


def press(s, what, place, landed, seconds=20, tries=2, must=True):
    """Clicks at place() until landed() answers, at most tries times. place works the point out
    afresh from the window (None when it is not there), once the feedback line has gone, so the
    page does not move between the read and the click. The time of the press that landed and
    what landed() answered; when nothing landed, fails, or gives None when not must."""
    for attempt in range(1, tries + 1):
        s.wait_still()
        at = wait_until(place, 5, 0.3)
        if not at:
            fail("no %s on the window (shot %s)" % (what, s.shot("missing")))
        stamp = s.click(at[0], at[1], what)
        got = wait_until(landed, seconds, 0.3)
        if got:
            return stamp, got
        print("note: the press on %s at %d,%d did not land (press %d of %d)" % (what, at[0], at[1], attempt, tries),
              flush=True)
    if not must:
        return None
    fail("%s: pressed %d times and nothing came of it (shot %s)" % (what, tries, s.shot("no-effect")))


def field(s, which):
    """The centre of a field or button of the finding half ("link", "pair", "address", "look"),
    read off a fresh shot."""
    place = finding_half(s)
    if not place:
        return None
    run = getattr(place, which)
    x = {"link": (LEFT + RIGHT) // 2, "pair": (LEFT + RIGHT) // 2, "address": LEFT + 200, "look": LEFT_X}[which]
    return x, middle(run)


def button_ready(s, which):
    """The button is enabled: its fill is the lit one (the accent, or raised for "What is there?")."""
    place = finding_half(s)
    if not place:
        return False
    fill = getattr(place, which).fill
    return fill[1] > 180 if which == "pair" else fill == (0x1E, 0x22, 0x2B)


def look_up(s, address, phrase, name):
    if not s.type_into(lambda: press(s, "the address field", lambda: field(s, "address"), lambda: True, seconds=0),
                       address, lambda: button_ready(s, "look") and address in text_in(
                           s, (LEFT, field(s, "address")[1] - 20, 400, 40), s.shot("address"), single_line=True)):
        fail("the address field does not take the typing (shot %s)" % s.shot("no-typing"))
    return press(s, "What is there?", lambda: field(s, "look"), lambda: said(s, phrase, name))


def rows_read(s, name):
    """The words of each row of the list, top to bottom."""
    place = finding_half(s, s.shot(name))
    if not place:
        return None
    return [text_in(s, (LEFT, row.top, RIGHT - LEFT, row.bottom - row.top + 1), place.shot) for row in place.rows]


def drive_button(s):
    """The Drive button of the first paired row."""
    place = finding_half(s)
    if not place:
        return None
    for row in place.rows:
        if accent(tuple(int(s.pixel(DRIVE_X, middle(row), place.shot)[i:i + 2], 16) for i in (1, 3, 5))):
            return DRIVE_X, middle(row)
    return None


def meter(s, name):
    """The words of the link meter in the bar."""
    return text_in(s, METER, s.shot(name), single_line=True)


def meter_reads(s, word, seconds, name):
    return wait_until(lambda: word in meter(s, name), seconds, 0.3)


def leave_button(s):
    shot = s.shot("leave")
    for run in s.runs_down(LEAVE_X, shot):
        if 5 < run.top < 140 and 40 <= run.bottom - run.top <= 60:
            return LEAVE_X, middle(run)
    return None


def on_driving_half(s, text, name, left=True):
    """The centre of a label on the driving half's panel (left or right column), lit or not;
    the panel is turned to its top first, then down three notches at a time while the label is
    not in sight."""
    box = (LEFT if left else RIGHT - HALF, 120, HALF, SIZE[1] - 130)
    # To the top in one xdotool run: however fast the wheel turns, the panel stops there.
    s.click_repeated((LEFT + RIGHT) // 2, SIZE[1] // 2, 4, 12, 20)
    s.answered(0.6)
    for turn in range(4):
        shot = s.shot(name)
        at = s.find_in(text, box, shot) or s.find_text(text, shot, within=box)
        if at:
            return at
        s.click_repeated((LEFT + RIGHT) // 2, SIZE[1] // 2, 5, 3, 20)
        s.answered(0.6)
    return None


def rail(s, text):
    return s.find_in(text, (0, 0, RAIL, SIZE[1]), s.shot("rail"))


class MeterFilm:
    """The link meter filmed at 25 pictures a second (ffmpeg's x11grab) until states() is asked
    (a minute at most): its dot blinks faster than a picture can be read."""

    def __init__(self, s, seconds=60):
        self.path = os.path.join(s.out_dir, "meter.rgb")
        if os.path.exists(self.path):
            os.remove(self.path)  # a film of an earlier run is read as it grows
        self.process = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                                         "-framerate", "25", "-video_size", "%dx%d" % METER[2:],
                                         "-i", "%s+%d,%d" % (s.display, METER[0], METER[1]), "-t", str(seconds),
                                         "-f", "rawvideo", "-pix_fmt", "rgb24", self.path], env=s.environment())
        # Filming once its first picture is in.
        wait_until(lambda: os.path.exists(self.path) and os.path.getsize(self.path) > 0
                   or self.process.poll() is not None, 30, 0.05)

    def states(self):
        """Ends the film (ffmpeg writes what it has on SIGINT); the dot's colour in each picture,
        repeats folded: "none" (no dot, or a red one at the dim end of its blink), "red" or
        "green"."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=30)
        return self.so_far()

    def so_far(self):
        """The states of the pictures filmed until now, the film going on."""
        size = METER[2] * METER[3] * 3
        try:
            with open(self.path, "rb") as f:
                raw = f.read()
        except FileNotFoundError:
            return []  # ffmpeg has not written its first picture yet
        seen = []
        for start in range(0, len(raw) - size + 1, size):
            picture = raw[start:start + size]
            red = green = 0
            for i in range(0, size, 3):
                r, g, b = picture[i], picture[i + 1], picture[i + 2]
                if r > 110 and g < 90 and b < 90:
                    red += 1
                elif g > 150 and r < 90:
                    green += 1
            state = "green" if green > 20 else "red" if red > 40 else "none"
            if not seen or seen[-1] != state:
                seen.append(state)
        return seen


# The page's ground, where the feedback line is not.
GROUND = bytes((0x0C, 0x0E, 0x12))


def read_ppm(path):
    """The (width, height) and rgb24 pixels of a binary PPM picture as ffmpeg writes it; None
    for the pixels when the file is not one, or not whole yet."""
    with open(path, "rb") as f:
        data = f.read()
    head = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    if not head:
        return (0, 0), None
    size = (int(head.group(1)), int(head.group(2)))
    rgb = data[head.end():]
    return size, rgb if len(rgb) == size[0] * size[1] * 3 else None


class FlashFilm:
    """The feedback line filmed three times a second until read() is asked: its words show for
    four seconds, which a loaded machine can spend on a single read of the window."""

    def __init__(self, s, name):
        self.s = s
        self.folder = os.path.join(s.out_dir, name)
        # An earlier run's pictures carry the same names: read newest first, they would be read
        # before this film's, and could even hold the words looked for.
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.process = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                                         "-framerate", "25", "-video_size", "%dx%d" % FLASH[2:],
                                         "-i", "%s+%d,%d" % (s.display, FLASH[0], FLASH[1]), "-t", "120",
                                         "-r", "3", "-threads", "1", os.path.join(self.folder, "%04d.ppm")],
                                        env=s.environment())

    def read(self, phrase, most=8, seconds=20):
        """The words of the newest picture with the line up that holds phrase, the pictures read
        newest first as the film grows (a loaded machine films behind the window), for up to
        seconds, at most most of them; None when none holds it. Ends the film."""
        deadline = time.monotonic() + seconds
        seen, found = set(), None
        # A screen standing still films the same picture again and again: read once, and not
        # counted again, so that a long film of what came after the line does not use up most.
        read_before = set()
        while found is None and most > 0:
            ended = self.process.poll() is not None
            # The newest picture may still be being written while the film runs.
            pictures = sorted(os.listdir(self.folder), reverse=True)[0 if ended else 1:]
            for picture in pictures:
                if time.monotonic() > deadline:
                    break  # a loaded machine reads slower than the film grows: the film is ended first
                if picture in seen:
                    continue
                seen.add(picture)
                path = os.path.join(self.folder, picture)
                # The film's pictures are plain pixels, looked at here: a process for each of
                # them (the line's colour, its words) cost more on a loaded machine than the
                # film's run, and the line's pictures were never reached.
                size, rgb = read_ppm(path)
                # The line is drawn in the raised colour; without it the strip is the page's ground.
                at = (2 * size[0] + size[0] - 12) * 3
                if rgb is None or rgb[at:at + 3] == GROUND:
                    continue
                content = hashlib.sha256(rgb).digest()
                if content in read_before:
                    continue
                read_before.add(content)
                words = sd.read_rgb(size, rgb, 7, scale=2)
                if words is None:
                    words = " ".join(w.text for w in self.s.words(path, scale=2, single_line=True))
                if phrase.lower() in words.lower():
                    found = words
                    break
                most -= 1
                if most == 0:
                    break
            if ended or time.monotonic() > deadline:
                if not ended:
                    self.process.send_signal(signal.SIGINT)
                    self.process.wait(timeout=30)
                    deadline = time.monotonic() + seconds
                    continue  # once more over what the film wrote last
                break
            time.sleep(0.3)  # the loop's step: the film writes a few pictures a second
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            self.process.wait(timeout=30)
        return found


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
        wait_until(lambda: (listening(LAN_PORT, "127.0.0.9") and listening(port))
                   or answerer.poll() is not None or listener.poll() is not None, 30, 0.05)
        check("socat answers on 127.0.0.9 and listens on %d" % port, answerer.poll() is None and listener.poll() is None)
        # As for B: past the 20 s a looked-up player stays, its row has rightly gone; asked again.
        for attempt in range(3):
            asked = time.monotonic()
            # Waited for by the markup's own words: "is there, playing" is on the note already,
            # from B's look-up, until this answer replaces it.
            _, words = look_up(s, "127.0.0.9", "x.png", "remote-markup")
            check("the note shows the name as typed, tag and all: %s" % words,
                  "img" in words and "src" in words and "x.png" in words)
            s.wait_still()
            rows = rows_read(s, "remote-markup-rows") or []
            if rows or time.monotonic() - asked < 20:
                break
            print("note: the list was read %.0f s after the look-up was asked; looking up again"
                  % (time.monotonic() - asked), flush=True)
        tagged = [row for row in rows if "127.0.0.9" in row]
        check("the row shows the name as typed: %s" % rows, tagged and "img" in tagged[0] and "src" in tagged[0])
        # A second more for a fetch the drawn name might start: a call that never comes cannot
        # be waited for.
        time.sleep(1)
    finally:
        answerer.terminate()
        listener.terminate()
        answerer.wait()
        listener.wait()
    check("the listener on port %d saw no connection" % port, not os.path.exists(seen))



def driving_shots(s):
    for width, height in SHAPES:
        s.resize(width, height, settle=1.5)
        s.shot("remote3-driving-%dx%d" % (width, height))
    s.resize(*SIZE, settle=1.5)


def a_to_b(capture):
    """What A sent to B's port, read in one run of tshark (its start-up loads every dissector:
    seconds on a busy machine): the text of every WebSocket frame, as tshark unmasks it, and
    the wall-clock times of the connections A opened."""
    rows = capture.fields("tcp.dstport == %d && (websocket || (tcp.flags.syn == 1 && tcp.flags.ack == 0))" % LAN_PORT,
                          "frame.time_epoch", "tcp.flags.syn", "tcp.flags.ack", "websocket.payload.text", "text")
    texts, opened = [], []
    for row in rows:
        row += [""] * (3 - len(row))
        if row[1] in ("1", "True") and row[2] in ("0", "False"):
            opened.append(float(row[0]))
            continue
        for cell in row[3:]:
            if "{" in cell:
                texts.append(cell)
    return texts, opened


def look_up_b(s, b_name, b_show):
    """B looked up by address: the note, then B listed, not paired, with no Drive."""
    # Nothing hears B again (no broadcast reaches loopback), so its row stays for the 20 s a
    # looked-up player counts as there.
    # A machine loaded to twice its cores can take longer than those 20 s to read the note
    # and the list: then the row has rightly aged out, and B is looked up again.
    for attempt in range(3):
        asked = time.monotonic()
        _, words = look_up(s, "127.0.0.1", "%s is there, playing %s." % (b_name, b_show), "remote-lookup")
        print("ok: the note reads \"%s is there, playing %s.\" (%s)" % (b_name, b_show, words), flush=True)
        s.wait_still()
        rows = rows_read(s, "remote-lookup-row")
        if rows or time.monotonic() - asked < 20:
            break
        print("note: the list was read %.0f s after the look-up was asked, past the 20 s a looked-up player"
              " stays; looking up again" % (time.monotonic() - asked), flush=True)
    check("B is listed at 127.0.0.1:%d, not paired, with no Drive: %s" % (LAN_PORT, rows),
          rows and len(rows) == 1 and b_name in rows[0] and "127.0.0.1:%d" % LAN_PORT in rows[0]
          and "not paired" in rows[0] and not drive_button(s))


def pair_by_link(s, b, qr, a_home):
    """B started offering a link (a pairing link lasts two minutes, so B offers one only when
    asked to); the link typed on A and paired. B's name, the link's secret and what A stored."""
    b.start(["--stage-pair", "operator", "--stage-pair-qr", qr])
    b_name = health().get("name", "")
    link = pairing_link(b, qr)
    secret = secret_of(link)
    # A loaded X server can drop a keystroke of the long link, which the player then refuses
    # ("missing its pairing code"): the link is typed again.
    for attempt in (1, 2, 3):
        if not s.type_into(lambda: press(s, "the link field", lambda: field(s, "link"), lambda: True, seconds=0),
                           link, lambda: button_ready(s, "pair")):
            fail("the link field does not take the typing (shot %s)" % s.shot("no-typing"))
        mark = len(b.lines)
        if press(s, "Pair with that link", lambda: field(s, "pair"),
                 lambda: any("stage remote: paired Kelmarra as operator" in line for line in b.lines[mark:]),
                 must=attempt == 3):
            break
    print("ok: B says stage remote: paired Kelmarra as operator", flush=True)
    check("A says \"Paired with %s.\"" % b_name,
          wait_until(lambda: said(s, "Paired with %s." % b_name, "remote-paired"), 10, 0.2))
    check("the link field is empty again", not button_ready(s, "pair"))
    store = os.path.join(a_home, "config", "Kelmarra", "kelmarra-player", "stage-remotes.json")
    check("A's stage-remotes.json is owner-only (%o)" % (stat.S_IMODE(os.stat(store).st_mode)
                                                         if os.path.exists(store) else 0),
          os.path.exists(store) and stat.S_IMODE(os.stat(store).st_mode) == 0o600)
    with open(store) as f:
        paired = json.load(f)
    print("A stored: %s" % json.dumps(paired)[:300].replace(secret, "<secret>"), flush=True)
    s.wait_still()
    rows = rows_read(s, "remote-paired-row")
    # B's health answer carries no player id, so a look-up's entry is keyed by the address; B
    # answered from the address and port of the pairing, so it is B's: one row, paired.
    paired_rows = [row for row in (rows or []) if "paired as operator" in row]
    others = [row for row in (rows or []) if row not in paired_rows]
    check("B is listed once, as paired as operator, with Drive: %s" % rows,
          len(paired_rows) == 1 and not others and drive_button(s))
    return b_name, secret, paired


def secret_kept(capture, secret):
    capture.stop()
    with open(capture.path, "rb") as f:
        raw = f.read()
    check("the pairing secret never crossed the wire (%d bytes captured)" % len(raw), secret.encode() not in raw)


def walk_lookup(s, b, work):
    """B found by address; then, B gone, a look-up answered with markup."""
    b.start()
    about = health()
    b_name, b_show = about.get("name", ""), about.get("show", "")
    print("B answers as %r, playing %r" % (b_name, b_show), flush=True)
    look_up_b(s, b_name, b_show)
    # The markup answer, once B no longer holds the port on every address.
    b.console("quit")
    b.process.wait(timeout=20)
    markup_lookup(s, work)


def walk_drive(s, b, qr, a_home, capture):
    """Paired by link and driven: the meter, a page tile and Start on B, B's restart, Shows and
    back, Leave; then the signed traffic on the wire."""
    _, secret, _ = pair_by_link(s, b, qr, a_home)

    # Drive it. On loopback B answers within a picture or two, so B is held (SIGSTOP) for
    # a moment over the press: the meter's wait for the first answer, filmed, lasts long
    # enough to be seen blinking.
    b.process.send_signal(signal.SIGSTOP)
    try:
        s.wait_still()
        film = MeterFilm(s)
        press(s, "Drive", lambda: drive_button(s), lambda: driving(s))
        check("the meter reads Reconnecting until B first answers",
              meter_reads(s, "Reconnecting", 10, "remote-first-reconnecting"))
        # B stays held until the film has caught the dot's blink: a loaded machine draws and
        # films the meter a few pictures a second, and may need longer than a quiet one.
        wait_until(lambda: film.so_far().count("red") >= 2, 30, 0.3)
    finally:
        b.process.send_signal(signal.SIGCONT)
    check("then Live", meter_reads(s, "Live", 20, "remote-live"))
    time.sleep(0.5)  # half a second of the film at Live, so its last state is seen to hold
    states = film.states()
    print("the meter's dot from Drive on: %s" % " -> ".join(states), flush=True)
    first = states.index("green") if "green" in states else len(states)
    check("the dot blinks red while Reconnecting, then turns green",
          states[:first].count("red") >= 2 and first < len(states))
    live = wait_until(lambda: re.search(r"Live \d+ ms", meter(s, "remote-live")), 10, 0.5)
    check("the meter gives the round trip: %s" % meter(s, "remote-live"), live)
    driving_shots(s)

    press(s, "Vote now", lambda: on_driving_half(s, "Vote now", "remote-tiles", left=False),
          lambda: b.log_lines(r"lan/.*page vote.*ok|page vote.*lan/.*ok", timeout=2))
    lines = b.log_lines(r"lan/.*page vote.*ok|page vote.*lan/.*ok")
    check("B's app log shows the page from A's device, answered ok: %s" % lines, lines)

    pressed, _ = press(s, "Start", lambda: on_driving_half(s, "Start", "remote-start"),
                       lambda: b.log_lines(r"show\.start", timeout=2))
    print("ok: B's app log shows show.start: %s" % b.log_lines(r"show\.start"), flush=True)
    # Polled on the growing file as read here; then read by tshark's dissector once, for the check.
    wait_until(lambda: [f for f in sd.artdmx_in(capture.path) if f.time >= pressed and f.data[:1] == b"\xff"], 20, 0.5)
    full = [f for f in sd.read_artdmx(capture.path) if f.time >= pressed and f.data[:1] == b"\xff"]
    check("B's Art-Net carries the show's full look after Start (%d frames at 255)" % len(full), full)

    # B goes away and comes back.
    b.stop()
    check("A reads Reconnecting while B is down", meter_reads(s, "Reconnecting", 15, "remote-reconnecting"))
    check("A stays on the driving half", driving(s, "remote-reconnecting"))
    b.start()
    check("A reads Live again once B is back", meter_reads(s, "Live", 30, "remote-back"))

    # Another screen and back: still driving, on the same link.
    s.wait_still()
    away = time.time()
    press(s, "Shows", lambda: rail(s, "Shows"), lambda: not driving(s) and not finding_half(s))
    press(s, "Remote", lambda: rail(s, "Remote"), lambda: driving(s))
    check("after Shows and back A is still driving",
          on_driving_half(s, "Vote now", "remote-back-from-shows", left=False) and driving(s))
    check("the meter still reads Live", meter_reads(s, "Live", 10, "remote-back-from-shows"))
    back = time.time()
    press(s, "Leave", lambda: leave_button(s), lambda: finding_half(s))
    print("ok: Leave shows the list again", flush=True)

    # The signed traffic on the wire.
    s.quit_player()
    secret_kept(capture, secret)
    frames, syns = a_to_b(capture)
    unsigned = [t for t in frames if not all('"%s"' % key in t for key in ("dev", "ctr", "sig"))]
    commands = [t for t in frames if "page" in t or "show.start" in t]
    check("every WebSocket frame A sent is signed (%d frames, %d commands, unsigned: %s)"
          % (len(frames), len(commands), unsigned[:2]),
          frames and commands and not unsigned)
    opened = len([t for t in syns if away <= t <= back])
    check("Shows and back opened no new link to B (%d)" % opened, opened == 0)


def walk_lost(s, b, qr, a_home, state, capture):
    """Paired by link and driving, B stopped and A's device taken out of B's book, B started:
    A is told why and keeps B listed as paired."""
    _, secret, paired = pair_by_link(s, b, qr, a_home)
    press(s, "Drive", lambda: drive_button(s), lambda: driving(s))
    check("A drives B", meter_reads(s, "Live", 20, "remote-live-again"))
    b.stop()
    devices_path = os.path.join(state, "stage-devices.json")
    with open(devices_path) as f:
        devices = json.load(f)
    before = len(devices["devices"])
    ours = paired["players"][0]["device_id"]
    devices["devices"] = [d for d in devices["devices"] if d.get("device_id") != ours]
    check("A's device taken out of B's stage-devices.json", len(devices["devices"]) == before - 1)
    with open(devices_path, "w") as f:
        json.dump(devices, f)
    flash = FlashFilm(s, "flash-lost")
    b.start()
    check("A leaves the driving half", wait_until(lambda: not driving(s), 30, 0.2))
    s.shot("remote3-pairing-lost")
    words = flash.read("does not know this device any more. Scan its QR again.")
    check("A says why on its feedback line: %s" % words, words)
    s.wait_still()
    rows = rows_read(s, "remote-lost-row")
    check("B is still listed as paired: %s" % rows, rows and "paired as operator" in rows[0] and drive_button(s))
    s.quit_player()
    secret_kept(capture, secret)


WALKS = ("lookup", "drive", "lost")


def main():
    sd.isolate("KM_REMOTE_REAL_INSIDE")
    # One walk when named after the four arguments, else all three, each with fresh players,
    # homes and capture of its own.
    (program, demo, fixture, out), walks = tour_arguments(("program", "demo", "show", "out"), WALKS)
    began = time.monotonic()
    for walk, folder in walks:
        run_walk(walk, program, demo, fixture, folder)
    print("ok: every check held in %.0f s" % (time.monotonic() - began))


def run_walk(walk, program, demo, fixture, out):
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
        check("A opens on the Remote screen, on the finding half",
              wait_until(lambda: finding_half(s, s.shot("remote-list-empty")), 20, 0.5))
        if walk == "lookup":
            walk_lookup(s, b, work)
        elif walk == "drive":
            walk_drive(s, b, qr, a_home, capture)
        else:
            walk_lost(s, b, qr, a_home, state, capture)
    finally:
        if s:
            try:
                s.close()
            except sd.DriverError as error:
                print("A: %s" % error)
        if b.process and b.process.poll() is None:
            b.stop()
        capture.stop()


if __name__ == "__main__":
    try:
        main()
    except sd.DriverError as error:
        fail(str(error))
