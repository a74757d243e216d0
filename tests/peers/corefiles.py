"""Reads the cores that crashed programs leave, for the kit's report of a crash (peerkit's
crash_first): where this machine's kernel writes them (names), what a core says of itself
(facts: the process, the signal, the program), whether it carries a run's mark (carries), and
the backtrace of its crashing thread as gdb reads it (backtrace). Only what this machine's
cores are is read: 64-bit little-endian ELF."""

import glob
import os
import re
import resource
import shutil
import struct
import subprocess

# Where the kernel says cores go (a pipe to a program, a path, or a name in the folder of the
# crashing process), and whether it adds the process's number to a name without one. A test
# points these elsewhere.
CORE_PATTERN_FILE = "/proc/sys/kernel/core_pattern"
CORE_USES_PID_FILE = "/proc/sys/kernel/core_uses_pid"
# The core size limit a program may raise its own to: what it gets before it starts.
HARD_LIMIT = resource.getrlimit(resource.RLIMIT_CORE)[1]
# A backtrace's frames, each line's length, and gdb's time to read a core on a loaded machine.
_FRAMES = 25
_LINE_LENGTH = 300
_GDB_SECONDS = 120
# The names of the programs in a report, by file name (or the kernel's 15-character name).
PROGRAM_NAMES = {"kelmarra-player": "the player", "kelmarra-web": "the web engine"}


def cores_on():
    """Between fork and exec: the soft core size limit up to the hard one. Nothing else is
    touched that another of the parent's threads might hold."""
    resource.setrlimit(resource.RLIMIT_CORE, (HARD_LIMIT, HARD_LIMIT))


def names():
    """The names a core takes in the folder of the process that crashed, as glob patterns, and
    None; or None and why no core can be read here."""
    if HARD_LIMIT == 0:
        return None, "cores are off for this run (its hard core size limit is 0)"
    try:
        with open(CORE_PATTERN_FILE) as f:
            pattern = f.read().strip()
    except OSError as error:
        return None, "where cores go cannot be read (%s)" % error
    if pattern.startswith("|"):
        return None, "cores go to a program here (core_pattern %s): none can be read" % pattern
    if not pattern or pattern.startswith("/"):
        return None, "cores go to %r here, not to the crashing program's folder: none can be read" % pattern
    name = re.sub(r"%.", lambda sign: "%" if sign.group() == "%%" else "*", pattern)
    try:
        with open(CORE_USES_PID_FILE) as f:
            uses_pid = f.read().strip() == "1"
    except OSError:
        uses_pid = False
    return [name] + ([name + ".*"] if uses_pid and "%p" not in pattern else []), None


def found_in(folder, patterns):
    """The paths in folder that patterns (names()) match."""
    return sorted({path for name in patterns for path in glob.glob(os.path.join(glob.escape(folder), name))})


def carries(path, mark):
    """Whether a core holds the bytes mark: a program's environment is in the core's copy of
    its stack, and so is a mark put there."""
    try:
        with open(path, "rb") as core:
            tail = b""
            for chunk in iter(lambda: core.read(1 << 22), b""):
                if mark in tail + chunk:
                    return True
                tail = chunk[-len(mark):]
    except OSError:
        pass
    return False


_read = {}  # a core's (device, inode, size, mtime): what _read_notes made of it
_ET_CORE, _PT_NOTE = 4, 4
_NT_PRSTATUS, _NT_PRPSINFO, _NT_AUXV, _NT_FILE = 1, 3, 6, 0x46494C45
_AT_ENTRY = 9


def facts(path):
    """What a core file says of itself, as a dict: path; key, which tells it from a later core
    of the same name; mtime; pid, the process's number; signal, the one that ended it; program,
    its program's path; name, the program as a report names it ("the player"). None where the
    core does not say; None for anything but a core file."""
    try:
        info = os.stat(path)
    except OSError:
        return None
    key = ("core", info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns)
    if key not in _read:
        _read[key] = _read_notes(path)
    if _read[key] is None:
        return None
    return dict(_read[key], path=path, key=key, mtime=info.st_mtime)


def _read_notes(path):
    try:
        with open(path, "rb") as core:
            head = core.read(64)
            if len(head) < 64 or head[:4] != b"\x7fELF" or head[4] != 2 or head[5] != 1 or \
                    struct.unpack_from("<H", head, 16)[0] != _ET_CORE:
                return None
            table_at, = struct.unpack_from("<Q", head, 32)
            entry_size, count = struct.unpack_from("<HH", head, 54)
            core.seek(table_at)
            table = core.read(entry_size * count)
            notes = b""
            for i in range(count):
                kind, _, offset, _, _, size = struct.unpack_from("<IIQQQQ", table, i * entry_size)
                if kind == _PT_NOTE:
                    core.seek(offset)
                    notes += core.read(min(size, 1 << 24))
    except (OSError, struct.error):
        return None
    pid = number = entry = command = None
    files = []
    at = 0
    while at + 12 <= len(notes):
        name_size, size, kind = struct.unpack_from("<III", notes, at)
        body = at + 12 + (name_size + 3) // 4 * 4
        desc = notes[body:body + size]
        at = body + (size + 3) // 4 * 4
        if kind == _NT_PRSTATUS and number is None and len(desc) >= 14:
            number = struct.unpack_from("<h", desc, 12)[0]  # the first thread's: the one that crashed
        elif kind == _NT_PRPSINFO and len(desc) >= 56:
            pid = struct.unpack_from("<i", desc, 24)[0]
            command = desc[40:56].split(b"\0")[0].decode(errors="replace")
        elif kind == _NT_AUXV:
            pairs = struct.unpack_from("<%dQ" % (len(desc) // 8), desc)
            entry = dict(zip(pairs[0::2], pairs[1::2])).get(_AT_ENTRY)
        elif kind == _NT_FILE and len(desc) >= 16:
            mapped, _ = struct.unpack_from("<QQ", desc)
            ranges = [struct.unpack_from("<QQQ", desc, 16 + 24 * i) for i in range(mapped)]
            paths = desc[16 + 24 * mapped:].split(b"\0")
            files = [(start, end, name.decode(errors="replace")) for (start, end, _), name in zip(ranges, paths)]
    # The program is the file mapped where the process started.
    program = next((name for start, end, name in files if entry is not None and start <= entry < end), None)
    base = os.path.basename(program) if program else command
    return {"pid": pid, "signal": number or None, "program": program,
            "name": PROGRAM_NAMES.get(base, '"%s"' % base if base else "an unknown program")}


def cut(line):
    """A line of a report, at most _LINE_LENGTH characters, its end marked when cut."""
    line = line.rstrip("\n")
    return line if len(line) <= _LINE_LENGTH else line[:_LINE_LENGTH - 3] + "..."


def backtrace(core):
    """A report's lines of a core (facts()): its path, then the backtrace of the crashing
    thread as gdb reads it, up to _FRAMES frames; or why there is none."""
    where = "its core: %s" % core["path"]
    if not core["program"] or not os.path.isfile(core["program"]):
        return [where, "no backtrace: the core does not name a program that is still there (%s)" % core["program"]]
    if not shutil.which("gdb"):
        return [where, "no backtrace: gdb is not installed"]
    try:
        read = subprocess.run(["gdb", "-batch", "-nx", "-ex", "set debuginfod enabled off",
                               "-ex", "bt %d" % _FRAMES, core["program"], core["path"]],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=_GDB_SECONDS)
    except subprocess.TimeoutExpired:
        return [where, "no backtrace: gdb did not read the core within %d s" % _GDB_SECONDS]
    said = read.stdout.decode(errors="replace").splitlines()
    # gdb names the frame the core stopped in once as it opens the core; bt starts again there.
    first = max((i for i, line in enumerate(said) if line.startswith("#0 ")), default=0)
    frames = [line for line in said[first:] if line.startswith("#") or line.startswith("(More stack frames")]
    if not frames:
        errors = read.stderr.decode(errors="replace").strip().splitlines()
        return [where, "no backtrace: gdb read none (%s)" % (errors[-1] if errors else "it said nothing")]
    return ["%s; the crashing thread:" % where] + ["  " + cut(line) for line in frames]
