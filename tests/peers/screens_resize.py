#!/usr/bin/python3
"""The real player on Tonight with the stage-app show, in a namespace of its own, its window
sized from shape to shape again and again while the show check's list changes under it (the
app's index.html taken away and put back, which the check reads four times a second). A resize
that lands between a list's change and the next frame must leave the player running: Qt 6.4's
layouts laid out the freed cells of such a list there and ended the process (see
qml/CellGrid.qml). The player opens at its own 420x860 and is sized to 1280x1080 first, as the
show check's tour does.

Usage: screens_resize.py PLAYER FIXTURE OUT_DIR [SECONDS]
FIXTURE is tests/data/shows/stage-app; it is never written. SECONDS (20 by default) is how long
the window is sized about. Ends 0 when the player lived through it and drew its window at the
last shape, 1 when not, 77 when it cannot isolate itself.
"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from apppanel_real import copy_fixture  # noqa: E402
from peerkit import check, stop_at_first_failure, tour_arguments  # noqa: E402

stop_at_first_failure()

# The window's shapes, phone to laptop, each of which lays the page out otherwise.
SHAPES = ((1280, 1080), (420, 860), (1024, 768), (360, 800), (1280, 540))
# A resize every 60 ms, the index.html taken away or put back every 300 ms: several resizes
# between two of the check's looks, so some land between a change and the frame after it.
RESIZE_EVERY = 0.06
TOGGLE_EVERY = 0.3


def churn(s, index, seconds):
    """Sizes the window round the shapes and moves the app's index.html away and back for that
    long; how many resizes and moves there were."""
    wid = s.window()
    away = index + ".away"
    resizes = moves = 0
    started = time.monotonic()
    next_move = started
    while time.monotonic() - started < seconds and s.player.poll() is None:
        width, height = SHAPES[resizes % len(SHAPES)]
        s.xdotool("windowsize", wid, width, height)
        resizes += 1
        if time.monotonic() >= next_move:
            if os.path.exists(index):
                os.rename(index, away)
            else:
                os.rename(away, index)
            moves += 1
            next_move += TOGGLE_EVERY
        time.sleep(RESIZE_EVERY)  # the churn's own pace: resizes this far apart are what is tried
    if os.path.exists(away):
        os.rename(away, index)
    return resizes, moves


def main():
    sd.isolate("KM_SCREENS_RESIZE_INSIDE")
    player, fixture, out, seconds = tour_arguments(("program", "show", "out"), optional=(("seconds", "20"),))
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="screens-resize-")
    try:
        show = copy_fixture(fixture, work, "resize-show")
        index = os.path.join(show, "assets", "quiz", "index.html")
        args = [show, "--ui-page", "tonight", "--stage-state", os.path.join(work, "st")]
        with sd.Screens(player, args, out, size=SHAPES[0], artnet=False) as s:
            s.wait_output(r"stage app", timeout=30)
            resizes, moves = churn(s, index, float(seconds))
            print("%d resizes, index.html moved %d times" % (resizes, moves), flush=True)
            check("the player runs after %d resizes while its lists changed" % resizes, s.player.poll() is None)
            # Drawn anew at a shape it was not at last: it still lays the page out.
            s.resize(1280, 800)
            check("the window is drawn at 1280x800 afterwards", s.geometry() == (1280, 800))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("every check held")


if __name__ == "__main__":
    main()
