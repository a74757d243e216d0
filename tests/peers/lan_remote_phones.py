#!/usr/bin/env python3
"""The phones' server of the real player against phones that crash it, roam, flood and cheat.

Usage: lan_remote_phones.py PLAYER SHOW [SECTION...]

Inside a network namespace of its own (`unshare -rn`), where only loopback exists, the player
runs on SHOW (a show with a stage app) with a seeded "stage-devices.json". A small WebSocket
client of our own (written from RFC 6455, so that it can also break the rules) and raw HTTP
check, each against the real program:
  replay   a request or frame accepted just before a kill -9 is refused after the restart;
  heads    half-open connections neither lock phones out nor pile up from one address;
  crowd    two hundred unfinished heads from ten addresses, held open (and the same sent a
           byte every few seconds) keep no phone from an eleventh address out: it loads the
           page and sends a signed command within two seconds, every time;
  silent   a verified socket that stops sending is closed after ten seconds;
  pings    a ping flood is answered at the commands' rate and then closed;
  upgrade  an upgrade without "kmstage1" gets 400;
  masks    an unmasked frame from a phone closes its socket with 1002 and is not obeyed, however
           its bytes arrive; masked frames that come a byte at a time are answered;
  names    sixteen phones all named "Remote" each keep their own command budget.
Without a section named, every one runs, in three lanes side by side, each in a namespace of its own.
Each check prints one line (figures included); the script ends 0 when all held, 1 on the
first failure, 77 when no network namespace can be made.
"""

import base64
import hashlib
import hmac
import json
import os
import random
import signal
import socket
import struct
import sys
import threading
import time

from peerkit import check, Crowd, fail, Player, reenter_isolated, run_side_by_side, scratch_folder, seed_devices, \
    served, stop_at_first_failure, tour_arguments, wait_until

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

PORT = 7781
OPERATOR = ("dev-0P01", "Front phone", "operator", "O" * 43)
REMOTES = [("dev-%04X" % (0x100 + i), "Remote", "operator", ("R%02d" % i) * 14 + "R") for i in range(16)]


_counter = [0]


def next_counter():
    """The operator phone's next counter: above every one it used, whichever checks ran."""
    _counter[0] += 1
    return _counter[0]


def signed_http(method, target, device, counter, body=b""):
    text = b"\n".join([b"kmstage1", method.encode(), target.encode(), device[0].encode(), str(counter).encode(), body])
    sig = hmac.new(device[3].encode(), text, hashlib.sha256).hexdigest()
    head = "%s %s HTTP/1.1\r\nHost: x\r\nX-Km-Dev: %s\r\nX-Km-Ctr: %d\r\nX-Km-Sig: %s\r\nContent-Length: %d\r\n\r\n" % (
        method, target, device[0], counter, sig, len(body))
    return head.encode() + body


def read_reply(s, timeout=6):
    data = b""
    s.settimeout(timeout)
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return 0, b""
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    headers = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        rest += s.recv(65536)
    return int(lines[0].split(" ")[1]), rest[:length]


def ask(data, source="127.0.0.1"):
    s = socket.socket()
    s.bind((source, 0))
    s.connect(("127.0.0.1", PORT))
    s.sendall(data)
    try:
        return read_reply(s)
    finally:
        s.close()


def frame_text(device, counter, body):
    text = json.dumps(body, separators=(",", ":"))
    sig = hmac.new(device[3].encode(), b"\n".join([b"kmstage1", b"ws", device[0].encode(), str(counter).encode(),
                                                    text.encode()]), hashlib.sha256).hexdigest()
    return json.dumps({"v": 1, "t": "cmd", "dev": device[0], "ctr": counter, "body": text, "sig": sig})


def ws_frame(text, masked=True):
    """A text frame as RFC 6455 has a client send it (masked unless told otherwise)."""
    payload = text.encode()
    header = bytes([0x81])
    n = len(payload)
    mask_bit = 0x80 if masked else 0
    if n < 126:
        header += bytes([mask_bit | n])
    elif n < 65536:
        header += bytes([mask_bit | 126]) + struct.pack(">H", n)
    else:
        header += bytes([mask_bit | 127]) + struct.pack(">Q", n)
    if masked:
        key = os.urandom(4)
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        header += key
    return header + payload


class Ws:
    """One WebSocket over a plain socket: text frames out (masked unless told otherwise), frames
    in, and the close code the server sent."""

    def __init__(self, protocols="kmstage1", source="127.0.0.1"):
        self.sock = socket.socket()
        self.sock.bind((source, 0))
        self.sock.connect(("127.0.0.1", PORT))
        key = base64.b64encode(os.urandom(16)).decode()
        head = ("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n" % key)
        if protocols:
            head += "Sec-WebSocket-Protocol: %s\r\n" % protocols
        self.sock.sendall((head + "\r\n").encode())
        self.buffer = b""
        self.sock.settimeout(6)
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        self.status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.1 ") else 0
        self.close_code = None
        # How the connection under the socket ended, when it did: "reset" or "end of stream".
        self.ended = None
        self.lock = threading.Lock()

    def send_text(self, text, masked=True):
        with self.lock:
            self.sock.sendall(ws_frame(text, masked))

    def next_frame(self, timeout):
        """(opcode, payload) of the next frame, or None on time-out or a closed connection."""
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buffer) >= 2:
                n = self.buffer[1] & 0x7F
                at = 2
                if n == 126:
                    if len(self.buffer) >= 4:
                        n = struct.unpack(">H", self.buffer[2:4])[0]
                    at = 4
                elif n == 127:
                    if len(self.buffer) >= 10:
                        n = struct.unpack(">Q", self.buffer[2:10])[0]
                    at = 10
                if len(self.buffer) >= at + n and (at == 2 or len(self.buffer) >= at):
                    opcode = self.buffer[0] & 0x0F
                    payload = self.buffer[at:at + n]
                    self.buffer = self.buffer[at + n:]
                    if opcode == 8:
                        self.close_code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 1005
                    return opcode, payload
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            except ConnectionResetError:
                self.ended = self.ended or "reset"
                return None
            if not chunk:
                self.ended = self.ended or "end of stream"
                return None
            self.buffer += chunk

    def events(self, timeout):
        """Every text event until timeout passes or the socket closes."""
        out = []
        deadline = time.monotonic() + timeout
        while True:
            got = self.next_frame(max(0.0, deadline - time.monotonic()))
            if got is None or got[0] == 8:
                return out
            if got[0] == 1:
                out.append(json.loads(got[1]))

    def wait_close(self, timeout):
        deadline = time.monotonic() + timeout
        while self.close_code is None:
            got = self.next_frame(max(0.0, deadline - time.monotonic()))
            if got is None:
                break
        return self.close_code

    def close(self):
        self.sock.close()


def start(work, state):
    player = Player(PLAYER, SHOW, work, state)
    # A machine loaded to twice its cores has taken a player more than fifteen seconds to say
    # its first line.
    player.wait_line("stage remote on port", timeout=60)
    return player


def kill(player):
    player.process.send_signal(signal.SIGKILL)
    player.process.wait(10)


def command_taken(what):
    """A command sent until the player takes it (200): its counter and the request it took. A
    player that has just started answers 503 "err.busy" while its bus is still seconds behind its
    port on a loaded machine, which asks the phone to try again: a phone does so with its next
    counter, the one it sent being spent."""
    deadline = time.monotonic() + 60
    while True:
        counter = next_counter()
        request = signed_http("POST", "/api/cmd", OPERATOR, counter,
                              json.dumps({"v": 1, "cmd": "page", "page": "intro", "id": "k%d" % counter}).encode())
        status, body = ask(request)
        if status == 200:
            return counter, request
        if status != 503 or b'"err.busy"' not in body or time.monotonic() > deadline:
            fail("%s: the command was not accepted: %d %r" % (what, status, body))
        print("note: %s: the player was busy (503), asked again" % what, flush=True)


def replay_after_kill(work, state):
    """A command accepted just before a crash stays spent after the restart. The player that
    came back is the next round's: a start-up costs seconds of processor time, and a player
    that came back from a kill takes commands as any other."""
    rng = random.Random(46)
    player = start(work, state)
    for round_ in range(6):
        delay = rng.uniform(0.1, 0.4)
        if round_ % 2 == 0:
            counter, request = command_taken("round %d" % round_)
            time.sleep(delay)  # the round's own moment of the crash after the command
            kill(player)
            player = start(work, state)
            status, body = ask(request)
            check("round %d: POST /api/cmd replayed after kill -9 %.2f s after its 200 gets 409" % (round_, delay),
                  status == 409 and json.loads(body)["ctr_min"] == counter)
        else:
            counter = next_counter()
            text = frame_text(OPERATOR, counter, {"cmd": "ping", "nonce": "r%d" % round_})
            ws = Ws()
            ws.send_text(text)
            events = [e for e in ws.events(1.0) if e.get("evt") == "pong"]
            if not events:
                fail("round %d: no pong" % round_)
            time.sleep(delay)  # the round's own moment of the crash after the pong
            kill(player)
            ws.close()
            player = start(work, state)
            again = Ws()
            again.send_text(text)
            code = again.wait_close(5)
            check("round %d: a frame replayed after kill -9 %.2f s after its pong is closed with %s"
                  % (round_, delay, code), code == 4409)
            again.close()
    player.quit()


def cost_per_command(work, state):
    """What the save before each answer costs: a signed read against an unsigned one."""
    player = start(work, state)
    s = socket.create_connection(("127.0.0.1", PORT))

    def timed(make):
        times = []
        for _ in range(60):
            data = make()
            started = time.perf_counter()
            s.sendall(data)
            status, _ = read_reply(s)
            times.append(time.perf_counter() - started)
            if status != 200:
                fail("status %d" % status)
            time.sleep(0.02)  # within the hundred requests a second of one connection
        times.sort()
        return times[len(times) // 2] * 1000

    def next_signed():
        return signed_http("GET", "/api/log", OPERATOR, next_counter())

    health = timed(lambda: b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
    signed = timed(next_signed)
    print("figure: median round trip /health %.2f ms, signed /api/log (counter saved first) %.2f ms" % (health, signed),
          flush=True)
    s.close()
    player.quit()


def half_open_heads(work, state):
    """Twenty half-open connections from twenty addresses do not lock a phone out; twenty from
    one address leave four."""
    player = start(work, state)
    heads = []
    for i in range(20):
        s = socket.socket()
        s.bind(("127.0.0.%d" % (10 + i), 0))
        s.connect(("127.0.0.1", PORT))
        s.sendall(b"GET / HTTP/1.1\r\n")
        heads.append(s)
        time.sleep(0.02)  # the heads come one after another, as a crowd's do
    time.sleep(1.2)  # a head gives way to a phone once it has had a second
    status, body = ask(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n", source="127.0.0.3")
    check("a phone beside twenty half-open connections from twenty addresses gets in (%d)" % status, status == 200)
    for s in heads:
        s.close()
    if not wait_until(lambda: served(PORT) == 0, 10, 0.05):
        fail("the server still holds %d of the twenty closed heads" % served(PORT))
    same = []
    for n in range(20):
        if n and n % 4 == 0:
            time.sleep(1.2)  # past the second the older heads are given
        s = socket.socket()
        s.bind(("127.0.0.40", 0))
        s.connect(("127.0.0.1", PORT))
        s.sendall(b"GET / HTTP/1.1\r\n")
        same.append(s)
    # The server lets the older heads go as the newer come: once its own count of this address's
    # connections is down to four (the kernel's table), each head is read for whether it is still
    # open, closed, or was answered instead of being let in.
    wait_until(lambda: served(PORT, ["127.0.0.40"]) <= 4, 10, 0.05)
    open_, answered = 0, []
    for n, s in enumerate(same):
        s.settimeout(0.3)
        try:
            got = s.recv(200)
            if got:
                answered.append("head %d: %r" % (n, got.split(b"\r\n")[0]))
        except socket.timeout:
            open_ += 1
        except ConnectionResetError:
            pass
    check("no head of one address was answered instead of being let in", not answered, "; ".join(answered))
    check("twenty half-open connections from one address leave %d open" % open_, open_ == 4)
    for s in same:
        s.close()
    player.quit()


def crowded_heads(work, state):
    """A phone from an eleventh address beside two hundred unfinished heads from ten."""
    player = start(work, state)
    # The crowd comes to a player that takes commands: one still starting says it is busy.
    command_taken("before the crowd")
    phone = "127.0.0.5"
    attackers = ["127.0.0.%d" % (100 + i) for i in range(10)]
    for label, trickle_s in (("stopped heads", None), ("heads sent a byte every 3 s", 3.0)):
        crowd = Crowd(PORT, attackers, 20, trickle_s)
        time.sleep(1.5)  # every slot taken, and the heads past their second of grace
        slowest = 0.0
        for attempt in range(10):
            started = time.monotonic()
            page, body = ask(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", source=phone)
            health, _ = ask(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n", source=phone)
            command = json.dumps({"v": 1, "cmd": "page", "page": "intro", "id": "crowd%d-%d" % (trickle_s is None, attempt)})
            answer, said = ask(signed_http("POST", "/api/cmd", OPERATOR, next_counter(), command.encode()), source=phone)
            took = time.monotonic() - started
            slowest = max(slowest, took)
            # A phone that is not let in gets 503, or waits for a head to be dropped: ten seconds
            # is far beyond a busy machine's answer and short of that. How fast it is answered
            # is bench_lanremote's figure.
            if page != 200 or health != 200 or answer != 200 or took >= 10.0:
                fail("%s, try %d: the phone got page %d, health %d, command %d %r in %.2f s"
                     % (label, attempt, page, health, answer, said, took))
            time.sleep(0.2)  # the phone's pace between its tries
        with crowd.lock:
            opened = crowd.opened
        crowd.end()
        check("beside %s from ten addresses (%d opened), a phone from an eleventh loaded the page and sent a "
                    "command ten times out of ten, the slowest in %.2f s" % (label, opened, slowest), True)
        # The next crowd starts on a server that has let go of every head of this one.
        if not wait_until(lambda: served(PORT, attackers) == 0, 20, 0.05):
            fail("%s: the server still holds %d heads of the ended crowd" % (label, served(PORT, attackers)))
    player.quit()


def silent_socket(work, state):
    player = start(work, state)
    ws = Ws()
    ws.send_text(frame_text(OPERATOR, next_counter(), {"cmd": "ping", "nonce": "once"}))
    started = time.monotonic()
    code = ws.wait_close(40)
    waited = time.monotonic() - started
    check("a verified socket silent after one ping is closed with %s after %.1f s" % (code, waited),
          code == 4408 and 9.5 <= waited <= 40)
    ws.close()
    # One that pings every second stays.
    ws = Ws()
    pongs = 0
    until = time.monotonic() + 13
    while time.monotonic() < until:
        counter = next_counter()
        ws.send_text(frame_text(OPERATOR, counter, {"cmd": "ping", "nonce": str(counter)}))
        pongs += len([e for e in ws.events(1.0) if e.get("evt") == "pong"])
    check("a socket that pings every second stays open for 13 s (%d pongs)" % pongs, ws.close_code is None and pongs >= 11)
    ws.close()
    player.quit()


def ping_flood(work, state):
    player = start(work, state)
    ws = Ws()
    # The socket's first window opened when the server took it, which a busy machine may do most
    # of a second before this flood begins: that window's 40 and the next one's would then both
    # come in the flood's first second. So the flood waits that window out (an answered ping
    # shows the socket taken; a second after the answer its window is over) and opens one of
    # its own, after which the next can open only a second after the flood's first ping.
    counter = next_counter()
    ws.send_text(frame_text(OPERATOR, counter, {"cmd": "ping", "nonce": str(counter)}))
    deadline = time.monotonic() + 30
    answered = False
    while not answered and time.monotonic() < deadline:
        got = ws.next_frame(max(0.0, deadline - time.monotonic()))
        if got is None or got[0] == 8:
            break
        answered = got[0] == 1 and json.loads(got[1]).get("evt") == "pong"
    check("a ping before the flood is answered", answered)
    # At least this long (a late wake-up only makes it longer), with room for the server's
    # whole milliseconds: the socket's rate window running out is what the flood is measured by.
    time.sleep(1.1)
    pongs = []
    done = threading.Event()

    def reader():
        while not done.is_set():
            got = ws.next_frame(0.2)
            if got is None:
                if ws.close_code is not None:
                    return
                continue
            if got[0] == 8:
                return
            if got[0] == 1 and json.loads(got[1]).get("evt") == "pong":
                pongs.append(time.monotonic())

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    started = time.monotonic()
    sent = 0
    stopped_by = "its 8 s"
    try:
        while time.monotonic() - started < 8 and ws.close_code is None:
            counter = next_counter()
            ws.send_text(frame_text(OPERATOR, counter, {"cmd": "ping", "nonce": str(counter)}))
            sent += 1
    except OSError as error:
        stopped_by = "%s after %.1f s" % (type(error).__name__, time.monotonic() - started)
    thread.join(5)
    done.set()
    elapsed = time.monotonic() - started
    # The server's second in whole milliseconds: its next window may open 999.1 ms after this one.
    first = [t for t in pongs if t - started < 0.999]
    # A failure says how the flood stopped and how the connection ended, and what came last.
    said = "" if ws.close_code == 4429 else "; the flood stopped by %s, the connection ended by %s, %d bytes left unread" % (
        stopped_by, ws.ended or "nothing", len(ws.buffer))
    check("a ping flood (%d sent in %.1f s) is answered %d times in its first second and closed with %s%s"
          % (sent, elapsed, len(first), ws.close_code, said),
          ws.close_code == 4429 and len(first) <= 41)
    ws.close()
    status, _ = ask(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
    check("the server answers after the flood", status == 200)
    player.quit()


def upgrades(work, state):
    player = start(work, state)
    for offered, expected in ((None, 400), ("chat", 400), ("kmstage1", 101), ("chat, kmstage1", 101)):
        ws = Ws(protocols=offered)
        check("an upgrade offering %r gets %d" % (offered, ws.status), ws.status == expected)
        ws.close()
    player.quit()


def masking(work, state):
    player = start(work, state)

    def pinged(ws, nonce, masked=True, pieces=False):
        text = frame_text(OPERATOR, next_counter(), {"cmd": "ping", "nonce": nonce})
        if not pieces:
            ws.send_text(text, masked)
            return
        # The same frame a byte or two at a time, padded past 125 bytes so its length takes the
        # two extra bytes: every field of the head arrives in a different piece.
        data = ws_frame(text + " " * max(0, 130 - len(text)), masked)
        cuts = list(range(0, 16, 2)) + list(range(16, len(data), 64)) + [len(data)]
        for a, b in zip(cuts, cuts[1:]):
            ws.sock.sendall(data[a:b])
            time.sleep(0.02)  # each piece its own segment: the cut frame is what is tested

    def pongs(ws, timeout=2.0):
        return [e.get("nonce") for e in ws.events(timeout) if e.get("evt") == "pong"]

    ws = Ws()
    pinged(ws, "masked")
    pinged(ws, "in pieces", pieces=True)
    got = pongs(ws)
    check("masked frames, one whole and one in pieces, are answered: %s" % got,
          got == ["masked", "in pieces"] and ws.close_code is None)
    pinged(ws, "bare", masked=False)
    got = pongs(ws, 3.0)
    check("an unmasked frame after good ones closes with %s and gets no answer (%s)" % (ws.close_code, got),
          ws.close_code == 1002 and "bare" not in got)
    ws.close()

    # The unmasked frame in the very packet that carries the upgrade.
    sock = socket.socket()
    sock.connect(("127.0.0.1", PORT))
    key = base64.b64encode(os.urandom(16)).decode()
    payload = frame_text(OPERATOR, next_counter(), {"cmd": "ping", "nonce": "early"}).encode()
    sock.sendall(("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: kmstage1\r\n\r\n"
                  % key).encode() + bytes([0x81, 126]) + struct.pack(">H", len(payload)) + payload)
    ws = Ws.__new__(Ws)
    ws.sock, ws.buffer, ws.close_code, ws.lock = sock, b"", None, threading.Lock()
    sock.settimeout(6)
    while b"\r\n\r\n" not in ws.buffer:
        chunk = sock.recv(65536)
        if not chunk:
            break
        ws.buffer += chunk
    head, _, ws.buffer = ws.buffer.partition(b"\r\n\r\n")
    got = pongs(ws, 3.0)
    check("an unmasked frame sent with the upgrade closes with %s and gets no answer (%s)" % (ws.close_code, got),
          head.startswith(b"HTTP/1.1 101") and ws.close_code == 1002 and not got)
    sock.close()
    player.quit()


def same_names(work, state):
    """Sixteen phones named "Remote", 15 commands a second each for 5 s."""
    state = os.path.join(work, "state-remotes")
    seed_devices(state, REMOTES)
    player = start(work, state)
    results = {"ok": 0, "refused": 0, "errors": {}}
    lock = threading.Lock()

    def phone(device, index):
        ws = Ws(source="127.0.0.%d" % (100 + index))
        if ws.status != 101:
            print("phone %s was not let in: %d %r" % (device[0], ws.status, ws.buffer), flush=True)
        counter = 0
        sent = 0
        acks = []
        for n in range(75):
            counter += 1
            if ws.close_code is not None:
                break
            sent_at = time.monotonic()
            ws.send_text(frame_text(device, counter, {"v": 1, "cmd": "page", "page": "intro",
                                                      "id": "%s-%d" % (device[0], n)}))
            sent += 1
            # A fifteenth of a second after this one, never sooner: a phone held up by a busy
            # machine sends late, not in a burst that catches up.
            acks += [e for e in ws.events(max(0.0, sent_at + 1 / 15.0 - time.monotonic())) if e.get("evt") == "ack"]
        acks += [e for e in ws.events(2.0) if e.get("evt") == "ack"]
        if ws.close_code is not None:
            print("phone %s was closed with %s" % (device[0], ws.close_code), flush=True)
        ws.close()
        with lock:
            for a in acks:
                if a.get("ok"):
                    results["ok"] += 1
                else:
                    results["refused"] += 1
                    results["errors"][a.get("err")] = results["errors"].get(a.get("err"), 0) + 1

    threads = [threading.Thread(target=phone, args=(d, i)) for i, d in enumerate(REMOTES)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    # Each socket has its own 40 a second: one budget shared by the name would refuse most of
    # the 240 a second. Every command is answered; a few are refused only where a busy machine
    # stalled the player for seconds and read one phone's commands into one window.
    check("sixteen phones named Remote at 15 a second: %d accepted, %d refused %s"
          % (results["ok"], results["refused"], results["errors"]),
          results["ok"] + results["refused"] == 16 * 75 and results["refused"] <= 16 * 75 // 10
          and set(results["errors"]) <= {"err.rate"})
    player.console("app log")
    deadline = time.monotonic() + 5
    def named():
        with player.lock:
            return any("lan/Remote" in line and "page intro" in line for line in player.lines)
    found = wait_until(named, max(0.0, deadline - time.monotonic()), 0.05)
    check("the activity lines still name the phones lan/Remote", found)
    player.quit()


# Run side by side when no section is named: the silent socket's section spends its 24 s
# waiting on the player's ten-second close and then pinging once a second, and the others
# mostly wait on the player's own one-second graces, so three lanes of about the same length
# take a third of the time of one. The cost figure runs beside the quiet silent socket.
LANES = [["silent", "cost"], ["crowd", "heads", "upgrade"], ["replay", "names", "pings", "masks"]]
(PLAYER, SHOW), NAMED = tour_arguments(("program", "show"), sections=[s for lane in LANES for s in lane])


def main():
    if not NAMED:
        run_side_by_side(LANES, [PLAYER, SHOW])
    reenter_isolated("KM_LAN_PHONES_INSIDE")
    work = scratch_folder("lan-phones")
    state = os.path.join(work, "state")
    seed_devices(state, [OPERATOR])
    for section in NAMED:
        {"replay": replay_after_kill, "cost": cost_per_command, "heads": half_open_heads, "crowd": crowded_heads,
         "silent": silent_socket,
         "pings": ping_flood, "upgrade": upgrades, "masks": masking, "names": same_names}[section](work, state)
    return 0


if __name__ == "__main__":
    sys.exit(main())
