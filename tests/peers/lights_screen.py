"""The Lights screen on the real player, pressed as a technician would, its effect read off the
wire: the demo show playing with Art-Net to 127.0.0.2, the window at 1280x800, clicks where
tesseract reads the words, frames decoded by tshark. One line per check ("ok: ..." or
"FAILED: ..."); exit 1 when one failed, 77 when the run cannot isolate itself.

    /usr/bin/python3 tests/peers/lights_screen.py PLAYER SHOW OUT_DIR

The light is "RGB par, back truss 1": the demo's universe 1 (Art-Net 0), slots 11 to 13.
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402

PAR = "RGB par, back truss 1"
PAR_ID = "par-back-1"
PAR_SLOTS = range(10, 13)  # slots 11 to 13, from 0
MOVED_SLOTS = range(299, 302)  # slots 300 to 302
FRAME_S = 1 / 40

failed = []


def check(what, ok, detail=""):
    print(("ok: " if ok else "FAILED: ") + what + (" (" + detail + ")" if detail else ""), flush=True)
    if not ok:
        failed.append(what)


def universe0_after(s, since):
    return [f for f in s.frames() if f.universe == 0 and f.time > since]


def slots(frame, where):
    return [frame.data[i] if i < len(frame.data) else 0 for i in where]


def flash_pattern(frame):
    return slots(frame, PAR_SLOTS) == [255, 255, 255] and \
        all(v == 0 for i, v in enumerate(frame.data) if i not in PAR_SLOTS)


def wait_frames(s, since, seconds):
    time.sleep(seconds)
    return universe0_after(s, since)


def row_box(s, shot=None):
    """Where the par's row lies on the window: its title's centre and a box below it for its
    verbs and panels."""
    at = s.find_text(PAR, shot=shot)
    if at is None:
        raise sd.DriverError("the row '%s' is not on the window" % PAR)
    x, y = at
    return (190, y - 30, 1070, 220)


def click_in_row(s, text):
    s.shot("before-" + text.replace(" ", "-").lower())
    box = row_box(s, "before-" + text.replace(" ", "-").lower())
    s.click_text(text, within=box)
    return s.clicks[-1].time


def venues_file(s):
    path = os.path.join(s.home, "config", "Kelmarra", "kelmarra-player", "venues.json")
    with open(path) as f:
        return json.load(f)


def absent_in_book(book):
    for venue in book.get("venues", []):
        if venue.get("venue_id") != book.get("tonight"):
            continue
        for note in venue.get("fixtures", []):
            if note.get("fixture_id") == PAR_ID and note.get("absent"):
                return True
    return False


def main():
    sd.isolate("KM_LIGHTS_SCREEN_INSIDE")
    player, show, out = sys.argv[1], sys.argv[2], sys.argv[3]
    with sd.Screens(player, [show, "--ui-page", "lights", "--autoplay"], out, size=(1280, 800)) as s:
        s.wait_output(r"armed ")
        time.sleep(1.5)
        # The room and stage size come first: scroll the par's row onto the window.
        s.scroll_to_text(PAR, at=(700, 600))
        s.click_text(PAR)  # opens it
        time.sleep(0.5)

        # Flash: from the next frame the par alone at full.
        t = click_in_row(s, "Flash")
        frames = wait_frames(s, t, 1.5)
        first = next((f for f in frames if flash_pattern(f)), None)
        check("Flash lights the par alone at 255 on Art-Net 0", first is not None)
        if first is not None:
            later = [f for f in frames if f.time >= first.time]
            check("every frame after the first flashed one is the flash", all(flash_pattern(f) for f in later),
                  "first at %.0f ms after the click, %d frames" % ((first.time - t) * 1000, len(later)))
            before = [f for f in frames if f.time < first.time]
            check("the flash is on the wire within two frames of the click", len(before) <= 2,
                  "%d frames in between" % len(before))
        s.shot("lights-flashing")
        check("the row says FLASHING", s.find_text("FLASHING", shot="lights-flashing") is not None)

        t = click_in_row(s, "Stop flashing")
        frames = wait_frames(s, t, 1.5)
        back = [f for f in frames if not flash_pattern(f)]
        check("Stop flashing gives the song back", len(back) > 0 and not flash_pattern(frames[-1]),
              "%d of %d frames after the click are the song's" % (len(back), len(frames)))

        # Not here: the book keeps it, its slots stay dark while the song lights the rest.
        t = click_in_row(s, "Not here")
        time.sleep(0.5)
        check("venues.json marks the par absent", absent_in_book(venues_file(s)))
        frames = wait_frames(s, t + 0.2, 4)
        dark = all(slots(f, PAR_SLOTS) == [0, 0, 0] for f in frames)
        neighbours = any(any(v for i, v in enumerate(f.data) if i not in PAR_SLOTS) for f in frames)
        check("the absent par's slots stay 0 while the song lights its neighbours", dark and neighbours,
              "%d frames" % len(frames))
        s.shot("lights-not-here")
        check("the row says NOT HERE", s.find_text("NOT HERE", shot="lights-not-here") is not None)

        t = click_in_row(s, "It is here")
        time.sleep(0.5)
        check("It is here takes the mark out of venues.json", not absent_in_book(venues_file(s)))
        frames = wait_frames(s, t + 0.2, 3)
        check("the song lights the par again", any(any(slots(f, PAR_SLOTS)) for f in frames),
              "%d frames" % len(frames))

        # Address 300: its values from the next cue, at 300.
        click_in_row(s, "Address")
        s.shot("lights-address")
        box = row_box(s, "lights-address")
        # Below the row's own words, which end in "address 11" too.
        field = s.find_text("11", shot="lights-address", within=(box[0], box[1] + 75, box[2], box[3] - 75))
        check("the address field shows 11", field is not None)
        if field is not None:
            s.click(*field, what="address field")
            s.key("ctrl+a")
            s.type("300")
            t = click_in_row(s, "Set")
            frames = wait_frames(s, t + 0.2, 6)
            lit_at_300 = [f for f in frames if any(slots(f, MOVED_SLOTS))]
            old_dark = all(slots(f, PAR_SLOTS) == [0, 0, 0] for f in frames) if frames else False
            check("the par's values appear at 300 after Set", len(lit_at_300) > 0,
                  "%d of %d frames light 300-302" % (len(lit_at_300), len(frames)))
            check("nothing is left at 11 to 13", old_dark)
            book = venues_file(s)
            moved = any(n.get("fixture_id") == PAR_ID and n.get("address") == 300
                        for v in book.get("venues", []) for n in v.get("fixtures", []))
            check("venues.json keeps address 300", moved)

        # Flash, then leave for On stage: the next frame is the show's.
        t = click_in_row(s, "Flash")
        time.sleep(0.8)
        flashing = [f for f in universe0_after(s, t) if any(slots(f, MOVED_SLOTS)) and
                    all(v == 0 for i, v in enumerate(f.data) if i not in MOVED_SLOTS)]
        check("the moved par flashes at 300", len(flashing) > 0)
        s.click_text("On stage")
        t = s.clicks[-1].time
        frames = wait_frames(s, t, 1.5)
        # A frame on its way while the window switched pages may still be the flash.
        settled = [f for f in frames if f.time > t + 2 * FRAME_S]
        held = [f for f in settled if slots(f, MOVED_SLOTS) == [255, 255, 255] and
                all(v == 0 for i, v in enumerate(f.data) if i not in MOVED_SLOTS)]
        check("leaving Lights hands the lights back to the show", len(settled) > 0 and not held,
              "%d frames from two frame times after the tap, %d of them the flash" % (len(settled), len(held)))
        s.shot("left-for-on-stage")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
