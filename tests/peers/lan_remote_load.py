#!/usr/bin/env python3
"""The show clock keeps time while phones hammer the LAN remote.

Usage: lan_remote_load.py PLAYER SHOW [SECONDS] [ws]

Inside a network namespace of its own (`unshare -rn`), the player plays a copy of SHOW whose
song fades without a pause (so every tick changes the frame) over Art-Net to a listener on 127.0.0.2 while 16 keep-alive connections each send signed, forged and replayed
requests at just under 100 a second for SECONDS (10 by default). The listener must see every
tick: Art-Net sequence numbers without a hole, changed frames all along, and no silence that
only a stopped clock makes. How near the 40 frames a second, and the phones' own rate, come is
for the machine's load to say: they are printed beside their goals (bench/test_figures.py
gathers them), and bench_lanremote has the remote's figures under load.
With "ws", the phones are 16 signed WebSockets each at its limit of 40 commands a second with
a storm of hellos beside them, and discovery probes arrive as fast as one sender can send
them; the player's resident memory must stay flat while they last.
Prints the figures; exits 0 when they hold, 1 otherwise, 77 when no namespace can be made.
"""

import hashlib
import hmac
import json
import multiprocessing
import os
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

from peerkit import crash_first, figure, reenter_isolated, scratch_folder, seed_devices, start_program, \
    tour_arguments, wait_until

PLAYER, SHOW, SECONDS, MODE = tour_arguments(("program", "show"), optional=(("seconds", "10"), ("mode", "")))
SECONDS = float(SECONDS)
SOCKETS = MODE == "ws"
SECRET = "S" * 43
DEVICES = ["dev-%04X" % i for i in range(16)]



def listen(ready, start, stop, results):
    """Art-Net node on 127.0.0.2, in a process of its own so the phones cannot delay it: the
    arrival time and sequence number of every ArtDmx between start and stop."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    sock.bind(("127.0.0.2", 6454))
    sock.settimeout(0.05)
    ready.set()
    frames, changed, last = [], 0, None
    while not stop.is_set():
        try:
            data = sock.recv(2048)
        except socket.timeout:
            continue
        if len(data) < 18 or data[:8] != b"Art-Net\0" or struct.unpack("<H", data[8:10])[0] != 0x5000:
            continue
        if start.is_set():
            frames.append((time.monotonic(), data[12]))
            if data[18:] != last:
                changed += 1
        last = data[18:]
    results.put((frames, changed))



def request(device, counter, kind):
    target = "/api/log" if counter % 4 else "/api/state"
    sig = hmac.new(SECRET.encode(), b"\n".join([b"kmstage1", b"GET", target.encode(), device.encode(),
                                               str(counter).encode(), b""]), hashlib.sha256).hexdigest()
    if kind == "forged":
        sig = "0" * 64
    return ("GET %s HTTP/1.1\r\nHost: x\r\nX-Km-Dev: %s\r\nX-Km-Ctr: %d\r\nX-Km-Sig: %s\r\n\r\n"
            % (target, device, counter, sig)).encode()


class Phone(threading.Thread):
    def __init__(self, device, until):
        super().__init__(daemon=True)
        self.device, self.until = device, until
        self.statuses = {}
        self.latencies = []

    def run(self):
        counter = 0
        sock = None
        buffered = b""
        period = 1.0 / 95
        next_at = time.monotonic()
        n = 0
        while time.monotonic() < self.until:
            if sock is None:
                sock = socket.create_connection(("127.0.0.1", 7781), timeout=5)
                buffered = b""
            kind = ("signed", "replayed", "forged")[n % 3]
            if kind != "replayed":
                counter += 1
            sent = time.monotonic()
            try:
                sock.sendall(request(self.device, max(counter, 1), kind))
                while b"\r\n\r\n" not in buffered:
                    chunk = sock.recv(65536)
                    if not chunk:
                        raise ConnectionError("closed")
                    buffered += chunk
                head, _, rest = buffered.partition(b"\r\n\r\n")
                length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
                while len(rest) < length:
                    rest += sock.recv(65536)
                buffered = rest[length:]
                status = int(head.split(b" ")[1])
                self.statuses[status] = self.statuses.get(status, 0) + 1
                self.latencies.append(time.monotonic() - sent)
            except (OSError, ConnectionError, ValueError, IndexError):
                self.statuses["reconnect"] = self.statuses.get("reconnect", 0) + 1
                sock.close()
                sock = None
            n += 1
            # Behind time (the machine is busy): go on from now rather than catch up in a burst,
            # which the server would rightly refuse as more than 100 in a second.
            next_at = max(next_at + period, time.monotonic())
            delay = next_at - time.monotonic()
            if delay > 0:
                time.sleep(delay)  # the phone's pace: the load's rate is what the figures are measured under
        if sock:
            sock.close()


def ws_phone_storm(until, figures):
    """16 WebSockets, one per device: 40 signed commands and 40 hellos a second each, every
    event read as it comes."""
    import asyncio
    import websockets

    async def phone(device):
        counter = 0
        async with websockets.connect("ws://127.0.0.1:7781/ws", subprotocols=["kmstage1"], max_size=None) as ws:
            async def reader():
                try:
                    async for _ in ws:
                        figures["events"] = figures.get("events", 0) + 1
                except websockets.exceptions.ConnectionClosed as closed:
                    figures["closed"] = figures.get("closed", 0) + 1
                    figures["close_code"] = closed.rcvd.code if closed.rcvd else None
            task = asyncio.ensure_future(reader())
            n = 0
            while time.monotonic() < until:
                started = time.monotonic()
                for i in range(40):
                    for body in ({"v": 1, "cmd": "page", "page": "intro", "id": "%s-%d" % (device, n)},
                                 {"cmd": "hello", "id": "h%s-%d" % (device, n)}):
                        counter += 1
                        text = json.dumps(body)
                        sig = hmac.new(SECRET.encode(), b"\n".join([b"kmstage1", b"ws", device.encode(),
                                                                   str(counter).encode(), text.encode()]),
                                       hashlib.sha256).hexdigest()
                        await ws.send(json.dumps({"v": 1, "t": "cmd", "dev": device, "ctr": counter, "body": text,
                                                  "sig": sig}))
                        figures["sent"] = figures.get("sent", 0) + 1
                    n += 1
                # A window is a second: wait out the rest of it so no window runs over the limit.
                await asyncio.sleep(max(0.0, 1.05 - (time.monotonic() - started)))
            await ws.close()
            task.cancel()

    async def everyone():
        await asyncio.gather(*(phone(d) for d in DEVICES))

    asyncio.run(everyone())


def probe_storm(until, figures):
    """Discovery probes from one sender as fast as it can send them; the answers it earns."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setblocking(False)
    sent = answers = 0
    while time.monotonic() < until:
        for _ in range(50):
            try:
                sock.sendto(b"KMSTAGE?1", ("127.0.0.1", 7781))
                sent += 1
            except BlockingIOError:
                pass
        try:
            while True:
                sock.recv(1024)
                answers += 1
        except BlockingIOError:
            pass
        time.sleep(0.005)  # the storm's pace between bursts of fifty probes, part of the load measured
    figures["probes"], figures["answers"] = sent, answers


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fading_show(work):
    """SHOW with one long song that fades between two looks every second."""
    folder = os.path.join(work, "show")
    shutil.copytree(SHOW, folder)
    path = os.path.join(folder, "bundle.json")
    with open(path) as f:
        bundle = json.load(f)
    song = bundle["songs"][0]
    song["duration_ms"] = int((SECONDS + 30) * 1000)
    song["cues"] = [{"time_ms": t * 1000, "look_id": ("full", "half")[t % 2], "fade_in_ms": 1000}
                    for t in range(int(SECONDS) + 30)]
    song.pop("app_cues", None)
    song.pop("after", None)
    with open(path, "w") as f:
        json.dump(bundle, f)
    return folder


def main():
    reenter_isolated("KM_LAN_LOAD_INSIDE")
    work = scratch_folder("lan-load")
    show = fading_show(work)
    state = os.path.join(work, "state")
    seed_devices(state, [(d, "Phone " + d, "operator", SECRET) for d in DEVICES])
    ready, start, stop = multiprocessing.Event(), multiprocessing.Event(), multiprocessing.Event()
    results = multiprocessing.Queue()
    listener = multiprocessing.Process(target=listen, args=(ready, start, stop, results), daemon=True)
    listener.start()
    ready.wait(10)
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work + "/config", XDG_DATA_HOME=work + "/data")
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    said = []  # its output once it has ended, for a crash's report
    player = start_program([PLAYER, show, "--output", "artnet", "--line", "0", "--output-ip", "127.0.0.2",
                            "--autoplay",
                            "--stage-state", state, "--exit-after", str(int((SECONDS + 120) * 1000))],
                           lines=said, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)

    def serving():
        try:
            socket.create_connection(("127.0.0.1", 7781), timeout=1).close()
            return True
        except OSError:
            return player.poll() is not None  # ended: nothing to wait for, the checks below say why
    # Started when the remote answers, however long a busy machine takes to bring it up.
    wait_until(serving, 90, 0.1)
    # The measured window opens a second into the autoplayed fade, past start-up's own gaps.
    time.sleep(1.0)
    start.set()
    until = time.monotonic() + SECONDS
    quiet = os.environ.get("KM_LAN_LOAD_QUIET") == "1"
    phones = [Phone(d, until) for d in DEVICES] if not quiet and not SOCKETS else []
    for p in phones:
        p.start()
    storm = {}
    storms = []
    if SOCKETS:
        storms = [threading.Thread(target=ws_phone_storm, args=(until, storm), daemon=True),
                  threading.Thread(target=probe_storm, args=(until, storm), daemon=True)]
        for t in storms:
            t.start()
        time.sleep(2.0)  # two seconds into the storm: the early memory figure, set beside the late one
        storm["rss_early"] = resident_kib(player.pid)
    for p in phones:
        p.join()
    if SOCKETS:
        time.sleep(max(0.0, until - 0.5 - time.monotonic()))  # the storm runs its measured length
        storm["rss_late"] = resident_kib(player.pid)
        for t in storms:
            t.join(10)
    time.sleep(max(0.0, until - time.monotonic()))  # the load runs the measured length the figures cover
    stop.set()
    frames, changed_frames = results.get(timeout=30)
    listener.join(5)
    player.terminate()  # ends as "quit" does, the stage darkened first
    out, err = player.communicate(timeout=60)
    said += (out + err).decode(errors="replace").splitlines()
    if "stage remote on port 7781" not in out.decode(errors="replace"):
        crash_first()
        print("FAIL: the remote did not start: " + err.decode(errors="replace"))
        return 1
    statuses = {}
    latencies = []
    for p in phones:
        for k, v in p.statuses.items():
            statuses[k] = statuses.get(k, 0) + v
        latencies += p.latencies
    latencies.sort()
    holes = 0
    for (_, a), (_, b) in zip(frames, frames[1:]):
        expected = a + 1 if a < 255 else 1
        if b != expected:
            holes += 1
    gaps = [b[0] - a[0] for a, b in zip(frames, frames[1:])]
    span = frames[-1][0] - frames[0][0] if len(frames) > 1 else 1.0
    rate = (len(frames) - 1) / span
    total = sum(v for k, v in statuses.items() if k != "reconnect")
    print("requests answered: %d (%.0f a second), by status: %s" % (total, total / SECONDS, statuses))
    if latencies:
        print("round trip p50 %.2f ms, p99 %.2f ms" % (latencies[len(latencies) // 2] * 1000,
                                                      latencies[int(len(latencies) * 0.99)] * 1000))
    changed = changed_frames / span
    print("Art-Net frames: %d (%.1f a second, %.1f changed a second), sequence holes: %d, longest gap %.1f ms"
          % (len(frames), rate, changed, holes, max(gaps) * 1000 if gaps else -1))
    longest = max(gaps) if gaps else span
    figure("Art-Net frames a second", "%.1f" % rate, "40, at least 10", rate >= 10)
    figure("changed Art-Net frames a second", "%.1f" % changed, "40, at least 8", changed >= 8)
    figure("longest Art-Net gap", "%.0f ms" % (longest * 1000), "25 ms, under 2000 ms", longest < 2.0)
    # The clock keeps going however busy the machine: every tick in sequence, and frames that
    # change all through the run; only a clock that stops leaves a silence of half the run, or
    # fewer than one changed frame a second where 40 are sent.
    ok = holes == 0 and len(frames) > 1 and changed_frames >= SECONDS and longest < SECONDS / 2
    if SOCKETS:
        growth = (storm.get("rss_late", 0) - storm.get("rss_early", 0)) / 1024.0
        print("sockets: %d frames sent, %d events heard, %d closed; probes: %d sent, %d answered; "
              "resident memory %.1f MiB -> %.1f MiB" % (storm.get("sent", 0), storm.get("events", 0),
                                                        storm.get("closed", 0), storm.get("probes", 0),
                                                        storm.get("answers", 0), storm.get("rss_early", 0) / 1024.0,
                                                        storm.get("rss_late", 0) / 1024.0))
        sent_rate = storm.get("sent", 0) / SECONDS
        figure("frames the sockets sent a second", "%.0f" % sent_rate, "640, at least 160", sent_rate >= 16 * 10)
        # The storm did happen (a socket a second at the least), and none of it closed a socket;
        # discovery answers at most once a second, and the memory stays flat.
        ok = ok and storm.get("sent", 0) >= 16 * SECONDS and storm.get("closed", 0) == 0 \
            and storm.get("answers", 0) <= SECONDS + 2 and growth < 16
    if phones:
        figure("requests the phones had answered a second", "%.0f" % (total / SECONDS), "about 1600, at least 160",
               total >= 16 * 10 * SECONDS)
        ok = ok and total >= 16 * SECONDS and statuses.get(401, 0) > 0 and statuses.get(409, 0) > 0 \
            and statuses.get(200, 0) > 0
    if not ok:
        crash_first()
    print("the show clock kept time" if ok else "FAIL: the show clock did not keep time")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
