"""The On stage screen as a new user meets it at 1280 by 800, on the demo show, in a network and
process namespace of its own (tests/peers/screens_driver.py): before play the audience edge is
marked under the stage and nothing in the header is green; played from the console, the header
turns green, and on the red and blue split the red lights stand left of the blue ones; a song
pressed on the Songs tab is armed, in the header and on the top line.

    /usr/bin/python3 tests/peers/running_tour.py PLAYER SHOW OUT_DIR

One line per check ("ok: ..." or "FAILED: ..."); exit 1 when one failed, 77 when the run cannot
isolate itself or a tool is missing.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from peerkit import check, tour_arguments, verdict, wait_until  # noqa: E402

SIZE = (1280, 800)
RAIL = 168
HEADER = (RAIL, 0, SIZE[0] - RAIL, 240)
TABS = (RAIL, 160, SIZE[0] - RAIL, 100)
STAGE = (RAIL, 280, SIZE[0] - RAIL, 470)
LINE = (RAIL, 0, SIZE[0] - RAIL, 46)
# The header's border while the show runs (the theme's "go" colour).
RUNNING = (34, 197, 94)
# Each light of the demo's red and blue split (the console's "cue 3") is its cue's colour,
# brightened and dimmed by its effect: strongly red or strongly blue.
KINDS = {
    "green": lambda r, g, b: (r, g, b) == RUNNING,
    "red": lambda r, g, b: r > 150 and g < 60 and b < 60,
    "blue": lambda r, g, b: b > 150 and r < 60 and g < 80,
}


def count(s, shot, box, kind):
    """How many pixels of a box of a shot are of a kind, and their mean x in the window."""
    raw = s.rgb(s.shot_path(shot), box)
    width = box[2]
    found, xs = 0, 0
    test = KINDS[kind]
    for i in range(0, len(raw) - 2, 3):
        if test(raw[i], raw[i + 1], raw[i + 2]):
            found += 1
            xs += (i // 3) % width
    return found, (box[0] + xs / found) if found else -1


def split_shown(s):
    """A shot on which red lights stand left of blue ones, or None."""
    shot = s.shot("split")
    (reds, red_x), (blues, blue_x) = count(s, shot, STAGE, "red"), count(s, shot, STAGE, "blue")
    split_shown.last = "red %d px about x %.0f, blue %d px about x %.0f" % (reds, red_x, blues, blue_x)
    return shot if reds > 50 and blues > 50 and red_x < blue_x else None


def walk(s):
    s.wait_output(r"armed ")
    # Before play: the armed song, the audience's edge, and nothing green.
    armed = s.wait_text("Harbour Lights (1 of 6)", HEADER, timeout=60)
    check("the header reads the armed song", armed is not None, s.shot_path(None))
    s.wait_still()
    before = s.shot("before")
    check("the audience edge is marked under the stage", s.find_in("AUDIENCE", STAGE, before) is not None,
          before)
    green, _ = count(s, before, HEADER, "green")
    check("no green in the header before play", green == 0, "%d pixels" % green)

    s.console("play")
    playing = wait_until(lambda: count(s, s.shot("playing"), HEADER, "green")[0] > 500, 30, 0.2)
    check("the header is green while the show runs", playing,
          "%d pixels" % count(s, s.shot_path("playing"), HEADER, "green")[0])
    since = len(s.output)
    s.console("cue 3")
    # The player's status line says the show stands on the split (the cue at 48 s, the next at
    # 80 s). Its effect dims and brightens each side in turn: read until both sides show.
    s.wait_output(r"playing, t \d+\.\ds, next cue 4 at 80\.0s", timeout=60, after=since)
    split = wait_until(lambda: split_shown(s), 30, 0.2)
    check("red lights stand left of blue ones", split is not None, getattr(split_shown, "last", ""))

    # Songs, then a song by hand, once the line has gone and the page is back in place.
    s.wait_still()
    s.click_text("Songs", within=TABS)
    at = s.wait_text("Salt and Smoke", (RAIL, TABS[1], SIZE[0] - RAIL, SIZE[1] - TABS[1]))
    if not check("the Songs tab lists the demo's songs", at is not None, s.shot_path(None)):
        return
    s.click(at[0], at[1], "Salt and Smoke")
    # The line lasts four seconds: it is read off the first shot that shows it.
    shown = wait_until(lambda: s.pixel(SIZE[0] - 12, 2, s.shot("armed")) == sd.FEEDBACK_FILL, 20, 0)
    line = " ".join(w.text for invert in (False, True)
                    for w in s.words("armed", box=LINE, scale=2, invert=invert))
    check("the top line says the song was armed by hand", shown and "armed song 3 by hand" in line.lower(), line)
    header = s.wait_text("Salt and Smoke (3 of 6)", HEADER)
    check("the header reads the song armed by hand", header is not None, s.shot_path(None))


def main():
    sd.isolate("KM_RUNNING_TOUR_INSIDE")
    player, show, out = tour_arguments(("program", "show", "out"))
    with sd.Screens(player, [os.path.abspath(show), "--ui-page", "running", "--output", "null"], out, size=SIZE,
                    artnet=False, capture=False) as s:
        walk(s)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
