"""Drives the real player's screens as a person would: its window on an X display of its own,
pressed with xdotool where tesseract reads a label on a fresh screenshot, and the Art-Net it
sends captured by dumpcap and checked against tshark's own dissector.

    import screens_driver as sd

    sd.isolate("KM_MY_TEST_INSIDE")    # first line of main(): re-runs the script inside
                                       # `unshare -rn --pid --fork` (exit 77 with the reason when
                                       # that or a tool is missing); every process started
                                       # inside, restarted players too, ends with the script
    with sd.Screens(player, [show, "--ui-page", "running"], out_dir) as s:
        s.click_text("On stage")       # click the centre of that text on a fresh shot
        s.click_text("Start", within=(x, y, w, h))   # only where the text lies inside a box
        s.find_text("Next")            # (x, y) of its centre, or None
        s.find_in("Set", (x, y, w, h)) # the same, reading only that box of the window
        s.wait_text("ROOM", (x, y, w, h))   # until it is read there (a late window), or None
        s.shot("after-start")          # PNG of the window in out_dir, path returned
        s.wait_still()                 # the feedback line gone, so the page stays put
        s.still("after", (x, y, w, h)) # a shot once that box (or the window) stops changing
        s.scroll_to_text("Update", at=(x, y), within=(x, y, w, h))   # the wheel turned until it is read
        s.scroll_to_end(at=(x, y), within=(x, y, w, h))   # ... until the list stops: the shot there
        s.pixel(x, y, "after-start")   # "#RRGGBB" at a point of a shot (a fresh one if None)
        s.colours((x, y, w, h), "after-start")   # Counter of the colours in a box of a shot
        s.words("after-start")         # every word tesseract reads: Word(text, x, y, w, h, line)
        s.fills("after-start")         # boxes of coloured fills (red, amber, teal buttons)
        s.runs_down(x, "after-start")  # the boxes a pixel column crosses: Run(top, bottom, fill)
        s.click(x, y); s.hold(x, y, ms); s.drag((x0, y0), (x1, y1))
        s.click_repeated(x, y, 5, 3, 40)   # the wheel down three notches, 40 ms apart
        s.answered(0.6)                # until the window answers the last press and rests
        s.type("text"); s.key("Return")
        s.type_into(press, "text", typed)  # a field typed over, until typed() agrees
        s.xdotool("search", "--name", "^Kelmarra Video$")   # xdotool for what has no method
        s.output_since(len(s.output))  # the player's lines from a moment on
        s.console("stop")              # a line on the player's standard input
        s.wait_output(r"regex")        # the first output line (stdout or stderr) matching it
        s.resize(1024, 768)            # the window, still at 0,0, once drawn anew at that size
        s.geometry()                   # its (width, height) as X holds it; s.opened: as it opened
        s.frames()                     # every ArtDmx so far: Frame(time, universe, data)
        s.frames_so_far()              # the same without waiting for the newest (for a poll)
        s.destinations(since)          # the address each ArtDmx sent after since went to
        s.where()                      # where the tour stands: the lines every failed check
                                       # prints under it (peerkit.on_failure)
    s.clicks, s.shots, s.output, s.capture   # what the run leaves behind

Screens starts Xvfb on a free display (own_display.start_server: -displayfd picks it), dumpcap on loopback for UDP 6454
(not with capture=False, for a tour that never asks for frames()), then the player with
"--ui", Art-Net to
127.0.0.2 on the loopback line and its per-user folders in a temporary home, the arguments
given in between. It finds the window named "Kelmarra", sizes it (1280x540 by default: the low
wide shape, where the feedback line floats over the page, so nothing moves between a shot and
its click) and moves it to 0,0, so window and screen points are the same. The tour gets the
window once the player has drawn it at that size and it has come to rest: until a busy player
draws again, the window shows the frame drawn at the opening size inside the new one (the X
server keeps its pixels and fills the rest with black), and a label read there lies where the
player no longer draws it.

Times: every click, key and console line is stamped with time.time(), the wall clock, because
that is the clock the capture stamps the frames with; compare them only with each other.

Frames: dumpcap writes the pcap file (it starts in a fraction of a second, where tshark loads
every dissector first: seconds of processor time, a minute on a busy machine, and then decodes
every frame live, running behind the wire), and the driver reads the ArtDmx packets off the
file as it grows. When the run closes, tshark's Art-Net dissector reads the whole file once and
must find the very frames the tour was given (time, address, universe and slots): an ArtDmx
the driver read otherwise than tshark fails the run.

Labels: tesseract reads the whole window first, or only the box a label is looked for in
(grey, twice the size, a dark ground made light). A label on a coloured fill is often missed
there, so then each coloured fill (fills(): red, amber, teal) is read on its own, box by box
(cropped, grey, enlarged, and inverted too), and the phrase is looked for in each. A read is
kept by what the picture (or the box) holds: reading an unchanged window again costs nothing,
so a wait may read as often as it likes.

Shots are taken through Xlib (ctypes) and written as PNG here; their pixels stay at hand for
pixel(), colours() and runs_down(). A read makes them grey, inverted and enlarged with
libswscale (ffmpeg's own scaler, so the pixels are those ffmpeg's filters gave) and hands them
to libtesseract in this process, both through ctypes: no process starts for a read. ffmpeg and
the tesseract program do it where those libraries cannot be loaded, for pictures the driver did
not take, and with KM_OCR_PROGRAM=1; ffmpeg takes the shot where Xlib cannot be loaded.
KM_TOUR_TIMES=1 prints where a tour's time went (tests/peers/tourtimes.py).

Needs Xvfb, xdotool, ffmpeg, tesseract, dumpcap and tshark; run it with /usr/bin/python3.
"""

import atexit
import collections
import ctypes
import ctypes.util
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from own_display import server_state, start_server  # noqa: E402
from peerkit import (MARK_PORT, PcapTail, forget_on_failure, how_it_ended, on_failure, pcap_frames,  # noqa: E402
                     reenter_isolated, signal_working_in, start_dumpcap, start_program, stop_capture,
                     udp_datagram, wait_until)
import tourtimes  # noqa: E402

TOOLS = ("Xvfb", "xdotool", "ffmpeg", "tesseract", "dumpcap", "tshark", "ip")

Word = collections.namedtuple("Word", "text x y w h line")
Frame = collections.namedtuple("Frame", "time universe data")
Click = collections.namedtuple("Click", "time done x y what")
Run = collections.namedtuple("Run", "top bottom fill")

# Tesseract spreads one picture over every core by default; on a loaded machine that makes a
# read take minutes instead of seconds.
_OCR_ENV = dict(os.environ, OMP_THREAD_LIMIT="1")
# Room for the tallest window a tour asks for (the App panel with its controls above the fold).
_SCREEN = (1920, 1200)
# The feedback line's fill (the theme's raised colour).
FEEDBACK_FILL = "#1E222B"
# What a player started without a show says once its screens are up; it then reads no console.
NO_SHOW_LINE = "no show loaded; the Shows screen is up"
# What a player says as it starts itself again (src/app/restart.cpp).
RESTART_LINE = "starting again: "


def isolate(marker):
    """Re-runs the calling script inside a network and process namespace of its own; returns
    inside it with loopback up. Exit 77 (a skip) with the reason when it cannot."""
    reenter_isolated(marker, tools=TOOLS, own_pids=True)


class DriverError(Exception):
    pass


class Screens:
    def __init__(self, program, args, out_dir, size=(1280, 540), home=None, artnet=True, env=None, capture=None):
        self.program = os.path.abspath(program)
        self.args = list(args)
        self.out_dir = os.path.abspath(out_dir)
        os.makedirs(self.out_dir, exist_ok=True)
        self.size = size
        self.home = home or tempfile.mkdtemp(prefix="km-screens-home-")
        self.artnet = artnet
        # A tour that never looks at the frames spares the machine the capture and tshark's
        # reading of it: the player still sends them.
        self.watch_wire = artnet if capture is None else capture
        self.extra_env = dict(env or {})
        self.capture = os.path.join(self.out_dir, "artnet.pcap")
        self.clicks = []
        self.shots = {}
        self.output = []
        self._lock = threading.Lock()  # the player's output, which a thread of its own reads
        self._capture_lock = threading.Lock()  # the frames read off the capture so far
        self._read_cache = {}
        self._frames = []
        self._sent_to = []  # (time, destination address) of each ArtDmx in _frames
        self._marks = 0
        self._tail = None
        self._pixels = {}  # a shot's path: ((width, height), its rgb24 pixels), the last few
        self._before_press = None  # the window's pixels just before the last press, for answered()
        self._xvfb = None
        self._shark = None
        # Where the tour stands, for a failure's report (where()): the last press as
        # (monotonic time, what), the last read as (monotonic time, shot, box, words), and the
        # sequence number of the newest ArtDmx in _frames.
        self._last_press = None
        self._last_read = None
        self._last_sequence = None
        self._closed = False
        self.player = None
        self._started = None  # the player the driver started last (a tour may put another in .player)
        self._reader = None  # the thread that reads its output, until the output's end
        self._player_from = 0
        self.display = None
        self.opened = None  # the window's (width, height) as the player opened it

    # --- start and stop

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
        _report_where(self)
        self._start_display()
        if self.watch_wire:
            self._start_capture()
        self.start_player()

    def _start_display(self):
        # -noreset: an X server resets when its last client goes, closing every connection
        # still being set up. A player that starts itself again (Tonight's Apply, Shows'
        # load) would otherwise meet that reset as its old self lets go, and Qt ends a
        # process whose display drops it during the handshake.
        # Its own words go to xvfb.log, for when a player could not reach it.
        # Once in a while Xvfb's keymap compiler failed ("Failed to compile keymap") and the
        # server ended at once. One cause is known and gone: the server of every tour takes
        # display :0 in its namespace, and they shared the compiled keymap's file
        # (/var/lib/xkb/server-0.xkm) until each namespace had a /var/lib/xkb of its own
        # (peerkit.reenter_isolated). A fresh server is still tried before giving up.
        with open(os.path.join(self.out_dir, "xvfb.log"), "ab") as log:
            for attempt in (1, 2, 3):
                self._xvfb, display = start_server("%dx%d" % _SCREEN, log=log)
                if self._xvfb is not None:
                    break
                if attempt == 3:
                    raise DriverError(display)
        self.display = display

    def _start_capture(self):
        self._shark = start_dumpcap("lo", "udp port 6454 or udp port %d" % MARK_PORT, self.capture)
        self._tail = PcapTail(self.capture)

    def environment(self):
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb", HOME=self.home,
                   XDG_CONFIG_HOME=self.home + "/config", XDG_DATA_HOME=self.home + "/data",
                   XDG_CACHE_HOME=self.home + "/cache", XDG_RUNTIME_DIR=self.home + "/runtime")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        env.update(self.extra_env)
        return env

    def venues_book(self):
        """The player's venue book as it stands on disk; {} until the player first writes it
        (it is written once something in it changes, by a rename, so never half written)."""
        path = os.path.join(self.home, "config", "Kelmarra", "kelmarra-player", "venues.json")
        try:
            with open(path) as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def start_player(self, args=None):
        """(Re)starts the player with these arguments (the first ones by default), waits for its
        window, sizes it and moves it to 0,0."""
        if args is not None:
            self.args = list(args)
        line = [self.program, "--ui"] + self.args
        if self.artnet:
            line += ["--output", "artnet", "--line", "0", "--output-ip", "127.0.0.2"]
        with self._lock:
            self._player_from = len(self.output)  # where this player's lines begin
        # The kit's start: cores on, a working folder of the run's own (a player this one starts
        # again works there too), and a crash said before whatever the tour then fails on.
        self.player = start_program(line, lines=self.output, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, env=self.environment())
        self._started = self.player
        self._reader = threading.Thread(target=self._read, args=(self.player.stdout,), daemon=True)
        self._reader.start()
        wid = self.window(timeout=60)
        # The size the player gave its window itself, before the driver sizes it.
        self.opened = wait_until(lambda: self.geometry(wid), 60, 0.2)
        if not self.opened:
            raise DriverError("xdotool could not say the size of the player's window within 60 s")
        self.xdotool("windowmove", wid, 0, 0)
        # The frame drawn at the opening size first: a busy player that draws it only after the
        # window was sized would put it up inside the new size, where nothing could tell it
        # from the new size's frame.
        opening = self._opening_frame()
        self._resize_from(self.opened, opening, self.size, settle=2.0, wid=wid)
        self.wait_drawn()

    def _opening_frame(self, timeout=120):
        """The window's pixels at its opening size once the player has drawn it there (not pure
        black: the theme's ground is not) and it has come to rest. Raises when the player ends
        or has drawn nothing within timeout seconds."""
        size = self.opened

        def drawn():
            if self.player.poll() is not None:
                raise DriverError("the player ended (code %s) before it drew its window: %s"
                                  % (self.player.returncode, self.output[-10:]))
            return bool(self.look(size).strip(b"\0"))
        if not wait_until(drawn, timeout, 0.05):
            raise DriverError("the player drew nothing in its %dx%d window within %.0f s (shot %s)"
                              % (size + (timeout, self.shot("not-drawn"))))
        return self._rested(2.0, size)

    def wait_drawn(self, timeout=120):
        """Waits until words are read on the window: a busy machine draws a new window late,
        and a click on a blank one lands nowhere."""
        wait_until(lambda: self.words(self.shot("drawn")), timeout, 0.5)

    def _take_new(self):
        """Reads what dumpcap has written since the last read: the ArtDmx packets onto the
        frames, the driver's own markers counted."""
        for frame, address, port, payload in _captured_artdmx(self._tail.read()):
            if port == MARK_PORT:
                self._marks += 1
            elif frame:
                self._frames.append(frame)
                self._sent_to.append((frame.time, address))
                self._last_sequence = payload[_SEQUENCE]

    def _caught_up(self, timeout=60):
        """Waits until the file holds every packet sent before now: a marker datagram goes to a
        port nobody listens on, inside the capture's filter, and packets are written in order.
        The file holds a packet about a tenth of a second after it was sent (start_dumpcap),
        later on a busy machine."""
        with self._capture_lock:
            self._take_new()
            seen = self._marks
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as marker:
                marker.sendto(b"mark", ("127.0.0.1", MARK_PORT))

            def marked():
                self._take_new()
                return self._marks > seen or self._shark.poll() is not None
            wait_until(marked, timeout, 0.02)

    def _read(self, stream):
        for raw in stream:
            with self._lock:
                self.output.append(raw.decode("utf-8", errors="replace").rstrip("\n"))

    def quit_player(self, timeout=20):
        """Types quit on the player's standard input and waits for it to end, then asks it to
        end with SIGTERM; at once with SIGTERM when it said it started without a show (it then
        reads no console). Its exit code. Raises when even SIGTERM does not end it."""
        if not self.player or self.player.poll() is not None:
            return self.player.returncode if self.player else None
        with self._lock:
            # Still the process the driver started, so no show came in since (a show loaded
            # on the screens starts the player again): it reads no console, and a quit typed
            # there would only be waited for in vain.
            deaf = NO_SHOW_LINE in self.output[self._player_from:]
        if not deaf:
            try:
                self.console("quit")
            except (BrokenPipeError, OSError):
                pass
            try:
                return self.player.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                pass
        self.player.terminate()
        try:
            return self.player.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.player.kill()
            self.player.wait()
            raise DriverError("the player ended neither on quit nor on SIGTERM")

    def _end_restarted(self, timeout=20):
        """Ends the player that the driver's player started again itself (detached: nobody's
        child here) before the display goes: a player whose X server goes under it does not end
        cleanly, and its crash would be the tour's. It reads the console the driver's player read
        and writes to the same output, so quit typed there ends it, and the output's end says it
        has; one that reads no console, or still writes after timeout seconds, gets SIGTERM."""
        if self._reader is None or not self._reader.is_alive():
            return
        with self._lock:
            restarted = [i for i, line in enumerate(self.output) if line.startswith(RESTART_LINE)]
            deaf = bool(restarted) and NO_SHOW_LINE in self.output[restarted[-1]:]
        if not deaf:
            try:
                self._started.stdin.write(b"quit\n")
                self._started.stdin.flush()
            except (OSError, ValueError):
                return  # nothing reads the console: the output is ending with the driver's player
            self._reader.join(timeout)
        if self._reader.is_alive() and signal_working_in(self._started.folder, signal.SIGTERM):
            self._reader.join(10)

    def close(self):
        reading = None
        try:
            if self._shark:
                # The tour has looked at the wire for the last time: tshark reads the finished
                # file while the player and the display end.
                stop_capture(self._shark)
                reading = _tshark_artdmx_start(self.capture, ["-e", "ip.dst"])
            self.quit_player()
            self._end_restarted()
        finally:
            self._closed = True
            if self._xvfb and self._xvfb.poll() is None:
                self._xvfb.terminate()
                self._xvfb.wait()
            if reading:
                with tourtimes.timed("tshark (capture check)"):
                    self._check_capture(reading)

    def _check_capture(self, reading):
        """tshark's Art-Net dissector reads the whole capture once: every ArtDmx must be the
        frame the driver handed the tour, at the same time, to the same address. Raises when
        one is not, naming the first."""
        with self._capture_lock:
            self._take_new()
            ours = [(round(f.time * 1e6), address, f.universe, f.data)
                    for f, (_, address) in zip(self._frames, self._sent_to)]
        theirs = [(round(f.time * 1e6), address, f.universe, f.data) for f, address in
                  _tshark_artdmx_read(reading, self.capture, True)]
        if ours != theirs:
            apart = next((i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b), min(len(ours), len(theirs)))
            raise DriverError("tshark reads the capture %s otherwise: %d ArtDmx packets against the driver's %d, "
                              "the first apart (time in microseconds, address, universe, slots): tshark %s, driver %s"
                              % (self.capture, len(theirs), len(ours), repr(theirs[apart:apart + 1])[:200],
                                 repr(ours[apart:apart + 1])[:200]))

    # --- the window

    def xdotool(self, *args, timeout=15):
        """Runs xdotool on this display with these arguments (any command of its: search,
        windowsize, getwindowgeometry...); its output, stripped, or None when it failed or
        hung for timeout seconds. For what the other methods do not name."""
        try:
            with tourtimes.timed("xdotool"):
                run = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.environment(),
                                     capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        return run.stdout.strip() if run.returncode == 0 else None

    def window(self, timeout=10):
        """The id of the window named "Kelmarra", waiting for it up to timeout seconds."""
        def found():
            # The window first: a player that restarted itself has ended, and its next process
            # has put the window up.
            named = self.xdotool("search", "--name", "^Kelmarra$")
            if not named and self.player and self.player.poll() is not None:
                raise DriverError("the player ended (code %s): %s" % (self.player.returncode, self.output[-10:]))
            return named
        named = wait_until(found, timeout, 0.2)
        if not named:
            raise DriverError("no window named Kelmarra; the player said %s" % self.output[-10:])
        return named.split()[-1]

    def geometry(self, wid=None):
        """The window's size as the X server holds it: (width, height), or None when xdotool
        cannot say. wid: the window's id when already known."""
        found = self.xdotool("getwindowgeometry", "--shell", wid or self.window(timeout=60))
        cells = dict(line.split("=", 1) for line in (found or "").splitlines() if "=" in line)
        if "WIDTH" not in cells or "HEIGHT" not in cells:
            return None
        return (int(cells["WIDTH"]), int(cells["HEIGHT"]))

    def resize(self, width, height, settle=1.0, timeout=120):
        """Sizes the window and moves it to 0,0, then waits until it is drawn anew at that size
        (up to timeout seconds; raises when it is not) and for up to settle seconds more for it
        to come to rest."""
        self._resize_from(self.size, self.look(), (width, height), settle, timeout)

    def _resize_from(self, old_size, old_frame, size, settle, timeout=120, wid=None):
        """Sizes the window, which shows old_frame (its pixels at old_size), and waits as
        resize() does. A busy player keeps showing the frame it drew at the old size inside
        the new one for a while: the X server keeps that frame's pixels where both sizes meet
        and fills the rest with black. A label found on that frame lies where the player no
        longer draws it, and a press there is lost. wid: the window's id when already known."""
        wid = wid or self.window()
        self.size = size
        self._before_press = self.look()
        self.xdotool("windowsize", wid, *size)
        self.xdotool("windowmove", wid, 0, 0)
        if size == old_size:
            self.answered(settle)
            return
        why = [None]

        def drawn_anew():
            why[0] = still_old_frame(old_size, old_frame, size, self.look())
            return why[0] is None
        if not wait_until(drawn_anew, timeout, 0.05):
            raise DriverError("the window was not drawn anew at %dx%d within %.0f s: %s (shot %s)"
                              % (size + (timeout, why[0], self.shot("not-drawn-anew"))))
        self._rested(settle)

    # --- pictures and words

    def shot(self, name):
        """The window as out_dir/NAME.png; its path."""
        path = os.path.join(self.out_dir, name + ".png")
        # The pixels are taken from the X server here and kept, so pixel(), colours() and
        # runs_down() read them without starting ffmpeg for each: its start-up alone (two
        # hundred libraries) takes seconds on a busy machine. ffmpeg's x11grab where Xlib
        # cannot be loaded.
        raw = self._screen(self.size)
        _write_png(path, self.size, raw)
        if len(raw) == self.size[0] * self.size[1] * 3:
            if len(self._pixels) >= 16 and path not in self._pixels:
                self._pixels.pop(next(iter(self._pixels)))
            self._pixels[path] = (self.size, raw)
        else:
            self._pixels.pop(path, None)
        self.shots[name] = path
        return path

    def rgb(self, path, box):
        """The pixels of a box (x, y, w, h) of a picture (a shot's path, or any picture's), row by
        row, three bytes each: off the shot's own copy when it has one, else by ffmpeg."""
        kept = self._pixels.get(path)
        if kept is None:
            return subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-vf",
                                   "crop=%d:%d:%d:%d" % (box[2], box[3], box[0], box[1]), "-f", "rawvideo",
                                   "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
        size, raw = kept
        if box[2] <= 0 or box[3] <= 0 or box[2] > size[0] or box[3] > size[1]:
            raise DriverError("the box %s does not fit the %dx%d shot %s" % ((box,) + size + (path,)))
        return crop(size, raw, box)

    def shot_path(self, shot):
        """The path of a shot by its name or path; a fresh shot ("latest") when None."""
        if shot is None:
            return self.shot("latest")
        return self.shots.get(shot, shot)

    def pixel(self, x, y, shot=None):
        """The colour at a window point of a shot (a fresh one when None), as "#RRGGBB"."""
        raw = self.rgb(self.shot_path(shot), (x, y, 1, 1))
        return "#%02X%02X%02X" % tuple(raw[:3])

    def colours(self, box, shot=None):
        """How many pixels of each colour ("#RRGGBB") a box (x, y, w, h) of a shot holds."""
        raw = self.rgb(self.shot_path(shot), box)
        return collections.Counter("#%02X%02X%02X" % tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3))

    def words(self, shot=None, box=None, scale=1, invert=None, single_line=False, sparse=False):
        """Every word tesseract reads on a shot, or in a box (x, y, w, h) of it, in window points.
        sparse reads scattered words (a row of short buttons) that a page read runs together.
        invert: True reads the pixels inverted, False as they are; None (the default) inverts a
        mostly dark picture. The screens are light words on a dark ground, which tesseract reads
        a line at a time, finds unsure and reads again inverted: handed over dark on light, most
        lines are read once (about 40 % less time, the same words), and a light label on a
        coloured fill is still read the second way."""
        original = self.shot_path(shot)
        if invert is None:
            invert = self._dark(original, box)
        found = self._words_on(original, box, scale, invert, single_line, sparse)
        self._last_read = (time.monotonic(), original, box, found)
        return found

    def _words_on(self, original, box, scale, invert, single_line, sparse):
        # A wait reads the same unchanged window over and over, and a tour looks for several
        # labels on one shot: a read is kept by what the picture holds, not by its name, and a
        # box's read by what the box holds (a clock ticking elsewhere changes nothing in it),
        # wherever the box lies: a button that a scroll moved, or a row of buttons alike, is
        # read once and its words moved to where the box is now.
        if box and original in self._pixels:
            held = hashlib.sha1(self.rgb(original, box)).hexdigest()
            key = ("box words", held, box[2:], scale, invert, single_line, sparse)
            if key in self._read_cache:
                return [w._replace(x=box[0] + w.x, y=box[1] + w.y, line=(box,) + w.line)
                        for w in self._read_cache[key]]
            found = self._tesseract(original, box, scale, invert, single_line, sparse)
            self._keep(key, tuple(w._replace(x=w.x - box[0], y=w.y - box[1], line=w.line[1:]) for w in found))
            return found
        key = ("words", _digest(original), box, scale, invert, single_line, sparse)
        if key in self._read_cache:
            return list(self._read_cache[key])
        found = self._tesseract(original, box, scale, invert, single_line, sparse)
        self._keep(key, tuple(found))
        return found

    def _tesseract(self, original, box, scale, invert, single_line, sparse):
        """The words tesseract reads on a picture or a box of it, in window points."""
        mode = 7 if single_line else (11 if sparse else 3)
        ox, oy = (box[0], box[1]) if box else (0, 0)
        kept = self._pixels.get(original)
        tsv = None
        if kept and _swscale():
            # The shot's own pixels, made grey, inverted and enlarged here as ffmpeg's filters
            # would (the same library does it), and read by tesseract's own library in this
            # process: a process of each for every read cost a busy machine more than the read.
            size = box[2:] if box else kept[0]
            pixels = self.rgb(original, box) if box else kept[1]
            picture = _for_reading(size, pixels, scale, invert) + (1,) if box or scale != 1 or invert \
                else (size, pixels, 3)
            tsv = _read_pixels(mode, *picture)
        elif box or scale != 1 or invert:
            # A picture the driver did not take (a film's frame): ffmpeg reads it.
            filters = []
            if box:
                filters.append("crop=%d:%d:%d:%d" % (box[2], box[3], box[0], box[1]))
            filters.append("format=gray")
            if invert:
                filters.append("negate")
            if scale != 1:
                filters.append("scale=iw*%d:ih*%d:flags=bicubic" % (scale, scale))
            part = tempfile.NamedTemporaryFile(suffix=".pgm", delete=False).name
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", original, "-vf", ",".join(filters),
                            "-f", "image2", "-c:v", "pgm", part], check=True)
            tsv = _tesseract_cli(part, mode)
            os.unlink(part)
        else:
            tsv = _tesseract_cli(original, mode)
        found = []
        for row in tsv.splitlines():
            cells = row.split("\t")
            if len(cells) < 12 or not cells[11].strip() or not cells[0].isdigit():
                continue  # the head line, or a row of no word
            left, top, width, height = (int(c) for c in cells[6:10])
            found.append(Word(cells[11].strip(), ox + left // scale, oy + top // scale, max(1, width // scale),
                              max(1, height // scale), (box, cells[2], cells[3], cells[4])))
        return found

    def _keep(self, key, value):
        if len(self._read_cache) >= 1024:
            self._read_cache.clear()
        self._read_cache[key] = value

    def runs_down(self, x, shot=None, least=40, ground=None):
        """The boxes a pixel column at window x crosses, top to bottom: Run(top, bottom, fill)
        for every run of at least least pixels that differ from the ground (the colour at the
        window's bottom-right corner when None), fill being the run's commonest colour as
        (r, g, b). A line of text is shorter than least and is passed over; a button, a field
        or a row is not. Reads pixels only, so it is quick enough to place a press just before
        it is made."""
        path = self.shot_path(shot)
        height = self.size[1]
        raw = self.rgb(path, (x, 0, 1, height))
        if ground is None:
            corner = self.pixel(self.size[0] - 2, height - 2, path)
            ground = tuple(int(corner[i:i + 2], 16) for i in (1, 3, 5))
        pixels = [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3)]
        runs, start = [], None
        for y, colour in enumerate(pixels + [ground]):
            off = max(abs(a - b) for a, b in zip(colour, ground)) > 3
            if off and start is None:
                start = y
            elif not off and start is not None:
                if y - start >= least:
                    fill = collections.Counter(pixels[start:y]).most_common(1)[0][0]
                    runs.append(Run(start, y - 1, fill))
                start = None
        return runs

    def fills(self, shot=None, least=(24, 16)):
        """The boxes (x, y, w, h) of coloured fills on a shot: runs of strongly coloured pixels
        (a red, amber or teal button), found on a quarter-size copy, at least least big."""
        path = self.shot_path(shot)
        key = ("fills", _digest(path), self.size, least)
        if key in self._read_cache:
            return list(self._read_cache[key])
        width, height = self.size
        step = 4
        kept = self._pixels.get(path)
        if kept and kept[0] == self.size and _swscale():
            raw = _scaled(self.size, kept[1], "rgb24", (width // step, height // step), "rgb24", _SWS_POINT)
        else:
            raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-vf",
                                  "scale=%d:%d:flags=neighbor" % (width // step, height // step), "-f", "rawvideo",
                                  "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
        cols, rows = width // step, height // step

        def coloured(i):
            r, g, b = raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]
            return max(r, g, b) - min(r, g, b) > 80

        seen = bytearray(cols * rows)
        boxes = []
        for start in range(cols * rows):
            if seen[start] or not coloured(start):
                continue
            seen[start] = 1
            stack, left, top, right, bottom = [start], cols, rows, 0, 0
            while stack:
                i = stack.pop()
                x, y = i % cols, i // cols
                left, top, right, bottom = min(left, x), min(top, y), max(right, x), max(bottom, y)
                for j in (i - 1 if x > 0 else -1, i + 1 if x < cols - 1 else -1, i - cols, i + cols):
                    if 0 <= j < cols * rows and not seen[j] and coloured(j):
                        seen[j] = 1
                        stack.append(j)
            box = (left * step, top * step, (right - left + 1) * step, (bottom - top + 1) * step)
            if box[2] >= least[0] and box[3] >= least[1]:
                boxes.append(box)
        self._keep(key, tuple(boxes))
        return boxes

    def find_text(self, text, shot=None, within=None):
        """The centre (x, y) of the first place the words of text are read in a row, on a shot (a
        fresh one when None) and inside the box within when given; None when nowhere."""
        path = self.shot_path(shot)
        at = phrase_at(self._page_words(path, within), text, within)
        if at:
            return at
        for box in self.fills(path):
            if within and not inside_box(box, within):
                continue
            for invert in (False, True):
                at = phrase_at(self.words(path, box=box, scale=3, invert=invert, single_line=True), text, within)
                if at:
                    return at
        # A short label on a dark button beside others ("Club" after "Default") can be lost in
        # a page read, where tesseract takes the row for one block: read the words one by one.
        return phrase_at(self._page_words(path, within, sparse=True), text, within)

    def _page_words(self, path, within, sparse=False):
        """The words read on a shot at twice its size, or only in the box within when given:
        a part of the window is read in a part of the time, and is read again only when what
        it holds changes (a clock ticking elsewhere does not count). A dark part is read dark
        on light, as a dark window is."""
        if within:
            left, top = max(0, within[0]), max(0, within[1])
            right = min(self.size[0], within[0] + within[2])
            bottom = min(self.size[1], within[1] + within[3])
            box = (left, top, right - left, bottom - top)
            if box[2] > 0 and box[3] > 0 and box != (0, 0) + tuple(self.size) and path in self._pixels:
                return self.words(path, box=box, scale=2, sparse=sparse)
        return self.words(path, scale=2, sparse=sparse)

    def _dark(self, path, box):
        """Whether a shot, or a box of it, is mostly dark (False for a picture the driver did
        not take)."""
        kept = self._pixels.get(path)
        if not kept:
            return False
        sample = (self.rgb(path, box) if box else kept[1])[::97]
        return bool(sample) and sum(sample) < 128 * len(sample)

    def find_in(self, text, box, shot=None):
        """The centre (x, y) of text read inside a box (x, y, w, h) of a shot (a fresh one when
        None), reading only that crop: as it is, inverted (light words on a dark button), then
        word by word; None when nowhere. Quicker than find_text, and blind to the same words
        elsewhere on the window."""
        path = self.shot_path(shot)
        for invert in (False, True):
            at = phrase_at(self.words(path, box=box, scale=2, invert=invert), text)
            if at:
                return at
        return phrase_at(self.words(path, box=box, scale=2, sparse=True), text)

    def wait_text(self, text, box, timeout=30):
        """Waits until text is read inside a box of the window (a loaded machine draws a new or
        resized window late); its centre, or None after timeout seconds."""
        return wait_until(lambda: self.find_in(text, box), timeout, 0.5)

    # --- pressing

    def click(self, x, y, what=""):
        """A left click at a window point; the wall-clock time just before xdotool was started
        for it. The click lands between that and the time xdotool was done (Click.done in
        clicks): a check that something follows the click starts from done, a delay is
        measured from time."""
        self._before_press = self.look()
        self._pressed("a click at %d,%d%s" % (x, y, ' on "%s"' % what if what else ""))
        # The move and the click in one xdotool run: its start-up, most of a press's time on a
        # busy machine, still lies between the stamp and the click.
        stamp = time.time()
        self.xdotool("mousemove", x, y, "click", 1)
        self.clicks.append(Click(stamp, time.time(), x, y, what))
        return stamp

    def click_text(self, text, shot=None, within=None, settle=0.6, timeout=30):
        """Clicks the centre of text as read on a fresh shot (or the one given), then waits up
        to settle seconds for the window to answer (answered()); the time of the click. A busy
        machine draws a window late: until timeout seconds are up the window is
        read again on fresh shots. Raises DriverError when the text is nowhere on the window."""
        at = self.find_text(text, shot, within)
        if not at:
            shot = None
            at = wait_until(lambda: self.find_text(text, None, within), timeout, 0.5)
        if not at:
            raise DriverError("no \"%s\" on the window (shot %s)" % (text, self.shot_path(shot)))
        stamp = self.click(at[0], at[1], text)
        self.answered(settle)
        return stamp

    def scroll_to_text(self, text, at=None, tries=8, within=None, moved_within=10.0):
        """Turns the mouse wheel over a point (the window's centre when None), three notches
        at a time, until text is read on the window (inside the box within when given); its
        centre, or None after tries turns, or when a turn has not moved the window within
        moved_within seconds (the list is at its end). Each turn is read once, when the window
        has come to rest: a picture taken while the list still flies is read for nothing."""
        x, y = at or (self.size[0] // 2, self.size[1] // 2)
        # Only the list is watched: something that blinks or ticks elsewhere says nothing of it.
        watched = tuple(within) if within else (0, 0) + self.size
        shot = self.still("scrolled", watched)
        for turn in range(tries + 1):
            found = self.find_text(text, shot, within)
            if found or turn == tries:
                return found
            shot = self.turn_wheel(x, y, watched, moved_within)
            if shot is None:
                return None
        return None

    def scroll_to_end(self, at=None, within=None, moved_within=5.0, most=60):
        """Turns the mouse wheel over a point (the window's centre when None), three notches at
        a time, until a turn no longer moves the window (inside the box within when given): the
        list is at its end, where what a list ends with is read once instead of at every turn;
        the path of the shot at rest there. Most turns at most."""
        x, y = at or (self.size[0] // 2, self.size[1] // 2)
        watched = tuple(within) if within else (0, 0) + self.size
        shot = self.still("scrolled", watched)
        for _ in range(most):
            turned = self.turn_wheel(x, y, watched, moved_within)
            if turned is None:
                break
            shot = turned
        return shot

    def turn_wheel(self, x, y, watched, moved_within):
        """Three notches of the wheel down at a window point; a shot once the box watched
        (x, y, w, h) has come to rest after moving, or None when it has not moved within
        moved_within seconds (the list is at its end)."""
        before = self.rgb(self.shot("scrolled"), watched)
        self.xdotool("mousemove", x, y, "click", 5)
        for _ in range(2):
            self.xdotool("click", 5)
        # A busy player takes the wheel late: the turn has not been seen until the window
        # changes, and then it is read where it comes to rest.
        if not wait_until(lambda: self.rgb(self.shot("scrolled"), watched) != before, moved_within, 0.15):
            return None
        return self.still("scrolled", watched)

    def still(self, name, box=None, timeout=5.0):
        """A shot of the window once a box of it (the whole window when None) is alike on two
        shots in a row, or after timeout seconds: a list that a wheel flicked, or a page that
        a press changed, at rest; its path."""
        box = box or (0, 0) + self.size
        path = [self.shot(name)]

        def resting():
            held = self.rgb(path[0], box)
            time.sleep(0.15)  # the step between two shots of a box at rest
            path[0] = self.shot(name)
            return self.rgb(path[0], box) == held
        wait_until(resting, timeout, 0)
        return path[0]

    def wait_still(self, timeout=6.0):
        """Waits until the feedback line is gone from the top of the window (it lies over the top
        of the page for four seconds after the last words, hiding what is read there): a shot
        read after this reads the whole page. True when it went within timeout."""
        if self.size[1] < 560:
            return True  # a low window floats the line over the page: nothing moves
        x = self.size[0] - 12
        # The line is drawn in the raised colour, edge to edge; without it the top edge is the
        # page's own. That colour is looked for, not the window's ground at its bottom edge: a
        # narrow window has the navigation bar there, in a colour of its own, where every wait
        # would run to its end.
        return bool(wait_until(lambda: self.pixel(x, 2, self.shot("still")) != FEEDBACK_FILL, timeout, 0.3))

    def click_repeated(self, x, y, button, times, delay_ms):
        """Moves the pointer to a window point and presses a button there times times, delay_ms
        apart, in one xdotool run: 1 the left button, 4 the wheel up a notch, 5 down one."""
        self._before_press = self.look()
        self._pressed("button %d %d times at %d,%d" % (button, times, x, y))
        return self.xdotool("mousemove", x, y, "click", "--repeat", times, "--delay", delay_ms, button)

    def type_into(self, press, text, typed=None, tries=2):
        """Types text over what a field holds: press() puts the caret in it (a click on the field,
        however the tour finds it), then everything in it is selected and rubbed out and text
        typed. With typed, a probe of the field's new content, it is done again until typed()
        agrees (tries times at most; a busy machine can drop the first keys after a click);
        whether it did, or True without a probe."""
        for attempt in range(1, tries + 1):
            press()
            self.key("ctrl+a")
            self.key("BackSpace")
            self.type(text)
            if typed is None:
                return True
            if wait_until(typed, 3, 0.3):
                return True
            print("note: typing %r did not land (try %d)" % (text, attempt), flush=True)
        return False

    def look(self, size=None):
        """The window's pixels now (rgb24), its top-left size (the window's size when None),
        straight off the display where Xlib can be loaded (no file written), else by ffmpeg:
        for telling whether it changed."""
        return self._screen(size or self.size)

    def _screen(self, size):
        """The top-left size (width, height) of the display as rgb24: through Xlib, else by
        ffmpeg's x11grab."""
        raw = _grab(self.display, size) if xlib() else None
        if raw is not None:
            return raw
        return subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0",
                               "-video_size", "%dx%d" % size, "-i", self.display + "+0,0", "-frames:v", "1",
                               "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                              check=True, env=self.environment(), capture_output=True).stdout

    def answered(self, most):
        """Waits for the window to answer the last press (click, click_text, click_repeated, hold,
        drag, key, type, resize): until it differs from what it showed just before the press,
        then until two looks 0.15 s apart are alike. At most most seconds for each (a press that
        changes nothing shows nothing, and a clock that ticks never rests). Whether the window
        changed."""
        before = self._before_press
        if before is None:
            return False
        changed = wait_until(lambda: self.look() != before, most, 0.05)
        if changed:
            self._rested(most)
        return bool(changed)

    def _rested(self, most, size=None):
        """Waits until two looks 0.15 s apart are alike, for at most most seconds; the last look
        (of the top-left size, the window's when None)."""
        held = [None]

        def resting():
            now = self.look(size)
            alike = now == held[0]
            held[0] = now
            return alike
        wait_until(resting, most, 0.15)
        return held[0]

    def hold(self, x, y, ms):
        """Presses at a point, holds for ms, lets go; the time of the press."""
        self._before_press = self.look()
        self._pressed("a hold of %d ms at %d,%d" % (ms, x, y))
        stamp = time.time()
        self.xdotool("mousemove", x, y, "mousedown", 1)
        time.sleep(ms / 1000.0)  # the hold itself: how long a finger stays down is what is pressed
        self.xdotool("mouseup", 1)
        self.clicks.append(Click(stamp, time.time(), x, y, "hold %d ms" % ms))
        return stamp

    def drag(self, start, end, steps=12, step_ms=30, rest_ms=0):
        """Presses at start, moves to end in steps, rests there rest_ms (so that a list moves by
        the drag and does not fly on), lets go; the time of the release."""
        self._before_press = self.look()
        self._pressed("a drag from %d,%d to %d,%d" % (tuple(start) + tuple(end)))
        self.xdotool("mousemove", start[0], start[1])
        self.xdotool("mousedown", 1)
        for i in range(1, steps + 1):
            self.xdotool("mousemove", round(start[0] + (end[0] - start[0]) * i / steps),
                    round(start[1] + (end[1] - start[1]) * i / steps))
            time.sleep(step_ms / 1000.0)  # the finger's pace along the drag, which the screen reads
        if rest_ms:
            time.sleep(rest_ms / 1000.0)  # the finger at rest before it lifts, as the tour asks
        stamp = time.time()
        self.xdotool("mouseup", 1)
        self.clicks.append(Click(stamp, time.time(), end[0], end[1], "drag from %d,%d" % start))
        return stamp

    def type(self, text):
        """Types text into the window's focused field; the time xdotool was started."""
        self._before_press = self.look()
        self._pressed("typing %r" % _cut(text, 60))
        wid = self.window()
        stamp = time.time()
        self.xdotool("windowfocus", "--sync", wid, "type", "--delay", 40, text)
        return stamp

    def key(self, *keys):
        """Presses keys ("Return", "ctrl+a") on the window; the time xdotool was started."""
        self._before_press = self.look()
        self._pressed("the keys %s" % " ".join(keys))
        wid = self.window()
        stamp = time.time()
        self.xdotool("windowfocus", "--sync", wid, "key", *keys)
        return stamp

    def console(self, line):
        """A line on the player's standard input; the time it was written."""
        stamp = time.time()
        self.player.stdin.write((line + "\n").encode())
        self.player.stdin.flush()
        return stamp

    def _pressed(self, what):
        self._last_press = (time.monotonic(), what)

    # --- where the tour stood

    def where(self):
        """Where the tour stands, as lines for a failure's report (peerkit.on_failure calls it
        after every failed check): the last press, the last words read off the window and the
        shot they were read on, the wire's newest ArtDmx, the player's last line and how its X
        server stands. Only what the driver holds already and what the capture file gained since
        it was last read: no shot is taken and nothing is read by tesseract."""
        now = time.monotonic()
        lines = ["the window is closed"] if self._closed else []
        if self._last_press:
            lines.append("last press: %s, %.1f s ago" % (self._last_press[1], now - self._last_press[0]))
        else:
            lines.append("last press: none yet")
        if self._last_read:
            at, path, box, found = self._last_read
            lines.append("last words read, %.1f s ago on %s%s: %s"
                         % (now - at, path, " in the box %d,%d %dx%d" % tuple(box) if box else "",
                            _cut(" ".join(w.text for w in found), 200) or "(none)"))
        else:
            lines.append("last words read: none yet")
        lines.append(self._wire_where())
        # The output's lock is only held for an append: a report never waits on a stuck reader.
        if self._lock.acquire(timeout=1):
            try:
                last = self.output[-1] if self.output else None
            finally:
                self._lock.release()
            ended = self.player.poll() if self.player else None
            lines.append("%s: %s" % ("the player's last line" if ended is None else
                                     "the player %s; its last line" % how_it_ended(ended, self.player.sent),
                                     _cut(last, 160) if last else "(none)"))
        if self._xvfb is not None:
            lines.append("display: " + server_state(self._xvfb))
        return lines

    def _wire_where(self):
        """The wire's newest ArtDmx, as where() says it."""
        if not self.watch_wire:
            return "wire: not watched (capture=False)"
        if self._tail and self._capture_lock.acquire(timeout=2):
            try:
                self._take_new()
            except (OSError, ValueError) as error:
                return "wire: the capture could not be read (%s)" % error
            finally:
                self._capture_lock.release()
        if not self._frames:
            return "wire: no ArtDmx seen yet"
        return "wire: " + artdmx_summary(self._frames[-1], self._last_sequence, time.time())

    # --- what came out

    def output_since(self, index):
        """The player's output lines (standard output and error, as they came) from the index-th
        on: len(s.output) taken before a step, then this after it."""
        with self._lock:
            return self.output[index:]

    def wait_output(self, pattern, timeout=20, after=0):
        """The first output line from the after-th on that matches pattern; raises when none."""
        def matching():
            with self._lock:
                return next((line for line in self.output[after:] if re.search(pattern, line)), None)
        found = wait_until(matching, timeout, 0.05)
        if found is not None:
            return found
        with self._lock:
            raise DriverError("no output line matches %r; the last were %r" % (pattern, self.output[-15:]))

    def frames(self):
        """Every ArtDmx sent before now: Frame(time, universe, data), time in wall-clock seconds
        as the capture stamped it, universe as the packet's port address, data the DMX slots."""
        if not self.watch_wire:
            raise DriverError("frames() on a run started with capture=False")
        self._caught_up()
        with self._capture_lock:
            return list(self._frames)

    def frames_so_far(self):
        """The ArtDmx packets the capture file holds now, without waiting for those sent just
        before (a packet reaches the file about a tenth of a second after it was sent): for a
        probe that is asked again until what it waits for shows, where frames() would wait for
        the file at every ask."""
        if not self.watch_wire:
            raise DriverError("frames_so_far() on a run started with capture=False")
        with self._capture_lock:
            self._take_new()
            return list(self._frames)

    def destinations(self, since):
        """The destination addresses of the ArtDmx packets sent after since (wall clock) and
        before now."""
        if not self.watch_wire:
            raise DriverError("destinations() on a run started with capture=False")
        self._caught_up()
        with self._capture_lock:
            return [address for moment, address in self._sent_to if moment > since]


# What tshark prints of each ArtDmx, in this order, for _artdmx.
_ARTDMX_FIELDS = ["-e", "frame.time_epoch", "-e", "artnet.header.opcode", "-e", "artnet.output.universe",
                  "-e", "artnet.output.length", "-e", "dmx_chan.data_filter"]
# An ArtDmx: the packet's name, the opcode (low byte first), the protocol version, sequence
# and physical port, the port address (low byte first), the slot count (high byte first) and
# the slots.
_ARTNET_ID, _OP_DMX, _DMX_HEAD = b"Art-Net\0", 0x5000, 18
_SEQUENCE = 12
# A failure's report names at most this many of a frame's lit channels.
_LIT_SHOWN = 24


def artdmx_summary(frame, sequence, now):
    """One ArtDmx in a line for a failure's report: its age against now (wall clock), universe,
    sequence (None when not known), slot count and the first channels that are not zero, as
    "channel=value" counted from 1."""
    lit = [(channel, value) for channel, value in enumerate(frame.data, 1) if value]
    shown = " ".join("%d=%d" % pair for pair in lit[:_LIT_SHOWN])
    return "last ArtDmx %.1f s ago: universe %d, sequence %s, %d slots, %s" % (
        now - frame.time, frame.universe, "?" if sequence is None else sequence, len(frame.data),
        "every channel at zero" if not lit else "%d not zero: %s%s" % (len(lit), shown,
                                                                     " ..." if len(lit) > _LIT_SHOWN else ""))


def _cut(text, most):
    """text cut to at most most characters, its end marked when cut."""
    return text if len(text) <= most else text[:most - 3] + "..."


# The drivers whose where() a failure's report prints, each with the callable registered: those
# whose window is open and the last closed, so that a tour of several windows in turn reports
# the one it is on (or has just left).
_REPORTING = []


def _report_where(screens):
    for old in [entry for entry in _REPORTING if entry[0]._closed]:
        forget_on_failure(old[1])
        _REPORTING.remove(old)
    _REPORTING.append((screens, on_failure(screens.where, "screens")))


def _artdmx_payload(stamp, payload):
    """The Frame of one Art-Net datagram's payload, or None when it is no ArtDmx."""
    if len(payload) < _DMX_HEAD or payload[:8] != _ARTNET_ID or struct.unpack("<H", payload[8:10])[0] != _OP_DMX:
        return None
    universe, = struct.unpack("<H", payload[14:16])
    length, = struct.unpack(">H", payload[16:18])
    return Frame(stamp, universe, payload[_DMX_HEAD:_DMX_HEAD + length])


def _captured_artdmx(records):
    """(Frame or None, destination address, destination port, payload) of each UDP datagram
    among the records of a pcap file, Frame when the datagram is an ArtDmx."""
    for stamp, link, raw in records:
        datagram = udp_datagram(link, raw)
        if datagram:
            address, port, payload = datagram
            yield _artdmx_payload(stamp, payload), address, port, payload


def artdmx_in(capture):
    """The ArtDmx packets of a pcap file, read here, as Frames: quick enough to poll a capture
    that is still being written, where each `tshark -r` loads every dissector again."""
    return [frame for frame, _, _, _ in _captured_artdmx(pcap_frames(capture)) if frame]


def _artdmx(row):
    """The Frame of one row of _ARTDMX_FIELDS, or None when the packet is no ArtDmx."""
    cells = row.rstrip("\n").split("\t")
    if len(cells) < 5 or not cells[1] or int(cells[1], 0) != 0x5000:
        return None
    data = bytes.fromhex(cells[4].replace(":", ""))
    return Frame(float(cells[0]), int(cells[2], 0), data[:int(cells[3], 0)])


def _tshark_artdmx_start(capture, extra=()):
    """tshark's Art-Net dissector started on a pcap file, printing each ArtDmx's _ARTDMX_FIELDS
    and then the extra fields asked for (one -e each); _tshark_artdmx_read gathers them."""
    return subprocess.Popen(["tshark", "-r", capture, "-Y", "artnet.header.opcode == 0x5000", "-T", "fields"] +
                            _ARTDMX_FIELDS + list(extra), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def _tshark_artdmx_read(process, capture, extra):
    """What a _tshark_artdmx_start printed, once it has ended: [(Frame, extra field, ...)] when it
    was asked for extra fields, else [Frame]."""
    out, err = process.communicate()
    found = []
    for row in out.splitlines():
        frame = _artdmx(row)
        if frame:
            found.append((frame,) + tuple(row.split("\t")[5:]) if extra else frame)
    if process.returncode != 0 and not found:
        raise DriverError("tshark could not read %s: %s" % (capture, err.strip()[-300:]))
    return found


def read_artdmx(capture):
    """The ArtDmx packets of a pcap file, decoded by tshark's Art-Net dissector."""
    return _tshark_artdmx_read(_tshark_artdmx_start(capture), capture, False)


class _XImage(ctypes.Structure):
    # The head of Xlib's XImage, up to the masks.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


_XLIB = []
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


def xlib():
    """Xlib through ctypes, loaded once; None when it is not there."""
    if not _XLIB:
        name = ctypes.util.find_library("X11")
        x = ctypes.CDLL(name) if name else None
        if x is not None:
            x.XOpenDisplay.restype = ctypes.c_void_p
            x.XOpenDisplay.argtypes = [ctypes.c_char_p]
            x.XDefaultRootWindow.restype = ctypes.c_ulong
            x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            x.XGetImage.restype = ctypes.POINTER(_XImage)
            x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                    ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
            x.XFree.argtypes = [ctypes.c_void_p]
            x.XCloseDisplay.argtypes = [ctypes.c_void_p]
            # Xlib's own handler ends the process on an X error; a failed grab falls back instead.
            _XLIB.append(_ERROR_HANDLER(lambda display, event: 0))
            x.XSetErrorHandler(_XLIB[0])
        _XLIB.insert(0, x)
    return _XLIB[0]


def _grab(display, size):
    """The top-left size (width, height) of a display's screen as rgb24, or None."""
    x = xlib()
    connection = x.XOpenDisplay(display.encode())
    if not connection:
        return None
    try:
        width, height = size
        image = x.XGetImage(connection, x.XDefaultRootWindow(connection), 0, 0, width, height,
                             ctypes.c_ulong(-1).value, 2)  # every plane, ZPixmap
        if not image:
            return None
        try:
            head = image.contents
            if head.bits_per_pixel != 32 or head.byte_order != 0 or head.red_mask != 0xFF0000 \
                    or head.blue_mask != 0xFF:
                return None
            line = head.bytes_per_line
            data = ctypes.string_at(head.data, line * height)
            x.XFree(head.data)
        finally:
            x.XFree(image)
    finally:
        x.XCloseDisplay(connection)
    if line != width * 4:
        data = b"".join(data[row * line:row * line + width * 4] for row in range(height))
    rgb = bytearray(width * height * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
    return bytes(rgb)


_SWS = []
_SWS_BICUBIC, _SWS_POINT = 0x4, 0x10


def _swscale():
    """libswscale through ctypes, ffmpeg's own scaler, loaded once; None when it is not there."""
    if not _SWS:
        sws = avutil = None
        for version in ("", ".6", ".7", ".8"):
            name = ctypes.util.find_library("swscale") if not version else "libswscale.so" + version
            try:
                sws = ctypes.CDLL(name) if name else None
            except OSError:
                sws = None
            if sws:
                break
        avutil_name = ctypes.util.find_library("avutil")
        try:
            avutil = ctypes.CDLL(avutil_name) if avutil_name else None
        except OSError:
            avutil = None
        if sws and avutil:
            sws.sws_getContext.restype = ctypes.c_void_p
            sws.sws_getContext.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                           ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p,
                                           ctypes.c_void_p]
            sws.sws_scale.restype = ctypes.c_int
            sws.sws_scale.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_int),
                                      ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_void_p),
                                      ctypes.POINTER(ctypes.c_int)]
            sws.sws_freeContext.argtypes = [ctypes.c_void_p]
            avutil.av_get_pix_fmt.restype = ctypes.c_int
            avutil.av_get_pix_fmt.argtypes = [ctypes.c_char_p]
            sws.formats = {name: avutil.av_get_pix_fmt(name.encode()) for name in ("rgb24", "gray")}
            if min(sws.formats.values()) < 0:
                sws = None
        else:
            sws = None
        _SWS.insert(0, sws)
    return _SWS[0]


def _aligned(length):
    """A zeroed buffer of at least length bytes whose start is on a 64-byte boundary, as ffmpeg's
    own frames are (swscale takes another, slower road for others); the buffer and that start."""
    buffer = ctypes.create_string_buffer(length + 64)
    start = ctypes.addressof(buffer)
    return buffer, start + (-start) % 64


def _scaled(src_size, src, src_format, dst_size, dst_format, flags):
    """Pixels converted and scaled by libswscale, as ffmpeg's scale filter does; packed rows."""
    sws = _swscale()
    depth = {"rgb24": 3, "gray": 1}
    (sw, sh), (dw, dh) = src_size, dst_size
    src_line, dst_line = -(-sw * depth[src_format] // 64) * 64, -(-dw * depth[dst_format] // 64) * 64
    src_buffer, src_start = _aligned(src_line * sh + 64)
    packed = sw * depth[src_format]
    for row in range(sh):
        ctypes.memmove(src_start + row * src_line, src[row * packed:(row + 1) * packed], packed)
    dst_buffer, dst_start = _aligned(dst_line * dh + 64)
    context = sws.sws_getContext(sw, sh, sws.formats[src_format], dw, dh, sws.formats[dst_format], flags,
                                 None, None, None)
    if not context:
        raise DriverError("swscale cannot turn %dx%d %s into %dx%d %s" % (sw, sh, src_format, dw, dh, dst_format))
    try:
        sws.sws_scale(context, (ctypes.c_void_p * 4)(src_start, 0, 0, 0), (ctypes.c_int * 4)(src_line, 0, 0, 0),
                      0, sh, (ctypes.c_void_p * 4)(dst_start, 0, 0, 0), (ctypes.c_int * 4)(dst_line, 0, 0, 0))
    finally:
        sws.sws_freeContext(context)
    out = ctypes.string_at(dst_start, dst_line * dh)
    row_bytes = dw * depth[dst_format]
    if row_bytes == dst_line:
        return out
    return b"".join(out[row * dst_line:row * dst_line + row_bytes] for row in range(dh))


# ffmpeg's negate on grey pixels.
_NEGATE = bytes(255 - v for v in range(256))


def _for_reading(size, rgb, scale, invert, levels=None):
    """rgb24 pixels made ready for tesseract as ffmpeg's "format=gray,negate,lutyuv=...,
    scale=...:flags=bicubic" makes them: grey, inverted when asked, each grey level turned into
    the levels table's byte when given (a threshold), enlarged scale times; (size, grey pixels)."""
    grey = _scaled(size, rgb, "rgb24", size, "gray", _SWS_BICUBIC)
    if invert:
        grey = grey.translate(_NEGATE)
    if levels is not None:
        grey = grey.translate(levels)
    if scale != 1:
        bigger = (size[0] * scale, size[1] * scale)
        grey = _scaled(size, grey, "gray", bigger, "gray", _SWS_BICUBIC)
        size = bigger
    return size, grey


def read_rgb(size, rgb, mode, scale=1, levels=None):
    """What tesseract reads, word after word, on rgb24 pixels of size (width, height) made grey,
    turned through levels (256 bytes, one per grey level: a threshold) when given and enlarged
    scale times, in page segmentation mode mode: in this process, as the driver's own reads
    are. None where libswscale cannot be loaded: the caller's ffmpeg does it then."""
    if not _swscale():
        return None
    tsv = _read_pixels(mode, *_for_reading(size, rgb, scale, False, levels), 1)
    return " ".join(cells[11].strip() for cells in (row.split("\t") for row in tsv.splitlines())
                    if len(cells) >= 12 and cells[0].isdigit() and cells[11].strip())


def _read_pixels(mode, size, pixels, depth):
    """What tesseract reads on pixels (grey or rgb24) as the program's TSV rows: by its library
    in this process, or by the program on a picture file where the library cannot be loaded."""
    tsv = _ocr(mode, size, pixels, depth)
    if tsv is None:
        part = tempfile.NamedTemporaryFile(suffix=".pgm" if depth == 1 else ".ppm", delete=False).name
        _write_pnm(part, size, pixels, depth)
        tsv = _tesseract_cli(part, mode)
        os.unlink(part)
    return tsv


def _write_pnm(path, size, pixels, depth):
    """Grey (depth 1) or rgb24 (depth 3) pixels as a PGM or PPM file."""
    with open(path, "wb") as out:
        out.write(b"P%d\n%d %d\n255\n" % ((5 if depth == 1 else 6,) + tuple(size)) + pixels)


def _tesseract_cli(path, mode):
    """What the tesseract program reads on a picture file, as TSV."""
    with tourtimes.timed("tesseract (program)"):
        return subprocess.run(["tesseract", path, "-", "--psm", str(mode), "tsv"], capture_output=True,
                              text=True, env=_OCR_ENV).stdout


_TESS = []


def _tess():
    """Tesseract's own library through ctypes, set up once for English with the "tsv" settings
    the program reads with; None when it cannot be loaded. Its start (the language model, two
    hundred libraries) is then paid once per tour instead of once per read."""
    if not _TESS:
        api = None
        name = ctypes.util.find_library("tesseract") or "libtesseract.so.5"
        # Its OpenMP reads the thread limit when it is loaded: one thread, as for the program.
        had = os.environ.get("OMP_THREAD_LIMIT")
        os.environ["OMP_THREAD_LIMIT"] = "1"
        try:
            lib = ctypes.CDLL(name)
        except OSError:
            lib = None
        finally:
            if had is None:
                del os.environ["OMP_THREAD_LIMIT"]
            else:
                os.environ["OMP_THREAD_LIMIT"] = had
        if lib is not None:
            lib.TessBaseAPICreate.restype = ctypes.c_void_p
            lib.TessBaseAPIInit1.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int,
                                             ctypes.POINTER(ctypes.c_char_p), ctypes.c_int]
            lib.TessBaseAPISetPageSegMode.argtypes = [ctypes.c_void_p, ctypes.c_int]
            lib.TessBaseAPISetImage.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                                                ctypes.c_int, ctypes.c_int]
            lib.TessBaseAPIRecognize.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
            lib.TessBaseAPIGetTsvText.restype = ctypes.c_void_p
            lib.TessBaseAPIGetTsvText.argtypes = [ctypes.c_void_p, ctypes.c_int]
            lib.TessDeleteText.argtypes = [ctypes.c_void_p]
            lib.TessBaseAPIClear.argtypes = [ctypes.c_void_p]
            lib.TessBaseAPIDelete.argtypes = [ctypes.c_void_p]
            lib.TessBaseAPISetVariable.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
            handle = lib.TessBaseAPICreate()
            configs = (ctypes.c_char_p * 1)(b"tsv")
            # 3: the default engine, as the program picks it.
            if handle and lib.TessBaseAPIInit1(handle, None, b"eng", 3, configs, 1) == 0:
                # Its notes ("Estimating resolution as ...") went to the program's own error
                # stream, which nobody read: not into the tour's output.
                lib.TessBaseAPISetVariable(handle, b"debug_file", b"/dev/null")
                api = (lib, handle)
                atexit.register(lib.TessBaseAPIDelete, handle)
        _TESS.insert(0, api)
    return _TESS[0]


def _ocr(mode, size, pixels, depth):
    """What tesseract reads on pixels (grey or rgb24) in page segmentation mode, as the rows of
    the program's TSV without its head line; None when the library is not there."""
    api = _tess()
    if api is None or os.environ.get("KM_OCR_PROGRAM") == "1":
        return None
    lib, handle = api
    began = time.monotonic()
    try:
        return _ocr_read(lib, handle, mode, size, pixels, depth)
    finally:
        tourtimes.spent("tesseract (library)", time.monotonic() - began)


def _ocr_read(lib, handle, mode, size, pixels, depth):
    lib.TessBaseAPISetPageSegMode(handle, mode)
    lib.TessBaseAPISetImage(handle, pixels, size[0], size[1], depth, size[0] * depth)
    try:
        if lib.TessBaseAPIRecognize(handle, None) != 0:
            return ""
        text = lib.TessBaseAPIGetTsvText(handle, 0)
        if not text:
            return ""
        try:
            return ctypes.string_at(text).decode("utf-8", errors="replace")
        finally:
            lib.TessDeleteText(text)
    finally:
        lib.TessBaseAPIClear(handle)


def _write_png(path, size, rgb):
    """rgb24 pixels as an 8-bit RGB PNG file."""
    width, height = size
    stride = width * 3
    rows = b"".join(b"\0" + rgb[row * stride:(row + 1) * stride] for row in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    with open(path + ".part", "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))
    os.replace(path + ".part", path)


def _digest(path):
    """What a picture holds, for telling two shots of an unchanged window apart from a change."""
    with open(path, "rb") as picture:
        return hashlib.sha1(picture.read()).hexdigest()


def crop(size, raw, box):
    """The rgb24 pixels of a box (x, y, w, h) of a picture of size (width, height), row by row.
    As ffmpeg's crop does, a box that runs over an edge is moved back inside."""
    width, height = size
    x, y, w, h = box
    x, y = min(max(x, 0), width - w), min(max(y, 0), height - h)
    if w == width:
        return raw[y * width * 3:(y + h) * width * 3]
    return b"".join(raw[(row * width + x) * 3:(row * width + x + w) * 3] for row in range(y, y + h))


def still_old_frame(old_size, old_frame, size, now):
    """Why a window sized from old_size to size may still show the frame drawn at old_size
    (old_frame, its pixels then), now being its pixels at size: a sentence, or None when
    nothing says so. Where both sizes meet, the old frame's pixels are kept until the player
    draws again; what the old size did not cover is pure black until then, where the screens
    draw their ground (never pure black) from edge to edge."""
    shared = (0, 0, min(old_size[0], size[0]), min(old_size[1], size[1]))
    if crop(old_size, old_frame, shared) == crop(size, now, shared):
        return "where the %dx%d and %dx%d windows meet it still shows the frame drawn at %dx%d" \
            % (old_size + size + old_size)
    for box in ((old_size[0], 0, size[0] - old_size[0], size[1]), (0, old_size[1], size[0], size[1] - old_size[1])):
        if box[2] > 0 and box[3] > 0 and not crop(size, now, box).strip(b"\0"):
            return "the part the %dx%d frame did not cover (%d,%d %dx%d) is still pure black" % (old_size + box)
    return None


def inside_box(box, within):
    """Whether a box (x, y, w, h) lies wholly inside the box within."""
    x, y, w, h = box
    return x >= within[0] and y >= within[1] and x + w <= within[0] + within[2] and y + h <= within[1] + within[3]


def _norm(word):
    return re.sub(r"[^\w:.\-]", "", word).strip(".").lower()


def phrase_at(words, text, within=None):
    """The centre (x, y) of the first place the words of text follow each other on one line of
    words (as Screens.words gives them), inside the box within when given; None when nowhere.
    Case and punctuation aside."""
    wanted = [_norm(w) for w in text.split()]
    for i in range(len(words) - len(wanted) + 1):
        run = words[i:i + len(wanted)]
        if any(w.line != run[0].line for w in run):
            continue
        if [_norm(w.text) for w in run] != wanted:
            continue
        left = min(w.x for w in run)
        top = min(w.y for w in run)
        right = max(w.x + w.w for w in run)
        bottom = max(w.y + w.h for w in run)
        if within and not inside_box((left, top, right - left, bottom - top), within):
            continue
        return ((left + right) // 2, (top + bottom) // 2)
    return None
