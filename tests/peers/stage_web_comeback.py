#!/usr/bin/env python3
"""The stage app's page comes back, on the real player without a display.

Usage:
    stage_web_comeback.py PLAYER SHOW PLAIN_SHOW

Runs PLAYER SHOW headless (no DISPLAY, no WAYLAND_DISPLAY) cut off from the network
(unshare -rn), and checks on its console:
- the engine runs on Qt's off-screen platform and "app status" says the helper is up;
- a page whose script never returns (the state's "hang_until" lies ahead) is said to be stuck
  and restarted, and comes back;
- an engine killed seven times is left off with a sentence that names "app restart"; while it
  is off "app status" names no engine; "app restart" starts it again and "app status" then
  has the new pid and the helper up;
- after kill -9 of the player its frame memory stays in /dev/shm until PLAYER PLAIN_SHOW, a
  show without a stage app, starts, which removes it. Both players see a /dev/shm of this run's
  own (a folder bound over it in a mount namespace): any player that starts on the machine
  removes a dead player's frame memory, and the other tests of a parallel run start dozens.
Every wait for the engine to come up lasts while the player keeps starting it: on a busy
machine a start can take longer than the player's ten seconds, and the player then starts it
again by itself, until it says it has left it off.
Exit 0 on success, 1 on a failure, 77 when it cannot run here.
"""

import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peerkit import check, run_program, start_program, tour_arguments, verdict, wait_until  # noqa: E402
from stage_web_wall import Console, Reader, engine_pids, engine_pids_deep  # noqa: E402

# Seen in a state whose "hang_until" (ms since the epoch) lies ahead: the page's script runs
# for a minute without returning. A restarted page gets the state again later and goes on.
HANG = r"""
(function () {
  if (!window.kelmarra) return;
  window.kelmarra.on(function (message) {
    var state = message.t === 'state' ? (message.state || message.patch) : null;
    if (state && typeof state.hang_until === 'number' && Date.now() < state.hang_until) {
      var end = Date.now() + 60000;
      while (Date.now() < end) {}
    }
  });
})();
"""


# The longest the player keeps starting an engine that does not come up: seven starts, each
# given ten seconds from its hello, and the six delays between them (13.75 s), with room for a
# machine that is slow to start the process at all.
ATTEMPTS_S = 150


def environ_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as handle:
            return dict(item.split(b"=", 1) for item in handle.read().split(b"\0") if b"=" in item)
    except OSError:
        return {}


def main():
    player, show, plain = tour_arguments(("program", "show", "plain"))
    home = tempfile.mkdtemp(prefix="km-web-comeback-")
    shm = os.path.join(home, "shm")
    os.makedirs(shm)
    # Cut off from the network, with the run's own folder as /dev/shm.
    isolated = ["unshare", "-rnm", "sh", "-c", 'mount --bind "$0" /dev/shm && exec "$@"', shm]
    probe = subprocess.run(isolated + ["true"], capture_output=True)
    if probe.returncode != 0:
        shutil.rmtree(home, ignore_errors=True)
        print("SKIP: no network and mount namespace can be made: " + probe.stderr.decode(errors="replace").strip())
        return 77

    copy = os.path.join(home, "show")
    shutil.copytree(show, copy)
    app = os.path.join(copy, "assets", "quiz")
    with open(os.path.join(app, "hang.js"), "w") as handle:
        handle.write(HANG)
    index = os.path.join(app, "index.html")
    with open(index) as handle:
        page = handle.read()
    with open(index, "w") as handle:
        handle.write(page.replace("</body>", '<script src="hang.js"></script>\n</body>'))

    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update({"XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data")})
    state = os.path.join(home, "state")
    os.makedirs(state)
    process = start_program(isolated + [player, copy, "--stage-state", state],
                            lines=lambda: out.snapshot() + err.snapshot(), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out, err = Reader(process.stdout, "out: "), Reader(process.stderr, "err: ")
    out.start()
    err.start()
    console = Console(process, out)
    say = console.say

    def status():
        answer = console.status()
        return answer["helper"] if answer else None

    def engines():
        return engine_pids(process.pid) or engine_pids_deep(process.pid)

    def said(text):
        return any(text in line for line in err.snapshot() + out.snapshot())

    left_off_text = "has been left off. The show carries on; type \"app restart\" to try again"

    def times_left_off():
        return sum(left_off_text in line for line in err.snapshot() + out.snapshot())

    def comes_up(not_pids=(), most=ATTEMPTS_S):
        """The helper up with an engine not among not_pids. An engine that a busy machine starts
        slower than the player's ten seconds is ended and started again by the player itself,
        with its growing delays: the wait lasts while the player tries, and ends at once when it
        says it has left the engine off."""
        given_up = times_left_off()

        def probe():
            helper = status()
            if helper and helper["up"] and helper["pid"] > 0 and helper["pid"] not in not_pids:
                return helper
            return "left off" if times_left_off() > given_up else None

        got = wait_until(probe, most, 0.5)
        return got if isinstance(got, dict) else None

    player_pid = None
    try:
        up = comes_up()
        check("without a display the helper comes up", bool(up))
        pids = engines()
        check("the engine runs on the off-screen platform",
               bool(pids) and environ_of(pids[0]).get(b"QT_QPA_PLATFORM") == b"offscreen")

        # A script that never returns.
        say('app state {"hang_until": %d}' % int(time.time() * 1000 + 4000))
        check("a stuck page is said to be stuck and restarted",
               wait_until(lambda: said("stage app: the page is stuck; restarting it in 250 ms"), 20, 0.3))
        check("the page comes back after it", bool(comes_up()))

        # Seven deaths in a row leave the engine off.
        seen = set()
        for _ in range(10):
            found = wait_until(lambda: [p for p in engines() if p not in seen] or said(left_off_text), 20, 0.05)
            if found is True or not found:
                break
            for pid in found:
                seen.add(pid)
                os.kill(pid, signal.SIGKILL)
        left_off = wait_until(lambda: said(left_off_text), 20, 0.3)
        check("the seventh failure leaves it off, naming \"app restart\"", bool(left_off))
        helper = status()
        check("while it is off, \"app status\" names no engine",
               bool(helper) and helper["up"] is False and helper["pid"] == 0)
        say("app restart")
        back = comes_up(seen)
        check("\"app restart\" starts it again and \"app status\" has the new pid", bool(back))
        if back:
            print(f"new pid {back['pid']}, the killed ones {sorted(seen)}", flush=True)

        # Killed with the engine's memory in place.
        player_pid = process.pid  # unshare runs the player in its own process
        left = glob.glob(os.path.join(shm, f"kelmarra-web-{player_pid}-*"))
        check("the player's frame memory is in /dev/shm", bool(left))
        process.kill()  # the kit's own kill: a SIGKILL the tour sent is no crash
        process.wait(timeout=10)
        for pid in engines():
            os.kill(pid, signal.SIGKILL)
        time.sleep(0.5)  # a window in which nothing may take the frame memory away: that it stays is checked
        check("it stays after kill -9", bool(glob.glob(os.path.join(shm, f"kelmarra-web-{player_pid}-*"))))
        plain_run = run_program(isolated + [player, plain, "--exit-after", "300"], env=env, timeout=60)
        check("a show without a stage app runs", plain_run.returncode == 0)
        check("and its start removed the killed player's frame memory",
               not glob.glob(os.path.join(shm, f"kelmarra-web-{player_pid}-*")))
    except Exception as error:  # a hung player or a broken pipe ends the run as a failure
        check("the walk runs to its end", False, repr(error))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        shutil.rmtree(home, ignore_errors=True)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
