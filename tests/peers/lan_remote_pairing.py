#!/usr/bin/env python3
"""Pairs phones with the real player and drives its WebSocket, inside a network namespace.

Usage: lan_remote_pairing.py PLAYER SHOW [pairing] [announce]

The player runs on SHOW (a show with a stage app) inside `unshare -rn` with `--stage-pair
operator --stage-pair-qr`. zbarimg reads the QR picture, curl claims the offer, socat sends
discovery probes, and python3-websockets clients sign their frames with hmac and hashlib.
"pairing" runs the above, "announce" the QR and broadcasts on a veth pair; with neither named,
both run side by side, each in a namespace of its own. Each check prints one line; the script
ends 0 when all held, 1 on the first failure, 77 when no network namespace can be made or a
peer is missing.
"""

import asyncio
import hashlib
import hmac
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

from peerkit import check, fail, Player, reenter_isolated, run_side_by_side, scratch_folder, seed_devices, \
    stop_at_first_failure, tour_arguments, wait_until

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

SECTIONS = ("pairing", "announce")
(PLAYER, SHOW), NAMED = tour_arguments(("program", "show"), sections=SECTIONS)
OPERATOR = ("dev-0P01", "Front phone", "operator", "O" * 43)
BAND = ("dev-0B01", "Drum tablet", "band", "B" * 43)
URI = "ws://127.0.0.1:7781/ws"







def curl_post(body):
    out = subprocess.run(["curl", "-s", "--max-time", "10", "-w", "\n%{http_code}", "-X", "POST", "-d", body,
                          "127.0.0.1:7781/api/pair"], capture_output=True).stdout.decode()
    text, _, code = out.rpartition("\n")
    return int(code), text


def probe(data):
    return subprocess.run(["socat", "-t1", "-", "UDP:127.0.0.1:7781"], input=data, capture_output=True,
                          timeout=10).stdout


def frame(device, counter, body, sig=None):
    text = b"\n".join([b"kmstage1", b"ws", device[0].encode(), str(counter).encode(), body.encode()])
    return json.dumps({"v": 1, "t": "cmd", "dev": device[0], "ctr": counter, "body": body,
                       "sig": sig or hmac.new(device[3].encode(), text, hashlib.sha256).hexdigest()})


COUNTERS = {}


class Phone:
    """One WebSocket of a device; the device's counter is shared by all its sockets. Keeps
    every event it was sent."""

    def __init__(self, ws, device):
        self.ws, self.device = ws, device
        self.events = []

    @classmethod
    async def open(cls, device):
        import websockets
        ws = await websockets.connect(URI, subprotocols=["kmstage1"], max_size=None)
        return cls(ws, device)

    async def send(self, body, counter=None):
        if counter is None:
            COUNTERS[self.device[0]] = COUNTERS.get(self.device[0], 0) + 1
            counter = COUNTERS[self.device[0]]
        await self.ws.send(frame(self.device, counter, json.dumps(body)))

    async def next(self, kind=None, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                event = json.loads(await asyncio.wait_for(self.ws.recv(), left))
            except asyncio.TimeoutError:
                return None
            self.events.append(event)
            if kind is None or event.get("evt") == kind:
                return event

    async def closed(self, timeout=5.0):
        """The close code and reason the server sent, reading on until it comes."""
        import websockets
        deadline = time.monotonic() + timeout
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise asyncio.TimeoutError()
                self.events.append(json.loads(await asyncio.wait_for(self.ws.recv(), left)))
        except websockets.exceptions.ConnectionClosed as closed:
            return (closed.rcvd.code, closed.rcvd.reason) if closed.rcvd else (None, repr(closed))
        except asyncio.TimeoutError:
            return ("open", "")


async def websocket_checks(player, paired):
    op = await Phone.open(OPERATOR)
    other = await Phone.open(OPERATOR)
    band = await Phone.open(BAND)
    stranger = await Phone.open(OPERATOR)

    await op.send({"cmd": "hello", "id": "h1", "name": "Front phone"})
    ack = await op.next()
    snap = await op.next("snapshot")
    check("hello gets an ack at once", ack["evt"] == "ack" and ack["id"] == "h1" and ack["ok"] is True)
    check("then a snapshot with role and ctr_min", snap is not None and snap["role"] == "operator" and snap["ctr_min"] == 1)
    await other.send({"cmd": "hello", "id": "h2"})
    await band.send({"cmd": "hello", "id": "h3", "role": "band"})
    check("the second operator and the band view say hello",
          (await other.next("snapshot")) is not None and (await band.next("snapshot"))["role"] == "band")

    await op.send({"v": 1, "cmd": "page", "page": "intro", "id": "p1"})
    ack = await op.next("ack")
    check("page: the bus's ack with rev on this socket", ack["id"] == "p1" and ack["ok"] is True and "rev" in ack)
    seen = await other.next("page")
    check("every operator socket sees the page event", seen is not None and seen["page"] == "intro")
    check("the ack went to the sender only",
          not any(e.get("evt") == "ack" and e.get("id") == "p1" for e in other.events))
    check("the band view sees the page too", (await band.next("page")) is not None)
    await stranger.next(timeout=1.0)
    check("a socket that never signed hears nothing", stranger.events == [])

    await band.send({"v": 1, "cmd": "page", "page": "intro", "id": "b1"})
    refused = await band.next("ack")
    check("a band device gets err.role for page", refused["ok"] is False and refused["err"] == "err.role")

    # 41 commands in one window, then five overfull windows: flood. Which frames share a window
    # is the server's call, made on its own clock as it reads them, so each burst is read out
    # until every frame of it is answered: an "err.rate" for its 41st says the server counted the
    # whole burst in one window. The window began no later than that answer came, so a burst
    # sent a second after the last answer of the one before opens a window of its own, however
    # late the server reads; a burst a stalled server cut in two is answered without "err.rate",
    # ends the run of overfull windows, and the count starts again.
    async def burst(prefix):
        """Sends 41 commands at once and reads until each is answered (30 s at most); gives the
        acks by id and when the last came."""
        ids = ["%s%d" % (prefix, i) for i in range(41)]
        for command_id in ids:
            await op.send({"v": 1, "cmd": "page", "page": "intro", "id": command_id})
        answers = {}
        deadline = time.monotonic() + 30
        while len(answers) < len(ids) and time.monotonic() < deadline:
            event = await op.next("ack", timeout=deadline - time.monotonic())
            if event and event.get("id") in ids:
                answers[event["id"]] = event
        return answers, time.monotonic()

    async def read_until(moment):
        while time.monotonic() < moment:
            await op.next(timeout=max(0.01, moment - time.monotonic()))

    answers, answered_at = await burst("r")
    rate = [a for a in answers.values() if a.get("err") == "err.rate"]
    check("the 41st command of a window gets err.rate", len(rate) == 1 and rate[0]["id"] == "r40")
    import websockets
    overfull, bursts, code, reason = 1, 1, None, "null"
    try:
        while overfull < 5 and bursts < 15:
            await read_until(answered_at + 1.05)
            answers, answered_at = await burst("f%d-" % bursts)
            bursts += 1
            overfull = overfull + 1 if answers.get("f%d-40" % (bursts - 1), {}).get("err") == "err.rate" else 0
        # The first command of the window after the fifth overfull one is the flood.
        await read_until(answered_at + 1.05)
        await op.send({"v": 1, "cmd": "page", "page": "intro", "id": "last"})
        code, reason = await op.closed(timeout=10.0)
    except websockets.exceptions.ConnectionClosed as closed:
        code, reason = (closed.rcvd.code, closed.rcvd.reason) if closed.rcvd else (None, "null")
    check("the fifth overfull window closes 4429 flood (closed %s after %d overfull windows in a row, %d bursts)"
          % (code, overfull, bursts),
          code == 4429 and json.loads(reason or "null") == {"error": "flood"} and overfull >= 5)

    # The stage's log and control events reach operators only.
    for phone in (other, band):
        await phone.next(timeout=0.5)
    kinds_band = {e.get("evt") for e in band.events}
    check("the band view never received log, app or control", not kinds_band & {"log", "app", "control"})
    check("an operator socket received the bus's log lines", "log" in {e.get("evt") for e in other.events})

    # A hello that claims operator closes the band view.
    await band.send({"cmd": "hello", "id": "h4", "role": "operator"})
    code, reason = await band.closed()
    check("a band hello claiming operator: 4403", code == 4403 and json.loads(reason) == {"error": "role"})

    # Replays, forgeries and strangers.
    replay = await Phone.open(OPERATOR)
    await replay.send({"cmd": "ping", "nonce": "n"}, counter=2)
    code, reason = await replay.closed()
    stored = json.loads(reason)["ctr_min"] if code == 4409 else None
    check("a replayed counter: 4409 with ctr_min (%s)" % stored,
          code == 4409 and json.loads(reason) == {"ctr_min": stored, "error": "replay"} and stored > 2)
    forged = await Phone.open(OPERATOR)
    await forged.ws.send(frame(OPERATOR, stored + 1, '{"cmd":"ping"}', sig="0" * 64))
    code, reason = await forged.closed()
    check("a bad signature: 4401", code == 4401 and json.loads(reason) == {"error": "signature"})
    unknown = await Phone.open(("dev-FFFF", "", "", "X" * 43))
    await unknown.send({"cmd": "ping"})
    code, reason = await unknown.closed()
    check("an unknown device: 4404", code == 4404 and json.loads(reason) == {"error": "unknown device"})
    broken = await Phone.open(OPERATOR)
    await broken.ws.send(frame(OPERATOR, stored + 11, "not json"))
    code, reason = await broken.closed()
    check("a body that is not JSON: 4400", code == 4400 and json.loads(reason) == {"error": "malformed body"})
    again = await Phone.open(OPERATOR)
    await again.send({"cmd": "ping", "nonce": "x"}, counter=stored + 11)
    code, reason = await again.closed()
    check("the malformed frame used its counter up", code == 4409 and json.loads(reason)["ctr_min"] == stored + 11)
    huge = await Phone.open(OPERATOR)
    await huge.ws.send(json.dumps({"v": 1, "t": "cmd", "dev": OPERATOR[0], "ctr": 1e300, "body": "{}",
                                   "sig": "0" * 64}))
    code, _ = await huge.closed()
    check("a counter of 1e300 is refused, the player lives on", code == 4401)

    # The phone paired by QR a moment ago signs with the secret from its link.
    qr = await Phone.open(paired)
    await qr.send({"cmd": "hello", "id": "q1"})
    snap = await qr.next("snapshot")
    check("the QR-paired phone says hello", snap is not None and snap["role"] == "operator" and snap["ctr_min"] == 1)

    started = time.monotonic()
    code, reason = await stranger.closed(timeout=15)
    waited = time.monotonic() - started + 1.0
    check("a socket that never signs loses its slot (%s, after ~%.0f s)"
          % (code, waited), code == 4408 and stranger.events == [])
    for phone in (other, qr):
        await phone.ws.close()


def announcements(work, state):
    """A veth pair inside the namespace: the QR takes the card's address, and the broadcast of
    open pairing reaches the card's broadcast address once at once and every 5 s after."""
    if not shutil.which("tshark"):
        print("SKIP: tshark is not installed")
        sys.exit(77)
    for command in (["ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"],
                    ["ip", "addr", "add", "192.0.2.10/24", "dev", "v0"],
                    ["ip", "link", "set", "v0", "up"], ["ip", "link", "set", "v1", "up"]):
        subprocess.run(command, check=True)
    capture = os.path.join(work, "announce.txt")
    with open(capture, "w") as out:
        tshark = subprocess.Popen(["tshark", "-l", "-i", "v1", "-f", "udp port 7781", "-T", "fields",
                                   "-e", "frame.time_relative", "-e", "ip.dst"],
                                  stdout=out, stderr=subprocess.PIPE)
        # Capturing once tshark says so on stderr.
        deadline = time.monotonic() + 180
        started = b""
        while b"Capturing" not in started and time.monotonic() < deadline:
            started += tshark.stderr.read1(256) if hasattr(tshark.stderr, "read1") else tshark.stderr.read(1)
        png = os.path.join(work, "qr", "band.png")
        player = Player(PLAYER, SHOW, work, state, ["--stage-pair", "band", "--stage-pair-qr", png])
        player.wait_line("stage pair: QR")

        def announced():
            with open(capture) as f:
                return [line for line in f if "192.0.2.255" in line]
        # The one at opening and two more, 5 s apart; what stands between them is the check's.
        wait_until(lambda: len(announced()) >= 3, 40, 0.2)
        player.quit()
        tshark.terminate()
        tshark.wait(10)
    with player.lock:
        urls = [l[len("stage pair: "):] for l in player.lines if l.startswith("stage pair: http")]
    hosts = [u.split("/")[2] for u in urls]
    check("the printed links keep the list's order, loopback first: %s" % hosts,
          hosts[0] == "127.0.0.1:7781" and "192.0.2.10:7781" in hosts)
    scanned = subprocess.run(["zbarimg", "--raw", "-q", png], capture_output=True).stdout.decode().strip()
    check("the QR picture takes the card's address, not loopback", scanned == urls[hosts.index("192.0.2.10:7781")])
    with open(capture) as f:
        rows = [line.split() for line in f if line.strip()]
    to_card = [float(r[0]) for r in rows if len(r) > 1 and r[1] == "192.0.2.255"]
    gaps = [b - a for a, b in zip(to_card, to_card[1:])]
    # A busy machine may make one late, and the timer's next one as much earlier: every 5 s on
    # average, never two at once and never a long silence.
    check("announcements to 192.0.2.255 once at opening and every 5 s (%s)" % ["%.1f" % t for t in to_card],
          len(to_card) == 3 and all(2.5 < g < 10.0 for g in gaps) and 4.5 < sum(gaps) / len(gaps) < 7.5)


def main():
    if not NAMED:
        # The announcements wait out eleven seconds of the player's timer, and tshark's start:
        # beside the rest, each in a namespace of its own.
        run_side_by_side([[section] for section in SECTIONS], [PLAYER, SHOW])
    reenter_isolated("KM_LAN_PAIR_INSIDE", tools=("zbarimg", "socat", "curl"), modules=("websockets",))
    work = scratch_folder("lan-pair")
    state = os.path.join(work, "state")
    seed_devices(state, (OPERATOR, BAND))
    for section in NAMED:
        {"pairing": pairing, "announce": announcements}[section](work, state)
    print("all %s checks held" % " and ".join(NAMED))


def pairing(work, state):
    png = os.path.join(work, "qr", "pair.png")
    player = Player(PLAYER, SHOW, work, state, ["--stage-pair", "operator", "--stage-pair-qr", png])
    line = player.wait_line("stage pair: http")
    url = line[len("stage pair: "):]
    check("the pairing link: " + url, re.fullmatch(r"http://127\.0\.0\.1:7781/r#p=[A-Za-z0-9_-]{22}&k=[A-Za-z0-9_-]{43}&n=[^&]+&r=operator"
                       r"&i=plr-00AA", url) is not None)
    check("the QR line", player.wait_line("stage pair: QR") == "stage pair: QR written to " + png)
    scanned = subprocess.run(["zbarimg", "--raw", "-q", png], capture_output=True).stdout.decode().strip()
    check("zbarimg reads the same link", scanned == url)
    fields = dict(part.split("=", 1) for part in url.split("#", 1)[1].split("&"))

    code, text = curl_post(json.dumps({"p": fields["p"], "name": "Curl phone", "client": "browser"}))
    reply = json.loads(text)
    check("the claim: " + text, code == 200 and list(reply) == ["device_id", "role", "ctr_min", "player", "player_id"]
          and re.fullmatch(r"dev-[0-9A-F]{4}", reply["device_id"]) and reply["role"] == "operator"
          and reply["ctr_min"] == 0 and reply["player_id"] == "plr-00AA")
    check("stdout says who paired",
          player.wait_line("stage remote: paired Curl phone") == "stage remote: paired Curl phone as operator")
    code, text = curl_post(json.dumps({"p": fields["p"], "name": "Again"}))
    check("the same claim: 410", code == 410 and text == '{"error":"That pairing code has expired. Show the QR again."}')
    check("[] is 400, {} is 410", curl_post("[]")[0] == 400 and curl_post("{}")[0] == 410)
    with open(os.path.join(state, "stage-devices.json")) as f:
        saved = json.load(f)
    check("the paired phone is saved with the link's secret", any(d["device_id"] == reply["device_id"] and d["secret"] == fields["k"] and d["paired_by"] == "qr"
              for d in saved["devices"]))

    answer = probe(b"KMSTAGE?1")
    described = json.loads(answer) if answer else {}
    check("a discovery probe: " + answer.decode(errors="replace"),
          list(described) == ["proto", "name", "show", "port", "id", "secure"] and described["proto"] == "kmstage1"
          and described["port"] == 7781 and described["id"] == "plr-00AA" and described["secure"] is True)
    check("lower case or a line feed gets nothing", probe(b"kmstage?1") == b"" and probe(b"KMSTAGE?1\n") == b"")
    time.sleep(1.1)  # the sender's one-second probe window runs out: the limit under test starts afresh
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(0.5)
    for _ in range(5):
        sock.sendto(b"KMSTAGE?1", ("127.0.0.1", 7781))
    answered = 0
    try:
        while True:
            sock.recv(1024)
            answered += 1
    except socket.timeout:
        pass
    sock.close()
    check("five quick probes from one sender earn one answer (%d)" % answered, answered == 1)

    paired = (reply["device_id"], "Curl phone", "operator", fields["k"])
    asyncio.run(websocket_checks(player, paired))
    player.quit()


if __name__ == "__main__":
    main()
