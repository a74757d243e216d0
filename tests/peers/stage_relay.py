#!/usr/bin/python3
"""Runs the real player against the test relay, inside a network namespace of its own.

Usage: stage_relay.py PLAYER SHOW

SHOW is the stage-app fixture; two variants of it are made here whose stage app asks for
"votes" and for "votes+remote". Every run names the test relay (tests/peers/test_relay.py on
127.0.0.1:18080) with --stage-relay, inside `unshare -rn`, so no other address is reachable.
Each check prints one line; ends 0 when all held, 1 on the first failure, 77 when no network
namespace can be made or python3-aiohttp is missing.
"""

import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.request

from peerkit import check, fail, reenter_isolated, start_program, stop_at_first_failure, tour_arguments, wait_until

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

PLAYER, SHOW = tour_arguments(("program", "show"))
HERE = os.path.dirname(os.path.abspath(__file__))
PORT = 18080
SERVER = "http://127.0.0.1:%d" % PORT





def votes_show(work, mode):
    """A copy of the fixture whose stage app asks for the relay in the given mode."""
    folder = os.path.join(work, "votes-show-" + mode.replace("+", "-"))
    shutil.copytree(SHOW, folder)
    path = os.path.join(folder, "bundle.json")
    with open(path) as f:
        bundle = json.load(f)
    bundle["stage_app"]["server"] = {"mode": mode}
    with open(path, "w") as f:
        json.dump(bundle, f, indent=2)
    return folder


class Relay:
    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "test_relay.py"), str(PORT), "0"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.process.stdout.readline().decode()
        if not line.startswith("ready"):
            fail("the test relay did not start")

    def control(self, what, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(SERVER + "/_ctl/" + what, data=data,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.loads(reply.read())

    def log(self):
        return self.control("log")

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


class Player:
    def __init__(self, show, state, extra=()):
        home = state + "-home"
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data")
        env.setdefault("QT_QPA_PLATFORM", "offscreen")
        self.lines = []
        self.lock = threading.Lock()
        self.process = start_program([PLAYER, show, "--output", "null", "--no-stage-remote", "--stage-state", state,
                                      "--stage-relay", SERVER] + list(extra),
                                     lines=self.lines, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        for stream in (self.process.stdout, self.process.stderr):
            threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            with self.lock:
                self.lines.append(raw.decode("utf-8", errors="replace").rstrip("\n"))

    # Deadlines a loaded machine cannot outlast: only a player that never says it runs into one.
    def wait_line(self, text, timeout=60):
        def matching():
            with self.lock:
                return next((line for line in self.lines if text in line), None)
        found = wait_until(matching, timeout, 0.05)
        if found:
            return found
        with self.lock:
            fail("no line with %r; output was %r" % (text, [l for l in self.lines if "frame hash" not in l and "status:" not in l][-30:]))

    def console(self, text):
        self.process.stdin.write((text + "\n").encode())
        self.process.stdin.flush()

    def quit(self):
        started = time.monotonic()
        self.console("quit")
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("the player did not quit")
        return time.monotonic() - started


def wait_for(condition, what, timeout=30):
    value = wait_until(condition, timeout, 0.1)
    if not value:
        fail("timed out waiting for " + what)
    return value


def peak_memory_kb(player):
    with open("/proc/%d/status" % player.process.pid) as f:
        return [int(l.split()[1]) for l in f if l.startswith("VmHWM:")][0]


def requests_to(relay, tail):
    return [r for r in relay.log()["requests"] if r["path"].endswith(tail)]


def main():
    reenter_isolated("KM_STAGE_RELAY_INSIDE", modules=("aiohttp",))
    work = tempfile.mkdtemp(prefix="km-stage-relay-")
    try:
        run(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(work):
    votes = votes_show(work, "votes")
    remote = votes_show(work, "votes+remote")
    relay = Relay()

    # Without a token: said once, and the show plays on.
    player = Player(votes, os.path.join(work, "state-0"))
    player.wait_line("stage relay: audience voting needs somebody signed in on this machine; the show runs exactly "
                     "as it would without it")
    player.quit()
    check("no token: refused, nothing sent, quits", player.process.returncode == 0 and not relay.log()["requests"])

    # A session, its code, its picture and the rounds.
    state = os.path.join(work, "state-1")
    player = Player(votes, state, ["--stage-relay-token", "T"])
    player.wait_line("stage relay: audience voting is open: code K7Q2")
    session = requests_to(relay, "/stage/v1/sessions")[0]
    check("the relay saw the bearer token", session["headers"].get("Authorization") == "Bearer T")
    pictures = wait_for(lambda: [n for n in os.listdir(os.path.join(state, "session")) if n.startswith("qr-")],
                        "the voting picture")
    check("one picture qr-<8 hex>.png", len(pictures) == 1 and len(pictures[0]) == len("qr-12345678.png"))
    picture = os.path.join(state, "session", pictures[0])
    if shutil.which("zbarimg"):
        decoded = subprocess.run(["zbarimg", "--raw", "-q", picture], capture_output=True, text=True).stdout.strip()
        check("the picture decodes to the voting address", decoded == "http://127.0.0.1:%d/v/K7Q2" % PORT)

    player.console('app round open poll {"options":[{"key":"a"},{"key":"b"}]}')
    opened = wait_for(lambda: requests_to(relay, "/stage/v1/sessions/s-1/rounds"), "the round on the relay")
    check("the round went to the relay as r-000001", opened[0]["body"]["round_ref"] == "r-000001")
    wait_for(lambda: requests_to(relay, "/stage/v1/rounds/rr-1"), "a poll")
    polls = len(requests_to(relay, "/stage/v1/rounds/rr-1"))
    relay.control("tally", {"round": "rr-1", "tally": {"total": 2, "a": 1, "b": 1}})
    # Two polls on: one that was on its way as the tally was set may still have had the old one.
    wait_for(lambda: len(requests_to(relay, "/stage/v1/rounds/rr-1")) >= polls + 2, "two polls after the tally")
    player.console("app log")
    line = player.wait_line("round r-000001 tally")
    check("two votes reach the bus without counts: " + line, "a" not in line.split("tally", 1)[1].replace("total", ""))
    player.console("app round clear")
    wait_for(lambda: requests_to(relay, "/stage/v1/rounds/rr-1/close"), "the close after the clear")
    paths = [r["path"] for r in relay.log()["requests"]]
    check("clear, then close",
          paths.index("/stage/v1/rounds/rr-1/clear") < paths.index("/stage/v1/rounds/rr-1/close"))

    # Quit against a relay that never answers the close: about 1.5 s, pictures gone.
    relay.control("script", {"kind": "close", "steps": [{"hang": True}]})
    took = player.quit()
    # It waits about 1.5 s for the close and then goes: never less, and the bound above only
    # says it did not hang.
    check("quit with a silent relay took %.2f s" % took, player.process.returncode == 0 and 1.3 < took < 30)
    check("the voting pictures are deleted at the end",
          not [n for n in os.listdir(os.path.join(state, "session")) if n.startswith("qr-")])
    with open(os.path.join(state, "state.json")) as f:
        saved = json.load(f)
    check("a null vote was told to the bus", saved.get("vote", saved.get("doc", {}).get("vote", "missing")) is None)

    # A relay that answers the session with 503 gets its one retry, a retry delay later.
    relay.control("script", {"kind": "session", "steps": [{"status": 503}]})
    before = len(requests_to(relay, "/stage/v1/sessions"))
    player = Player(votes, os.path.join(work, "state-503"), ["--stage-relay-token", "T"])
    player.wait_line("stage relay: audience voting is open: code K7Q2")
    calls = requests_to(relay, "/stage/v1/sessions")[before:]
    check("a 503 is followed by one retry (%d calls)" % len(calls), len(calls) == 2)
    gap = calls[1]["t"] - calls[0]["t"]
    check("the retry came %.2f s after the 503 (about 2 s on a quiet machine)" % gap, 1.8 <= gap <= 15.0)
    calm_peak = peak_memory_kb(player)
    player.quit()

    # A relay that streams an endless answer: at most 1 MiB of it is kept, the call is cut off
    # and says so, the player's memory stays put and the show plays on.
    relay.control("script", {"kind": "session", "steps": [{"stream_bytes": 600 * 1024 * 1024}]})
    player = Player(votes, os.path.join(work, "state-big"), ["--stage-relay-token", "T"])
    line = player.wait_line("stage relay: audience voting is not available")
    with player.lock:
        cut = [l for l in player.lines if "passed 1 MiB and was cut off" in l]
    check("the endless answer ended the call: " + (cut or [line])[0], cut and cut[0] == "stage relay: the relay's answer to /stage/v1/sessions passed 1 MiB and was cut off; "
                               "the show runs on without it")
    # The answer is bounded where it enters the process: the peak stays within a few MiB of
    # a run whose answers were small.
    peak = peak_memory_kb(player)
    check("the player's peak memory stayed at %d kB against %d kB with small answers" % (peak, calm_peak),
          peak <= calm_peak + 32 * 1024)
    player.quit()
    check("the player quits after the endless answer", player.process.returncode == 0)

    # The cloud remote.
    player = Player(remote, os.path.join(work, "state-2"), ["--stage-relay-token", "T"])
    player.wait_line("stage relay: the cloud remote is connected")
    relay.control("push", {"frames": [{"t": "cmd", "v": 1, "cmd": "page", "page": "intro", "id": "c1"}]})
    wait_for(lambda: [f for f in relay.log()["frames"] if f["frame"].get("evt") == "ack"
                      and f["frame"].get("id") == "c1"], "the bus's ack for c1")
    player.console("app log")
    line = player.wait_line("page intro")
    check("app log shows the cloud remote's page", "cloud" in line and "cloud remote" in line and "ok" in line)
    player.quit()
    relay.stop()


if __name__ == "__main__":
    main()
