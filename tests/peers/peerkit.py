"""The kit every tour that drives a real peer uses: its verdict lines (check, fail, figure,
verdict) and, under a failure, where the tour stood as its drivers tell it (on_failure),
waiting for what it can see (wait_until), its command line (tour_arguments), a free port,
colours compared within a tolerance (near), the move into a network namespace of its own (so
that nothing it or the player sends can leave the machine), lanes run side by side, the Art-Net
capture and the markers that show it has written what came before (wait_marked), a seeded
paired-devices file, the player itself, and a crowd of connections that never finish their
request heads. Every program a tour starts goes through start_program, so that a crash of it
is said before anything else a failing tour says (crash_first). An X server on a free display
is own_display's job; the player's window is screens_driver's."""

import atexit
import collections
import ctypes
import fcntl
import glob
import ipaddress
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import corefiles

_failed = []  # what every failed check said, in order
_stop_at_first = [False]
_ended_failing = [False]  # fail() or an error the tour did not catch ended the run


def stop_at_first_failure():
    """Makes every later failed check end the run at once (exit 1): for a tour whose next steps
    stand on what each check saw, where going on would only bury the first fault under others."""
    _stop_at_first[0] = True


def check(what, ok, detail=""):
    """Prints "ok: what" or "FAILED: what (detail)" and gives ok back. A failed check is kept:
    the tour goes on to its other checks (unless stop_at_first_failure() was called), and the
    run ends with 1 whatever the tour returns (verdict()). After a FAILED line come the lines of
    every context registered with on_failure: where the tour stood. Before it comes any crash of
    a program the tour started that was not said yet (crash_first)."""
    if ok:
        print("ok: " + what, flush=True)
        return ok
    crash_first()
    _failed.append(what)
    print("FAILED: " + what + (" (" + str(detail) + ")" if detail else ""), flush=True)
    _tell_where()
    if _stop_at_first[0]:
        sys.exit(1)
    return ok


def fail(message):
    """A step the tour cannot go on without did not happen: says so, with where the tour stood
    (on_failure), and ends the run (exit 1)."""
    crash_first()
    _ended_failing[0] = True
    print("FAIL: " + message, flush=True)
    _tell_where()
    sys.exit(1)


# Where a failing tour stood: (context, name, seconds) in the order registered.
_contexts = []
_telling = [False]
# A context says a few lines, each short: a failure's own line must stay easy to find.
_CONTEXT_LINES = 8
_CONTEXT_LINE_LENGTH = 300


def on_failure(context, name=None, seconds=10.0):
    """Registers context, a callable that gives the lines (strings) saying where the tour stood
    (the last press, the screen's last words, the wire's last frame...): they are printed,
    indented, after every FAILED and FAIL line and after an error that ends the run, each line
    led by the context's name (the callable's own name when None). What it keeps should be at hand
    already: it is given seconds to answer, and a context that raises or does not answer in
    time says so in one line and changes nothing else. At most a few lines of it are printed,
    each cut short. Gives context back, for forget_on_failure."""
    _contexts.append((context, name or getattr(context, "__qualname__", repr(context)), seconds))
    return context


def forget_on_failure(context):
    """Takes a context registered with on_failure away again (a browser that has quit)."""
    _contexts[:] = [entry for entry in _contexts if entry[0] is not context]


def _tell_where():
    # A context that itself checks and fails must not start the telling again.
    if _telling[0] or not _contexts:
        return
    _telling[0] = True
    try:
        for context, name, seconds in list(_contexts):
            for line in _where_lines(context, name, seconds):
                print("    " + line, flush=True)
    finally:
        _telling[0] = False


def _where_lines(context, name, seconds):
    """A context's lines, bounded, under its name; one line when it could not be read."""
    said = []

    def ask():
        try:
            said.append([str(line) for line in context()])
        except BaseException as error:  # noqa: B036 - even a context's sys.exit must not end the run
            said.append(error)
    # On a thread of its own, so that a context stuck on a hung peer (a browser that no longer
    # answers) costs its seconds and no more.
    asking = threading.Thread(target=ask, daemon=True)
    asking.start()
    asking.join(seconds)
    if not said:
        return ["%s: could not be read (no answer within %g s)" % (name, seconds)]
    if isinstance(said[0], BaseException):
        return ["%s: could not be read (%s: %s)" % (name, type(said[0]).__name__, str(said[0])[:200])]
    lines = said[0]
    kept = [line if len(line) <= _CONTEXT_LINE_LENGTH else line[:_CONTEXT_LINE_LENGTH - 3] + "..."
            for line in lines[:_CONTEXT_LINES]]
    if len(lines) > _CONTEXT_LINES:
        kept.append("(%d more lines left out)" % (len(lines) - _CONTEXT_LINES))
    return ["%s: %s" % (name, line) for line in kept]


def _tell_where_on_error(kind, error, trace):
    # An error the tour did not catch (a driver's DriverError: no such label on the window)
    # ends the run as surely as fail(): it says where the tour stood too. A crash behind it
    # comes first, as for a failed check.
    if not issubclass(kind, KeyboardInterrupt):
        crash_first()
        _ended_failing[0] = True
    _previous_excepthook(kind, error, trace)
    sys.stderr.flush()
    if not issubclass(kind, KeyboardInterrupt):
        _tell_where()


_previous_excepthook = sys.excepthook
sys.excepthook = _tell_where_on_error


def failures():
    """What each failed check said so far."""
    return list(_failed)


def verdict():
    """The run's exit code from its checks, with a last line on how many failed: 1 when one
    did, else 0. A crash not said yet is said first, and counts as a failed check."""
    crash_first()
    print("%d checks failed" % len(_failed) if _failed else "every check passed", flush=True)
    return 1 if _failed else 0


@atexit.register
def _no_failure_lost():
    # A tour that goes on after a failed check and then ends with 0 (an early return, a
    # forgotten verdict) must still fail: the check said so.
    if _failed:
        sys.stdout.flush()
        os._exit(1)


# --- a crash is said first
#
# A program that dies under a tour leaves the tour to fail on whatever it looked for next (no
# such label on the window, nothing on the port), and its end was said, if at all, deep in the
# report. So every program a tour starts goes through start_program, which turns cores on and
# gives it a working folder of the run's own; and before anything else a failing tour says,
# the kit says how a program it started ended by a signal, with its last lines and, when a core
# was left, the backtrace of the crashing thread (corefiles.py). A core left behind fails the run,
# crash seen or not, and the run's folder is kept for it: moved out of a namespace's own /tmp,
# which goes with the namespace, into the folder the run was started in.

# The signals a program gets from itself when it goes wrong. Of a program the tour did not start
# itself (the web engine, a player started by a player) only these count as a crash: a SIGKILL
# it got may well be the tour's or the player's own doing, and nothing here can tell.
_FAULT_SIGNALS = frozenset((signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGFPE, signal.SIGILL,
                            signal.SIGTRAP, signal.SIGSYS))
# The last lines of output a crash's report holds.
_CRASH_LINES = 10
# How long a program that is still writing its core is waited for.
_DUMP_SECONDS = 120
# The environment of everything the run starts carries this, and so does a core's copy of it:
# a core in a folder other runs share (the web engine's: the player starts it in its pack
# folder) is known as this run's by it.
_RUN_MARK = ("KM_TOUR_RUN", os.urandom(8).hex())
_RUN_STARTED = time.time()
# How the player says its web engine ended by a signal (src/stage/stagehelper.cpp).
_ENGINE_ENDED = re.compile(r"the engine exited \(killed by signal (\d+)")

_programs = []     # every Program started so far
_told = set()      # the crashes and cores already said, so that each is said once
_orphan_ends = []  # (pid, signal, name) of processes the tour did not start that a fault ended
_run_folder = []   # the folder the programs' working folders are made in, once made


class Program(subprocess.Popen):
    """A program the tour started with start_program: a subprocess.Popen that also keeps what
    its crash's report needs (its name, its working folder, where its output lines are kept)
    and the signals the tour sent it (send_signal, terminate, kill), so that its end by one of
    those is not taken for a crash."""

    def __init__(self, command, what, lines, exit_code_signals, **popen):
        self.what = what
        self.lines = lines
        self.exit_code_signals = exit_code_signals
        self.folder = popen["cwd"]
        self.sent = set()
        self.engine_folders = _engine_folders(command)
        self.proc = None  # its folder in /proc, once looked for (_child_status)
        super().__init__(command, **popen)

    def send_signal(self, sig):
        self.sent.add(sig)
        super().send_signal(sig)

    def end_signal(self):
        """The signal that ended it; None while it runs and when it exited."""
        code = self.poll()
        if code is None:
            return None
        if code < 0:
            return -code
        return code - 128 if self.exit_code_signals and code > 128 else None

    def said(self):
        """Its output lines as the tour keeps them ([] when it keeps none, or not yet: a
        callable may name a reader that the tour makes only once the program has started)."""
        try:
            lines = self.lines() if callable(self.lines) else self.lines
        except (NameError, AttributeError):
            return []
        return list(lines or [])


def start_program(command, what="the player", lines=None, exit_code_signals=False, **popen):
    """Starts a program under the tour (subprocess.Popen's keyword arguments in popen) and
    watches it for a crash; the Program, a subprocess.Popen. what names it in the report ("the
    player"); lines is the list its output lines are kept in, or a callable giving them, for
    the report's last lines and for what the player says of its web engine's end. With
    exit_code_signals it is a wrapper (own_display.py) that exits 128+N when what it runs was
    ended by signal N.

    Cores are on for it, as far as the hard limit lets them be, and unless popen names a cwd
    it works in a folder of the run's own, where the kernel writes its core (core_pattern
    "core") and that of a player it starts again itself; paths on the command line that name
    something from here are made absolute first. Its environment carries the run's mark, so
    that its web engine's core, left in the engine's own folder, is known as this run's."""
    if popen.get("cwd") is None:
        command = _absolute_paths(command)
        popen["cwd"] = _working_folder(what)
    popen["env"] = dict(popen.get("env") or os.environ, **dict([_RUN_MARK]))
    given = popen.get("preexec_fn")

    def prepare():
        corefiles.cores_on()
        if given:
            given()
    popen["preexec_fn"] = prepare
    program = Program(command, what, lines, exit_code_signals, **popen)
    _programs.append(program)
    return program


def run_program(command, what="the player", input=None, timeout=None, **popen):
    """Runs a program to its end as subprocess.run(command, input=input, capture_output=True,
    timeout=timeout) does, started and watched as start_program starts it: a
    subprocess.CompletedProcess, its output as bytes. On a timeout it is killed and
    subprocess.TimeoutExpired raised, as subprocess.run does."""
    said = []
    program = start_program(command, what, lines=said, stdin=subprocess.PIPE if input is not None else None,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, **popen)
    try:
        out, err = program.communicate(input, timeout)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()
        raise
    said += (out + err).decode(errors="replace").splitlines()
    return subprocess.CompletedProcess(command, program.returncode, out, err)


def signal_name(number):
    """A signal's name as Python's signal.Signals gives it ("SIGSEGV"), or its number."""
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


def how_it_ended(code, sent=()):
    """A process's end from its subprocess return code: "crashed: SIGSEGV" for one ended by a
    signal, "was ended by SIGTERM from the tour" for one ended by a signal in sent (a
    Program's sent: those the tour sent it), "ended with code 3" for one that exited."""
    if code is None or code >= 0:
        return "ended with code %s" % code
    if -code in sent:
        return "was ended by %s from the tour" % signal_name(-code)
    return "crashed: %s" % signal_name(-code)


def crash_first():
    """Says every crash not said yet, each as a FAILED line with its last lines and backtrace:
    check, fail and an error the tour does not catch call it before their own words, and so do
    verdict and the run's end. A tour that prints its own failure lines calls it first too.
    Whether it said one."""
    with _crash_lock:
        try:
            crashes = _crashes()
        except Exception as error:  # noqa: BLE001 - a fault here must not hide the tour's own failure
            print("note: the kit could not look for crashes (%s: %s)" % (type(error).__name__, error), flush=True)
            return False
        for headline, lines in crashes:
            _failed.append(headline)
            print("FAILED: " + headline, flush=True)
            for line in lines:
                print("    " + line, flush=True)
        return bool(crashes)


# A context that fails a check while the main thread says its crashes must not say them twice.
_crash_lock = threading.Lock()


def _the_run_folder():
    """The run's own folder, made at its first use."""
    if not _run_folder:
        _run_folder.append(tempfile.mkdtemp(prefix="km-tour-"))
    return _run_folder[0]


def _working_folder(what):
    """A fresh folder for a program to work in, inside the run's own."""
    folder = os.path.join(_the_run_folder(), "%d-%s" % (len(_programs) + 1, re.sub(r"\W+", "-", what).strip("-")))
    os.makedirs(folder)
    return folder


def scratch_folder(what):
    """A fresh folder for what the tour makes itself (a copy of the show, the player's state
    with its paired devices, screenshots), named after what, inside the run's own folder: it
    goes with that folder when the run ends passing, and is kept with it, its path said, when
    the run fails (_no_crash_left). Nothing the tour makes outlives a passing run."""
    return tempfile.mkdtemp(prefix=re.sub(r"\W+", "-", what).strip("-") + "-", dir=_the_run_folder())


def _absolute_paths(command):
    """The command with each argument that names a path from here (not an option) made
    absolute, for a program that works in another folder."""
    return [os.path.abspath(part) if not part.startswith("-") and not os.path.isabs(part) and
            (index == 0 and "/" in part or index > 0 and os.path.exists(part)) else part
            for index, part in enumerate(command)]


def _engine_folders(command):
    """The folders in which a player on this command line would start its web engine, which
    works in the folder of its pack: the one named by --engine-dir, and "engine" beside the
    program."""
    folders = [command[i + 1] for i, part in enumerate(command[:-1]) if part == "--engine-dir"]
    folders += [os.path.join(os.path.dirname(part), "engine") for part in command
                if os.path.isabs(part) and os.path.isfile(part)]
    return [folder for folder in dict.fromkeys(folders) if os.path.isdir(folder)]


def _child_status(pid, folder=None):
    """The fields of /proc's status of a child of this process that this process numbers pid,
    and its folder in /proc; ({}, None) when there is none. /proc may be the host's, in a
    namespace with process numbers of its own (unshare --pid mounts no /proc of its own), where
    the child has another number: it is then the one whose numbers in each namespace (NSpid)
    end with pid and whose parent is this process. folder: where it was found before."""
    me = os.readlink("/proc/self")
    numbers = [folder] if folder else [str(pid)] + [n for n in os.listdir("/proc") if n.isdigit() and n != str(pid)]
    for number in numbers:
        try:
            with open("/proc/%s/status" % number) as status:
                fields = dict((line.split(":", 1)[0], line.split(":", 1)[1].strip()) for line in status if ":" in line)
        except OSError:
            continue
        if fields.get("PPid") == me and fields.get("NSpid", "").split()[-1:] == [str(pid)]:
            return fields, number
    return {}, None


def signal_working_in(folder, sig):
    """Sends signal sig to every other process of this namespace that works in folder (a player
    that a player the tour started has started again itself works where that one did, and is
    nobody's child here); whether there was one. /proc may be the host's (see _child_status): a
    process is addressed by the number it has in its own namespace, the last of its NSpid."""
    folder = os.path.realpath(folder)
    sent = False
    for entry in [name for name in os.listdir("/proc") if name.isdigit()]:
        try:
            if os.readlink("/proc/%s/cwd" % entry) != folder:
                continue
            with open("/proc/%s/status" % entry) as status:
                pid = int(next(line for line in status if line.startswith("NSpid:")).split()[-1])
            if pid != os.getpid():
                os.kill(pid, sig)
                sent = True
        except (OSError, StopIteration, ValueError):
            continue
    return sent


def _wait_for_dumps():
    """Waits while a program the tour started is still writing its core: it has crashed, but
    has not ended yet."""
    def dumping():
        for program in _programs:
            if program.poll() is None:
                fields, program.proc = _child_status(program.pid, program.proc)
                if fields.get("CoreDumping") == "1":
                    return True
        return False
    wait_until(lambda: not dumping(), _DUMP_SECONDS, 0.1)


def _crashes():
    """Every crash and core not said yet, as (headline, lines)."""
    _wait_for_dumps()
    patterns, no_core = corefiles.names()
    left = _cores_left(patterns) if patterns else []
    found = []

    def take(matching):
        core = next((c for c in sorted(left, key=lambda c: -c["mtime"]) if matching(c)), None)
        if core:
            left.remove(core)
            _told.add(core["key"])
        return core

    def core_lines(core, folder):
        return ["no core: " + no_core] if no_core else corefiles.backtrace(core) if core else \
            ["no core was left in %s" % folder]

    last_output = []
    for program in list(_programs):
        said = program.said()
        last_output = said or last_output
        number = program.end_signal()
        if number is not None and number not in program.sent and ("program", id(program)) not in _told:
            _told.add(("program", id(program)))
            core = take(lambda c: c["folder"] == program.folder and c["pid"] in (program.pid, None)) or \
                take(lambda c: c["folder"] == program.folder and c["signal"] == number)
            found.append(("%s crashed: %s" % (program.what, signal_name(number)),
                          _last_lines(said) + core_lines(core, program.folder)))
        seen = collections.Counter()
        for index, line in enumerate(said):
            ended = _ENGINE_ENDED.search(line)
            if not ended or int(ended.group(1)) not in _FAULT_SIGNALS:
                continue
            # Known by its words and how many times they came before: the players a Screens
            # starts one after another keep their lines in one list, and a tour that joins two
            # streams of one player gives them at other places as the first grows.
            seen[line] += 1
            key = ("engine", id(program.lines), line, seen[line])
            if key in _told:
                continue
            _told.add(key)
            number = int(ended.group(1))
            engine = corefiles.PROGRAM_NAMES["kelmarra-web"]
            core = take(lambda c: c["name"] == engine and c["signal"] in (number, None))
            found.append(("the web engine crashed: %s" % signal_name(number),
                          ["what %s said of it: %s" % (program.what, corefiles.cut(line))] +
                          _last_lines(said[:index + 1]) +
                          core_lines(core, " or ".join(program.engine_folders) or "the engine's folder")))
    for pid, number, name in list(_orphan_ends):
        if ("orphan", pid) in _told:
            continue
        _told.add(("orphan", pid))
        core = take(lambda c: c["pid"] == pid)
        found.append(("%s crashed: %s (process %d, which the tour did not start itself)"
                      % (corefiles.PROGRAM_NAMES.get(name, '"%s"' % name), signal_name(number), pid),
                      _last_lines(last_output, "the last lines of the output it shares") +
                      core_lines(core, "its working folder")))
    for core in left:
        _told.add(core["key"])
        found.append(("a core was left by %s (%s): %s"
                      % (core["name"], signal_name(core["signal"]) if core["signal"] else "signal not known",
                         core["path"]), corefiles.backtrace(core)))
    return found


def _last_lines(lines, title="its last lines"):
    if not lines:
        return ["%s: none kept" % title]
    return ["%s:" % title] + ["  | " + corefiles.cut(line) for line in lines[-_CRASH_LINES:]]


def _cores_left(patterns):
    """The cores not said yet in the programs' working folders, and those in their web
    engines' folders that carry this run's mark: each as corefiles.facts gives it, with its
    folder."""
    ours = list(dict.fromkeys(program.folder for program in _programs))
    shared = [folder for folder in dict.fromkeys(f for program in _programs for f in program.engine_folders)
              if folder not in ours]
    mark = ("%s=%s" % _RUN_MARK).encode()
    found = []
    for folder in ours + shared:
        for path in corefiles.found_in(folder, patterns):
            facts = corefiles.facts(path)
            if facts is None or facts["key"] in _told:
                continue
            if folder in shared and (facts["mtime"] < _RUN_STARTED or not corefiles.carries(path, mark)):
                continue
            found.append(dict(facts, folder=folder))
    return found


def _hear_orphans(told):
    """Keeps what the namespace's process 1 says of processes the tour did not start that a
    fault ended (a player that the player started again itself, detached)."""
    def hear():
        with os.fdopen(told, "rb") as lines:
            for line in lines:
                pid, number, name = line.decode(errors="replace").rstrip("\n").split(" ", 2)
                _orphan_ends.append((int(pid), int(number), name))
    threading.Thread(target=hear, daemon=True).start()


@atexit.register
def _no_crash_left():
    # Registered after _no_failure_lost, so run before it: a crash or a core found now is a
    # failure, which that then ends the run with. The run's folder, with everything the tour
    # and its programs made in it, goes when the run passed; a failed run's is kept for a
    # person to look at, and so is one with a core in it, each said where.
    cores = False
    if _programs:
        crash_first()
        patterns, _ = corefiles.names()
        cores = bool(_run_folder) and any(corefiles.found_in(folder, patterns or []) for folder in glob.glob(
            os.path.join(glob.escape(_run_folder[0]), "*")))
    if not _run_folder:
        return
    if not cores and not _failed and not _ended_failing[0]:
        shutil.rmtree(_run_folder[0], ignore_errors=True)
        return
    said = "the run's folder, with the cores in it," if cores else "the failed run's folder"
    if cores and not _outlives_namespace(_run_folder[0]) and _outlives_namespace(os.getcwd()):
        # The namespace's own /tmp goes with it, and the cores with it: the run's folder moves
        # to the one the run was started in, where they can still be read.
        kept = os.path.join(os.getcwd(), os.path.basename(_run_folder[0]))
        try:
            shutil.move(_run_folder[0], kept)
            print("note: %s is kept in %s" % (said, kept), flush=True)
        except OSError as error:
            print("note: the run's folder could not be kept (%s); its cores go with the namespace" % error,
                  flush=True)
    elif _outlives_namespace(_run_folder[0]):
        print("note: %s is kept in %s" % (said, _run_folder[0]), flush=True)


def figure(what, value, goal, met):
    """A timing or a rate that the machine's load decides: printed beside its goal for
    bench/test_figures.py to gather, never a verdict of the test that measured it."""
    print("figure: %s: %s (goal %s): %s" % (what, value, goal, "met" if met else "missed"), flush=True)


def near(colour, want, tolerance):
    """Whether two colours ((r, g, b), or any channels alike) differ by at most tolerance in
    every channel. The tolerance is each caller's own: what a picture's edges, scaling or a
    browser's colour handling may move differs from one picture to the next."""
    return colour is not None and want is not None and \
        all(abs(a - b) <= tolerance for a, b in zip(colour, want))


def free_port(address="127.0.0.1"):
    """A TCP port nothing listens on at address now (the kernel's pick, let go at once)."""
    with socket.socket() as probe:
        probe.bind((address, 0))
        return probe.getsockname()[1]


def _table_end(cell):
    """One end of a connection as the kernel's tables write it ("0100007F:1E65" in tcp,
    32 hex digits in tcp6, each four-byte word in the machine's order) as (address, port); an
    IPv4 address mapped into IPv6 reads as the IPv4 one, so that a server listening on both
    stacks is found by the IPv4 address its callers use."""
    address, port = cell.split(":")
    raw = b"".join(bytes.fromhex(address[i:i + 8])[::-1] for i in range(0, len(address), 8))
    ip = ipaddress.ip_address(raw)
    if ip.version == 6 and ip.ipv4_mapped is not None:
        ip = ip.ipv4_mapped
    return str(ip), int(port, 16)


def _tcp_sockets():
    """(local, remote, state) of every TCP socket in this namespace, IPv4 and IPv6 alike
    (/proc/net/tcp and tcp6), each end (address, port); none when the tables cannot be read."""
    sockets = []
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as table:
                rows = [line.split() for line in table.readlines()[1:]]
        except OSError:
            continue
        sockets += [(_table_end(cells[1]), _table_end(cells[2]), cells[3]) for cells in rows if len(cells) > 3]
    return sockets


def listening(port, address="127.0.0.1"):
    """Whether a TCP socket listens on address:port in this namespace, or on every address of
    its stack, read from the kernel's tables without connecting: a listener that counts its
    callers sees none."""
    anywhere = ("0.0.0.0", "::") if ipaddress.ip_address(address).version == 4 else ("::",)
    return any(state == "0A" and at[1] == port and at[0] in (address,) + anywhere
               for at, _, state in _tcp_sockets())


def served(port, peers=None, address="127.0.0.1"):
    """How many connections the server on address:port holds open in this namespace (its end
    established, or closed by the caller and not yet by the server), from any of the addresses
    in peers when given: read from the kernel's tables (a server listening on both stacks keeps
    its IPv4 callers in tcp6), so that a test sees the server drop a connection without
    touching it."""
    wanted = None if peers is None else set(peers)
    return sum(1 for at, remote, state in _tcp_sockets()
               if at == (address, port) and state in ("01", "08") and (wanted is None or remote[0] in wanted))


def tour_arguments(names, walks=None, named_only=(), optional=(), sections=None, side_by_side=False):
    """A tour's command line: the arguments named in names (the program, its show or shows, the
    out folder...) and, when the tour has walks, the walks named after them, each with its
    folder (walks_named; the walks in named_only, such as a bench or a set of pictures, run
    only when named). The named values as a tuple, then the walks' list when walks is given.

    With side_by_side, a tour whose walks mostly wait (on the player's timers, on a window
    coming to rest) runs them at once when none is named: the script again for each walk, as
    that walk alone with its own folder in out (run_side_by_side), and this run exits with
    theirs. Call it before isolating: each walk makes a namespace of its own.

    optional holds (name, default) pairs read after names, in order, each taking its default
    when the line ends before it; their values join the tuple. A tour whose parts run side by
    side in lanes of their own names them in sections: the sections named after the arguments
    come back as a list, empty when none is named (the tour then starts its lanes). A flag
    such as "--weak" among the optional values is the tour's own to read.

    Exits 2 with the usage when an argument is missing or left over, or a section or walk is
    unknown."""
    given = sys.argv[1:]
    extra = walks is not None or sections is not None
    if len(given) < len(names) or (not extra and len(given) > len(names) + len(optional)):
        print("usage: %s %s%s%s" % (os.path.basename(sys.argv[0]), " ".join(n.upper() for n in names),
                                    "".join(" [%s]" % name.upper() for name, _ in optional),
                                    " [WALK...]" if walks is not None else
                                    " [SECTION...]" if sections is not None else ""), flush=True)
        sys.exit(2)
    values = tuple(given[:len(names)])
    rest = given[len(names):]
    if optional:
        values += tuple(rest[i] if i < len(rest) else default for i, (_, default) in enumerate(optional))
        rest = rest[len(optional):]
    if sections is not None:
        unknown = [section for section in rest if section not in sections]
        if unknown:
            print("no section named %s; the sections are %s" % (", ".join(unknown), ", ".join(sections)),
                  flush=True)
            sys.exit(2)
        return values, list(rest)
    if walks is None:
        return values
    named = rest
    out = values[names.index("out")] if "out" in names else "."
    chosen = walks_named(named, tuple(walks) + tuple(named_only), out)
    if not named:
        chosen = [(walk, folder) for walk, folder in walks_named(list(walks), walks, out)]
        if side_by_side and len(chosen) > 1:
            where = names.index("out")
            lanes = [list(values[:where]) + [folder] + list(values[where + 1:]) + [walk] for walk, folder in chosen]
            run_side_by_side(lanes, [], labels=[walk for walk, _ in chosen])
    return values, chosen


def walks_named(named, walks, out):
    """The walks a tour was asked for on its command line (every one when none is named), each
    with the folder its pictures and logs go to: out itself for a single walk (ctest gives each
    walk a folder of its own), else a folder per walk inside it. Exits 2 naming the walks
    there are when one is unknown."""
    unknown = [walk for walk in named if walk not in walks]
    if unknown:
        print("no walk named %s; the walks are %s" % (", ".join(unknown), ", ".join(walks)), flush=True)
        sys.exit(2)
    chosen = list(named) or list(walks)
    return [(walk, out if len(chosen) == 1 else os.path.join(out, walk)) for walk in chosen]


def wait_until(probe, seconds, step=0.25):
    """Asks probe until it gives something true, for up to seconds on the monotonic clock;
    what it gave last. A busy machine only makes this take longer, never fail sooner."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        got = probe()
        if got:
            return got
        time.sleep(step)  # the step between two asks
    return probe()


def reenter_isolated(marker, tools=(), modules=(), own_pids=False):
    """Runs this script again inside `unshare -rn`, where only loopback exists, and exits with
    its code; inside, brings loopback up and returns. Skips (exit 77) with the reason when a
    tool or module is missing or no namespace can be made: it never runs on the host's network.
    With own_pids the namespace has its own process numbers too (`--pid --fork`), so every
    process started inside ends when the script does; the script then runs as process 2, under
    a process 1 that only reaps orphans, since some programs (an X server telling its parent it
    is ready) treat a parent that is process 1 as no parent at all.

    With own_pids it also has /dev/shm and /tmp of its own: a player clears the web engine's frame
    memory and session folders that name a process it cannot see, and an X server takes over a
    display whose lock file names one, and from another process namespace every process is one it
    cannot see. A private /tmp also gives the namespace its own X sockets, and a private
    /var/lib/xkb its own compiled keymaps (see _PRIVATE_FOLDERS). What the run itself
    lives in there (a checkout or a build folder under /tmp) is carried over into the private
    folder (see _mount_private), so the tree under test stays in view."""
    if os.environ.get(marker) == "1":
        if own_pids and os.getpid() == 1:
            told, telling = os.pipe()
            child = os.fork()
            if child:
                os.close(told)
                _reap_until_done(child, telling)
            os.close(telling)
            _hear_orphans(told)
            for folder in _PRIVATE_FOLDERS:
                if os.path.isdir(folder):
                    _mount_private(folder)
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    for tool in tools:
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            sys.exit(77)
    for module in modules:
        try:
            __import__(module)
        except ImportError:
            print("SKIP: python3-%s is not installed" % module)
            sys.exit(77)
    unshare = ["unshare", "-rn"] + (["--mount", "--pid", "--fork"] if own_pids else [])
    probe = subprocess.run(unshare + ["true"], capture_output=True)
    if probe.returncode != 0:
        print("SKIP: no namespace of our own here: " + probe.stderr.decode(errors="replace").strip())
        sys.exit(77)
    if own_pids:
        _make_folders_named()
    env = dict(os.environ, **{marker: "1"})
    sys.exit(subprocess.run(unshare + [sys.executable] + sys.argv, env=env).returncode)


# The folders a namespace with its own process numbers has a private copy of. /var/lib/xkb
# (where there is one) is where an X server compiles its keymap as it starts, into a file named
# for its display number: the X server of every such namespace takes display :0, and two that
# start at once would write and remove each other's file, and one fail to start ("Failed to
# activate virtual core keyboard").
_PRIVATE_FOLDERS = ("/dev/shm", "/tmp", "/var/lib/xkb")
# The folders this namespace has of its own (_mount_private), each with the entries of the
# host's folder that were bound back into it.
_private_folders = {}


def _outlives_namespace(path):
    """Whether path stays once the namespace has gone: it is not in a folder the namespace has
    of its own, or it is inside an entry carried over into one."""
    real = os.path.realpath(path)
    for top, carried in _private_folders.items():
        if real.startswith(top + "/"):
            return real[len(top) + 1:].split("/")[0] in carried
    return True


def _make_folders_named():
    """Makes each folder the command line names in /tmp or /dev/shm that is not there yet: that
    is where the run writes (its out folder), and made inside, in the namespace's private copy
    of the folder, it would go with the namespace. Made here, it is carried over like the rest
    of the tree (_mount_private) and outlives the run."""
    for argument in sys.argv[1:]:
        if not argument.startswith("/") or os.path.lexists(argument):
            continue
        path = os.path.join(os.path.realpath(os.path.dirname(argument)), os.path.basename(argument))
        for folder in _PRIVATE_FOLDERS:
            top = os.path.realpath(folder)
            if path.startswith(top + "/") and not os.path.lexists(os.path.join(top, path[len(top) + 1:].split("/")[0])):
                os.makedirs(argument, exist_ok=True)


def run_side_by_side(lanes, argv, labels=None):
    """Runs this script once per lane at the same time, as `script argv... section...` with the
    lane's sections, each run making a namespace (and so a port 7781 and loopback) of its own;
    their lines are printed as they come, each after its lane's label in brackets when labels
    are given. A lane that mostly waits on the player's own timers then costs no slot of the
    test run beside the others. Exits with the first failing lane's code (a missing tool's 77
    only when nothing failed), else 0."""
    runs = [subprocess.Popen([sys.executable, sys.argv[0]] + list(argv) + list(lane),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT) for lane in lanes]
    printing = threading.Lock()

    def relay(stream, label):
        for raw in stream:
            with printing:
                sys.stdout.write(label + raw.decode("utf-8", errors="replace"))
                sys.stdout.flush()

    prefixes = ["[%s] " % label for label in labels] if labels else [""] * len(runs)
    readers = [threading.Thread(target=relay, args=(run.stdout, prefix)) for run, prefix in zip(runs, prefixes)]
    for reader in readers:
        reader.start()
    codes = [run.wait() for run in runs]
    for reader in readers:
        reader.join()
    failed = [code for code in codes if code not in (0, 77)]
    sys.exit(failed[0] if failed else 77 if 77 in codes else 0)


def _paths_in_use():
    """Every path this run names: its folder, its interpreter and script, its arguments, and the
    paths in its environment (PATH-like values split at ':')."""
    named = [os.getcwd(), sys.executable, os.path.abspath(sys.argv[0])]
    named += [argument for argument in sys.argv[1:] if argument.startswith("/")]
    for value in os.environ.values():
        named += [part for part in value.split(":") if part.startswith("/")]
    return named


def _mount_private(folder):
    """Mounts an empty tmpfs of the namespace's own over folder, then binds back into it each
    entry of the old folder that a path of this run lies in (_paths_in_use): a checkout, a build
    folder or ctest's working folder under /tmp stays where it was, while X's sockets and lock
    files, the web engine's frame memory and anything else in the folder are the namespace's own.
    The old folder is reached through a descriptor opened before the mount hides it."""
    top = os.path.realpath(folder)
    entries = set()
    for path in _paths_in_use():
        path = os.path.realpath(path)
        if path.startswith(top + "/"):
            entries.add(path[len(top) + 1:].split("/")[0])
    old = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", top], check=True)
        _private_folders[top] = entries
        for entry in sorted(entries):
            source = "/proc/self/fd/%d/%s" % (old, entry)
            if not os.path.lexists(source):
                continue
            target = os.path.join(top, entry)
            if os.path.isdir(source):
                os.mkdir(target)
            else:
                open(target, "a").close()
            # mount(2) itself: mount(8) would resolve the descriptor's link to its text, "/tmp/...",
            # which now names the new, empty folder.
            if _libc().mount(source.encode(), target.encode(), None, _MS_BIND | _MS_REC, None) != 0:
                number = ctypes.get_errno()
                raise OSError(number, "cannot bind %s into the private %s: %s" % (entry, top, os.strerror(number)))
    finally:
        os.close(old)


_MS_BIND = 4096
_MS_REC = 16384


def _libc():
    return ctypes.CDLL(None, use_errno=True)


def _reap_until_done(child, telling):
    """Process 1 of a namespace: reaps whatever ends until child does, then leaves with its
    code, which ends every process still in the namespace. Of each other process that a fault
    ended (a player that the player started again, detached, is nobody's child but this one's)
    it writes "pid signal name" to the descriptor telling, for the tour's report."""
    os.set_blocking(telling, False)
    while True:
        try:
            # Looked at before it is reaped: its name goes with it.
            ended = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOWAIT)
        except ChildProcessError:
            os._exit(1)
        if ended.si_pid != child and ended.si_code in (os.CLD_KILLED, os.CLD_DUMPED) \
                and ended.si_status in _FAULT_SIGNALS:
            name = _child_status(ended.si_pid)[0].get("Name", "?")
            try:
                os.write(telling, b"%d %d %s\n" % (ended.si_pid, ended.si_status, name.encode()))
            except OSError:
                pass  # a tour that no longer listens misses it; the reaping goes on
        _, status = os.waitpid(ended.si_pid, 0)
        if ended.si_pid == child:
            code = os.waitstatus_to_exitcode(status)
            os._exit(code if code >= 0 else 128 - code)


def start_dumpcap(interface, capture_filter, path, timeout=180):
    """dumpcap on an interface, writing what the filter lets through to path as a pcap file;
    the process, once it captures through the filter. dumpcap loads no dissectors: it is
    capturing in a fraction of a second where tshark takes seconds of processor time on a busy
    machine. Fails when it has not started within timeout seconds.

    dumpcap writes a file out about every half second, but a pipe after each batch it takes:
    it writes to a pipe, and a thread here copies that to path as it comes, so a packet is in
    the file about a tenth of a second after it was sent, and a tour that looks at the wire
    waits that much less. stop_capture waits for the copy to end."""
    log = path + ".log"
    with open(log, "w") as err:
        process = subprocess.Popen(["dumpcap", "-q", "-i", interface, "-f", capture_filter, "-P", "-w", "-"],
                                   stdout=subprocess.PIPE, stderr=err)
    # A pipe of its own size, so that a copy held up for a moment on a busy machine does not
    # hold dumpcap up behind it.
    try:
        fcntl.fcntl(process.stdout.fileno(), fcntl.F_SETPIPE_SZ, 1 << 20)
    except OSError:
        pass
    out = open(path, "wb", buffering=0)
    process.copier = threading.Thread(target=_copy_capture, args=(process.stdout, out), daemon=True)
    process.copier.start()
    # "Capturing on" comes before the filter is set and the output opened; "File:" once they
    # are, so nothing sent from then on is missed.
    if not wait_until(lambda: "File: " in open(log).read() or process.poll() is not None, timeout, 0.05) \
            or process.poll() is not None:
        fail("dumpcap did not start on %s: %s" % (interface, open(log).read().strip()))
    return process


def _copy_capture(source, out):
    """Copies dumpcap's pipe to the capture file as it comes, until dumpcap has ended."""
    with out:
        for chunk in iter(lambda: os.read(source.fileno(), 1 << 16), b""):
            out.write(chunk)


def stop_capture(process, timeout=10):
    """Ends a capture (SIGINT, as a person's Ctrl-C), so that it writes out what it holds, and
    waits until the file holds it all."""
    if process.poll() is None:
        process.send_signal(2)
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    process.copier.join(timeout)


class PcapTail:
    """Reads a pcap file that a capture is still writing (microsecond or nanosecond stamps,
    either byte order): each read() gives the frames written since the last one, as (time in
    wall-clock seconds, link type, the frame's bytes as captured). A frame cut off by an
    unfinished write at the file's end waits for the next read."""

    def __init__(self, path):
        self.path = path
        self._at = 0
        self._head = None  # (byte order, stamp fraction, link type) once the file has its head

    def read(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self._at)
                data = f.read()
        except FileNotFoundError:
            return []
        at = 0
        if self._head is None:
            if len(data) < 24:
                return []
            for order in ("<", ">"):
                magic = struct.unpack(order + "I", data[:4])[0]
                if magic in (0xA1B2C3D4, 0xA1B23C4D):
                    break
            else:
                raise ValueError("%s is no pcap file" % self.path)
            self._head = (order, 1e-9 if magic == 0xA1B23C4D else 1e-6,
                          struct.unpack(order + "I", data[20:24])[0] & 0xFFFF)
            at = 24
        order, fraction, link = self._head
        frames = []
        while at + 16 <= len(data):
            seconds, part, length, _ = struct.unpack(order + "IIII", data[at:at + 16])
            if at + 16 + length > len(data):
                break
            frames.append((seconds + part * fraction, link, data[at + 16:at + 16 + length]))
            at += 16 + length
        self._at += at
        return frames


# A UDP port nobody listens on in a tour's namespace, for the markers a tour sends through its
# own capture (its filter lets the port through) to learn when the file holds what came before.
MARK_PORT = 6459
_marks_sent = [0]


def wait_marked(path, timeout=60):
    """Sends a marker datagram to MARK_PORT on loopback and waits until the pcap file at path,
    which a capture of loopback is writing, holds it: packets are written in the order they
    were taken, so the file then holds every packet sent before the marker, about a tenth of a
    second later (start_dumpcap), later on a busy machine. Whether the marker came within
    timeout seconds."""
    _marks_sent[0] += 1
    token = b"mark %d %d" % (os.getpid(), _marks_sent[0])
    tail = PcapTail(path)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as marker:
        marker.sendto(token, ("127.0.0.1", MARK_PORT))

    def marked():
        return any(datagram and datagram[1] == MARK_PORT and datagram[2] == token
                   for datagram in (udp_datagram(link, frame) for _, link, frame in tail.read()))
    return bool(wait_until(marked, timeout, 0.02))


def pcap_frames(path):
    """Every frame of a pcap file, as PcapTail.read gives them."""
    return PcapTail(path).read()


def udp_datagram(link, frame):
    """(destination address, destination port, payload) of an IPv4 UDP datagram in a captured
    Ethernet frame (the link type of loopback and veth captures), or None for anything else."""
    if link != 1 or len(frame) < 34 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
        return None
    ip = frame[14:]
    header = (ip[0] & 0x0F) * 4
    if len(ip) < header + 8:
        return None
    port, length = struct.unpack(">HH", ip[header + 2:header + 6])
    return socket.inet_ntoa(ip[16:20]), port, ip[header + 8:header + max(8, length)]


def ipv4_destinations(path):
    """(time, destination address) of every IPv4 packet in a pcap file of Ethernet frames."""
    found = []
    for stamp, link, frame in pcap_frames(path):
        if link == 1 and len(frame) >= 34 and frame[12:14] == b"\x08\x00":
            found.append((stamp, socket.inet_ntoa(frame[30:34])))
    return found


def seed_devices(state, devices):
    """Writes state/stage-devices.json with devices given as (id, name, role, secret)."""
    os.makedirs(state, exist_ok=True)
    entries = [{"device_id": d[0], "name": d[1], "role": d[2], "secret": d[3], "counter": 0,
                "paired_ms": 1700000000000, "last_seen_ms": 0, "client": "", "paired_by": "qr", "address": ""}
               for d in devices]
    with open(os.path.join(state, "stage-devices.json"), "w") as f:
        json.dump({"v": 1, "player_id": "plr-00AA", "devices": entries}, f)


class Player:
    """The player on show with the null output and its stage state in state, its per-user
    folders under home, fed on standard input. Standard output is kept line by line in
    lines; standard error in err_lines, read as it comes so that the player never waits on it;
    both, as they came, in said (for a crash's report)."""

    def __init__(self, program, show, home, state, extra=()):
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data")
        env.setdefault("QT_QPA_PLATFORM", "offscreen")
        self.lines = []
        self.err_lines = []
        self.said = []
        self.lock = threading.Lock()
        self.process = start_program([program, show, "--output", "null", "--stage-state", state] + list(extra),
                                     lines=self.said, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        threading.Thread(target=self._read, args=(self.process.stdout, self.lines), daemon=True).start()
        threading.Thread(target=self._read, args=(self.process.stderr, self.err_lines), daemon=True).start()

    def _read(self, stream, into):
        for raw in stream:
            line = raw.decode("utf-8", errors="replace").rstrip("\n")
            with self.lock:
                into.append(line)
                self.said.append(line)

    def wait_line(self, prefix, timeout=15):
        def matching():
            with self.lock:
                return next((line for line in self.lines if line.startswith(prefix)), None)
        found = wait_until(matching, timeout, 0.05)
        if found is not None:
            return found
        with self.lock:
            fail("no line starting %r; stdout was %r" % (prefix, self.lines[-20:]))

    def console(self, text):
        self.process.stdin.write((text + "\n").encode())
        self.process.stdin.flush()

    def quit(self):
        try:
            self.console("quit")
        except BrokenPipeError:
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("the player did not quit")


class Crowd:
    """Unfinished request heads held open on the player's port from each address, per_address
    at a time: a head the player closes or refuses is opened again at once, so the player
    always has more coming than it has slots. With trickle_s, a head starts with one byte and sends one more every
    trickle_s seconds, never ending; otherwise it sends most of a head at once and stops."""

    HEAD = b"GET / HTTP/1.1\r\nHost: x\r\nUser-Agent: "

    def __init__(self, port, addresses, per_address, trickle_s=None):
        self.port = port
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.opened = 0
        self.threads = [threading.Thread(target=self._hold, args=(address, per_address, trickle_s), daemon=True)
                        for address in addresses]
        for thread in self.threads:
            thread.start()

    def _open(self, address, first):
        s = socket.socket()
        s.settimeout(2)
        try:
            s.bind((address, 0))
            s.connect(("127.0.0.1", self.port))
            s.sendall(first)
        except OSError:
            s.close()
            return None
        s.setblocking(False)
        with self.lock:
            self.opened += 1
        return s

    def _hold(self, address, count, trickle_s):
        first = self.HEAD[:1] if trickle_s else self.HEAD
        held = {}  # socket -> [bytes sent, when the next byte goes]
        while not self.stop.is_set():
            while len(held) < count and not self.stop.is_set():
                s = self._open(address, first)
                if s is None:
                    time.sleep(0.05)  # a refused head is opened again after a moment, not in a spin
                    continue
                held[s] = [len(first), time.monotonic() + (trickle_s or 0)]
            readable, _, _ = select.select(list(held), [], [], 0.1)
            for s in readable:
                # A refusal or a close: either way this head is gone.
                held.pop(s)
                s.close()
            if trickle_s:
                now = time.monotonic()
                for s, sent in list(held.items()):
                    if now < sent[1]:
                        continue
                    byte = self.HEAD[sent[0]:sent[0] + 1] or b"x"
                    try:
                        s.send(byte)
                    except OSError:
                        held.pop(s)
                        s.close()
                        continue
                    sent[0] += 1
                    sent[1] = now + trickle_s
        for s in held:
            s.close()

    def end(self):
        self.stop.set()
        for thread in self.threads:
            thread.join(10)
