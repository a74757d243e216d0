#!/usr/bin/env python3
"""A calibration nudge on the real player, from the press to the wire, beside a cue typed on
its standard input, in the same run. Run by hand:

    /usr/bin/python3 bench/lights_nudge_wire.py build/bin/kelmarra-player \
        "demo/Demo Night at The Anchor" /tmp/km-nudge [ROUNDS]

The demo show plays with Art-Net to 127.0.0.2 on a loopback of its own, Lights up at 1280x800
(the screens driver of tests/peers: Xvfb, xdotool, tshark). First ROUNDS times (20 by
default) "cue 9" (the blackout), then "cue 6" (the singer's spot fading in): from the line
written to the first Art-Net frame whose spot level changed. Then the walk-through of "Moving
wash, stage left" is started from its row, and ▶ and ◀ are clicked in turn ROUNDS times: from
the click to the first frame whose pan byte changed. Both as medians and worst cases in frames
of 25 ms, measured from the moment xdotool was started for the click (the issue's figure) and
from when it was done. The clock is the wall clock on both sides (tshark stamps the frames with
it). The player's output goes to OUT_DIR/player.log. (How late the ticks run with ▶ held is
bench_lightsscreen's: Art-Net resends an unchanged universe only now and then, so the wire does
not show every tick.)
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "peers"))
import screens_driver as sd  # noqa: E402

FRAME_S = 1 / 40
HEAD = "Moving wash, stage left"
HEAD_UNIVERSE = 1  # Art-Net universe of the demo's show universe 2
PAN_SLOT = 10      # address 11, "pan", from 0
SPOT_SLOT = 0      # the singer's spot, address 1 of the same universe, "dim"


def first_change(frames, universe, slot, since):
    """The time of the first frame of the universe after since whose slot differs from the
    last one before it; None when none did."""
    before = None
    for frame in frames:
        if frame.universe != universe or slot >= len(frame.data):
            continue
        if frame.time <= since:
            before = frame.data[slot]
        elif before is None or frame.data[slot] != before:
            return frame.time
    return None


def summary(name, delays):
    delays = [d for d in delays if d is not None]
    if not delays:
        print("%s: no frame followed" % name)
        return
    print("%s: %d of them, median %.1f ms (%.2f frames), worst %.1f ms (%.2f frames)" % (
        name, len(delays), 1000 * statistics.median(delays), statistics.median(delays) / FRAME_S,
        1000 * max(delays), max(delays) / FRAME_S))


def main():
    sd.isolate("KM_LIGHTS_NUDGE_INSIDE")
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    player, show, out_dir = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    with sd.Screens(player, [show, "--ui-page", "lights", "--autoplay"], out_dir, size=(1280, 800)) as s:
        time.sleep(3)
        cue_stamps = []
        for _ in range(rounds):
            s.console("cue 9")
            time.sleep(1.0)
            cue_stamps.append(s.console("cue 6"))
            time.sleep(0.8)

        at = s.scroll_to_text(HEAD, at=(700, 600))
        if not at:
            raise sd.DriverError("the head's row is not on the window")
        s.click(at[0], at[1], HEAD)
        time.sleep(0.8)
        # The row's verbs open under its title, perhaps below the window's edge.
        calibrate = s.scroll_to_text("Calibrate", at=(700, 400))
        if not calibrate:
            raise sd.DriverError("no Calibrate in the head's row (shot %s)" % s.shot("row-open"))
        s.click(calibrate[0], calibrate[1], "Calibrate")
        # At 1280x800 the feedback line ("... is lit.") pushes the page down while it shows:
        # the pad is read once it has gone, so it stays where it was read.
        time.sleep(8)
        shot = s.shot("walk-through")
        # The pad at 1280x800: three even columns across the panel, ▶ on the row under Fine,
        # ◀ two columns to its left (a row is 70 px down, a column 346.5 px across). Reading
        # "Mark" would find the panel's words and the feedback line first, and the hint under the
        # pad says "Fine" too: the button is in the right-hand column.
        fine = s.find_text("Fine", shot=shot, within=(880, 0, 400, 800))
        if not fine:
            raise sd.DriverError("the pad is not on the window (shot %s)" % shot)
        right = (fine[0], fine[1] + 70)
        left = (fine[0] - 693, fine[1] + 70)
        print("pad: ▶ at %d,%d, ◀ at %d,%d" % (right + left), flush=True)
        nudges = []
        for i in range(rounds):
            x, y = right if i % 2 == 0 else left
            stamp = s.click(x, y, "nudge")
            nudges.append((stamp, s.clicks[-1].done))
            print("click at %d,%d: %.3f to %.3f" % (x, y, stamp, s.clicks[-1].done), flush=True)
            time.sleep(0.6)
        s.shot("after-nudges")
        time.sleep(0.5)
        frames = s.frames()
    with open(os.path.join(out_dir, "player.log"), "w") as log:
        log.write("\n".join(s.output) + "\n")

    summary("cue 6 on standard input to its first frame", [
        None if t is None else t - stamp
        for stamp, t in ((stamp, first_change(frames, HEAD_UNIVERSE, SPOT_SLOT, stamp)) for stamp in cue_stamps)])
    summary("click on an arrow to the first frame with the new pan (from the start of xdotool)", [
        None if t is None else t - start
        for start, t in ((start, first_change(frames, HEAD_UNIVERSE, PAN_SLOT, start)) for start, _ in nudges)])
    summary("the same, from xdotool done", [
        None if t is None else t - done
        for done, t in ((done, first_change(frames, HEAD_UNIVERSE, PAN_SLOT, start)) for start, done in nudges)])
    return 0


if __name__ == "__main__":
    sys.exit(main())
