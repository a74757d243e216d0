#!/usr/bin/python3
"""Pictures of every screen at every window shape, to tell a change that nobody should see from
one that somebody will. Run by hand, with Debian's python3:

    /usr/bin/python3 tools/screens_look.py PLAYER OUT_DIR
    /usr/bin/python3 tools/screens_look.py PLAYER OUT_DIR --compare BEFORE_DIR
    /usr/bin/python3 tools/screens_look.py --compare BEFORE_DIR AFTER_DIR   # two sets, no player
    options: --shapes 360x800,1280x800   --only lights,onstage-songs
             --show SHOW (the demo show beside PLAYER)   --app-show SHOW (tests/data/shows/stage-app)

The real player runs with --ui on an X server of its own (tests/peers/screens_driver.py) at
360x800, 420x860, 1024x768 and 1280x800. For each shape it opens every screen fresh with
--ui-page: Shows, Tonight, Lights (its top with the room, a light's row opened, a moving
head's calibration from an aimed look), Remote and Settings on the demo show, and On stage
with each of its panels (Stage, Songs, Status, App) on the show with a stage app. No show is
started: a show at rest draws the same pixels on every run. The player runs from a copy of its
folder at one path, with one home folder a shape, and draws with Qt Quick's software renderer:
the Lights and Settings screens name those folders, and OpenGL on Xvfb puts the edges of
letters a level or two apart from run to run. Each picture is taken once the feedback line has
gone and two looks at the window in a row are alike, with the pointer off the window, and
saved as OUT_DIR/WIDTHxHEIGHT/NAME.png.

--compare reads the same names in BEFORE_DIR and says for each whether it is pixel-identical,
else how many pixels changed and their bounding box, and writes a diff picture beside the new
one (NAME.diff.png: unchanged pixels dimmed to a quarter, changed ones in magenta). The areas
listed in MASKS change by themselves between two runs of one build and are left out of the
count; each is named in the output. Ends 0 when every picture is alike, 1 when one differs or
is missing, 2 on a wrong command line, 77 when the run cannot isolate itself.
"""

import os
import shutil
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
import screens_driver as sd  # noqa: E402

SHAPES = ((360, 800), (420, 860), (1024, 768), (1280, 800))
DEMO = "Demo Night at The Anchor.obshow"
APP_SHOW = os.path.join(HERE, "..", "tests", "data", "shows", "stage-app")
# The first light: its row is on the window at every shape without a turn of the wheel, which
# would stop wherever the wheel's last turn left the sheet.
ROW = "Fresnel, front left"
HEAD = "Moving wash, stage left"
ONSTAGE_TABS = ("Stage", "Songs", "Status", "App")
PLACE = "/tmp/km-screens-look"
# Drawn through OpenGL on Xvfb, the edges of letters come out a level or two apart from one run
# to the next; Qt Quick's own software renderer draws the same pixels every time.
RENDERING = {"QT_QUICK_BACKEND": "software"}
# Every name, in the order the pictures are taken.
NAMES = ("shows", "tonight", "lights", "lights-row-open", "lights-calibration", "remote", "settings") + \
    tuple("onstage-" + tab.lower() for tab in ONSTAGE_TABS)

# Areas that change by themselves between two runs of one build, by picture name and shape:
# (x, y, w, h, why). The show is never started, so its clock and the wire stand still; the
# stage app's engine (a browser) comes up in its own time, later on a busy machine, and the App
# panel's line under the app's name says how far it is ("Engine down dead", "starting",
# "Engine up live").
ENGINE = "the app engine's state line"
MASKS = {
    "onstage-app": {"360x800": (20, 325, 260, 28, ENGINE), "420x860": (20, 325, 260, 28, ENGINE),
                    "1024x768": (200, 336, 260, 28, ENGINE), "1280x800": (200, 344, 260, 28, ENGINE)},
}


# --- taking the pictures

def rest(s, name):
    """The window at rest, with the pointer off it (a hovered control lights up), as a shot."""
    s.xdotool("mousemove", sd._SCREEN[0] - 1, sd._SCREEN[1] - 1)
    s.wait_still(timeout=15)
    return s.still(name, timeout=10)


def restart(s, args):
    """The player started afresh with these arguments; the index of its first output line."""
    s.quit_player()
    mark = len(s.output)
    s.start_player(args)
    return mark


def find_label(s, label, shot=None):
    """The centre of a label read on a shot (a fresh one when None). A dim label in a row of
    others (a tab) is lost in a page read: the window inverted, read word by word or larger,
    finds it, or at least its first word."""
    shot = shot or s.shot("finding")
    at = s.find_text(label, shot)
    if at:
        return at
    # A word run into the next ("Aimediooks") still starts as it should.
    first = label.split()[0]
    for scale, sparse in ((2, True), (3, False)):
        words = s.words(shot, scale=scale, invert=True, sparse=sparse)
        at = sd.phrase_at(words, label)
        if at:
            return at
        for w in words:
            if w.text == first or (len(first) > 4 and w.text.startswith(first)):
                return w.x + w.w // 2, w.y + w.h // 2
    return None


def press(s, label, timeout=30, guess=None):
    """Clicks a label once it is read on the window, then waits for the window to answer; where
    it was clicked. With guess, a point to click when the label is not read."""
    at = sd.wait_until(lambda: find_label(s, label), timeout, 0.5) or guess
    if at is None:
        raise sd.DriverError("no %s on the window" % label)
    s.click(at[0], at[1], what=label)
    s.answered(1.0)
    return at


def demo_screens(s, show, wanted):
    for page in ("shows", "tonight", "lights", "remote", "settings"):
        walk = [n for n in wanted if n == page or n.startswith(page + "-")]
        if not walk:
            continue
        mark = restart(s, [show, "--ui-page", page])
        s.wait_output(r"armed ", timeout=60, after=mark)
        if page in walk:
            rest(s, page)
        if "lights-row-open" in walk:
            at = sd.wait_until(lambda: s.find_text(ROW, shot=s.shot("finding")), 30, 0.5)
            if at is None:
                raise sd.DriverError("the row %s never came onto the window" % ROW)
            s.click(at[0], at[1], what=ROW)
            s.answered(1.0)
            rest(s, "lights-row-open")
        if "lights-calibration" in walk:
            # A fresh page: the row opened above would push the looks further down.
            mark = restart(s, [show, "--ui-page", "lights"])
            s.wait_output(r"armed ", timeout=60, after=mark)
            press(s, "Aimed looks")
            s.wait_still(timeout=15)
            # The looks' buttons stand on the right; the words on the left say "show" too.
            right = (s.size[0] // 2, 0, s.size[0] - s.size[0] // 2, s.size[1])
            at = s.scroll_to_text("Show", tries=20, within=right)
            if at is None:
                raise sd.DriverError("no Show on the aimed looks")
            s.click(at[0], at[1], what="Show")
            s.wait_still(timeout=15)
            at = s.scroll_to_text("Calibrate " + HEAD, tries=20)
            if at is None:
                raise sd.DriverError("no Calibrate for %s" % HEAD)
            s.click(at[0], at[1], what="Calibrate")
            s.answered(1.0)
            if not sd.wait_until(lambda: s.find_text("CALIBRATING", shot=s.shot("calibrating")), 30, 0.3):
                raise sd.DriverError("the calibration panel did not come up")
            rest(s, "lights-calibration")


def onstage_screens(s, show, wanted):
    tabs = [t for t in ONSTAGE_TABS if "onstage-" + t.lower() in wanted]
    if not tabs:
        return
    mark = restart(s, [show, "--ui-page", "running"])
    # The App panel says how far its engine is: it is let come all the way first.
    s.wait_output(r"stage app: .*(live|warm|ready)|engine", timeout=60, after=mark)
    # The tabs are equally wide: a short label that is not read ("App" beside its dot) lies as
    # far past the tab before it as that one lies past its own neighbour.
    places = {}
    for tab in tabs:
        if tab != "Stage":
            before = ONSTAGE_TABS[ONSTAGE_TABS.index(tab) - 2:ONSTAGE_TABS.index(tab)]
            guess = None
            if len(before) == 2 and all(b in places for b in before):
                (x0, _), (x1, y1) = places[before[0]], places[before[1]]
                guess = (2 * x1 - x0, y1)
            places[tab] = press(s, tab, timeout=10 if guess else 30, guess=guess)
        if tab == "App":
            # Its engine starts in seconds, later on a busy machine: it is pictured up.
            if not sd.wait_until(lambda: s.find_text("Engine up", shot=s.shot("engine")), 90, 1.0):
                print("note: the app's engine was not up at %dx%d" % s.size, flush=True)
        rest(s, "onstage-" + tab.lower())


def same_place(player):
    """The player's folder copied to one path that every run uses: the Lights screen names the
    folder the program runs from, so two builds in two folders would differ there. The copy
    lies in the run's own /tmp (see sd.isolate), so runs side by side do not meet."""
    folder = os.path.join(PLACE, "bin")
    shutil.rmtree(PLACE, ignore_errors=True)
    shutil.copytree(os.path.dirname(player), folder, symlinks=True)
    return os.path.join(folder, os.path.basename(player))


def take(player, out, shapes, wanted, show, app_show):
    for width, height in shapes:
        folder = os.path.join(out, "%dx%d" % (width, height))
        print("taking %dx%d" % (width, height), flush=True)
        # One X server a shape; each screen gets a player started afresh on it.
        # The home's path is on the Settings screen: one path, in the run's own /tmp.
        home = os.path.join(PLACE, "home-%dx%d" % (width, height))
        s = sd.Screens(player, [], folder, size=(width, height), home=home, artnet=False, capture=False,
                       env=RENDERING)
        s._start_display()
        try:
            demo_screens(s, show, wanted)
            onstage_screens(s, app_show, wanted)
        finally:
            s.close()
        for name in list(s.shots):
            if name not in NAMES:
                os.remove(s.shots[name])


# --- comparing them

def read_png(path):
    """An 8-bit RGB PNG (as the driver writes them) as ((width, height), rgb24 bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    at, idat, size = 8, b"", None
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            size = (int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big"))
            if body[8:10] != b"\x08\x02" or body[12] != 0:
                return read_png_ffmpeg(path, size)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    rows = zlib.decompress(idat)
    stride = size[0] * 3
    out = bytearray()
    previous = bytearray(stride)
    for row in range(size[1]):
        kind = rows[row * (stride + 1)]
        line = bytearray(rows[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
        if kind == 1:
            for i in range(3, stride):
                line[i] = (line[i] + line[i - 3]) & 255
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + previous[i]) & 255
        elif kind in (3, 4):
            return read_png_ffmpeg(path, size)
        out += line
        previous = line
    return size, bytes(out)


def read_png_ffmpeg(path, size):
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    return size, raw


def mask_boxes(name, size):
    box = MASKS.get(name, {}).get("%dx%d" % size)
    return [box] if box else []


def compare_one(before_path, after_path, name):
    """A line on one picture, and whether it is alike."""
    (size, before), (after_size, after) = read_png(before_path), read_png(after_path)
    if size != after_size:
        return "differs: %dx%d before, %dx%d after" % (size + after_size), False
    masks = mask_boxes(name, size)
    masked = bytearray(size[0] * size[1])
    for x, y, w, h, _ in masks:
        for row in range(max(0, y), min(size[1], y + h)):
            masked[row * size[0] + max(0, x):row * size[0] + min(size[0], x + w)] = b"\1" * (min(size[0], x + w) -
                                                                                          max(0, x))
    note = "".join("; masked %d,%d %dx%d (%s)" % box for box in masks)
    if before == after:
        return "pixel-identical" + note, True
    width = size[0]
    changed, left, top, right, bottom = 0, width, size[1], -1, -1
    diff = bytearray(b // 4 for b in after)
    for i in range(0, len(after), 3):
        if after[i:i + 3] != before[i:i + 3] and not masked[i // 3]:
            changed += 1
            x, y = (i // 3) % width, (i // 3) // width
            left, top, right, bottom = min(left, x), min(top, y), max(right, x), max(bottom, y)
            diff[i:i + 3] = b"\xff\x00\xff"
    if not changed:
        return "pixel-identical outside the masks" + note, True
    diff_path = after_path[:-len(".png")] + ".diff.png"
    sd._write_png(diff_path, size, bytes(diff))
    return ("differs: %d pixels changed within %d,%d %dx%d (diff %s)%s"
            % (changed, left, top, right - left + 1, bottom - top + 1, diff_path, note)), False


def compare(before_dir, after_dir, shapes, wanted):
    alike = True
    for width, height in shapes:
        shape = "%dx%d" % (width, height)
        for name in wanted:
            before_path = os.path.join(before_dir, shape, name + ".png")
            after_path = os.path.join(after_dir, shape, name + ".png")
            missing = [p for p in (before_path, after_path) if not os.path.exists(p)]
            if missing:
                line, same = "missing %s" % ", ".join(missing), False
            else:
                line, same = compare_one(before_path, after_path, name)
            alike = alike and same
            print("%-9s %-20s %s" % (shape, name, line), flush=True)
    print("%s" % ("every picture alike" if alike else "some pictures differ"), flush=True)
    return alike


# --- the command line

def usage():
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    sys.exit(2)


def parse(argv):
    options = {"--compare": None, "--shapes": None, "--only": None, "--show": None, "--app-show": None}
    positional = []
    i = 0
    while i < len(argv):
        if argv[i] in options:
            if i + 1 >= len(argv):
                usage()
            options[argv[i]] = argv[i + 1]
            i += 2
        elif argv[i].startswith("--") and "=" in argv[i] and argv[i].split("=", 1)[0] in options:
            key, value = argv[i].split("=", 1)
            options[key] = value
            i += 1
        elif argv[i].startswith("-"):
            usage()
        else:
            positional.append(argv[i])
            i += 1
    # Two sets taken before: --compare BEFORE_DIR AFTER_DIR, nothing run.
    if len(positional) == 1 and options["--compare"]:
        positional = [None] + positional
    if len(positional) != 2:
        usage()
    shapes = SHAPES
    if options["--shapes"]:
        try:
            shapes = tuple(tuple(int(n) for n in shape.split("x")) for shape in options["--shapes"].split(","))
        except ValueError:
            usage()
    wanted = NAMES
    if options["--only"]:
        wanted = tuple(n for n in NAMES if n in options["--only"].split(","))
        if not wanted:
            usage()
    return positional, options, shapes, wanted


def main():
    positional, options, shapes, wanted = parse(sys.argv[1:])
    first, out = positional
    if first is None:
        return 0 if compare(os.path.abspath(options["--compare"]), os.path.abspath(out), shapes, wanted) else 1
    # Every player and X server started inside ends with this script.
    sd.isolate("KM_SCREENS_LOOK_INSIDE")
    player, out = os.path.abspath(first), os.path.abspath(out)
    show = os.path.abspath(options["--show"] or os.path.join(os.path.dirname(player), DEMO))
    player = same_place(player)
    app_show = os.path.abspath(options["--app-show"] or APP_SHOW)
    started = time.monotonic()
    take(player, out, shapes, wanted, show, app_show)
    print("took %d pictures in %.0f s" % (len(shapes) * len(wanted), time.monotonic() - started), flush=True)
    if options["--compare"]:
        return 0 if compare(os.path.abspath(options["--compare"]), out, shapes, wanted) else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
