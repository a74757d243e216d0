"""The Lights screen left while it holds the lights, on the real player: the demo show with
Art-Net to 127.0.0.2, the window at 1280x800. One line per check ("ok: ..." or "FAILED: ...");
exit 1 when one failed, 77 when the run cannot isolate itself.

    /usr/bin/python3 tests/peers/lights_leave.py PLAYER SHOW OUT_DIR [held|walkthrough|catalogue]

Three walks, each on a player of its own from a fresh start (all three side by side when none
is named):

- A look held with Show while the song plays on through a cue: the wire carries the look,
  unchanged, with the movers' pan and tilt as the look writes them (neither head is calibrated in a fresh home).
- On stage while a look is held, and again during a walk-through: the next frames are the
  show's, as the console's "at" gave them for the same moment before anything was held.
- Update library with the catalogue's host name pointed (by the player's own /etc/hosts, in a
  mount namespace of its own) at a listener on 127.0.0.1 that takes the connection and never
  answers, then at once On stage, then quit on standard input: the page changes at once, the
  player exits 0 well inside the check's 8 s, and the last frames are dark.

Any sanitizer report in a player's output (kept in player.log of the walk's folder) fails the run, so the
same script checks a build made with -fsanitize=address,undefined (with ASAN_OPTIONS=
detect_leaks=0: the console's reader thread is left to the end of the process on purpose).
"""

import json
import os
import shlex
import socket
import subprocess
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from peerkit import check, figure, tour_arguments, verdict, wait_until  # noqa: E402

CATALOGUE_HOST = "catalogue.ostrabell.net"
HEAD = "Moving wash, stage left"
# The movers on Art-Net port address 1: (fixture id, coarse pan slot, coarse tilt slot), from 0;
# each fine slot follows its coarse one.
MOVERS = [("mover-l", 10, 12), ("mover-r", 30, 32)]
PARK_MS = 20000  # the warm wash, every par lit
# Played under the held look: two seconds before the song's fourth cue (the red and blue split).
PLAY_FROM_MS = 46000
CUE, CUE_AT_S = 3, 48
FRAME_S = 1 / 40
PAGE = (170, 0, 1110, 800)
TITLE = (190, 50, 1070, 50)  # the calibration panel's title, at the top of the page
BLACKOUT = (190, 680, 1070, 100)  # On stage's BLACKOUT bar
HEAD_SLOTS = range(10, 22)  # the left mover's slots on port address 1, from 0
RAIL = (0, 0, 170, 800)

began = time.monotonic()


def phase(name):
    print("note: %s, %.0f s in" % (name, time.monotonic() - began), flush=True)


def wide(data, coarse):
    return (data[coarse] * 256 + data[coarse + 1]) / 65535


def looks_of(show):
    with zipfile.ZipFile(show) as z:
        return json.loads(z.read("bundle.json"))["looks"]


def last_by_universe(frames):
    last = {}
    for f in frames:
        last[f.universe] = f
    return last


def after(s, since):
    return [f for f in s.frames() if f.time > since]


def park(s):
    """The show parked at PARK_MS by the console; the wall-clock time from which the frames are
    the parked show's: once the player has said so, and not before half a second after the
    line was typed."""
    heard = len(s.output)
    typed = s.console("at %d" % PARK_MS)
    s.wait_output(r"parked at ", timeout=30, after=heard)
    return max(typed + 0.5, time.time())


def every_universe_after(s, since, universes):
    """Waits until each of the universes has sent a frame after since (a still frame is sent
    again every two seconds, a changed one at once); the last frame of each."""
    wait_until(lambda: universes <= set(last_by_universe(after(s, since))), 30, 0.2)
    return last_by_universe(after(s, since))


def parked_frames(s):
    """The show parked at PARK_MS by the console: each universe's frame once it has settled."""
    universes = set(last_by_universe(s.frames()))
    since = park(s)
    return {u: f.data for u, f in every_universe_after(s, since, universes).items()}


def leaves_to_the_show(s, rail_on_stage, reference, what):
    """On stage pressed on the rail: in each universe, after any frame still carrying what the
    Lights screen held (sent before the press landed), the next frame is the parked show's and
    so is every frame after it."""
    before = last_by_universe(s.frames())
    pressed = s.click(*rail_on_stage, what="On stage")

    def settled():
        # Every universe has sent something other than the held look since the press.
        frames = after(s, pressed)
        return all(any(f.universe == u and (u not in before or before[u].data == data or f.data != before[u].data)
                       for f in frames) for u, data in reference.items())
    # Past the two seconds within which a universe that did not change is sent again, and on a
    # busy machine until the show's frames are in (or the deadline says they never came).
    time.sleep(2.5)
    wait_until(settled, 20)
    time.sleep(0.5)  # half a second more in which the frames must stay the show's
    frames = after(s, pressed)
    wrong, lags = [], []
    for universe, data in reference.items():
        mine = [f for f in frames if f.universe == universe]
        held = before[universe].data if universe in before else None
        while mine and mine[0].data == held and held != data:
            mine.pop(0)
        if not mine:
            wrong.append("universe %d: no frame after the press" % universe)
            continue
        if mine[0].data != data:
            wrong.append("universe %d: the next frame differs in %d slots" % (
                universe, sum(1 for a, b in zip(mine[0].data, data) if a != b) + abs(len(data) - len(mine[0].data))))
        elif held != data:
            lags.append((mine[0].time - pressed) * 1000)
        others = [f for f in mine if f.data != data]
        if others:
            wrong.append("universe %d: %d later frames are not the show's" % (universe, len(others)))
    check("On stage %s: the next frames are the show's, as the console parked it, and stay so" % what,
          not wrong, "; ".join(wrong) or "the show's frame %s ms after the press began" %
          ", ".join("%.0f" % l for l in lags))


class SilentListener:
    """Takes TCP connections on 127.0.0.1:443 and never sends a byte."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 443))
        self.sock.listen(8)
        self.taken = []
        threading.Thread(target=self._take, daemon=True).start()

    def _take(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.taken.append((time.time(), conn))


def player_with_hosts(out, player):
    """A launcher that runs the player in a mount namespace whose /etc/hosts sends the
    catalogue's host name to 127.0.0.1 (the process keeps its id: unshare and sh exec)."""
    hosts = os.path.join(out, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n127.0.0.1 %s\n" % CATALOGUE_HOST)
    launcher = os.path.join(out, "player-with-hosts.sh")
    with open(launcher, "w") as f:
        f.write("#!/bin/sh\nexec unshare -m sh -c 'mount --bind \"$0\" /etc/hosts && exec \"$@\"' %s %s \"$@\"\n"
                % (shlex.quote(hosts), shlex.quote(os.path.abspath(player))))
    os.chmod(launcher, 0o755)
    return launcher


def show_first_look(s):
    """Aimed looks, then Show on the first look; the time the click was done. The tab is pressed
    again until the looks are up: a press while the page still settles can miss."""
    for _ in range(3):
        s.click_text("Aimed looks", within=PAGE)
        s.wait_still()
        at = s.find_text("Show", within=(900, 0, 380, 800))
        if at:
            break
    else:
        raise sd.DriverError("the Aimed looks half did not come up")
    s.click(at[0], at[1], what="Show")
    return s.clicks[-1].done


def parked_reference(s):
    """The parked show's frames, the reference every leave is checked against."""
    reference = parked_frames(s)
    check("the parked show lights something", any(any(d) for d in reference.values()),
          "universes %s" % sorted(reference))
    return reference


def walk_held(s, rail, looks):
    """A look held while the song plays on through a cue of its own, then On stage."""
    on_stage, _ = rail
    phase("the show parked")
    reference = parked_reference(s)

    phase("a look held")
    # Show first: a console line puts words on the feedback line, which moves the page.
    shown = show_first_look(s)
    heard = len(s.output)
    s.console("play %d" % PLAY_FROM_MS)
    # Two seconds of song to the cue; then every universe has come by once more since.
    try:
        s.wait_output(r"next cue %d " % (CUE + 1), timeout=60, after=heard)
        every_universe_after(s, time.time(), set(last_by_universe(s.frames())))
    except sd.DriverError:
        pass
    check("the song passes its cue at %d s under the held look" % CUE_AT_S,
          any("next cue %d " % (CUE + 1) in line for line in s.output[heard:]),
          "; ".join(s.output[heard:][-2:]))
    held = [f for f in after(s, shown + 0.3)]
    by_universe = {}
    for f in held:
        by_universe.setdefault(f.universe, set()).add(f.data)
    check("the held look stays on the wire while the song plays on",
          held and all(len(v) == 1 for v in by_universe.values()),
          "%d frames, %s different payloads per universe" % (
              len(held), {u: len(v) for u, v in by_universe.items()}))
    movers = last_by_universe(held).get(1)
    look = None
    if movers is not None:
        for candidate in looks.values():
            aims = candidate.get("aims", {})
            if all(fid in aims and abs(wide(movers.data, pan) - aims[fid]["pan"]) <= 1 / 65535 and
                   abs(wide(movers.data, tilt) - aims[fid]["tilt"]) <= 1 / 65535
                   for fid, pan, tilt in MOVERS):
                look = candidate
    check("the movers' pan and tilt are the held look's", look is not None,
          "look %s; wire %s" % (look["look_id"] if look else None,
                                ", ".join("%s %.5f %.5f" % (fid, wide(movers.data, p), wide(movers.data, t))
                                          for fid, p, t in MOVERS) if movers else "no frames"))
    s.shot("look-held")

    # Parked while the look is held: the wire still holds the look; then On stage.
    park(s)
    leaves_to_the_show(s, on_stage, reference, "with a look held")
    s.shot("left-a-held-look")


def walk_walkthrough(s, rail):
    """A walk-through started from a held look, then On stage."""
    on_stage, _ = rail
    phase("the show parked")
    reference = parked_reference(s)

    phase("a walk-through")
    show_first_look(s)
    s.wait_still()
    at = s.find_in("Calibrate " + HEAD, PAGE) or \
        s.scroll_to_text("Calibrate " + HEAD, at=(700, 600), within=PAGE)
    if at is None:
        raise sd.DriverError("no Calibrate button for the head on the held look")
    s.click(at[0], at[1], what="Calibrate")
    s.wait_still()
    # A busy machine opens the panel late: fresh shots are read until its title is there.
    check("the walk-through is up", wait_until(
        lambda: s.find_in("CALIBRATING " + HEAD.upper(), TITLE, shot=s.shot("calibrating")), 30, 0.3) is not None)
    now = last_by_universe(s.frames())
    lit = sorted((u, i + 1) for u, f in now.items() for i, v in enumerate(f.data)
                 if v and not (u == 1 and i in HEAD_SLOTS))
    check("the head is lit alone", 1 in now and any(now[1].data[i] for i in HEAD_SLOTS) and not lit,
          "other slots lit: %s" % lit[:8])
    leaves_to_the_show(s, on_stage, reference, "during a walk-through")
    s.shot("left-a-walk-through")


def walk_catalogue(s, rail, listener):
    """Update library against a host that never answers, On stage at once, quit."""
    on_stage, _ = rail
    phase("a catalogue that never answers")
    s.console("at %d" % PARK_MS)
    # The button ends the page: the page is turned to its end and read there once.
    at = s.find_text("Update library", s.scroll_to_end(at=(700, 600), within=PAGE), within=PAGE)
    if at is None:
        raise sd.DriverError("no Update library on the page")
    s.click(at[0], at[1], what="Update library")
    s.click(*on_stage, what="On stage")
    left = s.clicks[-1].done
    # Well before the check's own 8 s are up, however busy the machine: shots for 5 s, read
    # only afterwards (a read of the whole window can take longer than that on a loaded
    # machine), the bar read on the whole window, as the red fill's white words read best
    # there. The first shot that shows it says when the page came up.
    taken = []
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        name = "on-stage-at-once-%02d" % len(taken)
        s.shot(name)
        taken.append((time.time(), name))
        time.sleep(0.2)  # the pace of the shots, which time when the page came
    up = s.find_text("BLACKOUT", shot=taken[-1][1], within=BLACKOUT)
    # The page stays once up: halving finds the first shot that shows it in a few reads.
    low, high = 0, len(taken) - 1
    while up and low < high:
        mid = (low + high) // 2
        if s.find_text("BLACKOUT", shot=taken[mid][1], within=BLACKOUT):
            high = mid
        else:
            low = mid + 1
    check("On stage comes up at once with the check in flight", up is not None,
          "shown by the shot taken %.0f ms after the press" % ((taken[high][0] - left) * 1000))
    wait_until(lambda: listener.taken, 5, 0.1)
    check("the player asked the catalogue's host on 127.0.0.1", bool(listener.taken),
          "%d connections" % len(listener.taken))
    quit_at = s.console("quit")
    # A player held by the check never ends: the deadline is only for that. How soon it ends
    # is the machine's to say, a figure beside its goal.
    try:
        code = s.player.wait(timeout=60)
    except Exception:  # noqa: BLE001 - a player that hangs fails the check below
        code = None
    took = time.time() - quit_at
    figure("quit with the catalogue check in flight", "%.1f s" % took, "under 5 s", took < 5.0)
    check("quit with the check in flight ends the player with 0",
          code == 0, "exit %s after %.1f s" % (code, took))
    # The capture reads the last frames a moment after they were sent.
    wait_until(lambda: (lambda last: last and all(not any(f.data) for f in last.values()))(
        last_by_universe(after(s, quit_at))), 10)
    last = last_by_universe(after(s, quit_at))
    check("the last frames on the wire are dark", bool(last) and all(not any(f.data) for f in last.values()),
          "universes %s" % {u: sum(1 for v in f.data if v) for u, f in last.items()})


WALKS = ("held", "walkthrough", "catalogue")


def main():
    # One walk (held, walkthrough or catalogue) when named after the three arguments, else all
    # three side by side, each on a player of its own.
    (player, show, out), walks = tour_arguments(("program", "show", "out"), WALKS, side_by_side=True)
    sd.isolate("KM_LIGHTS_LEAVE_INSIDE")
    os.makedirs(out, exist_ok=True)
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if probe.returncode != 0:
        print("SKIP: no mount namespace for the player's own /etc/hosts: " + probe.stderr.decode(errors="replace").strip())
        return 77
    listener = SilentListener()
    looks = {l["look_id"]: l for l in looks_of(show)}
    launcher = player_with_hosts(out, player)
    for walk, folder in walks:
        with sd.Screens(launcher, [show, "--ui-page", "lights", "--autoplay"], folder, size=(1280, 800)) as s:
            s.wait_output(r"armed ")
            s.wait_text("ROOM", (180, 80, 200, 60))
            s.still("start")
            on_stage = s.find_text("On stage", shot="start", within=RAIL)
            lights = s.find_text("Lights", shot="start", within=RAIL)
            if not (on_stage and lights):
                raise sd.DriverError("no On stage or Lights on the rail")
            if walk == "held":
                walk_held(s, (on_stage, lights), looks)
            elif walk == "walkthrough":
                walk_walkthrough(s, (on_stage, lights))
            else:
                walk_catalogue(s, (on_stage, lights), listener)
            s.quit_player()
            with open(os.path.join(folder, "player.log"), "w") as log:
                log.write("\n".join(s.output) + "\n")
            reports = [line for line in s.output if "Sanitizer" in line or "runtime error:" in line]
            check("no sanitizer report in the player's output", not reports, " | ".join(reports[:5]))
    listener.sock.close()
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
