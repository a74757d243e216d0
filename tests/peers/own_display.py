"""Runs a command on a virtual X display of its own and returns the command's exit code.

    own_display.py WIDTHxHEIGHT COMMAND [ARGUMENTS...]

Xvfb takes a free display number itself (-displayfd), so any number of these start side by
side; `xvfb-run -a` looks for a free number and then starts the server, and two of them started
at the same moment can pick the same one, where one fails. -noreset keeps the server up when
its last client goes, so a program that starts itself again does not meet a reset. The server
listens on local sockets only and ends with the command.

Exit 77 (a skip) when Xvfb is not installed.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys


def _end_with_parent():
    # The server goes when this script goes, also when a test's time runs out and it is killed.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def start_server(size, reset=False, log=None):
    """Xvfb on a free display, WIDTHxHEIGHT, local sockets only; the process and the display's
    name (":N"), or (None, why). Kept up when its last client goes unless reset is true (a
    test of that reset wants it). Its later words go to the open file log when given, else
    nowhere."""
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
    return server, ":" + number.decode().strip()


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
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("XAUTHORITY", None)
    child = subprocess.Popen(sys.argv[2:], env=env)
    # ctest ends a test that runs past its time with SIGTERM: pass it on, then take the server down.
    def forward(number, _frame):
        child.send_signal(number)
    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    code = child.wait()
    stop_server(server)
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main())
