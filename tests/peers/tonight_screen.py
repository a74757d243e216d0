"""The Tonight screen pressed on the real player, in a namespace of its own, with the Art-Net it
sends before and after "Start again now" captured by dumpcap (and read again by tshark's
dissector at the end):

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
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from peerkit import check, fail, stop_at_first_failure, tour_arguments, wait_until  # noqa: E402

# Each step here stands on what the checks before it saw.
stop_at_first_failure()


class TonightScreens(sd.Screens):
    """The driver with the capture on but the player's output left to the arguments given; the
    player's own words kept in player.log."""

    def __init__(self, *args, **named):
        named.setdefault("capture", True)
        super().__init__(*args, **named)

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


def follow_restart(s, before, timeout=60):
    """Waits for the next process's start line and its window, sizes and places that, sets the
    demo playing and waits until the console's words have left the top of the page again; the
    start line."""
    line = s.wait_output(r"^tonight: ", timeout=timeout, after=before)
    # The process the driver started has ended by now: look for the next one's window alone,
    # once it is mapped (before that, the size it asks for itself would undo ours).
    wid = wait_until(lambda: s.xdotool("search", "--onlyvisible", "--name", "^Kelmarra$"), 60, 0.2)
    if not wid:
        raise sd.DriverError("the next process put up no window; it said %s" % s.output[-10:])
    wid = wid.split()[-1]
    wanted = "X=0\nY=0\nWIDTH=%d\nHEIGHT=%d\n" % s.size

    def placed():
        s.xdotool("windowsize", wid, *s.size)
        s.xdotool("windowmove", wid, 0, 0)
        time.sleep(0.2)  # the server's time to carry the two out before they are asked back
        return wanted in (s.xdotool("getwindowgeometry", "--shell", wid) or "") + "\n"
    if not wait_until(placed, 30, 0.2):
        raise sd.DriverError("the next process's window would not take %dx%d at 0,0" % s.size)
    # The demo playing, so that frames flow rather than the idle refresh alone.
    try:
        play(s)
    except (BrokenPipeError, OSError):
        pass
    return line


def play(s):
    """Plays the demo from the console, and waits until the words that puts on the feedback line
    have left the top of the page again (four seconds), so that a press or a read there meets
    the page. The line is drawn in the raised colour, where the page's top edge is otherwise the
    window's own, as at the bottom edge."""
    s.console("play")
    x, bottom = s.size[0] - 12, s.size[1] - 2

    def line_up(shot):
        return s.pixel(x, 2, shot) != s.pixel(x, bottom, shot)
    if wait_until(lambda: line_up(s.shot("playing")), 10, 0.1):
        wait_until(lambda: not line_up(s.shot("playing")), 60, 0.2)


def bar_area(s):
    """The bottom of the window, where the Apply bar stands: the fault's sentence names the
    same button higher up."""
    width, height = s.size
    return (0, height - 220, width, 220)


def teal_run(s, shot, y, width):
    """The first and last x of the longest run of the accent fill on row y of a shot."""
    row = s.rgb(shot, (0, y, width, 1))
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


def start_again_point(s, name="bar"):
    """The middle of "Start again now": the teal button under the bar's sentence. Labels on a
    filled button read badly, and the fault's sentence names the same button higher up."""
    seen = []

    def bar():
        shot = s.shot(name)
        seen[:] = [shot]
        # The bar alone is read: a read of the whole window takes many times longer.
        return s.find_in("Restart to use it.", bar_area(s), shot)
    # Fresh shots until the bar is up (a busy machine raises it late), then the whole window once.
    said = wait_until(bar, 30, 0.3)
    shot = seen[0]
    said = said or s.find_text("Restart to use it.", shot, within=bar_area(s))
    if not said:
        raise sd.DriverError("no Apply bar on the window (shot %s)" % shot)
    path = s.shot_path(shot)
    rows = []
    for y in range(said[1] + 10, min(s.size[1], said[1] + 160), 3):
        run = teal_run(s, path, y, s.size[0])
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
    s.click_repeated(width // 2, height // 3, 5, notches, 50)
    s.answered(0.6)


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
                             os.path.join(out, name), size=(1280, 800), home=home, artnet=False)
    return screens, setup


def retype_address(s, shown, typed, what):
    """Scrolls to the address field showing shown, and types typed over it."""
    scroll_down(s)

    def found():
        # A busy machine draws the page, and scrolls it, late: once more if it is not there yet.
        # Read once the page has come to rest, so that the click lands where the field was read.
        return s.find_text(shown, s.still("address")) or (scroll_down(s), None)[1]
    field = wait_until(found, 90, 0.5)
    if not field:
        fail(what)
    s.click(field[0], field[1], "address field")
    s.key("ctrl+a")
    s.type(typed)
    s.answered(0.6)


def fault_then_network(player, show, out):
    home = os.path.join(out, "fault-home")
    os.makedirs(home, exist_ok=True)
    setup = os.path.join(home, "venue.ini")
    write_setup(setup, "dmxusb", "127.0.0.2")
    with TonightScreens(player, [show, "--ui-page", "tonight", "--setup", setup, "--output", "dmxusb"],
                        os.path.join(out, "fault"), size=(1280, 800), home=home, artnet=False) as s:
        s.wait_output(r"^tonight: ")
        # Read on fresh shots until the box is up: a busy machine lays the page out late.
        shot = wait_until(lambda: (lambda shot: s.find_text("THE LIGHTS DID NOT OPEN", shot) and shot)(
            s.shot("fault")), 30, 0.3) or s.shot("fault")
        check("the fault box heads the lights", s.find_text("THE LIGHTS DID NOT OPEN", shot) is not None)
        check("in the output's own words", s.find_text("No USB DMX interface found.", shot) is not None)
        check("nothing on the wire before the restart", not s.destinations(0))
        s.click_text("Over the network")
        before = len(s.output)
        clicked = start_again(s)
        line = follow_restart(s, before)
        check("the next process runs over the network to the kept address: " + line,
              "--output artnet" in line and "--output-ip 127.0.0.2" in line)
        # Two seconds of the wire, in which a frame to any other address would show.
        time.sleep(2)
        seen = s.destinations(clicked)
        check("its frames reach 127.0.0.2 (%d frames)" % len(seen),
              len(seen) >= 3 and set(seen) == {"127.0.0.2"})
        s.shot("fault-recovered")


def typed_address(player, show, out):
    screens, setup = artnet_tonight(player, show, out, "typed")
    with screens as s:
        s.wait_output(r"^tonight: ")
        retype_address(s, "127.0.0.2", "127.0.0.3", "the address field shows the running address")
        check("the address field shows the running address", True)
        button = start_again_point(s, "typed")
        check("typing raised the Apply bar", True)
        before = len(s.output)
        # Two taps 50 ms apart, the field still holding the focus: one request, one process.
        s.xdotool("mousemove", button[0], button[1])
        clicked = time.time()
        s.xdotool("click", "1")
        time.sleep(0.05)  # the second tap 50 ms after the first: the double tap is what is tested
        s.xdotool("click", "1")
        line = follow_restart(s, before)
        check("the next process runs with the typed address: " + line, "--output-ip 127.0.0.3" in line)
        check("the setup file holds it", setup_value(setup, "artnet_address") == "127.0.0.3")
        # The old process's last frames may still be on their way: from a second after it ended
        # (the new one has been up for seconds by now).
        settled = time.time()
        # Three seconds more for a second process to show itself, and for the new one's frames.
        time.sleep(3)
        after = s.output_since(before)
        starts = [l for l in after if l.startswith("starting again")]
        runs = [l for l in after if l.startswith("tonight: ")]
        check("two taps give one restart and one new process (%d, %d)" % (len(starts), len(runs)),
              len(starts) == 1 and len(runs) == 1)
        seen = s.destinations(settled - 1)
        check("after the restart frames go to 127.0.0.3 only (%d frames)" % len(seen),
              len(seen) >= 3 and set(seen) == {"127.0.0.3"})
        check("before it they went to 127.0.0.2", any(d == "127.0.0.2" for d in s.destinations(0)))


def unusable_address(player, show, out):
    screens, _ = artnet_tonight(player, show, out, "bad")
    with screens as s:
        s.wait_output(r"^tonight: ")
        retype_address(s, "127.0.0.2", "127.0.0.300", "the address field shows the running address")
        before = len(s.output)
        start_again(s)
        line = follow_restart(s, before)
        check("the next process gets the address as typed", "--output-ip 127.0.0.300" in line)
        # A restart opens on the screen the player picks for itself.
        s.click_text("Tonight")
        # Read on fresh shots until the box is up: a busy machine lays the page out late.
        shot = wait_until(lambda: (lambda shot: s.find_text("THE LIGHTS DID NOT OPEN", shot) and shot)(
            s.shot("bad")), 30, 0.3) or s.shot("bad")
        check("it comes back with the lights fault", s.find_text("THE LIGHTS DID NOT OPEN", shot) is not None)
        check("over Art-Net's own sentence", s.find_text("Art-Net cannot send to", shot) is not None)
        said = [l for l in s.output_since(before) if "127.0.0.300" in l and not l.startswith(("tonight:", "starting"))]
        check("the output says why: %r" % said[:1], bool(said))
        retype_address(s, "127.0.0.300", "127.0.0.2", "the field holds the address that failed")
        before = len(s.output)
        clicked = start_again(s)
        line = follow_restart(s, before)
        check("a good address starts it again", "--output-ip 127.0.0.2" in line)
        # Two seconds of the wire, in which a frame to any other address would show.
        time.sleep(2)
        seen = s.destinations(clicked)
        check("and its frames reach 127.0.0.2 (%d)" % len(seen), len(seen) >= 3 and set(seen) == {"127.0.0.2"})
        shot = s.shot("bad-recovered")
        check("with no fault box", s.find_text("THE LIGHTS DID NOT OPEN", shot) is None)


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
        play(s)
        pid = s.player.pid
        before = len(s.output)
        # "Club", a short label on a dark button beside "Default", is lost in a page read and on
        # the fills, and found when the window's words are read one by one: read so first.
        shot = s.shot("rooms")
        club = sd.phrase_at(s.words(shot, scale=2, sparse=True), "Club")
        picked = s.click(club[0], club[1], "Club") if club else s.click_text("Club")
        line = (0, 0, s.size[0], 60)

        def feedback():
            # The line stays up four seconds: look at a pixel of it on every shot and read only
            # the shots it is on, so that a slow read never outlasts it.
            shot = s.shot("room-said")
            edge = s.size[0] - 12
            if s.pixel(edge, 2, shot) == s.pixel(edge, s.size[1] - 2, shot):
                return None
            return s.find_in("Tonight: Club (2 lights different).", line, shot) or \
                s.find_text("Tonight: Club (2 lights different).", shot, within=line)
        said = wait_until(feedback, 30, 0.2)
        s.shot("room")
        check("the feedback line says the room", said is not None)
        # Eight seconds in which a restart would show: one that never comes cannot be waited for.
        time.sleep(8)
        after = s.output_since(before)
        check("the same process plays on (pid %d)" % pid,
              s.player.poll() is None and s.player.pid == pid and not any(l.startswith("starting again") for l in after))
        frames = s.frames()
        first = min(f.universe for f in frames)
        moved = [f for f in frames if f.time > picked and f.universe == first and any(f.data[299:305])]
        check("the moved pars' channels at 300 carry light after the pick (%d frames)" % len(moved), bool(moved))
        check("and never before it",
              not any(any(f.data[299:305]) for f in frames if f.time < picked and f.universe == first))


def main():
    sd.isolate("KM_TONIGHT_INSIDE")
    (build, out), walks = tour_arguments(("build", "out"), ("fault", "typed", "bad", "room"))
    player = os.path.join(build, "bin", "kelmarra-player")
    show = os.path.join(build, "bin", "Demo Night at The Anchor.obshow")
    os.makedirs(out, exist_ok=True)
    only = [walk for walk, _ in walks]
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
