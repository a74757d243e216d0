#!/usr/bin/env python3
"""The stage app's page on the wall of the real player, read off the virtual screen.

Usage (on an X display of 1280x720, e.g. under xvfb-run -a -s '-screen 0 1280x720x24'):
    stage_web_wall.py PLAYER SHOW

Runs PLAYER SHOW --video --stage-state <fresh folder>, cut off from the network (unshare -rn),
and reads the centre of the screen with ffmpeg's x11grab: the fixture app paints "intro" red,
"vote" blue and the state's "level" as green. Drives it on its console: "app page vote" (the
page then adds a point for red, seen in "app log" from source "app"), "app state", "app hide",
"app show", "app opacity 0.5", "app status"; kills the engine with SIGKILL and waits for the
restart line and the page to come back; "quit" must end the player with 0.
Exit 0 on success, 1 on a failure, 77 when it cannot run here (no display, no ffmpeg, no
network namespace).
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from own_display import launcher_state  # noqa: E402
from peerkit import check, figure, near, on_failure, start_program, tour_arguments, verdict, wait_until  # noqa: E402

WIDTH, HEIGHT = 1280, 720
# How long a step may take to show on the wall. A quiet machine shows each within a second; a
# wall that software-renders beside a dozen other tests may draw nothing for many seconds, and
# only a wall that never shows it runs into this.
SHOWN_WITHIN = 90


class Reader(threading.Thread):
    def __init__(self, stream, echo):
        super().__init__(daemon=True)
        self.stream, self.echo = stream, echo
        self.lines = []
        self.lock = threading.Lock()

    def run(self):
        for raw in self.stream:
            line = raw.decode("utf-8", errors="replace").rstrip("\n")
            print(self.echo + line, flush=True)
            with self.lock:
                self.lines.append(line)

    def snapshot(self):
        with self.lock:
            return list(self.lines)


class Console:
    """The player's console as these tests drive it: lines in, each check said as it is made,
    and the last "app status" read back."""

    def __init__(self, process, out):
        self.process, self.out = process, out

    def say(self, line):
        print("> " + line, flush=True)
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def status(self, most=5.0):
        """The answer to "app status" (its health line, read), waited for up to most seconds;
        None when none came."""
        mark = len(self.out.snapshot())
        self.say("app status")

        def answered():
            return next((line for line in self.out.snapshot()[mark:] if line.startswith("{") and '"helper":' in line),
                        None)
        line = wait_until(answered, most, 0.02)
        return json.loads(line) if line else None


def centre():
    """The screen's centre pixel as (r, g, b), or None."""
    display = os.environ["DISPLAY"]
    done = subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size", f"{WIDTH}x{HEIGHT}",
                           "-i", f"{display}+0,0", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, timeout=20)
    data = done.stdout
    pixel = None
    if len(data) >= WIDTH * HEIGHT * 3:
        at = ((HEIGHT // 2) * WIDTH + WIDTH // 2) * 3
        pixel = tuple(data[at:at + 3])
    # Each new colour is said once, so a failed wait shows what the wall held instead.
    if _last_centre.get("pixel", ()) != pixel:
        print(f"centre {pixel}", flush=True)
        _last_centre["pixel"] = pixel
    return pixel


_last_centre = {}


# How near the centre must come to a colour the page paints: the wall's scaling and blending
# move it a little.
PAINTED = 12


def shown(what, probe, step, goal_s=10):
    """Waits for the wall to show a step, however long a busy machine takes; how long it took
    is a figure beside the few seconds a quiet machine needs."""
    started = time.monotonic()
    got = wait_until(probe, SHOWN_WITHIN, step)
    took = time.monotonic() - started
    figure("seconds until the wall showed " + what, "%.1f" % took, "within %d s" % goal_s, bool(got) and took <= goal_s)
    return got


def engine_pids(player_pid):
    """The player's child processes that run the web engine."""
    pids = set()
    for root, _, _ in os.walk(f"/proc/{player_pid}/task"):
        path = os.path.join(root, "children")
        if os.path.isfile(path):
            with open(path) as handle:
                pids.update(int(p) for p in handle.read().split())
    found = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as handle:
                if handle.read().strip() == "kelmarra-web":
                    found.append(pid)
        except OSError:
            pass
    return found


def main():
    player, show = tour_arguments(("program", "show"))
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display (run under xvfb-run)")
        return 77
    if not shutil.which("ffmpeg"):
        print("SKIP: no ffmpeg to read the screen")
        return 77
    probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
    if probe.returncode != 0:
        print("SKIP: no network namespace can be made: " + probe.stderr.decode(errors="replace").strip())
        return 77

    home = tempfile.mkdtemp(prefix="km-web-wall-")
    env = dict(os.environ)
    env.update({"XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data"),
                "QT_QPA_PLATFORM": "xcb"})
    state = os.path.join(home, "state")
    os.makedirs(state)
    # unshare runs the player in its own process.
    process = start_program(["unshare", "-rn", player, show, "--video", "--stage-state", state],
                            lines=lambda: out.snapshot() + err.snapshot(),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out, err = Reader(process.stdout, "out: "), Reader(process.stderr, "err: ")
    # A wall that stays black may be a display that went away under the player.
    on_failure(lambda: [launcher_state()], "display")
    out.start()
    err.start()
    console = Console(process, out)
    say = console.say

    try:
        red, blue, teal = (255, 0, 0), (0, 0, 255), (0, 200, 255)
        check("the start page paints the wall red", wait_until(lambda: near(centre(), red, PAINTED), SHOWN_WITHIN, 0.5))
        say("app page vote")
        check("\"app page vote\" turns it blue", shown("the vote page", lambda: near(centre(), blue, PAINTED), 0.3))

        def score_logged():
            mark = len(out.snapshot())
            say("app log")
            return wait_until(lambda: any("score.add red +1" in line and "  app " in line for line in out.snapshot()[mark:]),
                              1, 0.05)
        check("the page's score.add red +1 is in the log from source app", wait_until(score_logged, SHOWN_WITHIN, 0.5))

        say('app state {"level":200}')
        check("the state's level shows in green", shown("the state's level", lambda: near(centre(), teal, PAINTED), 0.3))
        say("app hide")
        under = shown("the page hidden",
                      lambda: (lambda p: p if p is not None and not near(p, teal, 40) else None)(centre()), 0.3)
        check("\"app hide\" takes the page off the wall", under is not None)
        say("app show")
        check("\"app show\" brings it back", shown("the page shown again", lambda: near(centre(), teal, PAINTED), 0.3))
        if under is not None:
            half = tuple((a + b) / 2 for a, b in zip(teal, under))
            say("app opacity 0.5")
            check("\"app opacity 0.5\" mixes the page half and half with what is under it",
                   shown("the page at half opacity", lambda: near(centre(), half, 16), 0.3))
        say("app opacity 1")

        def status():
            return console.status()
        health = wait_until(lambda: (lambda h: h if h and h["wall"].get("painted", 0) > 0 else None)(status()), SHOWN_WITHIN, 0.5)
        check("\"app status\" has the helper up", bool(health) and health["helper"]["up"] is True)
        check("\"app status\" has the wall visible with pictures painted",
               bool(health) and health["wall"]["visible"] is True and health["wall"]["painted"] > 0)

        pids = wait_until(lambda: engine_pids(process.pid) or engine_pids_deep(process.pid), 30)
        check("the engine runs as the player's child", bool(pids))
        for pid in pids or []:
            os.kill(pid, signal.SIGKILL)
        check("the kill is said, with the first restart delay",
               wait_until(lambda: any(line.startswith("stage app: the engine exited (")
                                      and line.endswith("); restarting it in 250 ms") for line in err.snapshot()), 30))
        check("the page comes back after the restart",
               shown("the page after the engine's restart", lambda: near(centre(), teal, PAINTED), 0.5, 30))
        say("quit")
        code = process.wait(timeout=60)
        check("\"quit\" ends the player with 0", code == 0)
    except Exception as error:  # a hung player or a broken pipe ends the run as a failure
        check("the walk runs to its end", False, repr(error))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        shutil.rmtree(home, ignore_errors=True)
    return verdict()


def engine_pids_deep(pid):
    """The engine may sit under unshare's child: look one level further down."""
    found = []
    for root, _, _ in os.walk(f"/proc/{pid}/task"):
        path = os.path.join(root, "children")
        if os.path.isfile(path):
            with open(path) as handle:
                for child in handle.read().split():
                    found += engine_pids(int(child))
    return found


if __name__ == "__main__":
    sys.exit(main())
