"""Where a screen tour's time goes, when KM_TOUR_TIMES=1 is in its environment: every line it
prints is stamped with the seconds since it began, and when it ends it prints, on standard
error, the wall time spent in each tool it ran (tesseract, ffmpeg, xdotool, ...), by the line
of the tour or driver that asked for it, and the processor time of every child that has ended.
Imported by screens_driver; costs nothing when not asked for.

    KM_TOUR_TIMES=1 /usr/bin/python3 tests/peers/remote_real.py ...
"""

import atexit
import collections
import os
import resource
import subprocess
import sys
import time

_HERE = os.path.dirname(os.path.abspath(__file__))
_START = time.monotonic()
_spent = collections.defaultdict(lambda: [0, 0.0])  # (kind, where) -> [calls, seconds]


def _where():
    """The innermost line of a tour script (not of the shared driver) on the stack."""
    frame = sys._getframe(2)
    fallback = None
    while frame:
        name = os.path.basename(frame.f_code.co_filename)
        if frame.f_code.co_filename.startswith(_HERE) and name not in ("tourtimes.py",):
            if name not in ("screens_driver.py", "peerkit.py"):
                return "%s:%d" % (name, frame.f_lineno)
            fallback = fallback or "%s:%d %s" % (name, frame.f_lineno, frame.f_code.co_name)
        frame = frame.f_back
    return fallback or "?"


class _Stamped:
    def __init__(self, stream):
        self.stream = stream
        self.fresh = True

    def write(self, text):
        out = []
        for piece in text.splitlines(keepends=True):
            if self.fresh:
                out.append("[%7.1f] " % (time.monotonic() - _START))
            out.append(piece)
            self.fresh = piece.endswith("\n")
        return self.stream.write("".join(out))

    def __getattr__(self, name):
        return getattr(self.stream, name)


def _report():
    total = time.monotonic() - _START
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    lines = ["tour times: %.1f s wall, children %.1f s user + %.1f s system" %
             (total, children.ru_utime, children.ru_stime)]
    by_kind = collections.defaultdict(lambda: [0, 0.0])
    for (kind, _), (calls, seconds) in _spent.items():
        by_kind[kind][0] += calls
        by_kind[kind][1] += seconds
    for kind, (calls, seconds) in sorted(by_kind.items(), key=lambda kv: -kv[1][1]):
        lines.append("  %-22s %5d calls %8.1f s" % (kind, calls, seconds))
    for (kind, where), (calls, seconds) in sorted(_spent.items(), key=lambda kv: -kv[1][1])[:40]:
        lines.append("    %-22s %-45s %4d x %7.1f s" % (kind, where, calls, seconds))
    sys.stderr.write("\n".join(lines) + "\n")
    sys.stderr.flush()


def spent(kind, seconds):
    """Time a tour spent in a tool it runs in its own process (tesseract's library), counted
    beside the programs it starts."""
    if getattr(install, "done", False):
        entry = _spent[(kind, _where())]
        entry[0] += 1
        entry[1] += seconds


def install():
    if os.environ.get("KM_TOUR_TIMES") != "1" or getattr(install, "done", False):
        return
    install.done = True
    real_run = subprocess.run

    def run(args, *rest, **named):
        began = time.monotonic()
        try:
            return real_run(args, *rest, **named)
        finally:
            tool = os.path.basename(str(args[0] if isinstance(args, (list, tuple)) else args).split()[0])
            entry = _spent[(tool, _where())]
            entry[0] += 1
            entry[1] += time.monotonic() - began

    subprocess.run = run
    sys.stdout = _Stamped(sys.stdout)
    atexit.register(_report)
