#!/usr/bin/python3
"""The show check and the app controls on the Tonight screen of the real player, read and pressed
as a new user would, in a namespace of its own with no MIDI line on the machine:

- check: a copy of kelmarra-player alone in an empty folder (and an empty per-user data
  folder), so no engine pack is found, on a copy of the stage-app fixture, with no wall. Eight
  tiles; ENGINE and MIDI CONTROL red; WALL reads "No page slot"; the count line counts the red
  tiles; "Channel 1, no port open." in red.
  A tap on the "Reload" row shows "waiting" and "Move the pad or the knob you want."; "Stop
  learning" takes both away. Removing the app's index.html turns FILES red; the time from the
  removal to the first shot with FILES red is printed.
- markup: a copy whose control map binds an action named like an image on a loopback port,
  and whose app's manifest names it the same way: the row and the APP tile show those characters, and a
  socat listener on that port sees no connection.
- shots: the check and the controls at each window shape, for a person to look at (not part
  of the test run).

Usage: showcheck_real.py PLAYER FIXTURE OUT_DIR [check|markup|shots|all]
("all", the default, runs check and markup.) FIXTURE is tests/data/shows/stage-app; it is
never written. Shots go to OUT_DIR. Ends 0 when every check held, 1 on the first that did not,
77 when it cannot isolate itself.
"""
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from apppanel_real import copy_fixture, free_port  # noqa: E402
from peerkit import check, fail, listening, near, stop_at_first_failure, tour_arguments, wait_until  # noqa: E402

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

LABELS = ("ENGINE", "APP", "FILES", "PAGES", "MIDI CONTROL", "REMOTES", "RELAY", "WALL")
TROUBLE = (0xEF, 0x44, 0x44)
TROUBLE_WASH = (0x2B, 0x14, 0x17)
SIZE = (1280, 800)
CHECK_SIZE = (1280, 1080)
SHAPES = ((1280, 800), (420, 860), (1024, 768), (1280, 540))
NUMBERS = {"One": 1, "Two": 2, "Three": 3}


def rgb(hexcolour):
    return tuple(int(hexcolour[i:i + 2], 16) for i in (1, 3, 5))



def lone_player(player, work):
    """A copy of the program alone in an empty folder: no engine pack beside it."""
    folder = os.path.join(work, "lone")
    os.makedirs(folder, exist_ok=True)
    copy = os.path.join(folder, "kelmarra-player")
    shutil.copy2(player, copy)
    return copy


def scroll(s, notches):
    """The mouse wheel over the middle of the page: down for positive notches, up for negative."""
    s.click_repeated(s.size[0] // 2, s.size[1] // 2, 5 if notches > 0 else 4, abs(notches), 60)
    s.answered(0.6)


def to_top(s):
    scroll(s, -30)


def scroll_to(s, text, tries=8):
    """The driver's scroll_to_text, reading each turn's window as a page and word by word only:
    there a miss also reads every coloured fill (each red tile) twice, many times the cost, and
    the rows and buttons looked for here are found without. When these reads never find the
    text, the driver's own search from the top; the centre of the text, or None."""
    watched = (0, 0) + s.size
    x, y = s.size[0] // 2, s.size[1] // 2
    shot = s.still("scrolled", watched)
    for turn in range(tries + 1):
        found = has(s.words(shot, scale=2), text) or has(s.words(shot, scale=2, sparse=True), text)
        if found:
            return found
        shot = s.turn_wheel(x, y, watched, 10.0) if turn < tries else None
        if shot is None:
            break
    to_top(s)
    return s.scroll_to_text(text)


def bring_near_top(s, text, limit=400):
    """Scrolls until text sits in the top part of the window (its centre at most limit points
    down), a notch at a time once it is in view: the wheel speeds up over quick notches, so
    they are not counted ahead. Its centre afterwards."""
    at = s.scroll_to_text(text) or fail("no \"%s\" on the window" % text)
    for _ in range(12):
        if at[1] <= limit:
            return at
        scroll(s, 1)
        moved = find_above(s, text, at)
        if not moved:
            scroll(s, -1)
            return find_above(s, text, at) or fail("\"%s\" lost while scrolling" % text)
        at = moved
    return at


def find_above(s, text, at):
    """The centre of text on a fresh shot, read first in the strip of the window above where it
    was last seen and a little below (a notch moves the page up, never sideways; a strip reads
    in a fraction of the window's time), then on the whole window; None when nowhere."""
    width = min(s.size[0], 360)
    strip = (min(max(0, at[0] - width // 2), s.size[0] - width), 0, width, min(s.size[1], at[1] + 40))
    shot = s.shot("near-top")
    return s.find_in(text, strip, shot) or s.find_text(text, shot)


def tile_labels(words):
    """Where each tile's label is read: {label: (x, y)}."""
    found = {}
    for label in LABELS:
        at = sd.phrase_at(words, label)
        if at:
            found[label] = at
    return found


def tile_red(s, at, label, shot):
    """Whether the tile whose label is centred at `at` has the trouble wash: read just left of
    the label's first letter, between the tile's bar and its words."""
    width = 11 * len(label)  # the label's half width at the small bold size, with its spacing
    colour = rgb(s.pixel(max(0, at[0] - width // 2 - 8), at[1], shot))
    return near(colour, TROUBLE_WASH, 10)


def count_line(words):
    """The number the count line gives, 0 when there is none."""
    text = " ".join(w.text for w in words)
    match = re.search(r"(\w+) things? will not work tonight", text)
    if not match:
        return 0
    word = match.group(1)
    return int(word) if word.isdigit() else NUMBERS.get(word, -1)


def red_share(s, box, shot):
    colours = s.colours(box, shot)
    total = sum(colours.values()) or 1
    return sum(n for c, n in colours.items() if near(rgb(c), TROUBLE, 40)) / float(total)


def read(s, name):
    """A shot and every word tesseract reads on it, read once."""
    s.shot(name)
    return s.words(name, scale=2)


def read_at_rest(s, name):
    """As read, on a shot taken once the window has stopped moving."""
    s.still(name)
    return s.words(name, scale=2)


def has(words, text):
    return sd.phrase_at(words, text)


def live_pixel(s, x, y):
    """The colour at a window point straight off the display: one pixel asked of the X server
    through Xlib, no file; by ffmpeg where Xlib cannot be loaded (whose start-up alone takes a
    processor for a good part of a second)."""
    x11 = sd.xlib()
    connection = x11.XOpenDisplay(s.display.encode()) if x11 else None
    if connection:
        try:
            image = x11.XGetImage(connection, x11.XDefaultRootWindow(connection), x, y, 1, 1,
                                  ctypes.c_ulong(-1).value, 2)  # every plane, ZPixmap
            if image:
                head = image.contents
                usable = head.bits_per_pixel == 32 and head.byte_order == 0  # BGRX, as sd._grab takes it
                pixel = ctypes.string_at(head.data, 4)
                x11.XFree(head.data)
                x11.XFree(image)
                if usable:
                    return (pixel[2], pixel[1], pixel[0])
        finally:
            x11.XCloseDisplay(connection)
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-video_size", "1x1", "-i",
                          "%s+%d,%d" % (s.display, x, y), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24",
                          "-"], capture_output=True, env=s.environment()).stdout
    return tuple(raw[:3]) if len(raw) >= 3 else (0, 0, 0)


def run_check(player, fixture, out, work):
    show = copy_fixture(fixture, work, "check-show")
    lone = lone_player(player, work)
    args = [show, "--ui-page", "tonight", "--stage-state", os.path.join(work, "st")]
    with sd.Screens(lone, args, out, size=CHECK_SIZE, artnet=False) as s:
        s.wait_output(r"stage app", timeout=30)
        s.still("check-drawn")
        # The heading near the top: the tiles, the count line and the channel line in one view.
        bring_near_top(s, "SHOW CHECK")
        words = read(s, "showcheck-tiles")
        labels = tile_labels(words)
        red = sorted(label for label, at in labels.items() if tile_red(s, at, label, "showcheck-tiles"))
        count = count_line(words)
        check("eight tiles: %s" % sorted(labels), len(labels) == 8)
        check("ENGINE and MIDI CONTROL are red: %s" % red, "ENGINE" in red and "MIDI CONTROL" in red)
        check("the count line says %d, as many as the red tiles %s" % (count, red), count == len(red))
        check("ENGINE reads Not installed", has(words, "Not installed"))
        # No --video: no wall carries the page tonight, and the WALL tile says so.
        check("WALL reads No page slot", has(words, "No page slot") and not has(words, "Page hidden"))
        line = has(words, "Channel 1, no port open.") or fail("no \"Channel 1, no port open.\" under the tiles")
        share = red_share(s, (line[0] - 110, line[1] - 8, 220, 16), "showcheck-tiles")
        check("the channel line is drawn in red (%.0f %% of its box)" % (100 * share), share > 0.04)

        reload_row = has(words, "Reload") or scroll_to(s, "Reload") or fail("no Reload row")
        s.click(reload_row[0], reload_row[1], "Reload")
        s.answered(0.6)
        words = read(s, "showcheck-learning")
        check("the learn note asks for the control", has(words, "Move the pad or the knob you want."))
        # The note pushed the rows down: the waiting row may be under the fold now.
        check("the Reload row reads waiting", has(words, "waiting") or s.scroll_to_text("waiting"))
        s.shot("showcheck-waiting")
        stop = scroll_to(s, "Stop learning") or fail("no Stop learning")
        s.click(stop[0], stop[1], "Stop learning")
        s.answered(0.6)
        to_top(s)
        bring_near_top(s, "SHOW CHECK")
        words = read(s, "showcheck-stopped")
        check("no row waits after Stop learning", not has(words, "waiting"))
        check("the learn note is gone after Stop learning", not has(words, "Move the pad or the knob you want."))
        check("Stop learning is gone", not has(words, "Stop learning"))

        files = tile_labels(words).get("FILES") or fail("no FILES tile before the removal")
        check("FILES is not red while the app's files are there", not tile_red(s, files, "FILES", "showcheck-stopped"))
        probe = (max(0, files[0] - 11 * len("FILES") // 2 - 8), files[1])
        gone = time.monotonic()
        os.unlink(os.path.join(show, "assets", "quiz", "index.html"))
        # Each look is one grab of one pixel; the tile turned between the start of the last
        # look that saw it plain and the end of the first that saw it red.
        plain_from, took = 0.0, None
        while time.monotonic() - gone < 60:
            started = time.monotonic() - gone
            red_now = near(live_pixel(s, *probe), TROUBLE_WASH, 10)
            if red_now:
                took = time.monotonic() - gone
                break
            plain_from = started
            time.sleep(0.02)  # the loop's step: how soon FILES turns red is measured to it
        check("FILES turns red after index.html is removed (within a minute)", took is not None)
        print("FILES red after the removal: later than %.2f s, by %.2f s" % (plain_from, took), flush=True)

        words = read(s, "showcheck-files")
        labels = tile_labels(words)
        red = sorted(label for label, at in labels.items() if tile_red(s, at, label, "showcheck-files"))
        count = count_line(words)
        check("the count line follows: %d, red %s" % (count, red), "FILES" in red and count == len(red))


def run_markup(player, fixture, out, work):
    port = free_port()
    markup = '<img src="http://127.0.0.1:%d/x.png">' % port

    def bind(bundle):
        bundle["stage_app"]["control_map"]["entries"].append({"kind": "cc", "number": 9, "action": markup})

    def rename(manifest):
        manifest["name"] = markup  # the APP tile's headline
    show = copy_fixture(fixture, work, "markup-show", manifest=rename, bundle=bind)
    seen = os.path.join(work, "socat-seen")
    listener = subprocess.Popen(["socat", "-d", "-d", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % port,
                                 "SYSTEM:'echo seen >> %s'" % seen], stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: listening(port) or listener.poll() is not None, 30, 0.05)
        check("socat listens on 127.0.0.1:%d" % port, listener.poll() is None and listening(port))
        args = [show, "--ui-page", "tonight", "--stage-state", os.path.join(work, "st-markup")]
        with sd.Screens(player, args, out, size=CHECK_SIZE, artnet=False) as s:
            s.wait_output(r"stage app", timeout=30)
            s.still("markup-drawn")
            bring_near_top(s, "SHOW CHECK")
            text = " ".join(w.text for w in read(s, "showcheck-markup-tiles"))
            check("the APP tile shows the markup's characters: %s" % text[-400:], "img" in text and "src" in text)
            # The unknown row's small dim line reads poorly on its own: find the plain row
            # above it, then turn the wheel past it.
            s.scroll_to_text("Control: fog") or fail("no Control: fog row")
            scroll(s, 2)
            # A busy player takes the wheel late: the row is read once the page is at rest
            # with it in view.
            words = wait_until(lambda: (lambda w: w if has(w, "Unknown:") else None)(
                read_at_rest(s, "showcheck-markup-row")), 20, 0.2)
            label = has(words, "Unknown:") if words else fail("no Unknown: row label")
            # The row's second line is small and dim: read the row on its own, enlarged.
            row = (max(0, label[0] - 60), label[1] - 14, 900, 44)
            text = " ".join(w.text for w in words) + " " + " ".join(
                w.text for w in s.words("showcheck-markup-row", box=row, scale=3, invert=True))
            check("the row's label and action show the characters: %s" % text[-400:],
                  text.count("img") >= 2 and "know" in text)
    finally:
        listener.terminate()
        listener.wait()
    check("the listener on port %d saw no connection" % port, not os.path.exists(seen))


def run_shots(player, fixture, out, work):
    """The check and the controls at each window shape, with a row waiting."""
    show = copy_fixture(fixture, work, "shots-show")
    args = [show, "--ui-page", "tonight", "--stage-state", os.path.join(work, "st-shots")]
    with sd.Screens(lone_player(player, work), args, out, size=SIZE, artnet=False) as s:
        s.wait_output(r"stage app", timeout=30)
        s.still("shots-drawn")
        for width, height in SHAPES:
            s.resize(width, height)
            to_top(s)
            bring_near_top(s, "SHOW CHECK")
            s.shot("showcheck3-%dx%d" % (width, height))
            s.scroll_to_text("Reload") or fail("no Reload at %dx%d" % (width, height))
            if not s.find_text("waiting"):
                s.click_text("Reload")
            s.shot("showcheck3-%dx%d-controls" % (width, height))


def main():
    sd.isolate("KM_SHOWCHECK_REAL_INSIDE")
    # The pictures for the manual are taken only when asked for.
    (player, fixture, out), walks = tour_arguments(("program", "show", "out"), ("check", "markup"), ("shots",))
    which = [walk for walk, _ in walks]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="showcheck-")
    try:
        for name, run in (("check", run_check), ("markup", run_markup), ("shots", run_shots)):
            if name in which:
                print("-- %s" % name, flush=True)
                run(player, fixture, out, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("every check held")


if __name__ == "__main__":
    main()
