#!/usr/bin/env python3
"""The screens driver hands a tour the window only once the player has drawn it at the size
the tour asked for, however late a busy player draws.

Usage: start_frame.py PLAYER OUT_DIR [grow|shrink|stuck]

Without a walk named, the three are walked side by side.

The player opens its window at 420x860 and the driver sizes it. Here the player, once it has
drawn its opening frame, is stopped (SIGSTOP) just as the driver sizes the window, and let go
again FROZEN seconds later, so the window goes on showing the frame drawn at the opening size: the X server keeps its pixels where
the two sizes meet and fills the rest with black. That is what a player on a loaded machine
shows for a while, and a button read off that frame is pressed where it no longer is.

- grow (1280x540, the low wide shape) and shrink (360x800, a narrow phone): the BLACKOUT label
  read on the window as the driver hands it over lies where it lies once the player, let go,
  has drawn the window at that size and come to rest.
- stuck: a resize while the player stays stopped fails within the bound it was given, saying
  that the window still shows the frame drawn at the opening size.

Ends 0 when every check held, 1 on the first that did not, 77 when it cannot isolate itself.
"""
import os
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from peerkit import check, fail, tour_arguments, wait_until  # noqa: E402

# Long enough that a driver which took the old frame for the new one (it reads words on it
# within a few seconds) would have handed the window over by then.
FROZEN = 10.0
SIZES = {"grow": (1280, 540), "shrink": (360, 800)}
# The label's centre as read on two shots of one drawing: tesseract's box can differ by a
# pixel or two between reads.
SLACK = 6


class Frozen(sd.Screens):
    """The driver, with the player stopped as the window is sized and, when asked, let go
    again a while later."""

    def __init__(self, *args, let_go_after=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.let_go_after = let_go_after
        self.stopped = False
        self.let_go = threading.Event()

    def xdotool(self, *args, **kwargs):
        if args and args[0] == "windowsize" and not self.stopped:
            # Stopped once it has drawn its opening frame: a player stopped before it draws
            # anything shows no frame to be taken for the new one.
            opened = self.opened
            if not wait_until(lambda: self.look(opened).strip(b"\0"), 60, 0.05):
                fail("the player drew nothing in its %dx%d window within 60 s" % opened)
            self.stopped = True
            os.kill(self.player.pid, signal.SIGSTOP)
            if self.let_go_after is not None:
                threading.Timer(self.let_go_after, self.go_on).start()
        return super().xdotool(*args, **kwargs)

    def go_on(self):
        os.kill(self.player.pid, signal.SIGCONT)
        self.let_go.set()


def sized(player, out, walk):
    size = SIZES[walk]
    with Frozen(player, ["--ui-page", "running"], out, size=size, capture=False, artnet=False,
                let_go_after=FROZEN) as s:
        handed = s.shot("handed-over")
        at_hand_over = s.find_text("BLACKOUT", handed)
        if not s.let_go.wait(FROZEN + 60):
            fail("the player was let go again")
        # Drawn at this size and at rest, the BLACKOUT label read there.
        settled = wait_until(lambda: s.find_text("BLACKOUT", s.still("settled", timeout=30)), 60, 0.5)
        check("%s to %dx%d: BLACKOUT is read where the player draws it at that size "
              "(%s on the window handed over, %s once drawn and at rest)" % ((walk,) + size + (at_hand_over, settled)),
              at_hand_over is not None and settled is not None
              and all(abs(a - b) <= SLACK for a, b in zip(at_hand_over, settled)))


def stuck(player, out):
    with Frozen(player, ["--ui-page", "running"], out, size=(420, 860), capture=False, artnet=False) as s:
        began = time.monotonic()
        try:
            # The player opens at 420x860, so handing it over sized nothing: this is the first
            # resize, and the player stays stopped through it.
            s.resize(1280, 540, timeout=5)
            said = None
        except sd.DriverError as error:
            said = str(error)
        finally:
            s.go_on()
        took = time.monotonic() - began
        check("a resize the player never draws fails, saying where the window stood (%r, after %.1f s)"
              % (said, took),
              said is not None and "not drawn anew at 1280x540 within 5 s" in said
              and "still shows the frame drawn at 420x860" in said and took < 60)


def main():
    # Without a walk named, the three run side by side, each with a player of its own.
    (player, out), walks = tour_arguments(("program", "out"), ("grow", "shrink", "stuck"), side_by_side=True)
    sd.isolate("KM_START_FRAME_INSIDE")
    try:
        for walk, folder in walks:
            if walk == "stuck":
                stuck(player, folder)
            else:
                sized(player, folder, walk)
    except sd.DriverError as error:
        fail(str(error))


if __name__ == "__main__":
    main()
