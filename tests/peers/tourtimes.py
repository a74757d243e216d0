"""Where a screen tour's time goes, when KM_TOUR_TIMES=1 is in its environment: when the tour
ends it prints, on standard error, its wall time, the processor time of every child that has
ended, and the wall time the screens driver spent in each tool it runs for the tour (xdotool,
tesseract's library or program, tshark's check of the capture), by the line of the tour that
asked for it. The driver says what it spends (timed(), spent()); nothing of Python's own is
replaced, so a tour runs the same code whether it is watched or not. Costs nothing when not
asked for.

    KM_TOUR_TIMES=1 /usr/bin/python3 tests/peers/remote_real.py ...
"""

import atexit
import collections
import contextlib
import os
import resource
import sys
import time

_HERE = os.path.dirname(os.path.abspath(__file__))
_START = time.monotonic()
_ON = os.environ.get("KM_TOUR_TIMES") == "1"
_spent = collections.defaultdict(lambda: [0, 0.0])  # (kind, where) -> [calls, seconds]


def _where():
    """The innermost line of a tour script (not of the shared driver) on the stack."""
    frame = sys._getframe(2)
    fallback = None
    while frame:
        name = os.path.basename(frame.f_code.co_filename)
        if frame.f_code.co_filename.startswith(_HERE) and name != "tourtimes.py":
            if name not in ("screens_driver.py", "peerkit.py"):
                return "%s:%d" % (name, frame.f_lineno)
            fallback = fallback or "%s:%d %s" % (name, frame.f_lineno, frame.f_code.co_name)
        frame = frame.f_back
    return fallback or "?"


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
        lines.append("  %-26s %5d calls %8.1f s" % (kind, calls, seconds))
    for (kind, where), (calls, seconds) in sorted(_spent.items(), key=lambda kv: -kv[1][1])[:40]:
        lines.append("    %-26s %-45s %4d x %7.1f s" % (kind, where, calls, seconds))
    sys.stderr.write("\n".join(lines) + "\n")
    sys.stderr.flush()


if _ON:
    atexit.register(_report)


def spent(kind, seconds):
    """Counts seconds spent in a kind of work, against the tour line that asked for it."""
    if _ON:
        entry = _spent[(kind, _where())]
        entry[0] += 1
        entry[1] += seconds


@contextlib.contextmanager
def timed(kind):
    """Counts the wall time of the block it wraps as spent in a kind of work."""
    began = time.monotonic()
    try:
        yield
    finally:
        spent(kind, time.monotonic() - began)
