#!/usr/bin/env python3
"""The stage app controller in the real player, on its screens, inside a network namespace.
Usage: appcontroller_screens.py PROBE SHOW MAIN_QML
PROBE is km_restart_probe (the real start-up), run on an X display of its own on SHOW (the stage-app show)
with MAIN_QML as its main window: that window lists the show check, opens pairing, logs every
change as an "app probe:" line and, once the check counts one paired remote, revokes it and
closes pairing. zbarimg reads the pairing picture from the per-user cache folder and curl pairs
with it. A second run quits while pairing is still open. Neither may leave "pair-qr.png".
Each check prints one line; ends 0 when all held, 1 on the first failure, 77 when no network
namespace can be made or a tool is missing.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peerkit import (check, fail, reenter_isolated, start_program, stop_at_first_failure, tour_arguments,  # noqa: E402
                     wait_until)

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

PROBE, SHOW, MAIN_QML = tour_arguments(("probe", "show", "qml"))


class Screens:
    """The player with the test main window, its per-user folders under home."""

    def __init__(self, home):
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                   XDG_CACHE_HOME=home + "/cache", KM_PROBE_MAIN_QML=MAIN_QML, KM_PROBE_SCREEN_TEXT_AFTER="9000",
                   QT_QPA_PLATFORM="xcb")
        self.cache = home + "/cache"
        own_display = os.path.join(os.path.dirname(os.path.abspath(__file__)), "own_display.py")
        self.out, self.err = [], []
        self.lock = threading.Lock()
        # own_display.py exits 128+N when the player it runs was ended by signal N.
        self.process = start_program(["/usr/bin/python3", own_display, "1280x1024", PROBE, SHOW, "--ui", "--output",
                                      "null", "--stage-state", home + "/state"],
                                     lines=lambda: self.out + self.err, exit_code_signals=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        for stream, into in ((self.process.stdout, self.out), (self.process.stderr, self.err)):
            threading.Thread(target=self._read, args=(stream, into), daemon=True).start()

    def _read(self, stream, into):
        for raw in stream:
            with self.lock:
                into.append(raw.decode("utf-8", errors="replace").rstrip("\n"))

    def wait(self, lines, pattern, timeout=20):
        def matching():
            with self.lock:
                return next((found for found in (re.search(pattern, line) for line in lines) if found), None)
        found = wait_until(matching, timeout, 0.05)
        if found:
            return found
        with self.lock:
            fail("nothing matched %r; the last lines were %r" % (pattern, lines[-15:]))

    def quit(self):
        self.process.stdin.write(b"quit\n")
        self.process.stdin.flush()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("the player did not quit")

    def pictures(self):
        return [os.path.join(root, name) for root, _, names in os.walk(self.cache) for name in names
                if name == "pair-qr.png"]


def main():
    # With /tmp of its own: an X server started in a network namespace over the shared /tmp
    # takes the socket file of a display another test's server holds, finds that display locked
    # and, leaving, removes the file, so that the other test's clients in a namespace (who reach
    # that server only through the file) find nothing there.
    reenter_isolated("KM_APPCONTROLLER_SCREENS_INSIDE", tools=("Xvfb", "zbarimg", "curl"), own_pids=True)
    work = tempfile.mkdtemp(prefix="km-appcontroller-")

    screens = Screens(work + "/one")
    qr = screens.wait(screens.err, r"app probe: pairing qr file://(/[^ ?]+)\?n=1 pin (\d{6})$")
    picture = qr.group(1)
    check("the picture is in the per-user cache folder: " + picture,
          picture.startswith(screens.cache + "/") and picture.endswith("/pair-qr.png"))
    check("the picture is the owner's alone", os.stat(picture).st_mode & 0o077 == 0)
    url = subprocess.run(["zbarimg", "--raw", "-q", picture], capture_output=True).stdout.decode().strip()
    check("zbarimg reads a pairing link: " + url,
          re.fullmatch(r"http://127\.0\.0\.1:(\d+)/r#p=[A-Za-z0-9_-]{22}&k=.*&r=operator&.*", url) is not None)
    port = re.match(r"http://127\.0\.0\.1:(\d+)/", url).group(1)
    token = re.search(r"#p=([^&]+)", url).group(1)
    claim = subprocess.run(["curl", "-s", "--max-time", "10", "-w", "\n%{http_code}", "-X", "POST", "-d",
                            json.dumps({"p": token, "name": "Curl phone", "client": "curl"}),
                            "127.0.0.1:%s/api/pair" % port], capture_output=True).stdout.decode()
    check("curl pairs with the picture's link: " + claim, claim.endswith("\n200"))
    screens.wait(screens.err, r"app probe: check REMOTES \| good \| 1 device \| 0 connected right now, on port %s\.$"
                 % port)
    print("ok: REMOTES turns \"1 device\"")
    screens.wait(screens.err, r"app probe: said That remote is revoked\. It has to scan the QR again\.$")
    print("ok: revoking says so")
    texts = [screens.wait(screens.out, r"^screen text: %s$" % re.escape(line)) for line in (
        "APP | good | Quiz | 1.0, 2 pages.",
        "ENGINE | trouble | Not installed | This show wants a page engine. Install the engine pack beside the player.",
        "MIDI CONTROL | trouble | No port | The control map wants channel 1 and no MIDI port is open. Pick one above.",
        "REMOTES | waiting | None paired | Listening on port %s. Show the QR below to pair a phone." % port,
        "That remote is revoked. It has to scan the QR again.")]
    print("ok: the screens show the check's rows and the revoke sentence in the activity list (%d lines)" % len(texts))
    check("closing pairing took the picture away", not os.path.exists(picture))
    screens.quit()
    check("nothing left after quit", screens.pictures() == [])

    # Quitting while pairing is open takes the picture away as well.
    open_screens = Screens(work + "/two")
    picture = open_screens.wait(open_screens.err, r"app probe: pairing qr file://(/[^ ?]+)\?n=1").group(1)
    check("pairing is open with its picture", os.path.exists(picture))
    open_screens.quit()
    check("quitting with pairing open leaves no picture", open_screens.pictures() == [])


if __name__ == "__main__":
    main()
