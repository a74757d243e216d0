"""The screens' touch kit on the real player, as a person sees it. Starts the player (through
the restart probe) on the demo show with a gallery of the kit as its main screen, presses the
"Lights" item of the navigation bar, the "Lamp check" button and a disabled button with
xdotool, and reads the pixels of ffmpeg x11grab screenshots taken before and after.

Usage (on an X display, e.g. under xvfb-run -a -s '-screen 0 1280x900x24'):
    touchkit_gallery.py PROBE SHOW GALLERY_QML [--shot PNG]
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerkit  # noqa: E402
from peerkit import check, fail  # noqa: E402

WIDTH, HEIGHT = 420, 860  # the gallery window
BAR = 56 + 18             # the bar's height: a thumb and a margin
PAD = 14                  # the compact pad
TEXTS_AFTER_MS = 14000    # when the probe prints what the screens show
EXIT_AFTER_MS = 16000

ACCENT = (0x00, 0xD4, 0xAA)
TROUBLE = (0xEF, 0x44, 0x44)
PANEL = (0x17, 0x1A, 0x21)
GREEN = (0x00, 0xFF, 0x00)


def near(pixel, colour, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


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
                run = run + 1 if near(self.at(x, y), colour) else 0
                best = max(best, run)
        return best


def xdotool(*args):
    return subprocess.run(["xdotool"] + list(args), capture_output=True, text=True, timeout=30)


def window_origin(title, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = xdotool("search", "--name", title)
        ids = found.stdout.split()
        if ids:
            geometry = xdotool("getwindowgeometry", "--shell", ids[0]).stdout
            values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
            if "X" in values and "Y" in values:
                return ids[0], int(values["X"]), int(values["Y"])
        time.sleep(0.2)
    fail("the gallery window did not come up within %d s" % seconds)


def click(origin, x, y):
    xdotool("mousemove", str(origin[0] + x), str(origin[1] + y))
    time.sleep(0.2)
    xdotool("click", "1")
    time.sleep(0.5)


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


def main():
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display (run under xvfb-run)")
        sys.exit(77)
    peerkit.reenter_isolated("KM_GALLERY_ISOLATED", tools=("xdotool", "ffmpeg"))
    args = sys.argv[1:]
    shot = None
    if "--shot" in args:
        at = args.index("--shot")
        shot = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    probe, show, gallery = args

    with tempfile.TemporaryDirectory() as home:
        png = shot or os.path.join(home, "gallery.png")
        before_png = os.path.splitext(png)[0] + "-before.png"
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                   XDG_CACHE_HOME=home + "/cache", QT_QPA_PLATFORM="xcb", KM_PROBE_MAIN_QML=gallery,
                   KM_PROBE_SCREEN_TEXT_AFTER=str(TEXTS_AFTER_MS))
        started = time.monotonic()
        player = subprocess.Popen([probe, show, "--ui", "--output", "null", "--exit-after", str(EXIT_AFTER_MS)],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
        try:
            _, x, y = window_origin("Kelmarra touch kit")
            origin = (x, y)
            time.sleep(1.0)
            before = grab(origin, before_png)
            cell = (WIDTH - 8) / 6
            lights = (int(4 + 2.5 * cell), HEIGHT - BAR // 2)
            click(origin, *lights)
            buttons_y = HEIGHT - BAR - PAD - 28
            click(origin, PAD + 90, buttons_y)         # Lamp check
            click(origin, PAD + 180 + 10 + 90, buttons_y)  # Restart, disabled
            time.sleep(1.0)
            picture = grab(origin, png)
            if (time.monotonic() - started) * 1000 > TEXTS_AFTER_MS - 500:
                fail("the presses ended after the probe had read the screens: this machine is too loaded to judge")
            out, err = player.communicate(timeout=EXIT_AFTER_MS / 1000 + 30)
        finally:
            if player.poll() is None:
                player.kill()
                player.wait()
        texts = [line[len("screen text: "):] for line in out.splitlines() if line.startswith("screen text: ")]
        if not texts:
            fail("the probe printed no screen texts; its errors:\n" + err)
        check(player.returncode == 0, "the player ran and quit on its own")
        check("lamp check pressed in the gallery" in texts, "the button's words reached the screens through the controller")
        check("a disabled button fired" not in texts, "the disabled button said nothing")
        check('<font color="#00ff00">green</font>' in texts, "the markup headline is drawn as its characters")

        mark_top = HEIGHT - BAR + 4
        for shown, expected in ((before, "On stage"), (picture, "Lights")):
            for index, name in enumerate(["Shows", "Tonight", "Lights", "On stage", "Remote", "Settings"]):
                box = (int(4 + index * cell) + 2, mark_top, int(4 + (index + 1) * cell) - 2, mark_top + 4)
                marked = shown.count(ACCENT, box) > 0
                check(marked == (name == expected), "%s: the accent mark is %s \"%s\"" % (
                    "before" if shown is before else "after", "under" if marked else "not under", name))
        check(picture.count(TROUBLE, (0, 0, 40, HEIGHT)) >= 40, "a trouble bar in #EF4444")
        check(picture.tallest_run(ACCENT) >= 40, "a lit chip in #00D4AA")
        check(picture.count(PANEL) >= 1000, "panels in #171A21")
        check(picture.count(GREEN, tolerance=60) == 0, "no green pixel from the markup headline")
        print("screenshots: %s, %s" % (before_png, png), flush=True)


if __name__ == "__main__":
    main()
