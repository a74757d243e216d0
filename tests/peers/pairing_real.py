#!/usr/bin/python3
"""Pairing phones from the real player's screens, pressed as a person presses them, inside a
network and process namespace of its own with a veth pair (one end 192.0.2.10/24), so the code
on the screen carries an address that never leaves the namespace.

Usage: pairing_real.py PLAYER SHOW OUT_DIR [qr|pin|all|shots]
PLAYER is kelmarra-player, SHOW the folder tests/data/shows/stage-app. Shots go to OUT_DIR.

- qr: Tonight, "Show the code"; zbarimg reads the code off the window; headless Chromium opens
  its link and pairs as "Stage left"; "Band view code" puts a new band code on the window (the
  picture is loaded afresh). Leaving Tonight with the code up leaves no picture, and Settings
  lists the phone, "drives the show, paired by qr, seen just now", though pairing was never
  opened again. Revoke: the row goes, a request signed with the phone's secret is refused and
  the phone says it is unknown and shows its pairing view. Back on Tonight, "Hide the code"
  leaves no picture; dumpcap on the veth's far end sees the announcements while the code is up
  and none after leaving Tonight or after "Hide the code".
- pin: the PIN read off the window pairs tests/peers/pin_client.py, and again a phone named
  with markup pointing at a socat listener (a PIN serves until it runs out or is replaced, and
  the panel promises no more); "New PIN" changes the digits and the old ones are refused. Five
  wrong PINs from pin_client.py lock PIN pairing: the panel drops the digits at once and says so
  in their place, the console says the PIN is locked, and "New PIN" ends it.
  Settings shows the PIN phone in amber and the markup as typed, with no connection to the
  listener; "Revoke them all" empties the list and the device file. Quitting with the code up
  leaves no picture.
- shots (by hand only): the code up and two paired phones at each window shape, as PNGs.
Ends 0 when every check held, 1 on the first that did not, 77 when it cannot isolate itself.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "remote"))
import screens_driver as sd  # noqa: E402
from peerkit import check, fail, free_port, ipv4_destinations, listening, reenter_isolated, start_dumpcap, stop_at_first_failure, stop_capture, tour_arguments, wait_until  # noqa: E402

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

PORT = 7781
CARD = "192.0.2.10"
SIZE = (1280, 1000)
ATTENTION = (0xF5, 0x9E, 0x0B)
UNKNOWN = "The player does not know this device. Scan the QR again."


def pictures(home):
    return [os.path.join(root, name) for root, _, names in os.walk(os.path.join(home, "cache")) for name in names
            if name == "pair-qr.png"]


def scroll(s, notches=60, up=False):
    """Turns the wheel over the page, all notches in one go (the pairing panel is the last of
    Tonight, the remotes near the end of Settings)."""
    s.click_repeated(s.size[0] // 2, s.size[1] // 2, 4 if up else 5, notches, 5)
    # A flicked page glides on, on a busy machine for long, and a place read while it still
    # moves is a place the button has left by the press.
    s.answered(0.8)
    s.still("scrolled")


def scrolled_to(s, text, name, seconds=120):
    """Scrolls to the end of the page until text is on the window, for up to seconds; the Look
    it is on and its centre. The window at rest is no proof that the page came to its end: a
    player the loaded machine holds back draws nothing for a while, two shots alike then catch
    the page still gliding (one read showed the list a panel short of its end, and moved on by
    itself before the next shot), so a read that misses text turns the wheel again and reads
    afresh."""
    deadline = time.monotonic() + seconds
    while True:
        scroll(s)
        look = Look(s, name)
        at = look.at(text)
        if at or time.monotonic() > deadline:
            break
        print("note: no \"%s\" on the window after scrolling (shot %s); scrolling again" % (text, look.shot),
              flush=True)
    if not at:
        fail("no \"%s\" on the window (shot %s)" % (text, look.shot))
    return look, at


class Screens(sd.Screens):
    """The driver, leaving the player's output beside the shots."""

    def close(self):
        try:
            super().close()
        finally:
            with open(os.path.join(self.out_dir, "player.log"), "w") as log:
                log.write("\n".join(self.output) + "\n")


class Look:
    """One shot of the window and the words tesseract reads on it, read once: a full read
    takes seconds on a loaded machine, so every place on one screen comes from one read."""

    def __init__(self, s, name):
        self.s = s
        self.shot = s.shot(name)
        self.words = s.words(self.shot, scale=2)

    def at(self, text, within=None):
        """The centre of text; the driver's slower reads (coloured fills, word by word) when
        the page read missed it; None when nowhere."""
        return sd.phrase_at(self.words, text, within) or self.s.find_text(text, self.shot, within)

    def must(self, text, within=None):
        found = self.at(text, within)
        if not found:
            fail("no \"%s\" on the window (shot %s)" % (text, self.shot))
        return found

    def text(self):
        return " ".join(w.text for w in self.words)


def open_code(s, home):
    """Taps "Show the code" at the foot of Tonight until the code is up (its picture written),
    and brings the whole code box into view; (the time of the tap, the rail's "Settings"). A
    line that comes and goes over the page can move the button between a read and a tap, so a
    tap that opened nothing is made again on a fresh read. The stage app's panels are made in
    the frames after the page's own, on a busy machine after a scroll made at once: a page that
    has grown since shows the button further down, at the next scroll."""
    for _ in range(3):
        look, at = scrolled_to(s, "Show the code", "closed")
        rail = look.must("Settings", within=(0, 0, 200, s.size[1]))
        stamp = s.click(at[0], at[1], "Show the code")
        if wait_until(lambda: pictures(home), 5):
            scroll(s)
            return stamp, rail
    fail("three taps on \"Show the code\" put up no code (shot %s)" % look.shot)


def read_code(s, name):
    """What zbarimg reads in the code on a fresh shot; empty when no code is read."""
    shot = s.shot(name)
    return subprocess.run(["zbarimg", "--raw", "-q", shot], capture_output=True, text=True).stdout.strip()


def go(s, at, page):
    """Presses the rail's button for a page at at."""
    stamp = s.click(at[0], at[1], page)
    s.answered(1.2)
    return stamp


def start_capture(work):
    """A veth pair: the player's end carries CARD, dumpcap listens on the other for the
    announcements on UDP 7781. Returns (process, the pcap file it writes)."""
    for command in (["ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"],
                    ["ip", "addr", "add", CARD + "/24", "dev", "v0"],
                    ["ip", "link", "set", "v0", "up"], ["ip", "link", "set", "v1", "up"]):
        subprocess.run(command, check=True)
    capture = os.path.join(work, "announce.pcap")
    shark = start_dumpcap("v1", "udp port %d" % PORT, capture)
    return shark, capture


def announcements(capture):
    return [stamp for stamp, destination in ipv4_destinations(capture) if destination == "192.0.2.255"]


def signed_state(device_id, secret, counter):
    """GET /api/state signed as the phone would sign it; the HTTP status curl saw and the body."""
    import hashlib
    import hmac
    text = "\n".join(["kmstage1", "GET", "/api/state", device_id, str(counter), ""]).encode()
    sig = hmac.new(secret.encode(), text, hashlib.sha256).hexdigest()
    run = subprocess.run(["curl", "-s", "--max-time", "10", "-w", "\n%{http_code}", "-H",
                          "X-KM-Dev: " + device_id, "-H", "X-KM-Ctr: %d" % counter, "-H", "X-KM-Sig: " + sig,
                          "http://127.0.0.1:%d/api/state" % PORT], capture_output=True, text=True)
    body, _, status = run.stdout.rpartition("\n")
    return status.strip(), body[:200]


# The player's answer when the stage did not give it the state within its three seconds: the
# request was taken (its counter too) and may be asked again, as a phone does.
BUSY = {"error": "The player is busy. Try again."}


def signed_state_taken(device_id, secret, counter, seconds=30):
    """signed_state asked again with the next counter while the player says it is busy, for up
    to seconds; gives the last status, its body and the next counter not yet used."""
    deadline = time.monotonic() + seconds
    while True:
        status, body = signed_state(device_id, secret, counter)
        counter += 1
        try:
            busy = status == "503" and json.loads(body) == BUSY
        except ValueError:
            busy = False
        if not busy or time.monotonic() > deadline:
            return status, body, counter


def row_words(s, look, name):
    """The centre of a device row's name and the words of the row (its line under the name),
    read again on their own."""
    at = look.at(name)
    if not at:
        return None, ""
    words = s.words(look.shot, box=(0, at[1] - 30, s.size[0], 90), scale=2)
    return at, " ".join(w.text for w in words)


def run_qr(player, show, out, work):
    from browserkit import Browser, qr_pair
    home = os.path.join(work, "qr-home")
    shark, capture = start_capture(work)
    browser = None
    args = [show, "--ui-page", "tonight", "--stage-state", os.path.join(work, "qr-state")]
    try:
        with Screens(player, args, out, size=SIZE, home=home, artnet=False) as s:
            s.wait_output(r"^status: ", timeout=60)
            s.still("drawn")
            opened, rail = open_code(s, home)
            url = wait_until(lambda: read_code(s, "qr-code-up"), 10, 1.0)
            check("zbarimg reads the code off the window: %s" % re.sub(r"k=[^&]+", "k=...", url or "nothing"),
                  re.fullmatch(r"http://192\.0\.2\.10:7781/r#p=[A-Za-z0-9_-]{22}&.*", url or "") is not None)
            shown = pictures(home)
            check("the code's picture is in the cache folder, the owner's alone: %s" % shown,
                  len(shown) == 1 and os.stat(shown[0]).st_mode & 0o077 == 0)

            browser = Browser()
            qr_pair(browser, url, "Stage left")
            line = s.wait_output(r"^stage remote: paired Stage left", timeout=20)
            check("the player: " + line, line == "stage remote: paired Stage left as operator")
            record = json.loads(browser.storage("kmstage1:devices") or "[]")[0]
            up = wait_until(lambda: (browser.js("return KM.app.link.status()") or {}).get("state") == "up", 15)
            check("the phone's link is up", up)

            # A re-offer draws its own picture, not the one the window loaded before. The pairing
            # just said so on the feedback line, which moves the page until it goes.
            token = lambda link: re.search(r"#p=([^&]+)", link or "").group(1) if link and "#p=" in link else None
            again = None
            for _ in range(2):  # a press placed from a look the page has since moved away from misses
                s.wait_still()
                look = Look(s, "qr-code-up")
                band = look.must("Band view code")
                s.click(band[0], band[1], "Band view code")
                again = wait_until(lambda: (lambda u: u if token(u) not in (None, token(url)) else None)(
                    read_code(s, "qr-band")), 10, 1.0)
                if again:
                    break
            check("after \"Band view code\" the window shows a new band code (%s)"
                  % re.sub(r"k=[^&]+", "k=...", again or "the old one"), again and "&r=band&" in again)

            # Leave the code up past two renewals of the announcement, then leave Tonight with it
            # up: pairing is not opened again before Settings, so only the registry's own word
            # can bring the phone onto the list.
            # The code up over two renewals: the one at the tap and two more on the wire.
            wait_until(lambda: len([t for t in announcements(capture) if t >= opened - 0.5]) >= 3, 40, 0.2)
            left = go(s, rail, "Settings")
            check("no picture left after leaving Tonight with the code up", pictures(home) == [])

            # Settings: the phone that paired while the code was up, without any refresh.
            look, _ = scrolled_to(s, "Stage left", "qr-settings")
            at, said = row_words(s, look, "Stage left")
            check("Settings lists Stage left: %r" % said,
                  at is not None and "drives the show, paired by qr, seen just now" in said)
            counter = int(browser.storage("kmstage1:ctr:" + record["device_id"])) + 1
            before, said, counter = signed_state_taken(record["device_id"], record["secret"], counter)
            check("a request signed with the phone's secret is taken before the revoke (%s %s)" % (before, said),
                  before == "200")

            revoke = look.must("Revoke", within=(0, at[1] - 40, s.size[0], 80))
            s.click(revoke[0], revoke[1], "Revoke")
            s.answered(1.0)
            # The registry's answer comes from the LAN remote's thread after a save written
            # through to the disk: on a loaded machine later than the window's first change.
            deadline = time.monotonic() + 20
            while True:
                look = Look(s, "qr-revoked")
                gone = sd.phrase_at(look.words, "Stage left") is None and look.at("Nothing is paired.") is not None
                if gone or time.monotonic() > deadline:
                    break
            check("the row went: \"Nothing is paired.\"", gone)
            after, said = signed_state(record["device_id"], record["secret"], counter)
            check("the same phone's next signed request is refused (%s %s)" % (after, said), after in ("401", "403"))
            started = time.monotonic()
            link = lambda: browser.js("return KM.app.link.status()") or {}
            told = wait_until(lambda: link().get("state") == "unpaired" and browser.visible("pairing"), 20)
            check("within %.1f s the phone's link is unpaired, saying \"%s\", and its pairing view is back (%r)"
                  % (time.monotonic() - started, UNKNOWN, link()),
                  told and link().get("detail") == UNKNOWN)

            # Back on Tonight: the code up again, then "Hide the code", and some quiet after it.
            tonight = look.must("Tonight", within=(0, 0, 200, s.size[1]))
            go(s, tonight, "Tonight")
            reopened, _ = open_code(s, home)
            hide = Look(s, "qr-again").must("Hide the code")
            hidden = s.click(hide[0], hide[1], "Hide the code")
            # However late a busy machine hands the player the press. A loaded X server can also
            # drop a click: when the code is still up after a long wait, it is pressed again.
            gone = wait_until(lambda: pictures(home) == [], 15)
            again = None if gone else Look(s, "qr-still-up").at("Hide the code")
            if again is not None:
                print("note: the code is still up 15 s after \"Hide the code\"; pressed again", flush=True)
                # Where the button is now: the first press may have gone where it had been.
                hidden = s.click(again[0], again[1], "Hide the code")
                gone = wait_until(lambda: pictures(home) == [], 30)
            check("no picture left after \"Hide the code\"", gone)
            # A wire past the next five-second announcement, which must not come now.
            time.sleep(5.5)
            quit_code = s.quit_player()
            check("quit (code %s) leaves no picture" % quit_code, quit_code == 0 and pictures(home) == [])
    finally:
        if browser:
            browser.quit()
        time.sleep(1.0)  # the end of the window in which no announcement may come: that none does is checked
        stop_capture(shark)
    seen = announcements(capture)
    while_up = [t for t in seen if opened - 0.5 <= t <= left]
    gaps = [b - a for a, b in zip(while_up, while_up[1:])]
    # Renewed on a five-second beat: never two at once, and some gap shows the beat. How late
    # one comes is the machine's load (one gap of 13.6 s on a loaded machine), so no gap is
    # given an upper bound; a beat that stops fails the count of three.
    check("announcements while the code is up: at %s s after the tap"
          % ["%.1f" % (t - opened) for t in while_up],
          len(while_up) >= 3 and while_up[0] - opened < 10 and all(g > 2.5 for g in gaps)
          and any(4.0 < g < 7.5 for g in gaps))
    strays = [t for t in seen if left + 0.5 < t < reopened - 0.5 or t > hidden + 0.5]
    check("no announcement after leaving Tonight (%.1f s watched) or after \"Hide the code\" (%s)"
          % (reopened - left, ["%.1f" % (t - left) for t in strays]), not strays)


def read_pin(s, name):
    """The six digits of the PIN line and the centre of "New PIN" beside it, on a fresh read
    (a line over the page can move both between reads); and the read."""
    look = Look(s, name)
    button = look.must("New PIN")
    for invert in (False, True):
        words = s.words(look.shot, box=(0, button[1] - 40, button[0] - 60, 80), scale=2, invert=invert)
        found = [w.text for w in words if re.fullmatch(r"\d{6}", w.text)]
        if found:
            return found[0], button, look
    fail("no six digits beside New PIN (shot %s)" % look.shot)


def press_new_pin(s, shown, button, name):
    """Taps "New PIN" at button until the digits differ from shown; (the digits, the button's
    centre). Tapped again on a fresh read when the digits stayed: a line over the page can move
    the button between a read and a tap."""
    fresh = shown
    for attempt in range(3):
        s.click(button[0], button[1], "New PIN")
        s.answered(1.0)
        fresh, button, _ = read_pin(s, name)
        if fresh != shown:
            break
    return fresh, button


LOCKED = "PIN pairing is locked after five wrong tries. Press New PIN."
LOCKED_LINE = ("stage remote: a PIN pairing from 127.0.0.1 was refused, and the PIN is now locked after five wrong "
               "tries: press New PIN on the player")


def lock_and_unlock(s, shown, button):
    """Five wrong PINs from pin_client: the panel drops the digits as the lock falls, says why
    in their place, and the console says the PIN is locked; "New PIN" brings digits back. A PIN
    that can no longer pair must not stay on show for someone to read out. shown is the PIN on
    show and button the centre of "New PIN"."""
    # A new PIN first: it forgets the tries so far, so five wrong ones fit in this minute.
    pin, button = press_new_pin(s, shown, button, "pin-before-lock")
    check("\"New PIN\" before the wrong tries shows other digits (%s)" % pin, pin != shown)
    after = len(s.output)
    run = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "pin_client.py"), str(PORT), pin, "lock"],
                         capture_output=True, text=True, timeout=60)
    locked = json.loads(run.stdout or "{}")
    check("five wrong PINs lock PIN pairing on the wire: %r" % locked,
          locked.get("wrong") == [401] * 5 and locked.get("finish") == 429 and locked.get("hello") == 429)
    line = s.wait_output(r"^stage remote: a PIN pairing from 127\.0\.0\.1 was refused, and", timeout=20, after=after)
    check("the console says the PIN is locked: %r" % line, line == LOCKED_LINE)
    # Read off the window from the console line on: the panel changes with it, where it once
    # kept the dead digits for half a minute.
    deadline = time.monotonic() + 10
    while True:
        look = Look(s, "pin-locked")
        said = look.at("PIN pairing is locked")
        digits = [w.text for w in s.words(look.shot, box=(0, button[1] - 40, button[0] - 60, 80), scale=2)
                  if re.fullmatch(r"\d{6}", w.text)]
        if (said and not digits) or time.monotonic() > deadline:
            break
    check("within 10 s of the lock the panel says \"%s\" and shows no digits (read %r, shot %s)"
          % (LOCKED, digits, look.shot), said is not None and not digits)
    # The sentence names the button too: the button is the "New PIN" about the old centre (the
    # sentence ends left of the button's own left edge, more than 90 px left of that centre).
    on_button = (button[0] - 90, 0, 180, s.size[1])
    at = look.must("New PIN", within=on_button)
    for attempt in range(3):
        s.click(at[0], at[1], "New PIN")
        s.answered(1.0)
        look = Look(s, "pin-unlocked")
        if look.at("PIN pairing is locked") is None:
            break
        at = look.must("New PIN", within=on_button)
    unlocked, _, _ = read_pin(s, "pin-unlocked")
    check("\"New PIN\" ends the lock: the row shows new digits (%s)" % unlocked, unlocked != pin)


def pin_pair(pin, name):
    run = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "pin_client.py"), str(PORT), pin, "pair", name],
                         capture_output=True, text=True, timeout=60)
    try:
        return json.loads(run.stdout)
    except ValueError:
        fail("pin_client said %r %r" % (run.stdout, run.stderr))



def run_pin(player, show, out, work):
    home = os.path.join(work, "pin-home")
    state = os.path.join(work, "pin-state")
    port = free_port()
    markup = '<img src="http://127.0.0.1:%d/x.png">' % port
    seen = os.path.join(work, "socat-seen")
    listener = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % port,
                                 "SYSTEM:'echo seen >> %s'" % seen], stderr=subprocess.DEVNULL)
    args = [show, "--ui-page", "tonight", "--stage-state", state]
    try:
        wait_until(lambda: listening(port) or listener.poll() is not None, 30, 0.05)
        check("socat listens on 127.0.0.1:%d" % port, listener.poll() is None and listening(port))
        with Screens(player, args, out, size=SIZE, home=home, artnet=False) as s:
            s.wait_output(r"^status: ", timeout=60)
            s.still("drawn")
            _, rail = open_code(s, home)
            first, button, look = read_pin(s, "pin-first")
            # The dim line under the PIN, read on its own (a page read passes over it).
            under = " ".join(w.text for w in s.words(look.shot, box=(0, button[1] + 25, s.size[0], 45), scale=3,
                                                       invert=True))
            check("the panel does not promise that the PIN works once: %r" % under,
                  "works once" not in under and "until New PIN" in under)
            paired = pin_pair(first, "Python phone")
            check("the PIN read off the window (%s) pairs pin_client, whose signed request is taken" % first,
                  paired.get("finish") == 200 and paired.get("signed") == 200)
            line = s.wait_output(r"^stage remote: paired Python phone", timeout=20)
            check("the player: " + line, line == "stage remote: paired Python phone by PIN from 127.0.0.1")

            named = pin_pair(first, markup)
            check("the same PIN pairs a second phone, named with markup", named.get("finish") == 200)

            fresh, button = press_new_pin(s, first, button, "pin-new")
            refused = pin_pair(first, "Late phone")
            check("\"New PIN\" shows other digits (%s) and the old ones are refused (%s)"
                  % (fresh, refused.get("finish")),
                  fresh != first and refused.get("finish") == 401)

            lock_and_unlock(s, fresh, button)

            go(s, rail, "Settings")
            check("no picture left after leaving Tonight with the code up", pictures(home) == [])
            look, _ = scrolled_to(s, "Python phone", "pin-settings")
            at, said = row_words(s, look, "Python phone")
            check("Settings lists Python phone: %r" % said, at is not None and "paired by pin" in said)
            line_box = (at[0] - 200, at[1] + 12, 500, 22)
            amber = sum(n for colour, n in s.colours(line_box, look.shot).items()
                        if all(abs(int(colour[1 + 2 * i:3 + 2 * i], 16) - ATTENTION[i]) < 40 for i in range(3)))
            check("its line is amber (%d amber pixels)" % amber, amber > 40)
            text = look.text()
            check("the markup name shows as its characters: %r"
                  % [w.text for w in look.words if "img" in w.text or "src" in w.text or "127.0" in w.text],
                  "img" in text and ("127.0.0.1:%d" % port) in text)
            # A second more for a fetch the drawn name might start: a call that never comes
            # cannot be waited for.
            time.sleep(1.0)
            check("the listener on port %d saw no connection" % port, not os.path.exists(seen))

            at = look.must("Revoke them all")
            s.click(at[0], at[1], "Revoke them all")
            s.answered(1.0)
            look = Look(s, "pin-revoked")
            with open(os.path.join(state, "stage-devices.json")) as f:
                stored = json.load(f)["devices"]
            check("\"Revoke them all\" empties the list and the device file", sd.phrase_at(look.words, "Python phone") is None and look.at("Nothing is paired.") is not None
                  and stored == [])

            tonight = look.must("Tonight", within=(0, 0, 200, s.size[1]))
            go(s, tonight, "Tonight")
            open_code(s, home)
            check("the code is up again before quitting", len(pictures(home)) == 1)
            quit_code = s.quit_player()
            check("quit with the code up (code %s) leaves no picture"
                  % quit_code, quit_code == 0 and pictures(home) == [])
    finally:
        listener.terminate()
        listener.wait(10)


SHAPES = ((420, 860), (1024, 768), (1280, 800), (1280, 540))


def run_shots(player, show, out, work):
    """Pictures of the code up and of two paired phones at each window shape, for a person to
    look at (not part of the default run)."""
    state = os.path.join(work, "shots-state")
    os.makedirs(state, exist_ok=True)
    now = int(time.time() * 1000)
    devices = [{"device_id": "dev-0A01", "name": "Stage left", "role": "operator", "secret": "A" * 43, "counter": 0,
                "paired_ms": now - 600000, "last_seen_ms": now - 20000, "client": "", "paired_by": "qr",
                "address": ""},
               {"device_id": "dev-0B02", "name": "Drummer's tablet", "role": "band", "secret": "B" * 43,
                "counter": 0, "paired_ms": now - 900000, "last_seen_ms": now - 360000, "client": "",
                "paired_by": "pin", "address": ""}]
    with open(os.path.join(state, "stage-devices.json"), "w") as f:
        json.dump({"v": 1, "player_id": "plr-00AA", "devices": devices}, f)
    args = [show, "--ui-page", "tonight", "--stage-state", state]
    home = os.path.join(work, "shots-home")
    with Screens(player, args, out, size=SIZE, home=home, artnet=False) as s:
        s.wait_output(r"^status: ", timeout=60)
        s.still("drawn")
        _, rail = open_code(s, home)
        for shape in SHAPES:
            s.resize(*shape)
            scroll(s)
            s.shot("pairing2-code-%dx%d" % shape)
        s.resize(*SIZE)
        go(s, rail, "Settings")
        for shape in SHAPES:
            s.resize(*shape)
            scroll(s)
            s.shot("pairing2-remotes-%dx%d" % shape)
    print("shots in %s" % out)


def main():
    if os.environ.get("KM_PAIRING_REAL_INSIDE") != "1":
        for path in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
            if not os.path.exists(path):
                print("SKIP: %s is not installed" % path)
                sys.exit(77)
    reenter_isolated("KM_PAIRING_REAL_INSIDE", tools=sd.TOOLS + ("zbarimg", "socat", "curl", "dumpcap"),
                     modules=("selenium", "cryptography"), own_pids=True)
    # Shots of the code hold a pairing secret: everything this run writes is the owner's alone.
    os.umask(0o077)
    (player, show, out), walks = tour_arguments(("program", "show", "out"), ("qr", "pin"), ("shots",))
    which = [walk for walk, _ in walks]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="pairing-real-")
    try:
        for name, run in (("qr", run_qr), ("pin", run_pin), ("shots", run_shots)):
            if name in which:
                print("-- %s" % name, flush=True)
                run(player, show, out, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("every check held")


if __name__ == "__main__":
    main()
