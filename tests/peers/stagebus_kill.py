#!/usr/bin/env python3
"""Kills a running stage bus with SIGKILL mid-show and checks what its state folder brings back.

Usage: stagebus_kill.py player PLAYER SHOW [ROUNDS]
       stagebus_kill.py child CHILD SHOW [ROUNDS]

player: the real player on SHOW with a fresh --stage-state folder per round, cut off from the
network (unshare -rn), fed "app state {"votes":{"$append":N}}" at 15 lines a second on its
console and polled with "app log"; the N that the log showed "ok" count as acknowledged.
child: tests' km_stagebus_child at 200 commands a second from 16 senders; every "ack" it prints
with ok 1 counts.

At a random moment the program gets SIGKILL. The folder is then replayed by stage_replay.py
(beside this script): "votes" must be 1..k, each once and in order (a gap-free prefix of what
was sent), so whatever a kill loses is the newest, never a hole. The program is started again on the folder and closed cleanly: what it resumed
(the player's "state.json", the child's "votes" line) must hold the same "votes". Each round prints how many acknowledged N are
missing from the replay; a few may be, those still in the writer's queue at the kill.
Exit 0 when every round passed, 1 on a failure, 77 when no network namespace can be made.
"""

import json
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from peerkit import crash_first, run_program, start_program, tour_arguments, wait_until  # noqa: E402
LOG_OK = re.compile(r'^\d\d:\d\d:\d\d\.\d{3}  stdin\s+state\.set \{"votes":\{"\$append":(\d+)\}\}  ok$')


def replay(folder):
    out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "stage_replay.py"), folder],
                         check=True, capture_output=True).stdout
    return json.loads(out)


def votes_of(document):
    if not isinstance(document, dict):
        return []
    votes = document.get("votes", [])
    return votes if isinstance(votes, list) else []


def environment(home):
    env = dict(os.environ)
    env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
    env["XDG_DATA_HOME"] = os.path.join(home, "data")
    env["HOME"] = home
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    return env


def isolation_problem():
    try:
        done = subprocess.run(["unshare", "-rn", "true"], capture_output=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired) as error:
        return str(error)
    return None if done.returncode == 0 else done.stderr.decode(errors="replace").strip()


class Reader(threading.Thread):
    """Collects the program's standard output lines."""

    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream = stream
        self.lines = []
        self.lock = threading.Lock()

    def run(self):
        for raw in self.stream:
            with self.lock:
                self.lines.append(raw.decode("utf-8", errors="replace").rstrip("\n"))

    def snapshot(self):
        with self.lock:
            return list(self.lines)


def wait_for(reader, predicate, seconds):
    return bool(wait_until(lambda: any(predicate(line) for line in reader.snapshot()), seconds, 0.01))


def run_player_round(player, show, folder, home, rng):
    command = ["unshare", "-rn", player, show, "--stage-state", folder]
    process = start_program(command, lines=lambda: reader.snapshot(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=environment(home))
    reader = Reader(process.stdout)
    reader.start()
    if not wait_for(reader, lambda line: line.startswith('stage app "Quiz"'), 15):
        process.kill()
        raise RuntimeError("the player did not open its stage app")
    kill_at = time.monotonic() + rng.uniform(0.2, 0.6)
    sent = 0
    next_poll = time.monotonic()
    try:
        while time.monotonic() < kill_at:
            sent += 1
            process.stdin.write(b'app state {"votes":{"$append":%d}}\n' % sent)
            if time.monotonic() >= next_poll:
                process.stdin.write(b"app log\n")
                next_poll += 0.2
            process.stdin.flush()
            time.sleep(1 / 15)  # the senders' pace, fifteen commands a second, under which the kill lands
        # One last look at the log, given a moment to print.
        process.stdin.write(b"app log\n")
        process.stdin.flush()
        time.sleep(rng.uniform(0.0, 0.1))  # the kill's random moment after the last ask: what is tested
    except BrokenPipeError:
        pass
    process.kill()  # the kit's own kill: a SIGKILL the tour sent is no crash
    process.wait(10)
    reader.join(5)
    acked = set()
    for line in reader.snapshot():
        match = LOG_OK.match(line)
        if match:
            acked.add(int(match.group(1)))
    return sent, acked


def restart_player(player, show, folder, home):
    done = run_program(["unshare", "-rn", player, show, "--stage-state", folder], input=b"quit\n",
                       env=environment(home), timeout=30)
    if done.returncode != 0:
        raise RuntimeError("the restarted player ended with %d" % done.returncode)
    return done.stdout.decode(errors="replace")


def run_child_round(child, folder, rng):
    process = start_program([child, folder, "200", "16", "100000"], "the stage bus child",
                            lines=lambda: reader.snapshot(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    reader = Reader(process.stdout)
    reader.start()
    if not wait_for(reader, lambda line: line.startswith("start "), 15):
        process.kill()
        raise RuntimeError("the child did not start")
    time.sleep(rng.uniform(0.15, 0.45))  # the kill's random moment into the child's writes: what is tested
    process.kill()  # the kit's own kill: a SIGKILL the tour sent is no crash
    process.wait(10)
    reader.join(5)
    acked = set()
    sent = 0
    for line in reader.snapshot():
        parts = line.split()
        if len(parts) == 2 and parts[0] == "sent":
            sent = max(sent, int(parts[1]))
        elif len(parts) == 4 and parts[0] == "ack" and parts[1].startswith("n-") and parts[2] == "1":
            acked.add(int(parts[1][2:]))
    return sent, acked


def restart_child(child, folder):
    done = run_program([child, folder, "200", "16", "0"], "the stage bus child", timeout=30)
    if done.returncode != 0:
        raise RuntimeError("the restarted child ended with %d" % done.returncode)
    return done.stdout.decode(errors="replace")


def main():
    mode, program, show, rounds = tour_arguments(("mode", "program", "show"), optional=(("rounds", "20"),))
    if mode not in ("player", "child"):
        print(__doc__.strip().splitlines()[2])
        return 2
    rounds = int(rounds)
    if mode == "player":
        problem = isolation_problem()
        if problem:
            print("SKIP: no network namespace for the player here: %s" % problem)
            return 77
    rng = random.Random(int(os.environ.get("KM_KILL_SEED", "20261212")))
    failures = []
    total_missing = 0
    with tempfile.TemporaryDirectory() as home:
        for round_number in range(1, rounds + 1):
            folder = os.path.join(home, "state-%02d" % round_number)
            if mode == "player":
                sent, acked = run_player_round(program, show, folder, home, rng)
            else:
                sent, acked = run_child_round(program, folder, rng)
            replayed = replay(folder)
            votes = votes_of(replayed.get("document"))
            missing = sorted(acked - set(votes))
            total_missing += len(missing)
            problems = []
            if votes != list(range(1, len(votes) + 1)):
                problems.append("votes are not 1..k in order: %s" % votes[:40])
            if len(votes) > sent:
                problems.append("more votes than were sent")
            if mode == "player":
                out = restart_player(program, show, folder, home)
                if replayed["state"] == "ok" and "stage app: resuming tonight's state at rev %d " % replayed["rev"] not in out:
                    problems.append("the restart did not say it resumed rev %d" % replayed["rev"])
            else:
                out = restart_child(program, folder)
                if not out.startswith("start %d\n" % replayed["rev"]):
                    problems.append("the restart resumed %r, the replay rev %d" % (out.split("\n")[0], replayed["rev"]))
            if mode == "player":
                # The resumed page is written back at once, so "state.json" holds the whole document.
                with open(os.path.join(folder, "state.json"), "rb") as state:
                    resumed = votes_of(json.loads(state.read()))
            else:
                line = [l for l in out.split("\n") if l.startswith("votes ")]
                resumed = votes_of({"votes": json.loads(line[0][6:])}) if line else None
            if resumed != votes:
                problems.append("the restart holds %d votes, the journal replays %d" % (len(resumed), len(votes)))
            if problems:
                crash_first()  # said before the round's failure, which a crash may be behind
            print("round %2d: sent %4d, acknowledged %4d, replayed %4d, acknowledged but missing %d %s%s"
                  % (round_number, sent, len(acked), len(votes), len(missing), missing,
                     "" if not problems else " FAILED: " + "; ".join(problems)))
            if problems:
                failures.append(round_number)
    print("%s: %d rounds, %d acknowledged changes missing in all, %d failed"
          % (mode, rounds, total_missing, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
