#!/usr/bin/env python3
"""Drives the real player's LAN remote from outside, inside a network namespace of its own.

Usage: lan_remote.py PLAYER SHOW [server] [ports]

The player runs on SHOW (a show with a stage app) inside `unshare -rn`, where only loopback
exists. curl asks for health and files, a Python client signs requests with hmac and hashlib
against a seeded "stage-devices.json", and raw sockets try the server's limits. Each check
prints one line; with no section named, "server" (the API, limits and files) and "ports" (the
port options) run side by side, each in a namespace of its own. The script ends 0 when all
held, 1 on the first failure, 77 when no network namespace can be made.
"""

import hashlib
import hmac
import http.server
import json
import os
import socket
import subprocess
import threading
import time

from peerkit import check, fail, Player, reenter_isolated, run_side_by_side, scratch_folder, seed_devices, \
    served, stop_at_first_failure, tour_arguments, wait_until

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

SECTIONS = ("server", "ports")
(PLAYER, SHOW), NAMED = tour_arguments(("program", "show"), sections=SECTIONS)
OPERATOR = ("dev-0P01", "Front phone", "operator", "O" * 43)
BAND = ("dev-0B01", "Drum tablet", "band", "B" * 43)







def curl(*args):
    return subprocess.run(["curl", "-s", "--max-time", "10"] + list(args), capture_output=True)


def raw_request(port, data, timeout=6.0):
    """Sends bytes and returns everything the server sends until it closes or goes quiet."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        return read_all(s, timeout)


def read_all(s, timeout):
    s.settimeout(timeout)
    out = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
    except socket.timeout:
        pass
    return out


def signed(port, method, target, device, counter, body=b"", signed_target=None, keep=None):
    text = b"\n".join([b"kmstage1", method.encode(), (signed_target or target).encode(), device[0].encode(),
                       str(counter).encode(), body])
    sig = hmac.new(device[3].encode(), text, hashlib.sha256).hexdigest()
    head = "%s %s HTTP/1.1\r\nHost: x\r\nX-Km-Dev: %s\r\nX-Km-Ctr: %d\r\nX-Km-Sig: %s\r\nContent-Length: %d\r\n\r\n" % (
        method, target, device[0], counter, sig, len(body))
    s = keep or socket.create_connection(("127.0.0.1", port), timeout=6)
    s.sendall(head.encode() + body)
    reply = read_reply(s)
    if keep is None:
        s.close()
    return reply


def read_reply(s):
    data = b""
    s.settimeout(6)
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            fail("the connection closed before an answer")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    headers = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        rest += s.recv(65536)
    return int(lines[0].split(" ")[1]), headers, rest[:length]


def main():
    if not NAMED:
        # The server's checks wait out an unfinished head's eight seconds; the port options
        # only start players: beside each other, each in a namespace of its own.
        run_side_by_side([[section] for section in SECTIONS], [PLAYER, SHOW])
    reenter_isolated("KM_LAN_REMOTE_INSIDE")
    work = scratch_folder("lan-remote")
    state = os.path.join(work, "state")
    seed_devices(state, (OPERATOR, BAND))
    for section in NAMED:
        {"server": server, "ports": ports}[section](work, state)
    print("all LAN remote checks held: " + " ".join(NAMED))


def server(work, state):
    """The API, the limits and the files, then a restart with a folder of our own to serve."""
    web = os.path.join(work, "web")
    os.makedirs(os.path.join(web, "js"))
    files = {"index.html": b"<!doctype html><title>r</title>\n", "app.css": b"body{margin:0}\n" * 50,
             "js/app.js": bytes(range(256)) * 40}
    for name, data in files.items():
        with open(os.path.join(web, name), "wb") as f:
            f.write(data)

    player = Player(PLAYER, SHOW, work, state)
    check("the start-up line", player.wait_line("stage remote on port") == "stage remote on port 7781: 127.0.0.1")
    health = json.loads(curl("127.0.0.1:7781/health").stdout)
    check("health", list(health) == ["ok", "name", "show", "app", "proto", "port"] and health["ok"] is True
          and health["proto"] == "kmstage1" and health["port"] == 7781 and health["app"] == "quiz")
    posted = curl("-i", "-X", "POST", "127.0.0.1:7781/health").stdout
    check("POST /health is 405",
          posted.startswith(b"HTTP/1.1 405") and posted.endswith(b'{"error":"That address only answers GET."}'))
    state_reply = curl("-i", "127.0.0.1:7781/api/state").stdout
    check("unsigned state is 401", state_reply.startswith(b"HTTP/1.1 401")
          and state_reply.endswith(b'{"error":"This player does not know this device."}'))
    page = curl("-i", "127.0.0.1:7781/").stdout
    check("the remote app compiled into the player is served at /",
          page.startswith(b"HTTP/1.1 200") and b"<title>Kelmarra Remote</title>" in page)

    # The signed API.
    status, _, body = signed(7781, "GET", "/api/state", OPERATOR, 1)
    snapshot = json.loads(body)
    check("signed GET /api/state",
          status == 200 and snapshot["role"] == "operator" and snapshot["ctr_min"] == 1 and "app" in snapshot)
    status, _, body = signed(7781, "GET", "/api/state", OPERATOR, 1)
    check("the same counter again is a replay", status == 409 and body == b'{"error":"replay","ctr_min":1}')
    status, _, _ = signed(7781, "GET", "/api/log?b=1&a=2", OPERATOR, 2, signed_target="/api/log?a=2&b=1")
    check("a query reordered after signing is refused", status == 401)
    cmd = b'{"v":1,"cmd":"page","page":"intro","id":"c1"}'
    status, _, body = signed(7781, "POST", "/api/cmd", OPERATOR, 3, cmd)
    ack = json.loads(body)
    check("a signed command", status == 200 and ack["evt"] == "ack" and ack["id"] == "c1" and ack["ok"] is True)
    player.console("app log")

    def logged():
        with player.lock:
            return any("lan/Front phone" in l and l.rstrip().endswith("page intro  ok") for l in player.lines)
    found = wait_until(logged, 5, 0.05)
    check("app log shows lan/<name>, page intro, ok", found)
    status, _, body = signed(7781, "POST", "/api/cmd", BAND, 1, b'{"v":1,"cmd":"page","page":"intro","id":"b1"}')
    check("a band device may not turn pages", status == 403 and json.loads(body)["err"] == "err.role")

    # Limits. The connections above have been closed by this side; the server lets go of them
    # before sixteen new ones take every slot.
    wait_until(lambda: served(7781) == 0, 10, 0.05)
    heads = []
    for group in range(4):
        if group:
            time.sleep(1.2)  # a head gives way to another only after its first second
        for _ in range(4):
            heads.append(socket.create_connection(("127.0.0.1", 7781)))
            heads[-1].sendall(b"GET / HTTP/1.1\r\n")
            connected = time.monotonic()
    # All sixteen seen, also on a busy machine: the server holds no more than an address keeps.
    wait_until(lambda: served(7781) <= 4, 10, 0.05)
    # One address keeps four unfinished heads: each newer one closed the oldest.
    closed = 0
    for s in heads[:12]:
        s.settimeout(2)
        try:
            closed += s.recv(1) == b""
        except ConnectionResetError:
            closed += 1
        except socket.timeout:
            pass
    check("one address keeps four unfinished heads (%d of the twelve oldest closed)" % closed, closed == 12)
    # Timed from its connection: the checks above take longer on a busy machine. The upper
    # bound only says it was closed at all, however busy the machine.
    read_all(heads[-1], 40)
    waited = time.monotonic() - connected
    check("an unfinished head closed about 8 s after connecting (after %.1f s)" % waited, 7.0 <= waited <= 40)
    for s in heads:
        s.close()
    wait_until(lambda: served(7781) == 0, 10, 0.05)
    cases = [
        (b"GET / HTTP/1.1\r\nx: " + b"a" * 8200, b"HTTP/1.1 431", "8,192 bytes without a blank line"),
        (b"POST / HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + b"x" * 74753, b"HTTP/1.1 413", "74,753 buffered bytes"),
        (b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", b"HTTP/1.1 400", "chunked"),
        (b"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", b"HTTP/1.1 400", "two lengths"),
        (b"POST / HTTP/1.1\r\nContent-Length : 2\r\n\r\nab", b"HTTP/1.1 400", "blank before a colon"),
        (b"GET / HTTP/1.1\r\n: x\r\n\r\n", b"HTTP/1.1 400", "an empty name"),
        (b"GET / HTTP/1.1\r\nA: b\r\n c: d\r\n\r\n", b"HTTP/1.1 400", "a line starting with white space"),
        (b"GET / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", b"HTTP/1.1 400", "any Transfer-Encoding"),
    ]
    for data, start, name in cases:
        reply = raw_request(7781, data, timeout=4)
        check(name, reply.startswith(start) and b"Connection: close" in reply)
    burst = b"GET /health HTTP/1.1\r\n\r\n" * 101
    reply = raw_request(7781, burst, timeout=4)
    check("the 101st request in a second", reply.count(b"HTTP/1.1 200") == 100 and reply.count(b"HTTP/1.1 429") == 1
          and reply.rstrip().endswith(b'{"error":"Too many requests at once."}'))
    player.quit()

    # Counters survive a restart; the file is owner-only.
    mode = subprocess.run(["stat", "-c", "%a", os.path.join(state, "stage-devices.json")], capture_output=True)
    check("stage-devices.json is 600", mode.stdout.strip() == b"600")

    from_root = Player(PLAYER, SHOW, work, state, ["--stage-remote-root", web])
    from_root.wait_line("stage remote on port")
    status, _, body = signed(7781, "GET", "/api/state", OPERATOR, 3)
    check("a replay after a restart is refused", status == 409 and json.loads(body)["ctr_min"] == 3)
    for path in ("/", "/r"):
        reply = curl("-i", "127.0.0.1:7781" + path).stdout
        check(path + " serves index.html", b"Cache-Control: no-store" in reply and reply.endswith(files["index.html"]))
    reply = curl("-i", "127.0.0.1:7781/app.css").stdout
    check("app.css may be kept 60 s", b"Cache-Control: max-age=60" in reply)

    # Several files over one connection, byte-identical to Python's own file server.
    reference = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 8700), lambda *a: http.server.SimpleHTTPRequestHandler(*a, directory=web))
    threading.Thread(target=reference.serve_forever, daemon=True).start()
    names = ["index.html", "app.css", "js/app.js"]
    ours = subprocess.run(["curl", "-sv", "--http1.1"] + ["127.0.0.1:7781/" + n for n in names], capture_output=True)
    theirs = subprocess.run(["curl", "-s", "--http1.1"] + ["127.0.0.1:8700/" + n for n in names], capture_output=True)
    reference.shutdown()
    check("files byte-identical to http.server", ours.stdout == theirs.stdout == b"".join(files[n] for n in names))
    check("several files over one connection",
          ours.stderr.count(b"Connected to") == 1 and b"Re-using existing connection" in ours.stderr)
    from_root.quit()


def ports(work, state):
    """The next free port, skipping the OSC one; another port, a port that is no port, and no
    remote at all."""
    holder = subprocess.Popen(["socat", "TCP-LISTEN:7781,reuseaddr,fork", "/dev/null"])

    def held():
        try:
            socket.create_connection(("127.0.0.1", 7781), timeout=2).close()
            return True
        except OSError:
            return False
    if not wait_until(held, 30, 0.05):
        fail("socat never listened on 7781")
    moved = Player(PLAYER, SHOW, work, state, ["--stage-osc", "7782", "--stage-osc-from", "127.0.0.1"])
    line = moved.wait_line("stage remote on port")
    moved.quit()
    holder.kill()
    check("7781 held and 7782 for OSC: 7783", line.startswith("stage remote on port 7783:"))

    # The options: another port, a port that is no port, and no remote at all.
    for extra, expected in ((["--stage-remote-port", "8800"], 8800), (["--stage-remote-port", "70000"], 7781)):
        other = Player(PLAYER, SHOW, work, state, extra)
        line = other.wait_line("stage remote on port")
        other.quit()
        check("%s listens on %d" % (" ".join(extra), expected), line.startswith("stage remote on port %d:" % expected))
    silent = Player(PLAYER, SHOW, work, state, ["--no-stage-remote"])
    silent.wait_line("armed ")
    refused = curl("127.0.0.1:7781/health").returncode
    silent.quit()
    with silent.lock:
        check("--no-stage-remote serves nothing", refused != 0 and not any("stage remote" in l for l in silent.lines))


if __name__ == "__main__":
    main()
