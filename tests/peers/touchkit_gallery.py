"""The screens' touch kit on the real player, as a person sees it. Starts the player (through
the restart probe) on the demo show with a gallery of the kit as its main screen, presses the
"Lights" item of the navigation bar, the "Lamp check" button and a disabled button with
xdotool, and reads the pixels of ffmpeg x11grab screenshots taken before and after.

Usage (on an X display, e.g. under xvfb-run -a -s '-screen 0 1280x900x24'):
    touchkit_gallery.py PROBE SHOW GALLERY_QML [SHOT_PNG]
"""

import os
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerkit  # noqa: E402
from peerkit import check, fail, near, stop_at_first_failure, tour_arguments, wait_until  # noqa: E402

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

WIDTH, HEIGHT = 420, 860  # the gallery window
BAR = 56 + 18             # the bar's height: a thumb and a margin
PAD = 14                  # the compact pad
EXIT_AFTER_MS = 240000    # only for a player a failed tour leaves behind

ACCENT = (0x00, 0xD4, 0xAA)
TROUBLE = (0xEF, 0x44, 0x44)
PANEL = (0x17, 0x1A, 0x21)
GREEN = (0x00, 0xFF, 0x00)



class Picture:
    def __init__(self, raw):
        self.raw = raw

    def at(self, x, y):
        i = (y * WIDTH + x) * 3
        return tuple(self.raw[i:i + 3])

    def count(self, colour, box=(0, 0, WIDTH, HEIGHT), tolerance=6):
        x0, y0, x1, y1 = box
        return sum(1 for y in range(y0, y1) for x in range(x0, x1) if near(self.at(x, y), colour, tolerance))

    def tallest_run(self, colour):
        best = 0
        for x in range(WIDTH):
            run = 0
            for y in range(HEIGHT):
                run = run + 1 if near(self.at(x, y), colour, 6) else 0
                best = max(best, run)
        return best


def xdotool(*args):
    return subprocess.run(["xdotool"] + list(args), capture_output=True, text=True, timeout=30)


def window_origin(title, seconds=30):
    def placed():
        ids = xdotool("search", "--name", title).stdout.split()
        if not ids:
            return None
        geometry = xdotool("getwindowgeometry", "--shell", ids[0]).stdout
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        return (ids[0], int(values["X"]), int(values["Y"])) if "X" in values and "Y" in values else None
    found = wait_until(placed, seconds, 0.2)
    if not found:
        fail("the gallery window did not come up within %d s" % seconds)
    return found


def click(origin, x, y):
    xdotool("mousemove", str(origin[0] + x), str(origin[1] + y))
    xdotool("click", "1")


def grab(origin, png):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                    "-video_size", "%dx%d" % (WIDTH, HEIGHT),
                    "-i", "%s+%d,%d" % (os.environ["DISPLAY"], origin[0], origin[1]),
                    "-frames:v", "1", png], check=True, timeout=60)
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True, timeout=60).stdout
    if len(raw) != WIDTH * HEIGHT * 3:
        fail("the screenshot is %d bytes, not %dx%d pixels" % (len(raw), WIDTH, HEIGHT))
    return Picture(raw)


ITEMS = ["Shows", "Tonight", "Lights", "On stage", "Remote", "Settings"]


def marked(picture, cell, name):
    """Whether the accent mark is under the navigation bar's item name."""
    index = ITEMS.index(name)
    mark_top = HEIGHT - BAR + 4
    box = (int(4 + index * cell) + 2, mark_top, int(4 + (index + 1) * cell) - 2, mark_top + 4)
    return picture.count(ACCENT, box) > 0


def wait_for_picture(origin, png, shows, what, seconds=60):
    """Screenshots until one shows what is wanted; that one (the last one when none did, for
    the checks to say what was there)."""
    picture = [None]

    def fresh():
        picture[0] = grab(origin, png)
        return shows(picture[0])
    if not wait_until(fresh, seconds, 0.2):
        print("note: %s did not show within %d s" % (what, seconds), flush=True)
    return picture[0]


def keep_lines(stream, into):
    for line in stream:
        into.append(line)


def read_screens(ask, out_lines, seconds=30):
    """Asks the probe for the screens' texts and gives the ones it printed."""
    done = sum(1 for line in list(out_lines) if line.startswith("screen texts read"))
    open(ask, "w").close()

    def answered():
        lines = list(out_lines)
        reads = [i for i, line in enumerate(lines) if line.startswith("screen texts read")]
        if len(reads) <= done:
            return None
        start = reads[-2] + 1 if len(reads) > 1 else 0
        return [[line[len("screen text: "):].rstrip("\n") for line in lines[start:reads[-1]]
                 if line.startswith("screen text: ")]]
    found = wait_until(answered, seconds, 0.1)
    return found[0] if found else []


def main():
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display (run under xvfb-run)")
        sys.exit(77)
    peerkit.reenter_isolated("KM_GALLERY_ISOLATED", tools=("xdotool", "ffmpeg"))
    probe, show, gallery, shot = tour_arguments(("probe", "show", "gallery_qml"), optional=(("shot_png", ""),))
    shot = os.path.abspath(shot) if shot else None

    with tempfile.TemporaryDirectory() as home:
        png = shot or os.path.join(home, "gallery.png")
        before_png = os.path.splitext(png)[0] + "-before.png"
        ask = os.path.join(home, "read-the-screens")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                   XDG_CACHE_HOME=home + "/cache", QT_QPA_PLATFORM="xcb", KM_PROBE_MAIN_QML=gallery,
                   KM_PROBE_SCREEN_TEXT_ON=ask)
        # The player ends when told; --exit-after only ends one that a failed tour left behind.
        out_lines, err_lines = [], []
        player = peerkit.start_program([probe, show, "--ui", "--output", "null", "--exit-after", str(EXIT_AFTER_MS)],
                                       lines=lambda: out_lines + err_lines, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
        readers = [threading.Thread(target=keep_lines, args=(stream, into), daemon=True)
                   for stream, into in ((player.stdout, out_lines), (player.stderr, err_lines))]
        for reader in readers:
            reader.start()
        cell = (WIDTH - 8) / 6
        try:
            _, x, y = window_origin("Kelmarra touch kit")
            origin = (x, y)
            # Each step waits for what it needs on the screen, however long a busy machine takes.
            before = wait_for_picture(origin, before_png, lambda p: marked(p, cell, "On stage"), "the gallery drawn")
            lights = (int(4 + 2.5 * cell), HEIGHT - BAR // 2)
            click(origin, *lights)
            wait_for_picture(origin, png, lambda p: marked(p, cell, "Lights"), "the Lights item marked")
            buttons_y = HEIGHT - BAR - PAD - 28
            # The disabled button first: once the lamp check's words are on the screens, a word
            # the disabled one would have said would be there too.
            click(origin, PAD + 180 + 10 + 90, buttons_y)  # Restart, disabled
            click(origin, PAD + 90, buttons_y)         # Lamp check
            texts = []

            def pressed():
                texts[:] = read_screens(ask, out_lines)
                return "lamp check pressed in the gallery" in texts
            wait_until(pressed, 60, 0)
            picture = grab(origin, png)
            player.stdin.write("quit\n")
            player.stdin.flush()
            player.wait(timeout=60)
            for reader in readers:
                reader.join(10)
        finally:
            if player.poll() is None:
                player.kill()
                player.wait()
        err = "".join(err_lines)
        if not texts:
            fail("the probe printed no screen texts; its errors:\n" + err)
        check("the player ran and quit when told", player.returncode == 0)
        check("the button's words reached the screens through the controller", "lamp check pressed in the gallery" in texts)
        check("the disabled button said nothing", "a disabled button fired" not in texts)
        check("the markup headline is drawn as its characters", '<font color="#00ff00">green</font>' in texts)

        for shown, expected in ((before, "On stage"), (picture, "Lights")):
            for name in ITEMS:
                under = marked(shown, cell, name)
                check("%s: the accent mark is %s \"%s\"" % (
                    "before" if shown is before else "after", "under" if under else "not under", name), under == (name == expected))
        check("a trouble bar in #EF4444", picture.count(TROUBLE, (0, 0, 40, HEIGHT)) >= 40)
        check("a lit chip in #00D4AA", picture.tallest_run(ACCENT) >= 40)
        check("panels in #171A21", picture.count(PANEL) >= 1000)
        check("no green pixel from the markup headline", picture.count(GREEN, tolerance=60) == 0)
        print("screenshots: %s, %s" % (before_png, png), flush=True)


if __name__ == "__main__":
    main()
