"""The Lights screen on the real player, pressed as a technician would, its effect read off the
wire: the demo show playing with Art-Net to 127.0.0.2, the window at 1280x800, clicks where
tesseract reads the words, frames as tshark's dissector reads them. One line per check ("ok: ..." or
"FAILED: ..."); exit 1 when one failed, 77 when the run cannot isolate itself.

    /usr/bin/python3 tests/peers/lights_screen.py PLAYER SHOW OUT_DIR [flash|address]

Two walks, each on a player of its own from a fresh start (both, one after another, when none
is named), so ctest runs them side by side: the par flashed and marked not here, and the par
moved to another address, flashed there and left for On stage.

The light is "RGB par, back truss 1": the demo's universe 1 (Art-Net 0), slots 11 to 13.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from peerkit import check, tour_arguments, verdict, wait_until  # noqa: E402

PAR = "RGB par, back truss 1"
PAR_ID = "par-back-1"
PAR_SLOTS = range(10, 13)  # slots 11 to 13, from 0
MOVED_SLOTS = range(299, 302)  # slots 300 to 302
# Into the song's third cue, a warm wash over every par, faded in by 17 s.
LIT_FROM_MS = 18000


def universe0_after(s, since):
    return [f for f in s.frames() if f.universe == 0 and f.time > since]


def slots(frame, where):
    return [frame.data[i] if i < len(frame.data) else 0 for i in where]


def flash_pattern(frame):
    return slots(frame, PAR_SLOTS) == [255, 255, 255] and \
        all(v == 0 for i, v in enumerate(frame.data) if i not in PAR_SLOTS)


def song_lit(s):
    """Plays the song from 18 s, where its warm wash lights the back pars, whatever the reads
    before took; the time from which its frames are that passage's."""
    s.console("play %d" % LIT_FROM_MS)
    return time.time() + 0.3


def wait_frames(s, since, seconds, until=None, timeout=30.0):
    """Universe 0's frames since a moment: when until is given, as soon as they satisfy it
    (polled, up to timeout) and then for seconds more, else for seconds."""
    if until is not None:
        wait_until(lambda: until(universe0_after(s, since)), timeout, 0.1)
    # The stretch of the wire the caller looks at: its length is the check's, not a wait.
    time.sleep(seconds)
    return universe0_after(s, since)


PAGE = (180, 0, 1100, 800)  # right of the rail, at 1280x800
# Where the par's title is brought to, so its verbs and panels below it are on the window.
TITLE_BAND = (70, 330)


def par_title(s, shot):
    """The vertical centre of the par's row title on a shot; None when it is not there, and
    then whether the rows on the window come after it in the list. The notes box names the par
    too ("...truss 1: not here tonight"), but with a colon after it: the title has none."""
    words = s.words(shot, box=PAGE)
    for i in range(len(words) - 4):
        run = words[i:i + 5]
        if [w.text for w in run] == ["RGB", "par,", "back", "truss", "1"] and all(w.line == run[0].line for w in run):
            return run[0].y + run[0].h // 2, False
    at = sd.phrase_at(s.words(shot, box=PAGE, scale=2), PAR)
    if at:
        return at[1], False
    # The lights after it in the list: the front pars, the spot, the heads.
    texts = [w.text for w in words]
    past = "RGBW" in texts or "Singer" in texts or "Moving" in texts
    return None, past


def scroll_by(s, dy):
    """Drags the page up by dy points (down for a negative dy), slowly and with a rest before
    letting go, so the sheet moves by the drag and does not fly on: the wheel flicks, by more
    the faster it turns."""
    x, y0 = 700, 450 + max(-300, min(300, dy)) // 2
    y1 = y0 - max(-300, min(300, dy))
    s.drag((x, y0), (x, y1), steps=10, step_ms=30, rest_ms=400)
    s.answered(0.5)


def row_box(s, name):
    """Brings the par's row into the upper part of the window (what comes and goes above it,
    the notes box, the feedback line, moves it) and returns the box of its title line, verbs and
    panels, on a fresh shot saved as name."""
    for _ in range(8):
        s.wait_still()
        shot = s.shot(name)
        y, past = par_title(s, shot)
        if y is None:
            scroll_by(s, -300 if past else 300)
        elif not TITLE_BAND[0] <= y <= TITLE_BAND[1]:
            scroll_by(s, y - (TITLE_BAND[0] + TITLE_BAND[1]) // 2)
        else:
            return (PAGE[0], y - 30, PAGE[2], min(300, s.size[1] - (y - 30)))
    raise sd.DriverError("the row '%s' could not be brought onto the window" % PAR)


def click_in_row(s, text):
    """Clicks a verb or a panel's button of the par's row: read below its two header lines, the
    second of which ends in "address 11" and would take a click meant for Address."""
    name = "before-" + text.replace(" ", "-").lower()

    def place():
        # Read on fresh shots until it is there: a busy machine opens a row or a panel late.
        box = row_box(s, name)
        return s.find_in(text, (box[0], box[1] + 68, box[2], box[3] - 68), name)
    at = wait_until(place, 30, 0.3)
    if at is None:
        raise sd.DriverError("no \"%s\" in the par's row (shot %s)" % (text, s.shots[name]))
    return s.click(at[0], at[1], what=text)


def row_says(s, tag, name):
    """Whether the par's title line carries this tag (read right of the title, on the line)."""
    box = row_box(s, name)
    line = (PAGE[0] + PAGE[2] // 2, box[1], PAGE[2] // 2, 60)
    return s.find_in(tag, line, name) is not None



def absent_in_book(book):
    for venue in book.get("venues", []):
        if venue.get("venue_id") != book.get("tonight"):
            continue
        for note in venue.get("fixtures", []):
            if note.get("fixture_id") == PAR_ID and note.get("absent"):
                return True
    return False


def walk_flash(s):
    """Flash and Stop flashing, then Not here and It is here: on the wire and in venues.json."""
    # Flash: the par alone at full, from its first flashed frame on. How many frames the
    # flash takes to reach the wire is BM_Flash's figure (bench_lightsscreen).
    t = click_in_row(s, "Flash")
    frames = wait_frames(s, t, 1.5, until=lambda frames: any(flash_pattern(f) for f in frames))
    first = next((f for f in frames if flash_pattern(f)), None)
    check("Flash lights the par alone at 255 on Art-Net 0", first is not None)
    if first is not None:
        later = [f for f in frames if f.time >= first.time]
        check("every frame after the first flashed one is the flash", all(flash_pattern(f) for f in later),
              "first at %.0f ms after the click, %d frames" % ((first.time - t) * 1000, len(later)))
        print("note: %d frames between the click and the flash" % len([f for f in frames if f.time < first.time]))
    check("the row says FLASHING", row_says(s, "FLASHING", "lights-flashing"))

    t = click_in_row(s, "Stop flashing")
    frames = wait_frames(s, t, 1.5, until=lambda frames: frames and not flash_pattern(frames[-1]))
    back = [f for f in frames if not flash_pattern(f)]
    check("Stop flashing gives the song back", len(back) > 0 and not flash_pattern(frames[-1]),
          "%d of %d frames after the click are the song's" % (len(back), len(frames)))

    # Not here: the book keeps it, its slots stay dark while the song lights the rest.
    t = click_in_row(s, "Not here")
    check("venues.json marks the par absent", wait_until(lambda: absent_in_book(s.venues_book()), 20))
    t = song_lit(s)
    frames = wait_frames(s, t, 4)
    dark = all(slots(f, PAR_SLOTS) == [0, 0, 0] for f in frames)
    neighbours = any(any(v for i, v in enumerate(f.data) if i not in PAR_SLOTS) for f in frames)
    check("the absent par's slots stay 0 while the song lights its neighbours", dark and neighbours,
          "%d frames" % len(frames))
    check("the row says NOT HERE", row_says(s, "NOT HERE", "lights-not-here"))

    t = click_in_row(s, "It is here")
    check("It is here takes the mark out of venues.json", wait_until(lambda: not absent_in_book(s.venues_book()), 20))
    t = song_lit(s)
    frames = wait_frames(s, t, 3)
    check("the song lights the par again", any(any(slots(f, PAR_SLOTS)) for f in frames),
          "%d frames" % len(frames))


def walk_address(s):
    """The par moved to address 300, flashed there, then left for On stage."""
    # Address 300: its values from the next cue, at 300.
    click_in_row(s, "Address")

    def address_field():
        # Below the row's own words, which end in "address 11" too: the panel under them,
        # read until a busy machine has opened it.
        box = row_box(s, "lights-address")
        return s.find_in("11", (box[0], box[1] + 70, box[2], 80), "lights-address")
    field = wait_until(address_field, 30, 0.3)
    check("the address field shows 11", field is not None)
    if field is not None:
        s.click(*field, what="address field")
        s.key("ctrl+a")
        s.type("300")
        click_in_row(s, "Set")
        s.answered(0.5)
        t = song_lit(s)
        frames = wait_frames(s, t, 4)
        lit_at_300 = [f for f in frames if any(slots(f, MOVED_SLOTS))]
        old_dark = all(slots(f, PAR_SLOTS) == [0, 0, 0] for f in frames) if frames else False
        check("the par's values appear at 300 after Set", len(lit_at_300) > 0,
              "%d of %d frames light 300-302" % (len(lit_at_300), len(frames)))
        check("nothing is left at 11 to 13", old_dark)
        book = s.venues_book()
        moved = any(n.get("fixture_id") == PAR_ID and n.get("address") == 300
                    for v in book.get("venues", []) for n in v.get("fixtures", []))
        check("venues.json keeps address 300", moved)

    # Flash, then leave for On stage: the next frame is the show's.
    song_lit(s)
    t = click_in_row(s, "Flash")
    flashing = wait_until(lambda: [f for f in universe0_after(s, t) if any(slots(f, MOVED_SLOTS)) and
                                   all(v == 0 for i, v in enumerate(f.data) if i not in MOVED_SLOTS)], 20)
    check("the moved par flashes at 300", len(flashing) > 0)
    s.click_text("On stage", within=(0, 0, 170, 800))
    # Frames still on their way while a busy machine switches pages may be the flash: from
    # the first frame of the show's after the tap, none is. A look that stayed would send
    # nothing but the flash (resent every two seconds), so no show frame ever comes.
    t = s.clicks[-1].time

    def flash_at_300(f):
        return slots(f, MOVED_SLOTS) == [255, 255, 255] and \
            all(v == 0 for i, v in enumerate(f.data) if i not in MOVED_SLOTS)
    shown = wait_until(lambda: [f for f in universe0_after(s, t) if not flash_at_300(f)], 30)
    time.sleep(2.5)  # past one resend of whatever holds the wire now
    settled = [f for f in universe0_after(s, t) if shown and f.time >= shown[0].time]
    held = [f for f in settled if flash_at_300(f)]
    first = ("the first %.2f s after the tap" % (shown[0].time - t)) if shown else "none in 30 s"
    check("leaving Lights hands the lights back to the show", len(settled) > 0 and not held,
          "%d frames from the show's first after the tap, %d of them the flash; %s" %
          (len(settled), len(held), first))
    s.shot("left-for-on-stage")


WALKS = ("flash", "address")


def main():
    sd.isolate("KM_LIGHTS_SCREEN_INSIDE")
    # One walk when named after the three arguments, else both, each on a player of its own
    # from a fresh start: the par at address 11 and here.
    (player, show, out), walks = tour_arguments(("program", "show", "out"), WALKS)
    for walk, folder in walks:
        with sd.Screens(player, [show, "--ui-page", "lights", "--autoplay"], folder, size=(1280, 800)) as s:
            s.wait_output(r"armed ")
            # On a loaded machine the window is drawn at its size late.
            s.wait_text("ROOM", (180, 80, 200, 60))
            s.still("room-drawn")
            # The room and stage size come first: bring the par's row up the window and open it.
            box = row_box(s, "closed")
            s.click(box[0] + 400, box[1] + 30, what=PAR)
            s.answered(0.6)
            if walk == "flash":
                walk_flash(s)
            else:
                walk_address(s)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
