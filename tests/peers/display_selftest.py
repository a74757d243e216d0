#!/usr/bin/python3
"""The tests' own displays keep apart, leave nothing behind, and say when one goes.

Usage: display_selftest.py PLAYER SHOW

Runs in a network, mount and process namespace of its own (peerkit.reenter_isolated), with a
/tmp of its own, so that its first X server takes display :0 whatever else runs, and every
server it starts ends with it.
- Apart: an X server here on :0, and display_gone.sh run beside it in a network namespace of
  its own (as the end-to-end display cases run it), whose X server also takes :0 there. After
  display_gone.sh has ended its server (by SIGKILL as a start fails, by SIGTERM once a window
  was up), /tmp/.X11-unix/X0 is still this server's socket and answers: the path is how clients
  in other network namespaces (a player cut off from the network, the web engine) reach it.
  And display_gone.sh's server starts while another server's compiled keymap for display :0
  is in the way (what a server of that number elsewhere writes as it starts).
- The real player (PLAYER on SHOW) run by display_gone.sh, which sees no process outside its
  namespace, leaves alone what the web engine of a player that runs outside keeps in /dev/shm
  and the temporary folder.
- Nothing left: display_gone.sh leaves no process of its run (X server, compositor, player)
  behind when its player never comes up, and when whatever started it is killed, as a test
  whose time runs out is.
- Said: own_display.py, running a command, notes when its server's socket goes or is replaced
  and when the server ends, in the state file the command is given and on standard error, and
  says how the display stood once a failed command has ended.

Exit 0 when every check passed, 1 when not, 77 (a skip) when a tool is missing or no namespace
can be made here.
"""

import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from own_display import server_state, socket_path, start_server, stop_server  # noqa: E402
from peerkit import check, reenter_isolated, tour_arguments, verdict, wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DISPLAY_GONE = os.path.join(HERE, "display_gone.sh")
OWN_DISPLAY = os.path.join(HERE, "own_display.py")

# Stand-ins for the player under display_gone.sh, each given a file to write its $HOME to (the
# run's scratch folder, which every process of the run has in its environment).
# One that never puts a window up.
NEVER_UP = 'echo "$HOME" > "$0"; exit 3'
# A window titled as the player's, up until its X server goes.
X11_WINDOW = 'echo "$HOME" > "$0"; echo "playing from the top"; exec xmessage -title Kelmarra up'
# One that answers on its console as the player does on Wayland, then stays and will not end
# on SIGTERM: display_gone.sh waits for it until it is killed.
STAYS_UP = ('trap "" TERM; echo "playing from the top"; read word; echo "commands: play stop"; '
            'echo "$HOME" > "$0.new" && mv "$0.new" "$0"; exec sleep 600')


def written(path, seconds=90):
    """What a stand-in wrote to path, once it has, else None."""
    def read():
        try:
            with open(path) as note:
                return note.read().strip() or None
        except OSError:
            return None
    return wait_until(read, seconds, 0.1)


def left_of_run(home):
    """Each process still running with HOME set to the run's folder, as "pid name" (numbered
    as /proc numbers it, which is not this namespace's numbering)."""
    marker = b"\0HOME=" + home.encode() + b"\0"
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as environ:
                if marker not in b"\0" + environ.read():
                    continue
            with open("/proc/%s/comm" % entry) as comm:
                found.append("%s %s" % (entry, comm.read().strip()))
        except OSError:
            continue  # gone meanwhile
    return found


def answers(path):
    with socket.socket(socket.AF_UNIX) as client:
        client.settimeout(5)
        try:
            client.connect(path)
            return True
        except OSError:
            return False


def apart(scratch):
    server, display = start_server("64x64")
    if server is None:
        check("an X server starts here", False, display)
        return
    try:
        if not check("the first X server here takes display :0, as display_gone.sh's will in its namespace",
                     display == ":0", display):
            return
        rows = (("its player never came up (the server killed)", "KILL", NEVER_UP),
                ("a window up, then its server told to end", "TERM", X11_WINDOW))
        for name, how, player in rows:
            note = os.path.join(scratch, "apart-" + how)
            run = subprocess.run(["unshare", "--net", "sh", DISPLAY_GONE, "x11", how, "sh", "-c", player, note],
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
            said = run.stderr.decode(errors="replace").strip()
            if not check("display_gone.sh started its X server (%s)" % name, written(note, 1) is not None,
                         "exit %d: %s" % (run.returncode, said[-600:])):
                continue
            state = server_state(server)
            check("after display_gone.sh (%s), this display's socket is still its own" % name,
                  state.endswith("is its own"), state)
            check("after display_gone.sh (%s), %s answers" % (name, socket_path(display)),
                  answers(socket_path(display)))
    finally:
        stop_server(server)


def keymap_in_the_way(scratch):
    """display_gone.sh's X server, display :0 in its network namespace, starts although the
    keymap file of a display :0 elsewhere is in the way."""
    keymaps = "/var/lib/xkb"
    if not os.path.isdir(keymaps):
        print("skipped: no %s here, so no keymap can be in the way" % keymaps)
        return
    # Made here only in the namespace's own copy of the folder.
    if not check("this run has a %s of its own" % keymaps,
                 os.stat(keymaps).st_dev != os.stat(os.path.dirname(keymaps)).st_dev):
        return
    in_the_way = os.path.join(keymaps, "server-0.xkm")
    os.mkdir(in_the_way)  # no keymap can be written there
    try:
        note = os.path.join(scratch, "keymap")
        run = subprocess.run(["unshare", "--net", "sh", DISPLAY_GONE, "x11", "KILL", "sh", "-c", NEVER_UP, note],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        check("display_gone.sh's X server starts with another's keymap in the way", written(note, 1) is not None,
              "exit %d: %s" % (run.returncode, run.stderr.decode(errors="replace").strip()[-600:]))
    finally:
        os.rmdir(in_the_way)


def engines_left_alone(scratch, player, show):
    """The player under display_gone.sh, which sees no process outside its namespace, leaves alone
    the web engine's frame memory and session folder of a process that runs outside it."""
    # A process of a number that display_gone.sh's namespace, which numbers from 1, does not reach.
    holder = subprocess.Popen(["sleep", "600"])
    while holder.pid < 2000:
        holder.kill()
        holder.wait()
        holder = subprocess.Popen(["sleep", "600"])
    name = "kelmarra-web-%d-0badcafe" % holder.pid
    kept = [os.path.join("/dev/shm", name), os.path.join(tempfile.gettempdir(), name)]
    with open(kept[0], "wb") as memory:
        memory.write(b"\0" * 4096)
    os.mkdir(kept[1])
    try:
        run = subprocess.run(["unshare", "--net", "sh", "-c", 'ip link set lo up && exec sh "$@"', "sh", DISPLAY_GONE,
                              "x11", "none", player, show, "--ui", "--output", "null", "--autoplay",
                              "--exit-after", "60000"],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        said = run.stderr.decode(errors="replace").strip()
        if check("the player under display_gone.sh came up and ended when asked", run.returncode == 0,
                 "exit %d: %s" % (run.returncode, said[-600:])):
            for path in kept:
                check("it left %s alone" % path, os.path.exists(path))
    finally:
        holder.kill()
        holder.wait()
        for path in kept:
            if os.path.isdir(path):
                os.rmdir(path)
            elif os.path.exists(path):
                os.unlink(path)


def nothing_left(scratch):
    rows = (("wayland", "its player never came up", NEVER_UP, False),
            ("wayland", "whatever started it was killed", STAYS_UP, True),
            ("seatless", "whatever started it was killed", STAYS_UP, True))
    for number, (kind, name, player, kill_starter) in enumerate(rows):
        note = os.path.join(scratch, "left-%d" % number)
        # A shell that does not hand its process to display_gone.sh, as a test's own process
        # does not: killing it leaves display_gone.sh without its parent. Its words go to a
        # file, which nothing left behind can hold open as it would a pipe.
        with open(note + ".err", "w+b") as err:
            starter = subprocess.Popen(["sh", "-c", 'sh "$@"; exit $?', "starter", DISPLAY_GONE, kind, "none",
                                        "sh", "-c", player, note],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
            home = written(note)
            if kill_starter and home:
                starter.kill()
            try:
                starter.wait(timeout=120)
            except subprocess.TimeoutExpired:
                starter.kill()
                starter.wait()
            err.seek(0)
            said = err.read().decode(errors="replace").strip()
        if not check("display_gone.sh (%s) ran its player" % kind, home is not None,
                     "exit %s: %s" % (starter.returncode, said[-600:])):
            continue
        # The kernel ends a namespace's processes as its first one ends; a loaded machine takes
        # its time over it.
        left = wait_until(lambda: not left_of_run(home), 30, 0.2)
        remaining = left_of_run(home)
        # What is left ends with this run's namespace.
        check("display_gone.sh (%s, %s) leaves no process behind" % (kind, name), left, ", ".join(remaining))


# The command own_display.py runs: it takes the display's socket away, puts another in its
# place and kills the server, each time waiting for the state file to say so.
WATCHED = r'''
import os, re, socket, sys, time
sys.path.insert(0, sys.argv[1])
from peerkit import wait_until
state_path = os.environ["KM_OWN_DISPLAY_STATE"]
path = "/tmp/.X11-unix/X" + os.environ["DISPLAY"][1:]

def state():
    with open(state_path) as note:
        return note.read().strip()

def seen(words):
    return "seen" if wait_until(lambda: words in state(), 60, 0.1) else "not seen: " + state()

print("at first: " + state(), flush=True)
os.unlink(path)
print("gone: " + seen("its socket %s is gone" % path), flush=True)
other = socket.socket(socket.AF_UNIX)
other.bind(path)
print("replaced: " + seen("%s is another socket now" % path), flush=True)
# The server's number as the launcher, in this process namespace, sees it.
os.kill(int(re.search(r"\(Xvfb, process (\d+)\)", state()).group(1)), 9)
print("ended: " + seen("has ended (killed by SIGKILL)"), flush=True)
sys.exit(3)
'''


def said_by_launcher():
    peers = os.path.dirname(os.path.abspath(__file__))
    run = subprocess.run(["/usr/bin/python3", OWN_DISPLAY, "64x64", "/usr/bin/python3", "-c", WATCHED, peers],
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    out = run.stdout.decode(errors="replace").splitlines()
    err = run.stderr.decode(errors="replace").splitlines()
    check("the command's code passes through", run.returncode == 3, "exit %d: %s" % (run.returncode, err[-5:]))
    first = next((line for line in out if line.startswith("at first: ")), "")
    check("the state file says the server runs with its socket its own", first.endswith("is its own"), out)
    for step, words in (("gone", "is gone"), ("replaced", "is another socket now"),
                        ("ended", "has ended (killed by SIGKILL)")):
        check("the state file follows: %s" % step, step + ": seen" in out, out)
        check("the launcher says at once on standard error that the socket or server %s" % step,
              any(line.startswith("own_display: ") and " s in, " in line and words in line for line in err), err)
    check("once the failed command has ended, the launcher says how the display stood",
          any(line.startswith("own_display: as the command ended, ") and line.endswith("(killed by SIGKILL)")
              for line in err), err)


def main():
    reenter_isolated("KM_DISPLAY_SELFTEST_INSIDE", tools=("Xvfb", "weston", "xdotool", "xmessage", "setpriv"),
                     own_pids=True)
    player, show = tour_arguments(("program", "show"))
    scratch = tempfile.mkdtemp(prefix="km-display-selftest-")
    apart(scratch)
    keymap_in_the_way(scratch)
    engines_left_alone(scratch, os.path.abspath(player), os.path.abspath(show))
    nothing_left(scratch)
    said_by_launcher()
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
