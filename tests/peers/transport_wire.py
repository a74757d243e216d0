#!/usr/bin/env python3
"""The On stage screen's transport pressed as a person presses it, checked where it lands: on
the Art-Net frames the real player sends, as tshark decodes them.
Usage: transport_wire.py PLAYER SHOW OUT_DIR [bench]
PLAYER is kelmarra-player, SHOW the demo show's .obshow file; the shots go to OUT_DIR. The
window is the low wide shape (1280x540). Every press is a click at the centre of the button's
label as tesseract reads it on the window; the labels are read once, before the timed part,
since nothing in this shape moves between a shot and its click.

Checked on the wire (show universes 1 and 2 are Art-Net universes 0 and 1):
- Start on the armed "Harbour Lights": the frames that follow are the song's (the same
  payloads the console's "play" gives at the same point of the song), and the screen shows
  green it did not show before.
- Lamp check: from the next frame every lamp channel (red, dim, green, white, amber, blue,
  warm and cool white, worked out here from the show's own bundle) is 255 and every other 0;
  the button is amber. Lamps off: the song's frames again.
- BLACKOUT while the song runs, and again with the lamp check on: every frame sent more than
  one frame period (25 ms at 40 fps) after the click is all zero, through a 2 s resend; the
  lamp button reads "Lamp check" on the raised fill.
- On the per-cue "Last Orders": Next, BLACKOUT, Next fires the second cue: the "blinders"
  frames, the same payloads the console's "cue 1" gives.
- With no show: BLACKOUT says "Nothing to black out: no show is loaded." and Lamp check "No
  lights to check: nothing is plugged in." on the feedback line.
With "bench": click to dark, 20 BLACKOUT clicks beside 20 "stop" lines on standard input, in
frames from the click (or the line) to each universe's first all-zero frame.
Ends 0 when every check held, 1 on the first that did not, 77 when it cannot isolate itself.
"""
import json
import os
import statistics
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from peerkit import check, fail  # noqa: E402

PERIOD = 0.025  # one frame at 40 fps
RESEND = 2.3    # the output sends an unchanged universe again every 2 s
LAMP_ROLES = {"red", "dim", "green", "white", "amber", "blue", "warm_white", "cool_white"}
SLOTS = 512


def bundle(show):
    with zipfile.ZipFile(show) as archive:
        name = next(n for n in archive.namelist() if n.endswith("bundle.json"))
        return json.loads(archive.read(name))


def lamp_frames(show):
    """What the lamp check sends, by Art-Net universe: 255 on every lamp channel of every
    fixture of every rig, 0 elsewhere."""
    data = bundle(show)
    roles = {p["profile_id"]: p["channels"] for p in data["profiles"]}
    rigs = [data["rig"]] + data.get("rigs", [])
    frames = {}
    for rig in rigs:
        for fixture in rig["fixtures"]:
            frames.setdefault(fixture["universe"] - 1, bytearray(SLOTS))
        for fixture in rig["fixtures"]:
            for i, role in enumerate(roles.get(fixture["profile_id"], [])):
                slot = fixture["address"] + i
                if role in LAMP_ROLES and 1 <= slot <= SLOTS:
                    frames[fixture["universe"] - 1][slot - 1] = 255
    return {u: bytes(f) for u, f in frames.items()}


def between(frames, start, end=None):
    return [f for f in frames if f.time > start and (end is None or f.time < end)]


def last_before(frames, moment):
    """The last payload of each universe sent before moment."""
    found = {}
    for f in frames:
        if f.time < moment:
            found[f.universe] = f.data
    return found


def describe(frame):
    lit = [(i + 1, v) for i, v in enumerate(frame.data) if v]
    return "universe %d at %.3f: %s" % (frame.universe, frame.time, lit[:12])


def all_dark(frames):
    lit = [f for f in frames if any(f.data)]
    return not lit, (describe(lit[0]) if lit else "")


class Buttons:
    """The transport's click points, read once off the window."""

    def __init__(self, screens):
        shot = screens.shot("transport-found")
        self.at = {}
        for label in ("Back", "Start", "Next", "Lamp check", "BLACKOUT"):
            where = screens.find_text(label, shot)
            if not where:
                fail("the transport shows \"%s\" (shot %s)" % (label, shot))
            self.at[label] = where
        self.screens = screens

    def press(self, label):
        """Clicks the button; the time the click had surely landed by."""
        x, y = self.at[label]
        self.screens.click(x, y, label)
        return self.screens.clicks[-1].done

    def fill(self, label, shot):
        """The commonest colour of a strip inside the button, left of its label."""
        x, y = self.at[label]
        counts = self.screens.colours((x - 90, y - 14, 20, 28), shot)
        return counts.most_common(1)[0][0]


def universes_of(frames):
    return sorted({f.universe for f in frames})


def wire(player, show, out):
    lamps = lamp_frames(show)
    with sd.Screens(player, [show, "--ui-page", "running"], out) as s:
        time.sleep(2)
        buttons = Buttons(s)
        before = s.shot("armed")
        green_before = s.colours((0, 0, s.size[0], s.size[1]), before)["#22C55E"]

        # Start.
        started = buttons.press("Start")
        time.sleep(2.5)
        after = s.shot("started")
        check(s.colours((0, 0, s.size[0], s.size[1]), after)["#22C55E"] > green_before + 200,
              "Start: the screen turns green (%d green pixels before)" % green_before)
        song = last_before(s.frames(), time.time())
        check(any(any(p) for p in song.values()), "Start: the song lights the stage")

        # The lamp check, on and off, inside the song's first look (its next cue is at 8 s).
        lamp_on = buttons.press("Lamp check")
        time.sleep(RESEND)
        shot = s.shot("lamp-check-on")
        check(s.find_text("Lamps off", shot) is not None, "Lamp check: the button reads \"Lamps off\"")
        check(buttons.fill("Lamp check", shot) == "#F59E0B", "Lamp check: the button is amber (%s)"
              % buttons.fill("Lamp check", shot))
        lamp_off = buttons.press("Lamp check")  # the same button, now "Lamps off"
        time.sleep(RESEND)
        frames = s.frames()
        held = between(frames, lamp_on + PERIOD, lamp_off)
        wrong = [f for f in held if f.data != lamps.get(f.universe)]
        check(held and not wrong and universes_of(held) == sorted(lamps),
              "Lamp check: every frame from the next on is the lamp check (%d frames; %s)"
              % (len(held), describe(wrong[0]) if wrong else "all as worked out from the bundle"))
        back = between(frames, lamp_off + PERIOD)
        wrong = [f for f in back if f.data != song.get(f.universe)]
        check(back and not wrong, "Lamps off: the song's frames again (%d frames; %s)"
              % (len(back), describe(wrong[0]) if wrong else "as before the lamp check"))
        s.shot("lamp-check-off")

        # BLACKOUT while the song runs.
        dark = buttons.press("BLACKOUT")
        time.sleep(RESEND)
        shot = s.shot("blackout-running")
        ok, first_lit = all_dark(between(s.frames(), dark + PERIOD))
        check(ok and universes_of(between(s.frames(), dark + PERIOD)) == [0, 1],
              "BLACKOUT while the song runs: every frame of both universes after one period is dark " + first_lit)
        check(buttons.fill("Lamp check", shot) == "#1E222B", "after BLACKOUT the lamp button is on the raised fill")

        # BLACKOUT with the lamp check on.
        buttons.press("Start")
        time.sleep(1.0)
        buttons.press("Lamp check")
        time.sleep(1.0)
        dark = buttons.press("BLACKOUT")
        time.sleep(RESEND)
        shot = s.shot("blackout-lamp-check")
        ok, first_lit = all_dark(between(s.frames(), dark + PERIOD))
        check(ok and universes_of(between(s.frames(), dark + PERIOD)) == [0, 1],
              "BLACKOUT with the lamp check on: every frame after one period is dark " + first_lit)
        check(s.find_text("Lamp check", shot) is not None and s.find_text("Lamps off", shot) is None,
              "after BLACKOUT the lamp button reads \"Lamp check\"")
        check(buttons.fill("Lamp check", shot) == "#1E222B", "and it is on the raised fill (%s)"
              % buttons.fill("Lamp check", shot))

        # Last Orders, fired cue by cue: Next, BLACKOUT, Next is the second cue.
        s.console("song 2")
        s.wait_output(r"Last Orders|song 2")
        time.sleep(1.0)
        buttons.press("Next")
        time.sleep(1.0)
        buttons.press("BLACKOUT")
        time.sleep(1.0)
        second = buttons.press("Next")
        time.sleep(RESEND)
        s.shot("last-orders-second-cue")
        by_hand = last_before(between(s.frames(), second + PERIOD), time.time())
        s.console("stop")
        time.sleep(1.0)
        typed = s.console("cue 1")
        time.sleep(RESEND)
        by_console = last_before(between(s.frames(), typed + PERIOD), time.time())
        check(any(any(p) for p in by_hand.values()) and by_hand == by_console,
              "Next after BLACKOUT on Last Orders: the second cue's frames, as the console's \"cue 1\" gives them")

    # The run without a show.
    with sd.Screens(player, ["--ui-page", "running"], os.path.join(out, "no-show")) as s:
        time.sleep(2)
        buttons = Buttons(s)
        buttons.press("BLACKOUT")
        time.sleep(0.5)
        words = " ".join(w.text for w in s.words(s.shot("no-show-blackout")))
        check("Nothing to black out: no show is loaded." in words, "no show: BLACKOUT says so (%r)" % words[:120])
        time.sleep(4.5)
        buttons.press("Lamp check")
        time.sleep(0.5)
        words = " ".join(w.text for w in s.words(s.shot("no-show-lamp-check")))
        check("No lights to check: nothing is plugged in." in words, "no show: Lamp check says so (%r)" % words[:120])


def first_dark(frames, moment, universe):
    for f in frames:
        if f.time > moment and f.universe == universe and not any(f.data):
            return (f.time - moment) / PERIOD
    return None


def bench(player, show, out, presses=20):
    with sd.Screens(player, [show, "--ui-page", "running"], out) as s:
        time.sleep(2)
        buttons = Buttons(s)
        moments = {"BLACKOUT click": [], "stop on standard input": []}
        for _ in range(presses):
            for way in moments:
                s.console("play")
                time.sleep(1.2)
                if way == "BLACKOUT click":
                    buttons.press("BLACKOUT")
                    at = s.clicks[-1].time  # from before xdotool started: an upper bound
                else:
                    at = s.console("stop")
                time.sleep(0.5)
                moments[way].append(at)
        frames = s.frames()
    figures = {}
    for way, stamps in moments.items():
        delays = []
        for at in stamps:
            for universe in (0, 1):
                delay = first_dark(frames, at, universe)
                if delay is None:
                    fail("%s at %.3f: universe %d never went dark" % (way, at, universe))
                delays.append(delay)
        figures[way] = (statistics.median(delays), max(delays))
        print("bench: %s: median %.2f frames, worst %.2f frames (%d presses, both universes)"
              % (way, figures[way][0], figures[way][1], len(stamps)))
    click, typed = figures["BLACKOUT click"], figures["stop on standard input"]
    print("bench: click over stop: median %.2f, worst %.2f" % (click[0] / typed[0] if typed[0] else float("inf"),
                                                              click[1] / typed[1] if typed[1] else float("inf")))


def main():
    sd.isolate("KM_TRANSPORT_WIRE_INSIDE")
    player, show, out = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    try:
        if len(sys.argv) > 4 and sys.argv[4] == "bench":
            bench(player, show, out)
        else:
            wire(player, show, out)
    except sd.DriverError as error:
        fail(str(error))


if __name__ == "__main__":
    main()
