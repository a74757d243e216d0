"""What a thumb meets on the real player, at 360x800, 420x860, 1024x768 and 1280x800: the
screens hold still under a press, and every label and every sentence is read whole.

At each size, on the demo show with no lights plugged in:
  - the navigation's six labels are read whole, each word of them;
  - On stage: the tabs' places are read, then Lamp check is pressed (the player answers on the
    feedback line) and a tab is pressed where it rested 0.5 s, 2 s and 4.5 s later: each press
    opens the tab it was aimed at, and the answer on the line is read whole while it shows;
  - the Status tab's Stage Nerro tile is read to its last words ("...choose one on Tonight"),
    then the panel is scrolled to its end and the Lights and Wall tiles are read whole there;
  - while the lamp check's answer shows, the armed song's title under it is read whole;

    /usr/bin/python3 tests/peers/thumb_tour.py PLAYER SHOW OUT_DIR [WIDTHxHEIGHT]

With a size, only that size is walked; without one, the four sizes are walked side by side,
each with a player of its own.

One line per check ("ok: ..." or "FAILED: ..."); exit 1 when one failed, 77 when the run cannot
isolate itself or a tool is missing.
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from peerkit import check, tour_arguments, verdict, wait_until  # noqa: E402

SIZES = [(360, 800), (420, 860), (1024, 768), (1280, 800)]
LABELS = ["Shows", "Tonight", "Lights", "On stage", "Remote", "Settings"]
# What the player answers to the lamp check, switched on and off.
LAMP_WORDS = ("Every light on. Walk the stage.", "Lights back to the show.")
NO_MIDI = "Fire cues from this screen, or choose one on Tonight."
# What the Lights and Wall tiles say with no lights plugged in and no screen: the second row of
# tiles, four lines each on a phone, where the panel is shorter than its tiles.
LOWER_TILES = ("Nothing is going to the lights. Pick where they are on Tonight.",
               "No screen tonight. Turn the wall on from Tonight.")
ARMED_TITLE = "Harbour Lights"


def norm(word):
    return re.sub(r"[^\w]", "", word).lower()


def reads_whole(words, sentence):
    """True when every word of sentence is read, in its order, among words (which may run over
    several lines): a sentence cut short or elided loses its last words."""
    read = [norm(w.text) for w in words if norm(w.text)]
    wanted = [norm(w) for w in sentence.split() if norm(w)]
    at = 0
    for word in read:
        if at < len(wanted) and word == wanted[at]:
            at += 1
    return at == len(wanted)


def read_box(s, box, shot):
    """The words read in a box of a shot, as it is and inverted, word by word too."""
    found = []
    for invert in (False, True):
        found += s.words(shot, box=box, scale=3, invert=invert)
    return found


def nav_box(size):
    width, height = size
    narrow = width < 760
    return (0, height - 74, width, 74) if narrow else (0, 0, 168, height)


def page_box(size):
    width, height = size
    return (0, 0, width, height - 74) if width < 760 else (168, 0, width - 168, height)


def tabs(s, size, shot):
    """The centre of each On stage tab on a shot: {label: (x, y)}."""
    found = {}
    for label in ("Songs", "Status", "Stage"):
        at = s.find_in(label, page_box(size), shot)
        # The chosen tab's bold word on its lit border is often lost to tesseract: the three tabs
        # share a row in equal cells, so its place follows from the other two, where reading the
        # whole window for it again would take many times as long.
        if not at and (label != "Stage" or "Songs" not in found or "Status" not in found):
            at = s.find_text(label, shot, within=page_box(size))
        if at:
            found[label] = at
    if "Stage" not in found and "Songs" in found and "Status" in found:
        step = found["Status"][0] - found["Songs"][0]
        found["Stage"] = (found["Songs"][0] - step, found["Songs"][1])
    return found


def lamp_button(s, size, shot):
    """The centre of the lamp check button, whichever way it is switched."""
    return (s.find_text("Lamp check", shot=shot, within=page_box(size))
            or s.find_text("Lamps off", shot=shot, within=page_box(size)))


def steady_presses(s, size, name):
    s.wait_still()
    s.shot(name + "-rest")
    places = tabs(s, size, name + "-rest")
    check(name + ": the Stage, Songs and Status tabs are read", len(places) == 3, str(places))
    if len(places) < 3:
        return
    lamp = lamp_button(s, size, name + "-rest")
    check(name + ": Lamp check is read", lamp is not None)
    if lamp is None:
        return
    # A press that speaks, then a tab where it rested, at each moment of the line's life.
    for delay, label in ((0.5, "Songs"), (2.0, "Status"), (4.5, "Stage")):
        s.wait_still()
        pressed = s.click(lamp[0], lamp[1], what="Lamp check")
        time.sleep(max(0.0, pressed + delay - time.time()))  # the line's moment the tab is pressed at: the case
        x, y = places[label]
        s.click(x, y, what=label)
        shot = "%s-%s-at-%.1fs" % (name, label.lower(), delay)
        # Read until the tab's panel shows (a busy machine draws it late), and shows still on
        # the next shot (not a page caught half drawn); a press that went elsewhere never
        # shows it and is read as such once the deadline has passed.
        landed = wait_until(lambda: landed_on(s, size, label, s.shot(shot)) and
                            landed_on(s, size, label, s.shot(shot)), 20, 0.3)
        check("%s: %s pressed %.1f s after Lamp check lands on %s" % (name, label, delay, label), landed)
        if label == "Status" and landed:
            words = s.words(shot, box=page_box(size), scale=2)
            check(name + ": the Stage Nerro tile reads \"%s\" whole" % NO_MIDI, reads_whole(words, NO_MIDI),
                  " ".join(w.text for w in words))
            lower_tiles_read_whole(s, size, name, shot)
    s.wait_still()


def lower_tiles_read_whole(s, size, name, shot):
    """The second row of tiles, scrolled to with the wheel over the first where the panel is
    short: read whole above the transport, never under it."""
    at = s.find_text("By hand", shot, within=page_box(size))
    check(name + ": the Stage Nerro tile is found to scroll from", at is not None)
    if at is None:
        return
    rest = s.scroll_to_end(at=at, within=page_box(size))
    # Read a column of tiles at a time: a read across the row runs the tiles' lines together.
    left, top, width, height = page_box(size)
    columns = 4 if size[0] >= 1100 else 2
    strips = [read_box(s, (left + width * i // columns, top, width // columns, height), rest)
              for i in range(columns)]
    for sentence in LOWER_TILES:
        check(name + ": scrolled to its end, the Status panel reads \"%s\" whole" % sentence,
              any(reads_whole(words, sentence) for words in strips),
              " | ".join(" ".join(w.text for w in words) for words in strips))


def landed_on(s, size, label, shot):
    """Whether the On stage page shows the tab's own panel: the demo's songs listed, the rig's
    tiles, or neither (the stage view)."""
    words = s.words(shot, box=page_box(size), scale=2)
    songs = reads_whole(words, "Last Orders") and reads_whole(words, "Salt and Smoke")
    tiles = reads_whole(words, "By hand") or reads_whole(words, "Standing by")
    return {"Songs": songs and not tiles, "Status": tiles and not songs}.get(label, not songs and not tiles)


def line_reads_whole(s, size, name):
    s.wait_still()
    s.shot(name + "-rest-line")
    lamp = lamp_button(s, size, name + "-rest-line")
    if lamp is None:
        check(name + ": Lamp check is read", False)
        return
    s.click(lamp[0], lamp[1], what="Lamp check")
    s.answered(2.0)
    s.shot(name + "-line")
    width = size[0] if size[0] < 760 else size[0] - 168
    left = 0 if size[0] < 760 else 168
    box = (left, 0, width, 120)
    words = read_box(s, box, name + "-line")
    check(name + ": the feedback line reads the lamp check's answer whole",
          any(reads_whole(words, sentence) for sentence in LAMP_WORDS), " ".join(w.text for w in words))
    # The line lies over none of the header: the title is read whole while the line shows.
    title = read_box(s, (left, 0, width, 200), name + "-line")
    check(name + ": the armed song's title reads whole under the feedback line", reads_whole(title, ARMED_TITLE),
          " ".join(w.text for w in title))
    s.wait_still()


def main():
    # Each size is a walk of its own, with a player of its own; without one named, the sizes
    # run side by side, since most of a walk is waiting for a line to go or a list to rest.
    (player, show, out), walks = tour_arguments(("program", "show", "out"), ["%dx%d" % size for size in SIZES],
                                                side_by_side=True)
    sd.isolate("KM_THUMB_TOUR_INSIDE")
    sizes = [size for size in SIZES if "%dx%d" % size in [walk for walk, _ in walks]]
    # No lights plugged in, so the Lights tile gives its longest advice.
    with sd.Screens(player, [show, "--ui-page", "running"], out, size=sizes[0], artnet=False, capture=False) as s:
        s.wait_output(r"armed ")
        for size in sizes:
            name = "%dx%d" % size
            s.resize(*size, settle=1.5)
            s.wait_still()
            s.shot(name + "-nav")
            words = read_box(s, nav_box(size), name + "-nav")
            for label in LABELS:
                check("%s: the navigation reads \"%s\" whole" % (name, label), reads_whole(words, label),
                      " ".join(w.text for w in words))
            steady_presses(s, size, name)
            line_reads_whole(s, size, name)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
