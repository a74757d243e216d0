#!/usr/bin/env python3
"""What each press on the screens costs the lights, read on the wire. Run by hand:

    /usr/bin/python3 bench/screens_wire.py build/bin/kelmarra-player OUT_DIR [FIXTURES...]
    taskset -c 0,1 /usr/bin/python3 bench/screens_wire.py build/bin/kelmarra-player OUT_DIR 500
    /usr/bin/python3 bench/screens_wire.py --list      # the presses, in the order they are made
    /usr/bin/python3 bench/screens_wire.py --parts=tonight,shows PLAYER OUT_DIR 500   # some parts only

For each count of fixtures (50, 500 and 2000 by default) a show is generated in OUT_DIR: pars
of three channels, 170 to a universe, one song whose rainbow runs over every light, so universe
0 changes on every tick; one moving head on a universe of its own with a look that aims it (for
its calibration), and the stage app of tests/data/shows/stage-app (for the App panel and the
remote's pairing code). A venue book with two rooms gives Tonight's room picker a choice, and
one phone paired before the start gives the Remotes panel on Settings a Revoke to press. The
real player plays it with --ui at 1280x800 on an X server of its own (the screens driver of
tests/peers: Xvfb, xdotool, tesseract), Art-Net to 127.0.0.2 on a loopback of its own, where a
listener takes each frame's arrival time from the kernel (SO_TIMESTAMPNS): a listener that
stamped frames as it read them would measure its own pauses.

The presses go through the rail (1280x800) and the bar (420x860), the On stage panels at both
shapes, the long lists, the sheets, Tonight's pickers and pairing code, a show brought in from a
file, and a held nudge of the head's calibration. Each is found on a shot first, then pressed;
the 2.5 s after the press are read: the longest gap between two frames of universe 0 (from the
last frame before the press) and the frames a second. A screen left alone is read over 5 s: also
the 99th percentile of its gaps. The calibration shows only the head, so universe 0 stands still
(a still universe is sent every two seconds): the held nudge is read on the head's universe
instead, which moves one step every 90 ms while the arrow is held; a gap there over 90 ms is the
main thread's. One line a press; a press whose label cannot be found is reported as skipped and
the tour goes on.

"""

import json
import os
import shutil
import socket
import struct
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "peers"))
import screens_driver as sd  # noqa: E402
from lights_calibration import PAGE, Pad  # noqa: E402
from lights_leave import show_first_look  # noqa: E402
from pairing_real import scroll as scroll_to_end  # noqa: E402
from peerkit import seed_devices  # noqa: E402
from shows_screens import find_button, tour_bundle  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
STAGE_APP = os.path.join(HERE, "..", "tests", "data", "shows", "stage-app")

SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
WINDOW_S = 2.5
IDLE_S = 5.0
PER_UNIVERSE = 170
HEAD = "Head one"
RAIL = (0, 0, 170, 800)
# The panel tabs, under the header (which starts a feedback line down the window).
PANELS = (170, 170, 1110, 110)
BAR_SIZE = (420, 860)
BAR_HEIGHT = 80


def generate_show(folder, fixtures):
    """A show of fixtures RGB pars under one rainbow that never stops, one aimed moving head on
    the universe after theirs, and a stage app."""
    os.makedirs(folder, exist_ok=True)
    rig = []
    for i in range(fixtures):
        rig.append({"fixture_id": "par-%d" % (i + 1), "profile_id": "par-rgb-3ch", "label": "Par %d" % (i + 1),
                    "universe": 1 + i // PER_UNIVERSE, "address": 1 + 3 * (i % PER_UNIVERSE),
                    "x": (i % 37) / 36.0, "y": (i % 11) / 10.0, "zone": "back", "groups": ["all"],
                    "height_m": 4, "hung": True})
    rig.append({"fixture_id": "head-1", "profile_id": "moving-wash-16bit", "label": HEAD,
                "universe": head_universe(fixtures) + 1, "address": 1, "x": 0.3, "y": 0.85, "zone": "back",
                "groups": ["movers"], "pan_home": 0.5, "tilt_home": 0.5, "height_m": 3.4, "hung": True})
    bundle = {
        "format_version": 1,
        "rig": {"rig_id": "generated", "name": "Generated rig", "fixtures": rig,
                "stage": {"width_m": 6.0, "depth_m": 4.0}},
        "profiles": [{"profile_id": "par-rgb-3ch", "name": "LED Par RGB, 3-channel mode", "manufacturer": "Generic",
                      "channels": ["red", "green", "blue"]},
                     {"profile_id": "moving-wash-16bit", "name": "LED Moving Wash RGBW, 12-channel mode",
                      "manufacturer": "Generic",
                      "channels": ["pan", "pan_fine", "tilt", "tilt_fine", "speed", "dim", "strobe", "red", "green",
                                   "blue", "white", "zoom"],
                      "open_values": {"6": 255}, "pan_range_deg": 540, "tilt_range_deg": 270}],
        "looks": [{"look_id": "all", "name": "All on", "states": {"all": {"color": "#ffffff", "intensity": 1}}},
                  {"look_id": "aimed", "name": "Aimed head",
                   "states": {"movers": {"color": "#ffc070", "intensity": 0.7, "white": 0.5}},
                   "aims": {"head-1": {"pan": 0.4803, "tilt": 0.4052, "x": 0.35, "y": 0.45, "z": 0.0, "zoom": 0.8}}}],
        "songs": [{"song_id": "rainbow", "title": "Rainbow", "song_select": 1, "trigger_mode": "timeline",
                   "kind": "song", "duration_ms": 3600000,
                   "cues": [{"time_ms": 0, "look_id": "all", "duration_ms": 3600000,
                             "effect": {"preset": "rainbow", "period_ms": 2000, "spread": 1}}]}],
        "screen": {"aspect": "16:9"},
    }
    with open(os.path.join(STAGE_APP, "bundle.json")) as source:
        bundle["stage_app"] = json.load(source)["stage_app"]
    assets = os.path.join(folder, "assets")
    if os.path.isdir(assets):
        shutil.rmtree(assets)
    shutil.copytree(os.path.join(STAGE_APP, "assets"), assets)
    with open(os.path.join(folder, "bundle.json"), "w") as out:
        json.dump(bundle, out)
    return folder


def head_universe(fixtures):
    """The Art-Net port of the head's universe: the first after the pars'."""
    return (fixtures + PER_UNIVERSE - 1) // PER_UNIVERSE


def program_folder(player, out_dir):
    """The player linked into a folder of its own with a licences folder beside it, as a
    download has: the licences sheet's list from the tree's test data, its texts the full
    licences Debian ships (a reader is read with a real licence's length). The folders the
    player finds beside itself are linked in too."""
    player = os.path.abspath(player)
    folder = os.path.join(os.path.abspath(out_dir), "program")
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    target = os.path.join(folder, os.path.basename(player))
    try:
        os.link(player, target)
    except OSError:
        shutil.copy2(player, target)
    beside = os.path.dirname(player)
    for name in os.listdir(beside):
        if name != os.path.basename(player):
            os.symlink(os.path.join(beside, name), os.path.join(folder, name))
    licences = os.path.join(folder, "licenses")
    shutil.copytree(os.path.join(HERE, "..", "tests", "data", "licences", "replaceable"), licences)
    for name, full in (("LICENSE.LGPL-2.1.txt", "LGPL-2.1"), ("LICENSE.LGPL-3.0.txt", "LGPL-3")):
        if os.path.isfile(os.path.join("/usr/share/common-licenses", full)):
            shutil.copy(os.path.join("/usr/share/common-licenses", full), os.path.join(licences, name))
    return target


def prepare_home(home, out_dir):
    """A venue book of two rooms (Tonight's room picker), one paired phone in the stage state
    (the Remotes panel's revoke), and a show file to bring in."""
    seed_devices(os.path.join(home, "stage-state"), [("dev-0A01", "Stage left", "operator", "A" * 43)])
    book = os.path.join(home, "config", "Kelmarra", "kelmarra-player")
    os.makedirs(book, exist_ok=True)
    with open(os.path.join(book, "venues.json"), "w") as f:
        json.dump({"tonight": "default", "venues": [{"venue_id": "default", "name": "Default"},
                                                    {"venue_id": "club", "name": "Club"}]}, f)
    stick = os.path.join(out_dir, "stick")
    os.makedirs(stick, exist_ok=True)
    path = os.path.join(stick, "Tour.obshow")
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("bundle.json", tour_bundle())
    return path


class Listener:
    """Every ArtDmx reaching 127.0.0.2:6454, stamped by the kernel on arrival, by universe."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 * 1024 * 1024)
        self.sock.bind(("127.0.0.2", 6454))
        self.times = {}
        self.lock = threading.Lock()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            data, ancillary, _, _ = self.sock.recvmsg(1024, socket.CMSG_SPACE(16))
            if len(data) < 18 or data[:8] != b"Art-Net\0" or struct.unpack("<H", data[8:10])[0] != 0x5000:
                continue
            universe = struct.unpack("<H", data[14:16])[0]
            stamp = None
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    seconds, nanoseconds = struct.unpack("qq", payload[:16])
                    stamp = seconds + nanoseconds / 1e9
            if stamp is not None:
                with self.lock:
                    self.times.setdefault(universe, []).append(stamp)

    def between(self, start, end, universe=0, timeout=60):
        """The last frame of a universe before start, every frame up to end and the first after
        it (waited for: a press that holds the lights past the window still counts whole); and
        how many came between start and end."""
        deadline = time.monotonic() + timeout
        while True:
            with self.lock:
                times = list(self.times.get(universe, []))
            if (times and times[-1] > end) or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        before = [t for t in times if t <= start]
        inside = [t for t in times if start < t <= end]
        after = [t for t in times if t > end]
        return before[-1:] + inside + after[:1], len(inside)


def gaps_of(times):
    return [b - a for a, b in zip(times, times[1:])]


def percentile(values, p):
    if not values:
        return 0
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100.0 * len(ordered)))]


class Run:
    def __init__(self, screens, listener, fixtures, show_file):
        self.s = screens
        self.listener = listener
        self.fixtures = fixtures
        self.show_file = show_file
        self.places = {}

    def line(self, name, text):
        print("%5d  %-36s %s  (load %.1f)" % (self.fixtures, name, text, os.getloadavg()[0]), flush=True)

    def report(self, name, start, seconds, idle=False, universe=0, since=None):
        """The longest gap and the frames a second of a universe over seconds from start (the
        gaps from since when given: a held nudge is read once its steps repeat)."""
        time.sleep(max(0, start + seconds - time.time()))
        times, count = self.listener.between(since or start, start + seconds, universe)
        if universe:
            # A held nudge's steps end with the hold, and the head's next frame is the repeat of
            # a still universe two seconds on: the gaps are read up to the window's end alone.
            times = [t for t in times if t <= start + seconds]
        gaps = gaps_of(times)
        text = "gap %6.0f ms  %5.1f fps" % (1000 * max(gaps, default=seconds), count / (start + seconds - (since or start)))
        if idle:
            text += "  p99 %4.0f ms" % (1000 * percentile(gaps, 99))
        if universe:
            text += "  (head's universe %d)" % universe
        self.line(name, text)

    def skipped(self, name, why):
        self.line(name, "skipped: " + why)

    def find(self, text, within=None, timeout=30):
        """Where text is read, waiting for a screen still being made."""
        deadline = time.monotonic() + timeout
        at = self.s.find_text(text, within=within)
        while not at and time.monotonic() < deadline:
            time.sleep(0.5)
            at = self.s.find_text(text, within=within)
        if not at:
            raise sd.DriverError("no \"%s\" on the window (shot %s)" % (text, self.s.shot("missing")))
        return at

    def bar(self, label):
        """A screen of the rail (left at 1280x800); where it sits is read once."""
        if label not in self.places:
            self.places[label] = self.find(label, within=RAIL)
        return self.places[label]

    def press_at(self, name, at):
        start = self.s.click(at[0], at[1], name)
        self.report(name, start, WINDOW_S)

    def press(self, name, text, within=None):
        self.press_at(name, self.find(text, within))

    def press_both(self, name, first, second):
        """Two presses in one xdotool run, the second while the first is still being answered."""
        start = time.time()
        self.s.xdotool("mousemove", first[0], first[1], "click", 1, "mousemove", second[0], second[1], "click", 1)
        self.report(name, start, WINDOW_S)

    def key(self, name, *keys):
        start = self.s.key(*keys)
        self.report(name, start, WINDOW_S)

    def scroll(self, name, at=(640, 500), notches=10):
        self.s.xdotool("mousemove", at[0], at[1])
        start = time.time()
        for _ in range(notches):
            self.s.xdotool("click", 5)
        self.report(name, start, WINDOW_S)

    def idle(self, name):
        time.sleep(1.0)
        self.report(name, time.time(), IDLE_S, idle=True)

    def part(self, name, walk):
        """A part of the tour that goes on without it when a label is not found."""
        try:
            walk()
        except sd.DriverError as error:
            self.skipped(name, str(error))


# The presses, in order, for --list: each part of the tour and what it presses.
PRESSES = [
    ("rail", "On stage left alone; Lights first open, left alone, scrolled; On stage open; Lights again; "
             "a light row opened; Flash; Stop flashing; On stage again"),
    ("On stage panels", "Songs, Status, Stage, App"),
    ("Settings", "open, left alone; Shows; Settings again; the paired phone revoked; licences sheet; a licence "
                 "read; Back"),
    ("Tonight", "open, left alone; room Club and Default; lights USB cable and Over the network; "
                "pairing code shown, band code, New PIN, New PIN right after band code, hidden"),
    ("Remote", "open"),
    ("Shows", "a show brought in: the picker opened, a file taken, Not now; the list scrolled"),
    ("bar (420x860)", "the window made narrow; every screen from the bar; the On stage panels Songs, Status, App "
                      "and Stage from the bar; the window made wide again"),
    ("end", "On stage back, left alone"),
    ("calibration", "Lights, Aimed looks, a look shown, its head's Calibrate; a nudge held 1.5 s"),
]


def rail_part(run):
    s = run.s
    run.idle("On stage left alone (Stage)")
    for label in ("Shows", "Tonight", "Lights", "On stage", "Remote", "Settings"):
        run.bar(label)
    run.press_at("Lights (first open)", run.bar("Lights"))
    run.idle("Lights left alone")
    run.scroll("scroll of Lights")
    run.scroll("scroll of Lights back", notches=0)
    s.shot("lights")
    run.press_at("On stage (open)", run.bar("On stage"))
    run.press_at("Lights (again)", run.bar("Lights"))
    row = run.find("Generated rig")
    run.press_at("a light row opened", row)
    run.press("Flash", "Flash")
    run.press_at("Stop flashing", run.s.clicks[-1][2:4])
    run.press_at("On stage (again)", run.bar("On stage"))


def panels_part(run):
    run.press("Songs panel", "Songs", within=PANELS)
    run.press("Status panel", "Status", within=PANELS)
    run.press("Stage panel", "Stage", within=PANELS)
    run.press("App panel", "App", within=PANELS)
    run.s.shot("app-panel")
    run.press("Stage panel (from App)", "Stage", within=PANELS)


def settings_part(run):
    s = run.s
    run.press_at("Settings (open)", run.bar("Settings"))
    run.idle("Settings left alone")
    run.press_at("Shows", run.bar("Shows"))
    run.press_at("Settings (again)", run.bar("Settings"))
    # The phone paired before the start, on the Remotes panel half way down.
    revoke = s.scroll_to_text("Revoke", at=(640, 500))
    if revoke:
        run.press_at("a paired phone revoked", revoke)
    else:
        run.skipped("a paired phone revoked", "no Revoke on Settings (shot %s)" % s.shot("no-revoke"))
    licences = s.scroll_to_text("Licences", at=(640, 500))
    if not licences:
        raise sd.DriverError("no Licences button on Settings")
    run.press_at("licences sheet", licences)
    s.shot("licences")
    card = s.scroll_to_text("Tap to read the", at=(700, 500))
    if not card:
        raise sd.DriverError("no licence to read on the sheet (shot %s)" % s.shot("no-licence"))
    run.press_at("a licence read", card)
    s.shot("licence-read")
    run.press("licence reader Back", "Back")


def up_to(s, text, most=15):
    """Turns the wheel up a notch at a time until text is read; where, or None."""
    at = s.find_text(text)
    for _ in range(most):
        if at:
            break
        s.xdotool("mousemove", 700, 500)
        s.xdotool("click", 4)
        s.wait_still()
        at = s.find_text(text)
    return at


def tonight_part(run):
    s = run.s
    run.press_at("Tonight", run.bar("Tonight"))
    run.idle("Tonight left alone")
    run.press("room picker: Club", "Club")
    run.press("room picker: Default", "Default")
    run.press("lights picker: USB cable", "USB cable")
    s.shot("tonight-usb")
    run.press("lights picker: Over the network", "Over the network")
    scroll_to_end(s)
    run.press("pairing code shown", "Show the code")
    s.shot("pairing-code")
    run.press("pairing code renewed (band)", "Band view code")
    # A fresh PIN is written through to the disk on the server's thread; pressed right after a
    # code, it is asked while that thread still draws the code's picture. New PIN sits under the
    # code's picture, past the window's foot.
    pin = s.scroll_to_text("New PIN", at=(700, 500))
    if not pin:
        raise sd.DriverError("no New PIN under the code (shot %s)" % s.shot("no-new-pin"))
    run.press_at("New PIN", pin)
    band = up_to(s, "Band view code")
    pin = s.find_text("New PIN")
    if band and pin:
        run.press_both("New PIN right after band code", band, pin)
    else:
        run.skipped("New PIN right after band code", "Band view code and New PIN are not on one screen")
    up_to(s, "Hide the code")
    run.press("pairing code hidden", "Hide the code")


def shows_part(run):
    s = run.s
    run.press_at("Shows (open)", run.bar("Shows"))
    # The teal button under ADD A SHOW, not the link "Open a show folder" under it.
    foot = run.find("ADD A SHOW")
    button = find_button(s, s.shot("shows"), (0, foot[1], s.size[0], 100), "Open")
    if not button:
        raise sd.DriverError("no Open a show button under ADD A SHOW")
    run.press_at("show picker opened", button)
    s.shot("show-picker")
    s.key("ctrl+l")
    time.sleep(0.6)
    s.type(run.show_file)
    time.sleep(0.3)
    run.key("a show brought in", "Return")
    s.shot("show-brought-in")
    run.press("brought-in show: Not now", "Not now")
    run.scroll("scroll of Shows")


def bar_part(run):
    s = run.s
    s.resize(*BAR_SIZE, settle=2.0)
    width, height = BAR_SIZE
    # The bar alone (a thumb and 18 px high): a taller box also takes the page's last row, where
    # Shows has "Open the shows folder", read before the bar's "Shows" and opening a file manager.
    foot = (0, height - BAR_HEIGHT, width, BAR_HEIGHT)
    try:
        for label, word in (("Shows", "Shows"), ("Tonight", "Tonight"), ("Lights", "Lights"), ("Remote", "Remote"),
                            ("Settings", "Settings"), ("On stage", "stage")):
            run.press("%s (from the bar)" % label, word, within=foot)
        s.shot("bar")
        # The panel tabs sit in one row under the header; the row is read where Status is, so
        # that "Stage" is never taken from the bar's "On stage" or "App" from a panel's words.
        status = run.find("Status", within=(0, 0, width, height - BAR_HEIGHT))
        tabs = (0, status[1] - 30, width, 60)
        for word in ("Songs", "Status", "App", "Stage"):
            run.press("%s panel (from the bar)" % word, word, within=tabs)
        s.shot("bar-panels")
    finally:
        s.resize(1280, 800, settle=2.0)


def end_part(run):
    run.press_at("On stage (back)", run.bar("On stage"))
    run.idle("On stage left alone again")


def calibration_part(run):
    s = run.s
    s.click(*run.bar("Lights"), what="Lights")
    time.sleep(2)
    show_first_look(s)
    s.wait_still()
    at = s.find_text("Calibrate " + HEAD, within=PAGE) or s.scroll_to_text("Calibrate " + HEAD, at=(700, 600))
    if at is None:
        raise sd.DriverError("no Calibrate button for the head (shot %s)" % s.shot("no-calibrate"))
    s.click(at[0], at[1], what="Calibrate")
    s.wait_still()
    pad = Pad(s)
    s.shot("calibrating")
    universe = head_universe(run.fixtures)
    start = s.hold(pad.right[0], pad.right[1], 1500)
    # A step at the press, the next at 320 ms, then one every 90 ms: read from the repeats on.
    run.report("calibration nudge held 1.5 s", start, 1.5, universe=universe, since=start + 0.4)


def tour(run, parts=None):
    time.sleep(4)
    for name, walk in (("rail", rail_part), ("On stage panels", panels_part), ("Settings", settings_part),
                       ("Tonight", tonight_part), ("Remote", lambda r: r.press_at("Remote", r.bar("Remote"))),
                       ("Shows", shows_part), ("bar (420x860)", bar_part), ("end", end_part),
                       ("calibration", calibration_part)):
        if parts is None or name.split()[0].lower() in parts:
            run.part(name, lambda: walk(run))


def main():
    if sys.argv[1:2] == ["--list"]:
        for part, presses in PRESSES:
            print("%-16s %s" % (part, presses))
        return 0
    sd.isolate("KM_SCREENS_WIRE_INSIDE")
    # --parts=tonight,shows: only those parts of the tour (by the first word of their names in
    # --list), to read again what a change was meant to mend.
    parts = None
    arguments = []
    for argument in sys.argv[1:]:
        if argument.startswith("--parts="):
            parts = argument.split("=", 1)[1].lower().split(",")
        else:
            arguments.append(argument)
    if len(arguments) < 2:
        print(__doc__)
        return 2
    player, out_dir = arguments[:2]
    counts = [int(a) for a in arguments[2:]] or [50, 500, 2000]
    cores = len(os.sched_getaffinity(0))
    print("cores %d, window %.1f s a press, %.1f s alone" % (cores, WINDOW_S, IDLE_S), flush=True)
    print("%5s  %-36s %s" % ("fixt.", "press", "longest gap, frames a second (universe 0 unless said)"), flush=True)
    listener = Listener()
    player = program_folder(player, out_dir)
    for fixtures in counts:
        show = generate_show(os.path.join(os.path.abspath(out_dir), "show-%d" % fixtures), fixtures)
        run_dir = os.path.abspath(os.path.join(out_dir, "run-%d" % fixtures))
        home = os.path.join(run_dir, "home")
        if os.path.isdir(home):
            shutil.rmtree(home)
        show_file = prepare_home(home, run_dir)
        args = [show, "--ui-page", "running", "--autoplay", "--output", "artnet", "--line", "0",
                "--output-ip", "127.0.0.2", "--stage-state", os.path.join(home, "stage-state")]
        with sd.Screens(player, args, run_dir, size=(1280, 800), home=home, artnet=False) as s:
            tour(Run(s, listener, fixtures, show_file), parts)
        with open(os.path.join(run_dir, "player.log"), "w") as log:
            log.write("\n".join(s.output) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
