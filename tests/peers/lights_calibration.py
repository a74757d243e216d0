"""A moving head calibrated on the real player, pressed as a technician would: the demo show
playing with Art-Net to 127.0.0.2, the window at 1280x800, Lights, Aimed looks, a look held with
Show, its head's Calibrate, the arrows steered onto the three floor spots, Mark three times,
Done. Read off the wire by tshark and out of venues.json. One line per check ("ok: ..." or
"FAILED: ..."); exit 1 when one failed, 77 when the run cannot isolate itself.

    /usr/bin/python3 tests/peers/lights_calibration.py PLAYER SHOW OUT_DIR

The head is the demo's "Moving wash, stage left": universe 2 (Art-Net 1), address 11, a 16-bit
wash (pan, pan fine, tilt, tilt fine, speed, dim, strobe, red, green, blue, white, zoom), hung
3.4 m up at 0.3 of the width and 0.85 of the depth of a 6 by 4 m stage, at home 0.5 and 0.5.

Where each floor spot is for that head is worked out here from the hanging alone (the stage
frame: x across from stage left, y from the front, z up; pan spans 540 degrees and tilt 270,
both centred on 0.5; a hung head's pan runs the other way and its beam points down at tilt
0.5), and the head is steered there with the arrows, its pan and tilt read back off the wire
after every press.
"""

import json
import math
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from peerkit import check, tour_arguments, verdict, wait_until  # noqa: E402
from lights_leave import show_first_look  # noqa: E402

HEAD = "Moving wash, stage left"
HEAD_ID = "mover-l"
HEAD_UNIVERSE = 1  # Art-Net port address of the show's universe 2
HEAD_SLOTS = range(10, 22)  # slots 11 to 22, from 0
PAN, TILT, DIM, WHITE = 10, 12, 15, 20  # coarse slots, from 0; each fine slot follows its coarse one
STAGE = (6.0, 4.0)
HUNG_AT = (0.3, 0.85, 3.4)
# The floor spots the walk-through names, in the order it names them.
SPOTS = [("FRONT LEFT", 0.12, 0.12), ("FRONT RIGHT", 0.88, 0.12), ("BACK, centre", 0.5, 0.85)]
STEP, FINE_STEP = 0.02, 0.003
PAGE = (170, 0, 1110, 800)
# The page below the feedback line, even when the line's words take two rows.
UNDER_LINE = (PAGE[0], 90, PAGE[2], PAGE[3] - 90)


def pan_tilt_for(x, y, near):
    """The pan and tilt (fractions) that put the hung head's beam on floor point (x, y), of the
    two ways a head reaches a point the one nearer to near (pan, tilt)."""
    dx = (x - HUNG_AT[0]) * STAGE[0]
    dy = (y - HUNG_AT[1]) * STAGE[1]
    drop = HUNG_AT[2]
    lean = math.degrees(math.atan2(math.hypot(dx, dy), drop))
    # The beam's heading on the floor, from the front of the stage turning towards stage left.
    heading = math.degrees(math.atan2(-dx, dy))
    ways = []
    for tilt_deg, turn in ((lean, heading), (-lean, heading + 180)):
        # Hung, so the pan turns the other way round.
        pan_deg = -(((turn + 180) % 360) - 180)
        for wrap in (-360, 0, 360):
            if abs(pan_deg + wrap) <= 270:
                ways.append((0.5 + (pan_deg + wrap) / 540, 0.5 + tilt_deg / 270))
    return min(ways, key=lambda w: abs(w[0] - near[0]) + abs(w[1] - near[1]))


def head_frames(s, since):
    return [f for f in s.frames() if f.universe == HEAD_UNIVERSE and f.time > since and len(f.data) > WHITE]


def wide(frame, coarse):
    return (frame.data[coarse] * 256 + frame.data[coarse + 1]) / 65535


def head_now(s, wait=0.5):
    """The head's pan and tilt as the wire last carried them, and that frame. The output sends
    a change at once and repeats a still frame every two seconds, so the last frame a moment
    after a press is where the head stands."""
    # A press that moves nothing sends nothing new: a moment is given, not waited for.
    time.sleep(wait)
    frames = head_frames(s, 0)
    if not frames:
        raise sd.DriverError("no frames of the head's universe on the wire")
    last = frames[-1]
    return wide(last, PAN), wide(last, TILT), last


class Pad:
    """The calibration panel's buttons, found by their words between the stage view's AUDIENCE
    line and the hint under the pad (the words above and the hint name Mark and Fine too): Mark
    in the middle of the pad, Fine top right, the arrows around Mark on the same grid."""

    def __init__(self, s):
        # Read below the feedback line, once the page there is at rest: the line floats over
        # the page without moving it, so the four seconds it shows after a mark need not pass.
        shot = s.still("pad", UNDER_LINE)
        words = s.words(shot, box=UNDER_LINE, scale=2)
        top = sd.phrase_at(words, "AUDIENCE")
        bottom = sd.phrase_at(words, "each tap")
        if not (top and bottom):
            raise sd.DriverError("the pad is not on the window (AUDIENCE %s, hint %s)" % (top, bottom))
        box = (PAGE[0], top[1] + 12, PAGE[2], bottom[1] - top[1] - 24)
        # Words on the accent fill are lost in grey, so the pad's coloured buttons are known by
        # their fills: Mark always, Fine above it while it is on. Done, under the hint, is the
        # green one below.
        fills = s.fills(shot)
        centres = sorted(((f[1] + f[3] // 2, f[0] + f[2] // 2) for f in fills if sd.inside_box(f, box)))
        mark = (centres[-1][1], centres[-1][0]) if 1 <= len(centres) <= 2 else None
        fine = (centres[0][1], centres[0][0]) if len(centres) == 2 else s.find_in("Fine", box, shot)
        if not (mark and fine and fine[1] < mark[1]):
            raise sd.DriverError("no Mark or Fine on the pad (Mark %s, Fine %s)" % (mark, fine))
        done = [f for f in fills if f[1] > bottom[1]]
        self.done = (done[0][0] + done[0][2] // 2, done[0][1] + done[0][3] // 2) if done else None
        column, row = fine[0] - mark[0], mark[1] - fine[1]
        self.mark, self.fine = mark, fine
        self.right = (mark[0] + column, mark[1])
        self.left = (mark[0] - column, mark[1])
        self.up = (mark[0], mark[1] - row)
        self.down = (mark[0], mark[1] + row)


def press(s, at, times, what):
    """Presses a button times over, 150 ms apart, in one xdotool run: two processes a press
    cost a busy machine more than the presses."""
    if times <= 0:
        return
    stamp = time.time()
    s.click_repeated(at[0], at[1], 1, times, 150)
    done = time.time()
    s.clicks.extend(sd.Click(stamp, done, at[0], at[1], what) for _ in range(times))


def arrived(s, expected, step):
    """Whether the wire's last frame of the head stands within half a step of expected, as far
    as the capture has it: asked again until it does, and the head read afterwards (head_now)
    waits for every frame."""
    frames = [f for f in s.frames_so_far() if f.universe == HEAD_UNIVERSE and len(f.data) > WHITE]
    return bool(frames) and abs(wide(frames[-1], PAN) - expected[0]) < step / 2 and \
        abs(wide(frames[-1], TILT) - expected[1]) < step / 2


def steer(s, pad, target, fine_on):
    """Presses the arrows until the wire says the head is within half a fine step of target;
    whether Fine is on at the end. Reads the head back after every round of presses, once the
    wire shows them all (or after five seconds), so a press lost on a loaded machine is made up."""
    wait = 0.5
    for _ in range(8):
        pan, tilt, _ = head_now(s, wait)
        d_pan, d_tilt = target[0] - pan, target[1] - tilt
        if abs(d_pan) <= FINE_STEP / 2 + 1e-4 and abs(d_tilt) <= FINE_STEP / 2 + 1e-4:
            return fine_on
        coarse = max(abs(d_pan), abs(d_tilt)) > STEP / 2
        if coarse == fine_on:
            s.click(pad.fine[0], pad.fine[1], what="Fine")
            s.answered(0.3)
            fine_on = not fine_on
        step = FINE_STEP if fine_on else STEP
        n_pan, n_tilt = round(d_pan / step), round(d_tilt / step)
        press(s, pad.right if n_pan > 0 else pad.left, abs(n_pan), "pan")
        press(s, pad.up if n_tilt > 0 else pad.down, abs(n_tilt), "tilt")
        expected = (pan + n_pan * step, tilt + n_tilt * step)
        wait = 0 if wait_until(lambda: arrived(s, expected, step), 5, 0.1) else 0.5
    raise sd.DriverError("the head never reached %.4f, %.4f" % target)


def said_after_done(s, box=(170, 0, 1110, 70)):
    """The words of the feedback line that Done brings, as "calibrated" shows: shots while
    the line is up (it is drawn in the raised colour, where the page's ground shows without
    it), read newest first until one says the head is calibrated."""
    x, bottom = s.size[0] - 12, s.size[1] - 2

    def up(name):
        shot = s.shot(name)
        return s.pixel(x, 2, shot) != s.pixel(x, bottom, shot)
    wait_until(lambda: up("calibrated"), 15, 0.05)
    taken = []
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline and up("calibrated-%02d" % len(taken)):
        taken.append("calibrated-%02d" % len(taken))
        time.sleep(0.25)  # the loop's step: a shot a quarter second while the line is up
    if taken:
        s.shots["calibrated"] = s.shots[taken[-1]]  # the page under the line, last seen
    said = ""
    for name in reversed(taken or ["calibrated"]):
        said = " ".join(w.text for w in s.words(name, box=box, scale=2))
        if "calibrated" in said and "out" in said:
            break
    return said



def head_note(book):
    for venue in book.get("venues", []):
        if venue.get("venue_id") != book.get("tonight"):
            continue
        for note in venue.get("fixtures", []):
            if note.get("fixture_id") == HEAD_ID:
                return note
    return None


def main():
    sd.isolate("KM_LIGHTS_CALIBRATION_INSIDE")
    player, show, out = tour_arguments(("program", "show", "out"))
    with sd.Screens(player, [show, "--ui-page", "lights", "--autoplay"], out, size=(1280, 800)) as s:
        s.wait_output(r"armed ")
        # On a loaded machine the window is drawn at its size late.
        s.wait_text("ROOM", (180, 80, 200, 60))
        s.still("room-drawn")
        show_first_look(s)
        # The head's Calibrate comes with the held look, far below the feedback line that Show
        # puts up: fresh shots are read until it is there, not until the line has gone.
        at = wait_until(lambda: s.find_text("Calibrate " + HEAD, shot=s.shot("look-held"), within=UNDER_LINE),
                        10, 0.3)
        if at is None:
            at = s.scroll_to_text("Calibrate " + HEAD, at=(700, 600), within=PAGE)
        if at is None:
            raise sd.DriverError("no Calibrate button for the head on the held look")
        s.click(at[0], at[1], what="Calibrate")
        s.wait_still()
        # A busy machine opens the panel late: fresh shots are read until its title is there.
        check("the panel is titled CALIBRATING " + HEAD.upper(),
              wait_until(lambda: s.find_text("CALIBRATING " + HEAD.upper(), shot=s.shot("calibrating"), within=PAGE),
                         30, 0.3) is not None)

        _, _, frame = head_now(s)
        others = [f for f in s.frames() if f.time > frame.time - 0.3 and f.time <= frame.time]
        lit = {(f.universe, i) for f in others for i, v in enumerate(f.data)
               if v and not (f.universe == HEAD_UNIVERSE and i in HEAD_SLOTS)}
        check("only the head is lit on the wire", not lit, "%d other slots lit" % len(lit))
        check("the head is white at full", frame.data[DIM] == 255 and frame.data[WHITE] == 255,
              "dim %d, white %d" % (frame.data[DIM], frame.data[WHITE]))
        home = (wide(frame, PAN), wide(frame, TILT))
        check("the head stands at home, pan and tilt 0.5", all(abs(v - 0.5) < 1 / 65535 for v in home),
              "%.5f, %.5f" % home)

        pad = Pad(s)
        s.click(*pad.right, what="right")
        pan, tilt, _ = head_now(s)
        check("one right arrow turns the pan by 0.02 of its travel", abs(pan - home[0] - STEP) < 1 / 65535,
              "pan %.5f -> %.5f" % (home[0], pan))

        # Held a second: one step at 320 ms, then one every 90 ms, one more on release. The hold
        # lasts from a second to however long xdotool took to let go: nine steps at one second,
        # never more than the hold allows. A busy machine's late timer only gives fewer, so the
        # floor asks only that the arrow repeated.
        def steps_held(ms):
            return 1 + (0 if ms < 320 else 1 + int((ms - 320) // 90))

        before = pan
        s.hold(pad.right[0], pad.right[1], 1000)
        held_ms = (s.clicks[-1].done - s.clicks[-1].time) * 1000
        after = head_now(s)[0]
        steps = (after - before) / STEP
        check("a right arrow held one second steps the pan repeatedly, at most as often as the hold allows",
              3 <= round(steps) <= steps_held(held_ms) + 1,
              "%.1f steps in a hold of 1000 to %.0f ms" % (steps, held_ms))

        fine_on = False
        for n, (words, x, y) in enumerate(SPOTS):
            pad = Pad(s)  # the words above the pad change with every mark
            here = head_now(s, 0)[:2]
            target = pan_tilt_for(x, y, here)
            fine_on = steer(s, pad, target, fine_on)
            s.shot("spot-%d" % (n + 1))
            check("the head points at %s (pan %.4f, tilt %.4f)" % (words, target[0], target[1]), True)
            s.click(*pad.mark, what="Mark")
            s.answered(0.5)

        # Done is dim until the first mark; now it is green.
        pad = Pad(s)
        if pad.done is None:
            raise sd.DriverError("no green Done on the panel after three marks")
        s.shot("three-marks")
        s.click(*pad.done, what="Done")

        # The line shows for four seconds, less than one read takes on a loaded machine: it is
        # filmed while it shows (shots are cheap) and read afterwards, newest first.
        said = said_after_done(s)
        check("the feedback line says the head is calibrated", "calibrated" in said and "out" in said, said)

        def stored():
            try:
                return (head_note(s.venues_book()) or {}).get("pose", {}).get("calibrated")
            except (OSError, ValueError):
                return None  # not written yet, or caught between write and rename
        wait_until(stored, 20, 0.2)
        note = head_note(s.venues_book()) or {}
        pose = note.get("pose", {})
        check("venues.json holds the head's calibration", pose.get("calibrated") == "3-point",
              json.dumps(note)[:300])
        # Three marks fit more than one hanging (height and tilt trim trade off), so what is
        # pinned is how far the fitted head misses the marks, as the sentence gives it.
        out_by = re.search(r"\(([0-9.]+) degrees? out\)", said)
        check("the fit misses the marks by under half a degree", out_by is not None and float(out_by.group(1)) < 0.5,
              said)
        check("the calibration panel is gone", s.find_text("Mark", shot="calibrated", within=PAGE) is None)

        # The song again from its warm wash (slow reads may have outlasted it): the show's
        # frames, every par lit, no longer the head alone.
        # A universe whose look stands still goes out every two seconds, and the change the
        # play makes goes out at once: the frames counted start at the command and span more
        # than two seconds.
        since = s.console("play 18000")
        wait_until(lambda: any(v for f in s.frames() if f.time > since and f.universe == 0 for v in f.data), 30, 0.2)
        frames = [f for f in s.frames() if f.time > since]
        lit_elsewhere = any(v for f in frames if f.universe == 0 for v in f.data)
        check("after Done the song's lights come back on the wire", lit_elsewhere, "%d frames" % len(frames))
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
