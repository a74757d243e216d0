"""The Tonight screen pressed on the real player, in a namespace of its own, with the Art-Net it
sends before and after "Start again now" captured by tshark:

  - started on a USB-DMX output with no adapter: the fault box stands over the lights picker;
    "Over the network" and "Start again now" bring the next process's frames onto the wire,
    to the address the setup file holds;
  - an address typed and applied in one movement reaches the wire: the next process runs with
    it, the setup file holds it, and its frames go there only; two taps on "Start again now"
    50 ms apart start one process;
  - an address the output cannot use: the next process comes up with the output's own words
    in the fault box, and a good address typed there recovers it;
  - a room picked from a two-room venue book: said on the feedback line, no restart, and the
    moved lights' new channels carry light from then on.

    /usr/bin/python3 tests/peers/tonight_screen.py BUILD_DIR OUT_DIR

Prints "ok: ..." per check; exit 1 on the first failure, 77 (a skip) when the namespace or a
tool is missing.
"""

import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from peerkit import check, fail, wait_until  # noqa: E402


class TonightScreens(sd.Screens):
    """The driver with the capture on but the player's output left to the arguments given."""

    def start(self):
        self._start_display()
        self._start_capture()
        self.start_player()

    def close(self):
        try:
            super().close()
        finally:
            with open(os.path.join(self.out_dir, "player.log"), "w") as log:
                log.write("\n".join(self.output) + "\n")


def write_setup(path, lights, address):
    with open(path, "w") as f:
        f.write("[tonight]\nlights=%s\nlights_line=0\nartnet_address=%s\n" % (lights, address))


def setup_value(path, key):
    with open(path) as f:
        for line in f:
            if line.startswith(key + "="):
                return line.split("=", 1)[1].strip()
    return None


def destinations(capture, since):
    """The destination addresses of the ArtDmx packets captured after since (wall clock)."""
    run = subprocess.run(["tshark", "-r", capture, "-Y", "artnet.header.opcode == 0x5000", "-T", "fields",
                          "-e", "frame.time_epoch", "-e", "ip.dst"], capture_output=True, text=True)
    seen = []
    for row in run.stdout.splitlines():
        cells = row.split("\t")
        if len(cells) == 2 and float(cells[0]) > since:
            seen.append(cells[1])
    return seen


def follow_restart(s, before, timeout=60):
    """Waits for the next process's start line and its window; returns the start line."""
    line = s.wait_output(r"^tonight: ", timeout=timeout, after=before)
    # The process the driver started has ended by now: look for the next one's window alone.
    deadline = time.monotonic() + 60
    while not s._x("search", "--name", "^Kelmarra$"):
        if time.monotonic() > deadline:
            raise sd.DriverError("the next process put up no window; it said %s" % s.output[-10:])
        time.sleep(0.2)
    time.sleep(1.5)
    wid = s._x("search", "--name", "^Kelmarra$").split()[-1]
    s._x("windowsize", wid, *s.size)
    s._x("windowmove", wid, 0, 0)
    time.sleep(1.0)
    # The demo playing, so that frames flow rather than the idle refresh alone.
    try:
        s.console("play")
    except (BrokenPipeError, OSError):
        pass
    # The console's words push the page down for four seconds: press after they have gone.
    time.sleep(4.5)
    return line


def bar_area(s):
    """The bottom of the window, where the Apply bar stands: the fault's sentence names the
    same button higher up."""
    width, height = s.size
    return (0, height - 220, width, 220)


def teal_run(shot, y, width):
    """The first and last x of the longest run of the accent fill on row y of a shot."""
    row = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", shot, "-vf", "crop=%d:1:0:%d" % (width, y),
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True).stdout
    best, start = None, None
    for x in range(len(row) // 3):
        r, g, b = row[3 * x:3 * x + 3]
        teal = r < 40 and 190 < g < 230 and 150 < b < 190
        if teal and start is None:
            start = x
        if (not teal or x == len(row) // 3 - 1) and start is not None:
            if best is None or x - start > best[1] - best[0]:
                best = (start, x)
            start = None
    return best


def start_again_point(s, shot=None):
    """The middle of "Start again now": the teal button under the bar's sentence. Labels on a
    filled button read badly, and the fault's sentence names the same button higher up."""
    shot = shot or s.shot("bar")
    said = s.find_text("Restart to use it.", shot, within=bar_area(s))
    if not said:
        raise sd.DriverError("no Apply bar on the window (shot %s)" % shot)
    path = s._path(shot)
    rows = []
    for y in range(said[1] + 10, min(s.size[1], said[1] + 160), 3):
        run = teal_run(path, y, s.size[0])
        if run and run[1] - run[0] > 100:
            rows.append((y, run))
        elif rows:
            break
    if not rows:
        raise sd.DriverError("no teal button under the bar's sentence (shot %s)" % shot)
    y, run = rows[len(rows) // 2]
    return ((run[0] + run[1]) // 2, y)


def start_again(s):
    x, y = start_again_point(s)
    return s.click(x, y, "Start again now")


def scroll_down(s, notches=6):
    width, height = s.size
    s._x("mousemove", width // 2, height // 3)
    for _ in range(notches):
        s._x("click", "5")
        time.sleep(0.05)
    time.sleep(0.6)


def artnet_tonight(player, show, out, name, prepare=None):
    """Tonight on a player sending Art-Net to 127.0.0.2 from a setup file of its own, ready to
    press: (screens, setup file path). prepare(home) runs before the player starts."""
    home = os.path.join(out, name + "-home")
    os.makedirs(home, exist_ok=True)
    if prepare:
        prepare(home)
    setup = os.path.join(home, "venue.ini")
    write_setup(setup, "artnet", "127.0.0.2")
    screens = TonightScreens(player, [show, "--ui-page", "tonight", "--setup", setup, "--output", "artnet",
                                      "--line", "0", "--output-ip", "127.0.0.2"],
                             os.path.join(out, name), size=(1280, 800), home=home, artnet=False, capture=True)
    return screens, setup


def retype_address(s, shown, typed, what):
    """Scrolls to the address field showing shown, and types typed over it."""
    scroll_down(s)

    def found():
        # A busy machine draws the page, and scrolls it, late: once more if it is not there yet.
        return s.find_text(shown) or (scroll_down(s), None)[1]
    field = wait_until(found, 90, 0.5)
    if not field:
        fail(what)
    s.click(field[0], field[1], "address field")
    s.key("ctrl+a")
    s.type(typed)
    time.sleep(0.6)


def fault_then_network(player, show, out):
    home = os.path.join(out, "fault-home")
    os.makedirs(home, exist_ok=True)
    setup = os.path.join(home, "venue.ini")
    write_setup(setup, "dmxusb", "127.0.0.2")
    with TonightScreens(player, [show, "--ui-page", "tonight", "--setup", setup, "--output", "dmxusb"],
                        os.path.join(out, "fault"), size=(1280, 800), home=home, artnet=False) as s:
        s.wait_output(r"^tonight: ")
        time.sleep(1.5)
        shot = s.shot("fault")
        check(s.find_text("THE LIGHTS DID NOT OPEN", shot) is not None, "the fault box heads the lights")
        check(s.find_text("No USB DMX interface found.", shot) is not None, "in the output's own words")
        check(not destinations(s.capture, 0), "nothing on the wire before the restart")
        s.click_text("Over the network")
        before = len(s.output)
        clicked = start_again(s)
        line = follow_restart(s, before)
        check("--output artnet" in line and "--output-ip 127.0.0.2" in line,
              "the next process runs over the network to the kept address: " + line)
        time.sleep(2)
        seen = destinations(s.capture, clicked)
        check(len(seen) >= 3 and set(seen) == {"127.0.0.2"},
              "its frames reach 127.0.0.2 (%d frames)" % len(seen))
        s.shot("fault-recovered")


def typed_address(player, show, out):
    screens, setup = artnet_tonight(player, show, out, "typed")
    with screens as s:
        s.wait_output(r"^tonight: ")
        time.sleep(1.5)
        retype_address(s, "127.0.0.2", "127.0.0.3", "the address field shows the running address")
        check(True, "the address field shows the running address")
        button = start_again_point(s, s.shot("typed"))
        check(True, "typing raised the Apply bar")
        before = len(s.output)
        # Two taps 50 ms apart, the field still holding the focus: one request, one process.
        s._x("mousemove", button[0], button[1])
        clicked = time.time()
        s._x("click", "1")
        time.sleep(0.05)
        s._x("click", "1")
        line = follow_restart(s, before)
        check("--output-ip 127.0.0.3" in line, "the next process runs with the typed address: " + line)
        check(setup_value(setup, "artnet_address") == "127.0.0.3", "the setup file holds it")
        time.sleep(3)
        with s._lock:
            after = s.output[before:]
        starts = [l for l in after if l.startswith("starting again")]
        runs = [l for l in after if l.startswith("tonight: ")]
        check(len(starts) == 1 and len(runs) == 1,
              "two taps give one restart and one new process (%d, %d)" % (len(starts), len(runs)))
        # The old process's last frames may still be on their way: from a second after it ended.
        settled = time.time()
        time.sleep(2)
        seen = destinations(s.capture, settled - 1)
        check(len(seen) >= 3 and set(seen) == {"127.0.0.3"},
              "after the restart frames go to 127.0.0.3 only (%d frames)" % len(seen))
        check(any(d == "127.0.0.2" for d in destinations(s.capture, 0)), "before it they went to 127.0.0.2")


def unusable_address(player, show, out):
    screens, _ = artnet_tonight(player, show, out, "bad")
    with screens as s:
        s.wait_output(r"^tonight: ")
        time.sleep(1.5)
        retype_address(s, "127.0.0.2", "127.0.0.300", "the address field shows the running address")
        before = len(s.output)
        start_again(s)
        line = follow_restart(s, before)
        check("--output-ip 127.0.0.300" in line, "the next process gets the address as typed")
        # A restart opens on the screen the player picks for itself.
        s.click_text("Tonight")
        shot = s.shot("bad")
        check(s.find_text("THE LIGHTS DID NOT OPEN", shot) is not None, "it comes back with the lights fault")
        check(s.find_text("Art-Net cannot send to", shot) is not None, "over Art-Net's own sentence")
        with s._lock:
            said = [l for l in s.output[before:] if "127.0.0.300" in l and not l.startswith(("tonight:", "starting"))]
        check(bool(said), "the output says why: %r" % said[:1])
        retype_address(s, "127.0.0.300", "127.0.0.2", "the field holds the address that failed")
        before = len(s.output)
        clicked = start_again(s)
        line = follow_restart(s, before)
        check("--output-ip 127.0.0.2" in line, "a good address starts it again")
        time.sleep(2)
        seen = destinations(s.capture, clicked)
        check(len(seen) >= 3 and set(seen) == {"127.0.0.2"}, "and its frames reach 127.0.0.2 (%d)" % len(seen))
        shot = s.shot("bad-recovered")
        check(s.find_text("THE LIGHTS DID NOT OPEN", shot) is None, "with no fault box")


def room_pick(player, show, out):
    def two_rooms(home):
        # The show as written, and a club where two back pars hang at 300 and 303.
        book = os.path.join(home, "config", "Kelmarra", "kelmarra-player")
        os.makedirs(book, exist_ok=True)
        with open(os.path.join(book, "venues.json"), "w") as f:
            json.dump({"tonight": "default", "venues": [
                {"venue_id": "default", "name": "Default"},
                {"venue_id": "club", "name": "Club", "fixtures": [
                    {"rig_id": "the-anchor", "fixture_id": "par-back-1", "universe": 1, "address": 300},
                    {"rig_id": "the-anchor", "fixture_id": "par-back-2", "universe": 1, "address": 303}]}]}, f)

    screens, _ = artnet_tonight(player, show, out, "room", two_rooms)
    with screens as s:
        s.wait_output(r"^tonight: ")
        time.sleep(1.5)
        s.console("play")
        # The console's words push the page down for four seconds: press after they have gone.
        time.sleep(5)
        pid = s.player.pid
        before = len(s.output)
        picked = s.click_text("Club")
        said = wait_until(lambda: s.find_text("Tonight: Club (2 lights different).", within=(0, 0, s.size[0], 60)), 30, 0.2)
        s.shot("room")
        check(said is not None, "the feedback line says the room")
        time.sleep(8)
        with s._lock:
            after = s.output[before:]
        check(s.player.poll() is None and s.player.pid == pid and not any(l.startswith("starting again") for l in after),
              "the same process plays on (pid %d)" % pid)
        frames = s.frames()
        first = min(f.universe for f in frames)
        moved = [f for f in frames if f.time > picked and f.universe == first and any(f.data[299:305])]
        check(bool(moved), "the moved pars' channels at 300 carry light after the pick (%d frames)" % len(moved))
        check(not any(any(f.data[299:305]) for f in frames if f.time < picked and f.universe == first),
              "and never before it")


def main():
    sd.isolate("KM_TONIGHT_INSIDE")
    build, out = sys.argv[1], sys.argv[2]
    player = os.path.join(build, "bin", "kelmarra-player")
    show = os.path.join(build, "bin", "Demo Night at The Anchor.obshow")
    os.makedirs(out, exist_ok=True)
    only = sys.argv[3:] or ["fault", "typed", "bad", "room"]
    if "fault" in only:
        fault_then_network(player, show, out)
    if "typed" in only:
        typed_address(player, show, out)
    if "bad" in only:
        unusable_address(player, show, out)
    if "room" in only:
        room_pick(player, show, out)


if __name__ == "__main__":
    try:
        main()
    except sd.DriverError as error:
        fail(str(error))
