#!/usr/bin/env python3
"""The On stage screen's transport pressed as a person presses it, checked where it lands: on
the Art-Net frames the real player sends, as tshark decodes them.
Usage: transport_wire.py PLAYER SHOW OUT_DIR KMUI_SHOT [wire|no-show|bench]
PLAYER is kelmarra-player, SHOW the demo show's .obshow file; the shots go to OUT_DIR;
KMUI_SHOT is the screens' bench tool, which tells where the song bar lies at the same size. The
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
- BLACKOUT while the song runs, and again with the lamp check on: both universes go all zero
  after the click and stay so, through a 2 s resend; the lamp button reads "Lamp check" on the
  raised fill. How many frames the dark takes is the bench run's figure (a busy machine decides
  it), not a check here.
- On the per-cue "Last Orders": Next, BLACKOUT, Next fires the second cue: the "blinders"
  frames, the same payloads the console's "cue 1" gives.
- The song bar dragged with xdotool (press, moves, release) to its middle: the header's clock
  shows the song near half its length.
- With no show: BLACKOUT says "Nothing to black out: no show is loaded." and Lamp check "No
  lights to check: nothing is plugged in." on the feedback line.
With "wire" only the runs on the show are walked, with "no-show" only the run without one
(ctest runs the two side by side); with neither, both.
With "bench": click to dark, 20 BLACKOUT clicks beside 20 "stop" lines on standard input, in
frames from the click (or the line) to each universe's first all-zero frame.
Ends 0 when every check held, 1 on the first that did not, 77 when it cannot isolate itself.
"""
import collections
import json
import os
import re
import statistics
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from peerkit import check, fail, stop_at_first_failure, tour_arguments, wait_until  # noqa: E402

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

PERIOD = 0.025  # one frame at 40 fps
RESEND = 2.3    # the output sends an unchanged universe again every 2 s
# A few levels either side of what the console's run sent within SPAN of the same point: on a
# loaded machine a tick can come late, and a head's colour climbs three levels a tick.
FADE_SLACK = 4
SPAN = 16 * PERIOD
# Two frames of a console run further apart than this, whose payloads differ by more than
# FADE_SLACK on a slot, leave a hole in that run: a loaded machine held its ticks back, and what
# the song sent in between (a breathing colour turns there and comes back) never reached the
# wire. An unchanged universe is sent only every 2 s, so a long gap between like frames is none.
HOLE = 6 * PERIOD
# How far from the point the lining up gives it a frame's content may lie: each run's first lit
# frame leaves at a tick that may come a little late.
NEAR = 4 * PERIOD
# A blinder's hit is sampled once a tick: two runs catch its top a level or a few apart.
PEAK_SLACK = 8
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


def song_length_ms(show, title):
    """A timeline song's length as the show gives it: where its last cue ends."""
    song = next(s for s in bundle(show)["songs"] if s.get("title") == title)
    return max(c.get("time_ms", 0) + (c.get("duration_ms") or 0) for c in song["cues"])


def bar_centre(kmui_shot, show, size):
    """The centre of the song bar at this window size, as the bench tool draws the same screens
    on the same show."""
    run = subprocess.run([kmui_shot, "Main", "--show", show, "--size", "%dx%d" % size, "--where", "scrub"],
                         capture_output=True, text=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    found = re.search(r"scrub: (\d+) (\d+)", run.stdout)
    if not found:
        fail("kmui-shot tells where the song bar is (%r %r)" % (run.stdout[-300:], run.stderr[-300:]))
    return int(found.group(1)), int(found.group(2))


def clock_seconds(words):
    """The first m:ss on the window, in seconds; None when there is none."""
    for w in words:
        found = re.fullmatch(r"(\d{1,2}):(\d\d)", w.text)
        if found:
            return int(found.group(1)) * 60 + int(found.group(2))
    return None


def lit_times(frames, lamps):
    """The times of the frames that light a lamp (a slot the lamp check opens)."""
    return [f.time for f in frames if any(v and lamps.get(f.universe, b"")[i:i + 1] == b"\xff"
                                          for i, v in enumerate(f.data))]


def first_lit_time(frames, lamps):
    """The time of the first frame that lights a lamp (a slot the lamp check opens): a song's
    first frame of pan, tilt and shutter is sent only when the last run left them elsewhere."""
    lit = lit_times(frames, lamps)
    if not lit:
        fail("the song lit nothing")
    return lit[0]


def song_span(reference, start, offset, universe, before=None):
    """What the reference run sent on a universe around offset seconds into the song, SPAN
    either way (two runs lined up on their first lit frame may still be a tick apart, and a
    tick on a loaded machine comes late): each slot's least and greatest value, or None
    before its first frame. before: each universe's payload in force when the reference run
    began, which holds until its first frame (a loaded machine's first tick comes late, and a
    fade from there is already on its way)."""
    frames = [f.data for f in reference
              if f.universe == universe and f.time - start <= offset + SPAN]
    if not frames:
        return None
    # The frame in force at the window's start (the output sends a universe only on a change)
    # and every one sent inside it.
    window = [f.data for f in reference if f.universe == universe
              and offset - SPAN < f.time - start <= offset + SPAN]
    if len(frames) > len(window):
        inside = [frames[-len(window) - 1]] + window
    elif before and universe in before:
        inside = [before[universe]] + window
    else:
        inside = window
    return [(min(col), max(col)) for col in zip(*inside)]


def reference_holes(reference, start, travel):
    """Where a console run's wire has a hole, by universe: (from, to) in seconds from start,
    each between two of its frames HOLE or more apart that differ by more than FADE_SLACK on a
    slot, heads' travel aside; and after each universe's last frame."""
    holes = {}
    last = {}
    for f in reference:
        before = last.get(f.universe)
        if before is not None and f.time - before.time >= HOLE:
            moving = travel.get(f.universe, set())
            if any(abs(a - b) > FADE_SLACK for i, (a, b) in enumerate(zip(f.data, before.data)) if i not in moving):
                holes.setdefault(f.universe, []).append((before.time - start, f.time - start))
        last[f.universe] = f
    for universe, f in last.items():
        holes.setdefault(universe, []).append((f.time - start, float("inf")))
    return holes


class ConsoleRun:
    """The song played from the console, as the wire carried it: what a frame of the pressed
    run is set beside."""

    def __init__(self, frames, began, before, lamps, travel):
        """frames: the wire from the console's line on; began: when the line was written;
        before: each universe's payload in force then."""
        self.frames = frames
        self.before = before
        # Lined up on its first frame that lights a lamp, as the pressed run is.
        self.start = first_lit_time(frames, lamps)
        self.began = began
        self.holes = reference_holes(frames, self.start, travel)

    def knows(self, offset, universe):
        """Whether the run's wire shows what the song sent on universe offset seconds in: no
        hole lies within NEAR of that point."""
        return not any(low - NEAR < offset < high + NEAR for low, high in self.holes.get(universe, []))

    def span(self, offset, universe):
        return song_span(self.frames, self.start, offset, universe, self.before)


def follows_song(window, since, runs, travel, say=True):
    """The first frame of window (the song pressed at since) that is not the song's at the same
    point, or None; and how many frames of each universe were judged. A frame is judged by each
    console run whose wire has no hole there, and is the song's when it is as one of them had
    it, heads' travel aside. With say, what differs in a stray frame is printed."""
    judged = collections.Counter()
    for f in window:
        offset = f.time - since
        judges = [run for run in runs if run.knows(offset, f.universe)]
        if not judges:
            continue
        judged[f.universe] += 1
        moving = travel.get(f.universe, set())
        differences = []
        for run in judges:
            span = run.span(offset, f.universe)
            off = [(i + 1, value, low, high) for i, (value, (low, high)) in enumerate(zip(f.data, span))
                   if i not in moving and not low - FADE_SLACK <= value <= high + FADE_SLACK] if span else None
            if span and not off:
                break
            differences.append(off)
        else:
            if say:
                print("note: slot, value, and the console run's least and greatest: %s"
                      % (differences[0][:8] if differences[0] else "the run had sent nothing yet"))
            return f, judged
    return None, judged


def lined_up(window, song_start, runs, travel, what):
    """follows_song on window, the pressed run and the console runs lined up on their first lit
    frames (the pressed run's at song_start), and the shift that lined them up. A tick a busy
    machine gave late can put one run's first lit frame further into the song than the other's:
    where the frames do not follow the song lined up there, the one shift of up to 400 ms at
    which every one of them does lines the runs up, and is said; a shift that only moves the
    stray frame into a hole explains nothing."""
    stray, judged = follows_song(window, song_start, runs, travel)
    if stray is None:
        return None, judged, 0.0
    for shift in sorted((k * PERIOD / 2 for k in range(-32, 33)), key=abs)[1:]:
        if not any(run.knows(stray.time - song_start - shift, stray.universe) for run in runs):
            continue
        again, judged_there = follows_song(window, song_start + shift, runs, travel, say=False)
        if again is None:
            print("note: %s: the runs line up %+.1f ms from their first lit frames" % (what, shift * 1000))
            return None, judged_there, shift
    return stray, judged, 0.0

def position_slots(show):
    """The pan and tilt slots of every mover, by Art-Net universe: where a head travels from
    depends on where the last run left it, so two runs of a song differ there."""
    data = bundle(show)
    roles = {p["profile_id"]: p["channels"] for p in data["profiles"]}
    found = {}
    for rig in [data["rig"]] + data.get("rigs", []):
        for fixture in rig["fixtures"]:
            for i, role in enumerate(roles.get(fixture["profile_id"], [])):
                if role in ("pan", "pan_fine", "tilt", "tilt_fine"):
                    found.setdefault(fixture["universe"] - 1, set()).add(fixture["address"] + i - 1)
    return found


def peaks(frames, travel):
    """Each universe's brightest value of every slot over some frames, pan and tilt as 0."""
    found = {}
    for f in frames:
        top = found.setdefault(f.universe, [0] * len(f.data))
        for i, v in enumerate(f.data):
            if i not in travel.get(f.universe, set()):
                top[i] = max(top[i], v)
    return found


def caught_up(frames, target, travel):
    """The time of the first of frames on target's universe that lies within PEAK_SLACK of
    target on every slot, heads' travel aside; None when none does."""
    moving = travel.get(target.universe, set())
    for f in frames:
        if f.universe == target.universe and all(abs(a - b) <= PEAK_SLACK for i, (a, b) in
                                                  enumerate(zip(f.data, target.data)) if i not in moving):
            return f.time
    return None


def close(a, b):
    return a.keys() == b.keys() and all(abs(x - y) <= PEAK_SLACK for u in a for x, y in zip(a[u], b[u]))


def between(frames, start, end=None):
    return [f for f in frames if f.time > start and (end is None or f.time < end)]


def last_before(frames, moment):
    """The last payload of each universe sent before moment."""
    found = {}
    for f in frames:
        if f.time < moment:
            found[f.universe] = f.data
    return found


def not_yet_started(frames, before):
    """frames without, on each universe, the leading ones that repeat that universe's payload in
    before (all dark where before has none)."""
    begun = set()
    kept = []
    for f in frames:
        if f.universe not in begun and f.data == before.get(f.universe, bytes(len(f.data))):
            continue
        begun.add(f.universe)
        kept.append(f)
    return kept


def describe(frame, since=None):
    lit = [(i + 1, v) for i, v in enumerate(frame.data) if v]
    at = "%.3f" % frame.time if since is None else "%+.0f ms after the click" % ((frame.time - since) * 1000)
    return "universe %d %s: %s" % (frame.universe, at, lit[:12])


def wait_dark(screens, click, timeout=30.0):
    """After a click: waits for each universe's first all-zero frame, then for the output's
    resend of both after it. Whether every frame from the first dark one on is dark, and the
    first lit one if not; fails when a universe never goes dark."""
    first = {}

    def dark_and_resent():
        frames = between(screens.frames(), click.time)
        first.clear()
        for f in frames:
            if f.universe not in first and not any(f.data):
                first[f.universe] = f.time
        resent = first and all(any(f.universe == u and f.time > t + RESEND - 0.4 for f in frames)
                               for u, t in first.items())
        if sorted(first) == [0, 1] and resent:
            lit = [f for f in frames if f.time > first[f.universe] and any(f.data)]
            return not lit, (describe(lit[0], click.done) if lit else "")
        return None
    seen = wait_until(dark_and_resent, timeout, 0.2)
    if not seen:
        fail("after the %s click universes %s went dark within %.0f s, of 0 and 1"
             % (click.what, sorted(first), timeout))
    return seen


def wait_lit_for(screens, since, lamps, seconds, what, timeout=30.0):
    """Waits until the wire holds a frame sent seconds after the first frame since the moment
    that lights a lamp: the window a cue is read over, whole however late a loaded machine
    sends it (an unchanged universe is sent again every 2 s, so such a frame comes)."""
    def covered():
        frames = between(screens.frames_so_far(), since)
        lit = lit_times(frames, lamps)
        return lit and frames[-1].time > lit[0] + seconds
    if not wait_until(covered, timeout, 0.1):
        fail("the wire did not show %s lit for %.1f s within %.0f s" % (what, seconds, timeout))


def wait_wire(screens, click, shows, what, timeout=30.0):
    """After a click: waits until shows(frames sent since the click) holds; fails saying what the
    wire did not show and each universe's last frame (its lit slots)."""
    if not wait_until(lambda: shows(between(screens.frames_so_far(), click.time)), timeout, 0.1):
        last = last_before(between(screens.frames(), click.time), float("inf"))
        fail("after the %s click the wire did not show %s within %.0f s (last frame of each universe: %s)"
             % (click.what, what, timeout, {u: [(i + 1, v) for i, v in enumerate(d) if v][:12] for u, d in last.items()}))


def some_lit(frames):
    return any(any(f.data) for f in frames)


def each_sent(frames, payloads):
    """Whether every universe of payloads ({universe: data}) has sent its payload in frames."""
    return all(any(f.universe == u and f.data == data for f in frames) for u, data in payloads.items())


class Buttons:
    """The transport's click points, read once off the window."""

    LABELS = ("Back", "Start", "Next", "Lamp check", "BLACKOUT")

    def __init__(self, screens):
        # Read on fresh shots until every label is there: a busy machine draws the page late.
        self.at = {}

        def found():
            shot = screens.shot("transport-found")
            for label in self.LABELS:
                self.at[label] = self.at.get(label) or screens.find_text(label, shot)
            return all(self.at.values())
        if not wait_until(found, 60, 0.5):
            missing = [label for label in self.LABELS if not self.at.get(label)]
            fail("the transport shows \"%s\" (shot %s)" % ("\", \"".join(missing), screens.shots["transport-found"]))
        self.screens = screens

    def press(self, label):
        """Clicks the button; the click, whose time is before it landed and done after."""
        x, y = self.at[label]
        self.screens.click(x, y, label)
        return self.screens.clicks[-1]

    def reads(self, label, text, shot):
        """Whether text is read on the button, in a crop around its label: the button is the one
        place the label can change, and a crop reads in a fraction of a whole window's time."""
        x, y = self.at[label]
        return self.screens.find_in(text, (max(0, x - 100), max(0, y - 20), 200, 40), shot) is not None

    def fill(self, label, shot):
        """The commonest colour of a strip inside the button, left of its label."""
        x, y = self.at[label]
        counts = self.screens.colours((x - 90, y - 14, 20, 28), shot)
        return counts.most_common(1)[0][0]


def universes_of(frames):
    return sorted({f.universe for f in frames})


def wire(player, show, out, kmui_shot):
    lamps = lamp_frames(show)
    travel = position_slots(show)
    bar = bar_centre(kmui_shot, show, (1280, 540))
    with sd.Screens(player, [show, "--ui-page", "running"], out) as s:
        buttons = Buttons(s)
        # The header's clock, where it reads 0:00 now: read again there, on its own, later. A
        # whole-window read sometimes takes the clock for part of the stage view's block, so the
        # header's right end, where the clock stands, is read on its own too (as scattered words:
        # read as a block, that end often gives nothing); and a busy machine
        # may not have drawn it yet, so fresh shots are read until it is there.
        header = (s.size[0] // 2, 0, s.size[0] // 2, 100)
        before = None

        def zero_clock():
            nonlocal before
            before = s.shot("armed")
            return next((w for w in s.words(before, scale=2) if clock_seconds([w]) == 0), None) or \
                next((w for w in s.words(before, box=header, scale=2, sparse=True) if clock_seconds([w]) == 0), None)
        clock = wait_until(zero_clock, 30, 0.5)
        if not clock:
            fail("the header's clock reads 0:00 before anything runs")
        clock_box = (max(0, clock.x - 60), max(0, clock.y - 12), min(s.size[0] - max(0, clock.x - 60), clock.w + 120),
                     clock.h + 24)
        green_before = s.colours((0, 0, s.size[0], s.size[1]), before)["#22C55E"]

        # Start, then the lamp check on and off while the song runs. The frames are checked
        # once the console's reference run of the same song is in, below.
        started = buttons.press("Start").time
        time.sleep(2.5)  # the song runs a while before the lamp check: the wire of a running song
        # A busy machine may not have drawn the running screen yet: fresh shots until it has.
        green = lambda shot: s.colours((0, 0, s.size[0], s.size[1]), shot)["#22C55E"]
        after = None

        def turned_green():
            nonlocal after
            after = s.shot("started")
            return green(after) > green_before + 200
        wait_until(turned_green, 20, 0.5)
        lamp_on = buttons.press("Lamp check")
        time.sleep(RESEND)  # held over a resend, so that the lamp check's frames are repeated
        lamp_shot = s.shot("lamp-check-on")
        lamp_off = buttons.press("Lamp check")  # the same button, now "Lamps off"
        time.sleep(RESEND)  # the song's frames again, over a resend
        s.shot("lamp-check-off")
        check("Start: the screen turns green (%d green pixels before)" % green_before,
              green(after) > green_before + 200)
        check("Lamp check: the button reads \"Lamps off\"", buttons.reads("Lamp check", "Lamps off", lamp_shot))
        check("Lamp check: the button is amber (%s)"
              % buttons.fill("Lamp check", lamp_shot), buttons.fill("Lamp check", lamp_shot) == "#F59E0B")

        frames = s.frames()
        # Until the player has the click (how soon is for a busy machine to say), each universe
        # goes on sending what it sent before it: those frames are not the song's yet.
        armed = last_before(frames, started)
        followed = not_yet_started(between(frames, started, lamp_on.time), armed)
        song_start = first_lit_time(followed, lamps)
        # A song standing still in a cue sends one changed frame and then only the 2 s resend,
        # and that one frame can leave while xdotool is still returning: look from the click,
        # past one resend, leaving out lamp-check frames the player sent before it had the click
        # (however late a busy machine hands it the click).
        back = between(frames, lamp_off.time, lamp_off.done + RESEND)
        while back and back[0].data == lamps.get(back[0].universe):
            back.pop(0)
        # How far into the song a console run must reach to be set beside every frame above,
        # lined up anywhere the search below may line it up.
        reach = lamp_off.done + RESEND - song_start + 2 * SPAN + NEAR

        def console_run():
            """The same song from its start, played from the console, once "stop" has brought
            every universe back to what it sent before Start, where the click's run began (a
            head's colour glides down a few levels a tick, and a busy machine takes the line
            late): a head still on its way down starts the song from elsewhere. Its wire is
            taken once every universe has sent a frame reach seconds into it (an unchanged one
            is sent again every 2 s), however late a loaded machine gets there."""
            stopped = s.console("stop")
            # Only frames sent after the line: the song's last ones could match what was armed.
            if not wait_until(lambda: all(last_before(between(s.frames_so_far(), stopped), float("inf")).get(u) == data
                                          for u, data in armed.items()), 20, 0.1):
                print("note: after stop the universes did not come back to what they sent before Start within 20 s")
            began = s.console("play")

            def far_enough():
                run = between(s.frames_so_far(), began)
                lit = lit_times(run, lamps)
                return lit and all(any(f.universe == u and f.time > lit[0] + reach for f in run) for u in lamps)
            if not wait_until(far_enough, reach + 60, 0.2):
                fail("the console's run of the song reached %.1f s past its first lit frame within %.0f s (%s)"
                     % (reach, reach + 60, "it lit a lamp" if lit_times(between(s.frames(), began), lamps) else "it lit nothing"))
            wire_now = s.frames()
            return ConsoleRun(between(wire_now, began), began, last_before(wire_now, began), lamps, travel)
        runs = [console_run()]

        # Where every frame a universe sent in a stretch falls in a hole of the console's run,
        # nothing says what the song sent there: the song is played from the console again, at
        # most twice (a loaded machine can hold a run's ticks back at any point). A stray frame
        # fails the check as it is.
        while True:
            start_stray, start_judged, shift = lined_up(followed, song_start, runs, travel, "Start")
            # The song's clock runs on through the lamp check: where Start lined the runs up,
            # Lamps off starts from.
            back_stray, back_judged, _ = lined_up(back, song_start + shift, runs, travel, "Lamps off")
            unjudged = (set(universes_of(followed)) - set(start_judged)) | (set(universes_of(back)) - set(back_judged))
            if not unjudged or start_stray or back_stray or len(runs) == 3:
                break
            print("note: the console's run has holes where universes %s were to be judged: played again"
                  % sorted(unjudged))
            runs.append(console_run())
        check("Start: the frames that follow are the song's (%d frames, %d judged; %s)"
              % (len(followed), sum(start_judged.values()),
                 describe(start_stray, started) if start_stray else "each as the console's run had it about then, heads' travel aside"),
              followed and start_stray is None and any(any(f.data) for f in followed)
              and set(start_judged) == set(universes_of(followed)))
        # From each universe's first lamp-check frame after the click (when the player had the
        # click is for a busy machine to say) up to Lamps off, every frame is the lamp check.
        held = between(frames, lamp_on.time, lamp_off.time)
        lamp_from = {u: next((f.time for f in held if f.universe == u and f.data == lamps[u]), None) for u in lamps}
        held = [f for f in held if lamp_from.get(f.universe) is not None and f.time >= lamp_from[f.universe]]
        wrong = [f for f in held if f.data != lamps.get(f.universe)]
        check("Lamp check: every frame from the first lamp-check one on is the lamp check (%d frames; %s)"
              % (len(held), describe(wrong[0], lamp_on.done) if wrong else "all as worked out from the bundle"),
              held and not wrong and universes_of(held) == sorted(lamps))
        check("Lamps off: the song's frames again (%d frames, %d judged; %s)"
              % (len(back), sum(back_judged.values()),
                 describe(back_stray, lamp_off.done) if back_stray else
                 "universes judged: %s" % sorted(back_judged) if set(back_judged) != set(lamps) else
                 "each as the console's run had it about then, heads' travel aside"),
              back and back_stray is None and set(back_judged) == set(lamps))
        # BLACKOUT ends a song the wire shows running.
        wait_wire(s, buttons.press("Start"), some_lit, "the song's lit frames")

        # BLACKOUT while the song runs.
        ok, first_lit = wait_dark(s, buttons.press("BLACKOUT"))
        shot = s.shot("blackout-running")
        check("BLACKOUT while the song runs: both universes go dark and stay dark " + first_lit, ok)
        check("after BLACKOUT the lamp button is on the raised fill", buttons.fill("Lamp check", shot) == "#1E222B")

        # BLACKOUT with the lamp check on.
        # The song, then the lamp check, each on the wire before BLACKOUT.
        wait_wire(s, buttons.press("Start"), some_lit, "the song's lit frames")
        wait_wire(s, buttons.press("Lamp check"), lambda frames: each_sent(frames, lamps), "the lamp check's frames")
        ok, first_lit = wait_dark(s, buttons.press("BLACKOUT"))
        shot = s.shot("blackout-lamp-check")
        check("BLACKOUT with the lamp check on: both universes go dark and stay dark " + first_lit, ok)
        check("after BLACKOUT the lamp button reads \"Lamp check\"",
              buttons.reads("Lamp check", "Lamp check", shot) and not buttons.reads("Lamp check", "Lamps off", shot))
        check("and it is on the raised fill (%s)"
              % buttons.fill("Lamp check", shot), buttons.fill("Lamp check", shot) == "#1E222B")

        # The song bar dragged to its middle on the stopped "Harbour Lights".
        half = song_length_ms(show, "Harbour Lights") / 2000.0
        dropped = s.drag((bar[0] - 300, bar[1]), bar)
        s.answered(0.5)
        shot = s.shot("dragged")
        seen = clock_seconds(s.words(shot, box=clock_box, scale=3, single_line=True))
        later = time.time() - dropped
        check("the bar dropped at its middle: the clock reads %s s, the song is %.0f s long and %.1f s went by"
              % (seen, 2 * half, later),
              seen is not None and half - 2 <= seen <= half + later + 2)
        buttons.press("BLACKOUT")
        s.answered(0.5)

        # Last Orders, fired cue by cue: Next, BLACKOUT, Next is the second cue.
        s.console("song 2")
        s.wait_output(r"Last Orders|song 2")
        # Cue by cue, each on the wire before the next press: the dark frames between the
        # presses are what the second cue is told apart by.
        s.still("last-orders")
        wait_wire(s, buttons.press("Next"), some_lit, "the first cue's lit frames")
        wait_wire(s, buttons.press("BLACKOUT"), lambda frames: each_sent(frames, {u: bytes(len(d)) for u, d in lamps.items()}),
                  "dark frames on every universe")
        second = buttons.press("Next").done
        wait_lit_for(s, second, lamps, 1.2, "the second cue")
        s.shot("last-orders-second-cue")
        s.console("stop")
        time.sleep(1.0)  # a second of the stopped wire before the typed cue
        typed = s.console("cue 1")
        wait_lit_for(s, typed, lamps, 1.2, "the typed cue")
        frames = s.frames()
        # Each lined up on its first lit frame, as the songs above.
        lit_by_hand = first_lit_time(between(frames, second), lamps)
        lit_by_console = first_lit_time(between(frames, typed), lamps)
        # A cue's first frame goes out at the first tick after it fired, and the blinders hold
        # their top for 300 ms only: a busy machine's late tick sends the first frame already
        # on the way down, in either run. The other run is lined up on its frame that reached
        # the same point, where it reached it later.
        def line_up(since, lit, other_lit, said):
            """Where the other run reached the first frame this run sent from lit (None when it
            never did), and the other run's lit time moved there when that came later."""
            first = next(f for f in between(frames, since) if f.time >= lit)
            later = caught_up(between(frames, other_lit - PERIOD / 2, other_lit + 1.2), first, travel)
            if later is None or later <= other_lit:
                return other_lit, later is not None
            print("note: %s came %.0f ms into the cue, as the other run had it" % (said, (later - other_lit) * 1000))
            return later, True

        lit_by_console, found = line_up(second, lit_by_hand, lit_by_console, "the first frame by hand")
        if not found:
            lit_by_hand, _ = line_up(typed, lit_by_console, lit_by_hand, "the console's first frame")
        by_hand = peaks(between(frames, lit_by_hand - PERIOD / 2, lit_by_hand + 1.2), travel)
        by_console = peaks(between(frames, lit_by_console - PERIOD / 2, lit_by_console + 1.2), travel)
        for u in sorted(by_hand):
            off = [(i + 1, x, y) for i, (x, y) in enumerate(zip(by_hand[u], by_console.get(u, [])))
                   if abs(x - y) > PEAK_SLACK]
            if off:
                print("note: universe %d slot, by hand, by the console: %s" % (u, off[:8]))
        check("Next after BLACKOUT on Last Orders: the second cue's frames, as the console's \"cue 1\" gives them "
              "(brightest level of each slot in the first 1.2 s, heads' travel aside)",
              any(any(p) for p in by_hand.values()) and close(by_hand, by_console))


def no_show(player, out):
    """The run without a show: what BLACKOUT and Lamp check say on the feedback line."""
    with sd.Screens(player, ["--ui-page", "running"], out, capture=False) as s:
        buttons = Buttons(s)
        buttons.press("BLACKOUT")
        words = said(s, "Nothing to black out: no show is loaded.", "no-show-blackout")
        check("no show: BLACKOUT says so (%r)" % words[:120], "Nothing to black out: no show is loaded." in words)
        buttons.press("Lamp check")
        words = said(s, "No lights to check: nothing is plugged in.", "no-show-lamp-check")
        check("no show: Lamp check says so (%r)" % words[:120], "No lights to check: nothing is plugged in." in words)


def said(s, sentence, name):
    """The window's words on fresh shots until they hold sentence (a busy machine shows the
    feedback line late), for as long as the line shows and more; the last read."""
    words = [""]

    def read():
        words[0] = " ".join(w.text for w in s.words(s.shot(name)))
        return sentence in words[0]
    wait_until(read, 10, 0.3)
    return words[0]


def first_dark(frames, since, measured_from, universe):
    """Frames from measured_from to the universe's first all-zero frame after since."""
    for f in frames:
        if f.time > since and f.universe == universe and not any(f.data):
            return (f.time - measured_from) / PERIOD
    return None


def bench(player, show, out, presses=20):
    with sd.Screens(player, [show, "--ui-page", "running"], out) as s:
        buttons = Buttons(s)
        # A click is timed from before xdotool starts (an upper bound: it includes xdotool's
        # own start-up) and, beside it, from when xdotool is done (a lower bound).
        moments = {"BLACKOUT click": [], "BLACKOUT click, from xdotool done": [], "stop on standard input": []}
        for _ in range(presses):
            for way in ("BLACKOUT click", "stop on standard input"):
                s.console("play")
                time.sleep(1.2)  # the song on the wire before it is ended, the bench's press
                if way == "BLACKOUT click":
                    click = buttons.press("BLACKOUT")
                    moments[way].append((click.time, click.time))
                    moments["BLACKOUT click, from xdotool done"].append((click.time, click.done))
                else:
                    typed = s.console("stop")
                    moments[way].append((typed, typed))
                time.sleep(0.5)  # the dark wire after the press, which the bench measures
        frames = s.frames()
    figures = {}
    for way, stamps in moments.items():
        delays = []
        for since, measured_from in stamps:
            for universe in (0, 1):
                delay = first_dark(frames, since, measured_from, universe)
                if delay is None:
                    fail("%s at %.3f: universe %d never went dark" % (way, since, universe))
                delays.append(delay)
        figures[way] = (statistics.median(delays), max(delays))
        print("bench: %s: median %.2f frames, worst %.2f frames (%d presses, both universes)"
              % (way, figures[way][0], figures[way][1], len(stamps)))
    click, typed = figures["BLACKOUT click"], figures["stop on standard input"]
    print("bench: click over stop: median %.2f, worst %.2f" % (click[0] / typed[0] if typed[0] else float("inf"),
                                                              click[1] / typed[1] if typed[1] else float("inf")))


def main():
    sd.isolate("KM_TRANSPORT_WIRE_INSIDE")
    # The bench run only when named.
    (player, show, shooter, out), walks = tour_arguments(("program", "show", "shooter", "out"), ("wire", "no-show"),
                                                         ("bench",))
    show = os.path.abspath(show)
    which = [walk for walk, _ in walks]
    try:
        if "bench" in which:
            bench(player, show, out)
        if "wire" in which:
            wire(player, show, out, shooter)
        if "no-show" in which:
            no_show(player, os.path.join(out, "no-show"))
    except sd.DriverError as error:
        fail(str(error))


if __name__ == "__main__":
    main()
