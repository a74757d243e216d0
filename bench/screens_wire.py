#!/usr/bin/env python3
"""What each press on the screens costs the lights, read on the wire. Run by hand:

    /usr/bin/python3 bench/screens_wire.py build/bin/kelmarra-player OUT_DIR [FIXTURES...]
    taskset -c 0,1 /usr/bin/python3 bench/screens_wire.py build/bin/kelmarra-player OUT_DIR 500

For each count of fixtures (50, 500 and 2000 by default) a show is generated in OUT_DIR: pars
of three channels, 170 to a universe, one song whose rainbow runs over every light, so universe
0 changes on every tick. The real player plays it with --ui at 1280x800 on an X server of its
own (the screens driver of tests/peers: Xvfb, xdotool, tesseract), Art-Net to 127.0.0.2 on a
loopback of its own, where a listener takes each frame's arrival time from the kernel
(SO_TIMESTAMPNS): a listener that stamped frames as it read them would measure its own pauses.

The presses go through the bar, the On stage panels, the long lists and the sheets. Each is
found on a shot first, then clicked; the 2.5 s after the click are read: the longest gap between
two frames of universe 0 (from the last frame before the click) and the frames a second. A
screen left alone is read over 5 s: also the 99th percentile of its gaps. One line a press.
"""

import os
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "peers"))
import screens_driver as sd  # noqa: E402

SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
WINDOW_S = 2.5
IDLE_S = 5.0
PER_UNIVERSE = 170


def generate_show(folder, fixtures):
    """A show of fixtures RGB pars under one rainbow that never stops."""
    os.makedirs(folder, exist_ok=True)
    rig = []
    for i in range(fixtures):
        rig.append({"fixture_id": "par-%d" % (i + 1), "profile_id": "par-rgb-3ch", "label": "Par %d" % (i + 1),
                    "universe": 1 + i // PER_UNIVERSE, "address": 1 + 3 * (i % PER_UNIVERSE),
                    "x": (i % 37) / 36.0, "y": (i % 11) / 10.0, "zone": "back", "groups": ["all"],
                    "height_m": 4, "hung": True})
    bundle = {
        "format_version": 1,
        "rig": {"rig_id": "generated", "name": "Generated rig", "fixtures": rig},
        "profiles": [{"profile_id": "par-rgb-3ch", "name": "LED Par RGB, 3-channel mode", "manufacturer": "Generic",
                      "channels": ["red", "green", "blue"]}],
        "looks": [{"look_id": "all", "name": "All on", "states": {"all": {"color": "#ffffff", "intensity": 1}}}],
        "songs": [{"song_id": "rainbow", "title": "Rainbow", "song_select": 1, "trigger_mode": "timeline",
                   "kind": "song", "duration_ms": 3600000,
                   "cues": [{"time_ms": 0, "look_id": "all", "duration_ms": 3600000,
                             "effect": {"preset": "rainbow", "period_ms": 2000, "spread": 1}}]}],
        "screen": {"aspect": "16:9"},
    }
    import json
    with open(os.path.join(folder, "bundle.json"), "w") as out:
        json.dump(bundle, out)
    return folder


class Listener:
    """Every ArtDmx of universe 0 reaching 127.0.0.2:6454, stamped by the kernel on arrival."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 * 1024 * 1024)
        self.sock.bind(("127.0.0.2", 6454))
        self.times = []
        self.lock = threading.Lock()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            data, ancillary, _, _ = self.sock.recvmsg(1024, socket.CMSG_SPACE(16))
            if len(data) < 18 or data[:8] != b"Art-Net\0" or struct.unpack("<H", data[8:10])[0] != 0x5000:
                continue
            if struct.unpack("<H", data[14:16])[0] != 0:
                continue
            stamp = None
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    seconds, nanoseconds = struct.unpack("qq", payload[:16])
                    stamp = seconds + nanoseconds / 1e9
            if stamp is not None:
                with self.lock:
                    self.times.append(stamp)

    def between(self, start, end, timeout=60):
        """The last frame before start, every frame up to end and the first after it (waited
        for: a press that holds the lights past the window still counts whole); and how many
        came between start and end."""
        deadline = time.monotonic() + timeout
        while True:
            with self.lock:
                times = list(self.times)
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
    def __init__(self, screens, listener, fixtures):
        self.s = screens
        self.listener = listener
        self.fixtures = fixtures
        self.places = {}

    def report(self, name, start, seconds, idle=False):
        time.sleep(seconds)
        times, count = self.listener.between(start, start + seconds)
        gaps = gaps_of(times)
        line = "%5d  %-34s gap %6.0f ms  %5.1f fps" % (self.fixtures, name, 1000 * max(gaps, default=seconds),
                                                       count / seconds)
        if idle:
            line += "  p99 %4.0f ms" % (1000 * percentile(gaps, 99))
        load = os.getloadavg()[0]
        print(line + "  (load %.1f)" % load, flush=True)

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
            self.places[label] = self.find(label, within=(0, 0, 170, 800))
        return self.places[label]

    def press_at(self, name, at):
        start = self.s.click(at[0], at[1], name)
        self.report(name, start, WINDOW_S)

    def press(self, name, text, within=None):
        self.press_at(name, self.find(text, within))

    def scroll(self, name, at=(640, 500), notches=10):
        self.s._x("mousemove", at[0], at[1])
        start = time.time()
        for _ in range(notches):
            self.s._x("click", 5)
        self.report(name, start, WINDOW_S)

    def idle(self, name):
        time.sleep(1.0)
        self.report(name, time.time(), IDLE_S, idle=True)


def tour(run):
    s = run.s
    time.sleep(4)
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
    run.press("Songs panel", "Songs", within=(170, 170, 1110, 80))
    run.press("Status panel", "Status", within=(170, 170, 1110, 80))
    run.press("Stage panel", "Stage", within=(170, 170, 1110, 80))
    run.press_at("Settings (open)", run.bar("Settings"))
    run.idle("Settings left alone")
    run.press_at("Shows", run.bar("Shows"))
    run.press_at("Settings (again)", run.bar("Settings"))
    licences = s.scroll_to_text("Licences", at=(640, 500))
    if licences:
        run.press_at("licences sheet", licences)
        s.shot("licences")
    run.press_at("Tonight", run.bar("Tonight"))
    run.idle("Tonight left alone")
    run.press_at("Remote", run.bar("Remote"))
    run.press_at("On stage (back)", run.bar("On stage"))
    run.idle("On stage left alone again")


def main():
    sd.isolate("KM_SCREENS_WIRE_INSIDE")
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    player, out_dir = sys.argv[1:3]
    counts = [int(a) for a in sys.argv[3:]] or [50, 500, 2000]
    cores = len(os.sched_getaffinity(0))
    print("cores %d, window %.1f s a press, %.1f s alone" % (cores, WINDOW_S, IDLE_S), flush=True)
    listener = Listener()
    for fixtures in counts:
        show = generate_show(os.path.join(os.path.abspath(out_dir), "show-%d" % fixtures), fixtures)
        run_dir = os.path.join(out_dir, "run-%d" % fixtures)
        args = [show, "--ui-page", "running", "--autoplay", "--output", "artnet", "--line", "0",
                "--output-ip", "127.0.0.2"]
        with sd.Screens(player, args, run_dir, size=(1280, 800), artnet=False) as s:
            try:
                tour(Run(s, listener, fixtures))
            except sd.DriverError as error:
                print("%5d  stopped: %s" % (fixtures, error), flush=True)
        with open(os.path.join(run_dir, "player.log"), "w") as log:
            log.write("\n".join(s.output) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
