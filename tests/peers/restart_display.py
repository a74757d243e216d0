#!/usr/bin/python3
"""A player that starts while its X server resets.

Usage: restart_display.py PLAYER

An X server resets when its last client leaves, and the reset drops every connection that it
has taken on but whose setup it has not read yet. That is what a player started again by its
old self can meet on a bare X server: the new process connects just as the old one lets go.

Here Xvfb runs as it starts by default (resetting), and a stand-in for the old process holds
its only connection. The player reaches the server through a relay on a display of its own,
which connects each newcomer to the server at once but keeps back the first newcomer's setup.
Once that setup has come and the server has accepted the newcomer's connection, the old
connection closes (the server resets and drops the newcomer's connection) and the relay goes
on passing bytes. The player must come up all the same and run until --exit-after ends it,
with exit code 0. A loaded machine's server may accept the newcomer late; one accepted only
after the reset would survive it, so the old connection waits for that.

Exit 0 when it held, 1 when not, 77 (a skip) without Xvfb or ss.
"""
import os
import selectors
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from own_display import start_server  # noqa: E402
from peerkit import crash_first, start_program, tour_arguments, wait_until  # noqa: E402

X11_DIR = "/tmp/.X11-unix"


def finished_client(display):
    """A connection to the server with its setup done (protocol 11.0, no authorisation)."""
    client = socket.socket(socket.AF_UNIX)
    client.connect("%s/X%d" % (X11_DIR, display))
    client.sendall(struct.pack("<BxHHHHxx", 0x6c, 11, 0, 0, 0))
    head = client.recv(8)
    if len(head) != 8 or head[0] != 1:
        raise RuntimeError("the X server refused the stand-in's connection")
    return client


class Relay:
    """Listens as display `own` (on its claimed abstract name and on disk, as an X server
    does) and joins each client to display `server`. The first client that sends its setup has
    it kept back until release()."""

    def __init__(self, own, claimed, server):
        self.path = "%s/X%d" % (X11_DIR, own)
        self.server_path = "%s/X%d" % (X11_DIR, server)
        on_disk = socket.socket(socket.AF_UNIX)
        on_disk.bind(self.path)
        self.listeners = [claimed, on_disk]
        self.setup_kept = threading.Event()
        self.kept = None  # the server's end of the newcomer whose setup is kept back
        self.released = threading.Event()
        self.first = True
        self.lock = threading.Lock()
        for listener in self.listeners:
            listener.listen(8)
            threading.Thread(target=self._accept, args=(listener,), daemon=True).start()

    def close(self):
        for listener in self.listeners:
            listener.close()
        os.unlink(self.path)

    def release(self):
        self.released.set()

    def newcomer_taken_on(self, timeout):
        """Waits until the server has accepted every connection made to it, the kept-back
        newcomer's too: one still in its listening queue when the server resets is accepted
        after the reset, and that reset would not drop it. Whether that came within timeout
        seconds."""
        def none_waiting():
            listing = subprocess.run(["ss", "-xlH", "src", self.server_path], capture_output=True, text=True)
            fields = listing.stdout.split()
            # u_str LISTEN <connections waiting> <backlog> <path> ...
            return listing.returncode == 0 and len(fields) > 2 and fields[2] == "0"
        # A tenth of a second between looks: each starts ss, which would take from the very
        # server that is being waited for on a loaded machine.
        return wait_until(none_waiting, timeout, 0.1)

    def newcomer_dropped(self, timeout):
        """Waits until the server has dropped the connection of the newcomer whose setup is kept
        back: it sends nothing before it has read a setup, so the first thing to read there is
        its end. Whether it was dropped within timeout seconds."""
        def dropped():
            try:
                return self.kept.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
            except BlockingIOError:
                return False
            except OSError:
                return True  # reset rather than closed: dropped all the same
        return wait_until(dropped, timeout, 0.02)

    def _accept(self, listener):
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            upstream = socket.socket(socket.AF_UNIX)
            upstream.connect(self.server_path)  # taken on by the server now, setup or not
            threading.Thread(target=self._pass, args=(client, upstream), daemon=True).start()

    def _pass(self, client, upstream):
        try:
            setup = client.recv(65536)
            if not setup:
                return
            with self.lock:
                keep, self.first = self.first, False
            if keep:
                self.kept = upstream
                self.setup_kept.set()
                self.released.wait()
            upstream.sendall(setup)
            pair = selectors.DefaultSelector()
            pair.register(client, selectors.EVENT_READ, upstream)
            pair.register(upstream, selectors.EVENT_READ, client)
            while True:
                for key, _ in pair.select():
                    data = key.fileobj.recv(65536)
                    if not data:
                        return
                    key.data.sendall(data)
        except OSError:
            return
        finally:
            client.close()
            upstream.close()


def claim_display(start):
    """A display number nobody uses, claimed as an X server claims one: its abstract socket
    name bound (an Xvfb taking a free number itself, -displayfd, passes by a number whose
    abstract name is taken, and leaves its socket file alone) and a lock file made (xvfb-run -a
    and an Xvfb given the number look at that). The number, the bound socket and the lock file's
    path."""
    number = start
    while True:
        lock = "/tmp/.X%d-lock" % number
        claimed = socket.socket(socket.AF_UNIX)
        try:
            claimed.bind("\0%s/X%d" % (X11_DIR, number))
        except OSError:
            claimed.close()
            number += 1
            continue
        if not os.path.exists("%s/X%d" % (X11_DIR, number)):
            try:
                fd = os.open(lock, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o444)
            except FileExistsError:
                fd = None
            if fd is not None:
                os.write(fd, b"%10d\n" % os.getpid())
                os.close(fd)
                return number, claimed, lock
        claimed.close()
        number += 1


def main():
    if not shutil.which("Xvfb"):
        print("SKIP: Xvfb is not installed (package xvfb)")
        return 77
    if not shutil.which("ss"):
        print("SKIP: ss is not installed (package iproute2)")
        return 77
    player = os.path.abspath(tour_arguments(("program",))[0])
    home = tempfile.mkdtemp(prefix="km-restart-display-")
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", HOME=home, XDG_CONFIG_HOME=home + "/config",
               XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=home + "/runtime")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    # A server that resets when its last client goes: the reset is what the player meets.
    server, display = start_server("640x480", reset=True)
    if server is None:
        print("FAILED: " + display, flush=True)
        return 1
    display = int(display[1:])
    own, claimed, lock = claim_display(display + 50)
    relay = Relay(own, claimed, display)
    env["DISPLAY"] = ":%d" % own
    try:
        old = finished_client(display)
        started = time.monotonic()
        said = []  # its output once it has ended, for a crash's report
        run = start_program([player, "--ui", "--exit-after", "3000"], lines=said, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if not relay.setup_kept.wait(60):
            crash_first()
            print("FAILED: the player never sent its setup to the display")
            run.kill()
            return 1
        if not relay.newcomer_taken_on(30):
            crash_first()
            print("FAILED: the server did not accept the player's connection within 30 s", flush=True)
            run.kill()
            return 1
        old.close()
        if not relay.newcomer_dropped(30):
            crash_first()
            print("FAILED: the server did not drop the waiting newcomer within 30 s of its last client's leaving, "
                  "so the player never met its reset", flush=True)
            run.kill()
            return 1
        relay.release()
        try:
            output = run.communicate(timeout=60)[0].decode("utf-8", errors="replace")
        except subprocess.TimeoutExpired:
            run.kill()
            output = run.communicate()[0].decode("utf-8", errors="replace")
        lines = [l for l in output.splitlines() if l.strip()]
        said += lines
        ok = run.returncode == 0 and not any("could not connect" in l for l in lines)
        if not ok:
            crash_first()
        print(("ok: " if ok else "FAILED: ") +
              "the player comes up through the server's reset (exit %s after %.1f s)" %
              (run.returncode, time.monotonic() - started), flush=True)
        if not ok:
            print("its output: %r" % lines[-8:])
        return 0 if ok else 1
    finally:
        relay.close()
        os.unlink(lock)
        if server.poll() is None:
            server.terminate()
            server.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
