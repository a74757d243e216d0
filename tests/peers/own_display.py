"""Runs a command on a virtual X display of its own and returns the command's exit code.

    own_display.py WIDTHxHEIGHT COMMAND [ARGUMENTS...]

Xvfb takes a free display number itself (-displayfd), so any number of these start side by
side; `xvfb-run -a` looks for a free number and then starts the server, and two of them started
at the same moment can pick the same one, where one fails. -noreset keeps the server up when
its last client goes, so a program that starts itself again does not meet a reset. The server
listens on local sockets only and ends with the command.

A server listens twice: on an abstract socket name, which only its own network namespace sees,
and on a socket in /tmp/.X11-unix, which is how clients in other network namespaces (a player
cut off from the network, the web engine) reach it. Taken numbers are told apart by the
abstract name alone, so a server started in a network namespace of its own would take a number
in use outside, replace that server's socket file and delete it as it ends: such a server must
have a /tmp/.X11-unix of its own (a mount namespace with a tmpfs there, as display_gone.sh and
peerkit.reenter_isolated give it).

While the command runs, the server is watched: if it ends, or its socket file goes or is
replaced, a line on standard error says so at once, and the file named by KM_OWN_DISPLAY_STATE
in the command's environment always holds a sentence on how the display stands, for a test's
failure message (server_state gives the same sentence for a server of start_server). When the
command fails, the last such sentence ends the output.

Exit 77 (a skip) when Xvfb is not installed.
"""

import ctypes
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

X11_SOCKETS = "/tmp/.X11-unix"
# Where the launcher keeps the sentence on its display, in the command's environment.
STATE_VARIABLE = "KM_OWN_DISPLAY_STATE"
# How often the launcher looks at its server and socket.
_WATCH_STEP = 0.25


def _end_with_parent():
    # The server goes when this script goes, also when a test's time runs out and it is killed.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def socket_path(display):
    """The socket file of a local display (":N")."""
    return "%s/X%s" % (X11_SOCKETS, display.lstrip(":").split(".")[0])


def _socket_inode(path):
    try:
        found = os.lstat(path)
    except OSError:
        return None
    return found.st_ino if stat.S_ISSOCK(found.st_mode) else None


def start_server(size, reset=False, log=None):
    """Xvfb on a free display, WIDTHxHEIGHT, local sockets only; the process and the display's
    name (":N"), or (None, why). Kept up when its last client goes unless reset is true (a
    test of that reset wants it). Its later words go to the open file log when given, else
    nowhere. The process keeps its display's name and socket file (for server_state)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp"] +
                              ([] if reset else ["-noreset"]) + ["-screen", "0", size + "x24"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                              stderr=log if log is not None else subprocess.PIPE,
                              preexec_fn=_end_with_parent)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.endswith(b"\n"):
        server.wait()
        said = server.stderr.read().decode(errors="replace")[-2000:] if log is None else "see its log"
        return None, "Xvfb ended before it took a display: " + said
    if log is None:
        # Its later words would fill the pipe: nobody reads them from here on.
        server.stderr.close()
    server.display = ":" + number.decode().strip()
    # The server has made its socket file before it writes its number.
    server.socket_inode = _socket_inode(socket_path(server.display))
    return server, server.display


def server_state(server):
    """A sentence on the display of a server from start_server: whether the server still runs,
    or how it ended; and whether its socket file is still its own, the way by which clients in
    other network namespaces reach it. Reaps the server when it has ended."""
    name = "the test's X server on %s (Xvfb, process %d)" % (server.display, server.pid)
    code = server.poll()
    if code is not None:
        if code < 0:
            try:
                how = "killed by " + signal.Signals(-code).name
            except ValueError:
                how = "killed by signal %d" % -code
        else:
            how = "exit status %d" % code
        return "%s has ended (%s)" % (name, how)
    path = socket_path(server.display)
    inode = _socket_inode(path)
    if inode is None:
        return ("%s runs, but its socket %s is gone, so nothing outside its network namespace "
                "reaches it (an X server of another network namespace that took the same number "
                "deletes the socket as it ends)" % (name, path))
    if inode != server.socket_inode:
        return ("%s runs, but %s is another socket now: clients outside its network namespace "
                "reach that one, or nothing (an X server of another network namespace took the "
                "same number)" % (name, path))
    return "%s runs, and its socket %s is its own" % (name, path)


def launcher_state():
    """The sentence the launcher keeps on the display it started for this process (main), for a
    failure's report; a sentence saying so when it was not started that way."""
    path = os.environ.get(STATE_VARIABLE)
    if not path:
        return "not started by own_display.py, so nothing watched the display"
    try:
        with open(path) as state:
            return state.read(2048).strip()
    except OSError as error:
        return "the launcher's note on the display cannot be read (%s)" % error


class _Watch(threading.Thread):
    """Looks at the server every _WATCH_STEP seconds while the command runs: writes each new
    sentence to the state file (whole, by a rename) and, after the first, says it on standard
    error."""

    def __init__(self, server, path):
        super().__init__(daemon=True)
        self.server, self.path = server, path
        self.last = None
        self.started = time.monotonic()
        self.done = threading.Event()
        self.look()

    def look(self):
        said = server_state(self.server)
        if said == self.last:
            return
        with open(self.path + ".new", "w") as state:
            state.write(said + "\n")
        os.replace(self.path + ".new", self.path)
        if self.last is not None:
            print("own_display: %.1f s in, %s" % (time.monotonic() - self.started, said), file=sys.stderr, flush=True)
        self.last = said

    def run(self):
        while not self.done.wait(_WATCH_STEP):
            self.look()

    def stop(self):
        self.done.set()
        self.join()


def stop_server(server):
    server.terminate()
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def main():
    if len(sys.argv) < 3 or "x" not in sys.argv[1]:
        print(__doc__, file=sys.stderr)
        return 2
    if shutil.which("Xvfb") is None:
        print("SKIP: Xvfb is not installed")
        return 77
    server, display = start_server(sys.argv[1])
    if server is None:
        print(display, file=sys.stderr)
        return 1
    folder = tempfile.mkdtemp(prefix="km-own-display-")
    watch = _Watch(server, os.path.join(folder, "state"))
    env = dict(os.environ, DISPLAY=display, **{STATE_VARIABLE: watch.path})
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("XAUTHORITY", None)
    child = subprocess.Popen(sys.argv[2:], env=env)
    watch.start()
    # ctest ends a test that runs past its time with SIGTERM: pass it on, then take the server down.
    def forward(number, _frame):
        child.send_signal(number)
    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    code = child.wait()
    watch.stop()
    if code not in (0, 77):
        print("own_display: as the command ended, " + server_state(server), file=sys.stderr, flush=True)
    stop_server(server)
    shutil.rmtree(folder, ignore_errors=True)
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main())
