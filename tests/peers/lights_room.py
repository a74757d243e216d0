"""The top of the Lights screen on the real player, tried as a new user would: a room added by
name, the stage sized, a light marked not here, the room forgotten, a size that is not a
number, the screen with no show, and a light whose label is markup, marked not here in the
venue book: its words stand in the notes box as written, and nothing fetches the picture the
markup names. Clicks where tesseract reads the words, results read on the window and out of
venues.json. One line per check ("ok: ..." or "FAILED: ..."); exit 1 when one failed, 77 when
the run cannot isolate itself.

    /usr/bin/python3 tests/peers/lights_room.py PLAYER SHOW OUT_DIR
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from peerkit import check, free_port, tour_arguments, verdict, wait_until  # noqa: E402

PAR = "RGB par, back truss 1"
PAGE = (170, 0, 1110, 800)  # the page, right of the rail
# Inside the controls at the top of the page, at 1280x800 scrolled to the top.
NAME_FIELD = (195, 258, 400, 38)
ADD_WHILE_DEFAULT = (1165, 255, 90, 45)
FORGET = (1150, 258, 100, 38)
WIDTH_FIELD = (190, 365, 90, 45)
DEPTH_FIELD = (322, 365, 85, 45)
SET = (430, 365, 80, 45)
CLUB_CHIP = (315, 140, 95, 40)


def book(s):
    path = os.path.join(s.home, "config", "Kelmarra", "kelmarra-player", "venues.json")
    with open(path) as f:
        return json.load(f)


def venue(s, name):
    return next((v for v in book(s).get("venues", []) if v.get("name") == name), None)


def reads(s, phrase, box, shot=None, invert=False, line=False):
    """Whether tesseract reads the phrase in a box of a shot (a fresh one when None), with
    blanks and case ignored."""
    if shot is None:
        shot = s.shot("reading")
        shot = "reading"
    wanted = phrase.replace(" ", "").lower()
    # Light words on the dark page read best inverted, dark words on a chosen chip as they are.
    for flip in (invert, not invert):
        found = s.words(shot, box=box, scale=2, invert=flip, single_line=line)
        if wanted in "".join(w.text for w in found).lower():
            return True
    return False


def click_word(s, word, box, shot=None):
    """Clicks the centre of the first word tesseract reads as this one in a box of a shot (a
    fresh one when None): one line, read both as it is and inverted, so a label on a light fill
    counts. The box lies inside the control: tesseract takes a border for letters."""
    if shot is None:
        s.shot("finding")
        shot = "finding"
    # Dark ink on a mid-light fill reads at twice the size once the box's rounded corners are
    # small beside the letters.
    for scale, flip in ((2, False), (2, True), (4, False), (4, True)):
        for w in s.words(shot, box=box, scale=scale, invert=flip, single_line=True):
            if w.text.lower().strip(".,") == word.lower():
                s.click(w.x + w.w // 2, w.y + w.h // 2, what=word)
                s.answered(0.6)
                return
    raise sd.DriverError("no '%s' in %s" % (word, box))


def said(s, words):
    """Whether the feedback line over the page shows these words. It then waits for the line
    to go (four seconds after its words): it lies over the top of the page, and the boxes here
    are read without it."""
    # A busy player puts the line up late: fresh shots are read until it says them.
    shown = wait_until(lambda: reads(s, words, (170, 0, 1110, 60)), 20, 0.2)
    s.wait_still(timeout=30)
    return shown


def wheel(s, button, times):
    s.click_repeated(700, 500, button, times, 40)
    s.answered(0.6)


def scroll_to_par(s):
    """Wheels the sheet down a notch at a time until the par's title is on the window; the
    centre of its "truss" word."""
    for _ in range(12):
        s.shot("scrolling")
        words = s.words("scrolling")
        for i, w in enumerate(words[:-1]):
            if w.text == "truss" and words[i + 1].text == "1" and 60 < w.y < 600:
                return (w.x + w.w // 2, w.y + w.h // 2)
        wheel(s, 5, 1)
    raise sd.DriverError("the par's row never came onto the window")


def markup_show(show, out, port):
    """A copy of the show whose first back par is labelled with markup that would fetch a
    picture from a listener on this loopback port."""
    label = '<b>x</b><img src="http://127.0.0.1:%d/a.png">' % port
    path = os.path.join(out, "markup.obshow")
    with zipfile.ZipFile(show) as source, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as copy:
        for item in source.infolist():
            data = source.read(item)
            if item.filename.endswith("bundle.json"):
                bundle = json.loads(data)
                for light in bundle["rig"]["fixtures"]:
                    if light["fixture_id"] == "par-back-1":
                        light["label"] = label
                data = json.dumps(bundle).encode()
            copy.writestr(item, data)
    return path



def markup_notes(player, show, out):
    """The venue book marks the markup-labelled par not here: the notes box shows the label's
    characters, and the listener the picture points at is never called."""
    out = os.path.join(out, "markup")
    os.makedirs(out, exist_ok=True)
    port = free_port()
    log_path = os.path.join(out, "listener.log")
    log = open(log_path, "w")
    listener = subprocess.Popen(["socat", "-d", "-d", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % port,
                                 "SYSTEM:true"], stdout=log, stderr=log)
    home = os.path.join(out, "home")
    shutil.rmtree(home, ignore_errors=True)
    folder = os.path.join(home, "config", "Kelmarra", "kelmarra-player")
    os.makedirs(folder)
    with open(os.path.join(folder, "venues.json"), "w") as f:
        json.dump({"tonight": "club", "venues": [
            {"venue_id": "club", "name": "Club",
             "fixtures": [{"rig_id": "the-anchor", "fixture_id": "par-back-1", "absent": True}]}]}, f)
    try:
        # Listening before the player starts, so that a fetch the player tried would be seen.
        wait_until(lambda: "listening on" in open(log_path).read(), 30, 0.05)
        with sd.Screens(player, [markup_show(show, out, port), "--ui-page", "lights", "--autoplay"], out,
                        size=(1280, 800), home=home, capture=False) as s:
            s.wait_output(r"armed ")
            # The time the label is given to fetch its picture, were it drawn as markup: a call
            # that never comes cannot be waited for.
            time.sleep(2.5)
            s.shot("markup-notes")
            read = "".join(w.text for w in s.words("markup-notes", box=PAGE, scale=2))
            check("the notes box shows the label's markup as characters",
                  all(part in read for part in ("<b>", "img", "src=", "127.0.0.1", "a.png", "nothere")),
                  read[:300])
        calls = open(log_path).read().count("accepting connection")
        check("nothing asked the listener for the picture", calls == 0, "%d connections" % calls)
        # The listener does see a call: without this the check above could never fail.
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            pass
        wait_until(lambda: "accepting connection" in open(log_path).read(), 10, 0.05)
        check("the listener notices a call", open(log_path).read().count("accepting connection") == 1)
    finally:
        listener.terminate()
        listener.wait()
        log.close()


def main():
    sd.isolate("KM_LIGHTS_ROOM_INSIDE")
    if shutil.which("socat") is None:
        print("skip: socat is not installed, and the notes check listens with it")
        return 77
    # One walk (room, no-show or markup) when named after the three arguments, else all three.
    (player, show, out), walks = tour_arguments(("program", "show", "out"), ("room", "no-show", "markup"))
    which = [walk for walk, _ in walks]
    if "room" in which:
        with sd.Screens(player, [show, "--ui-page", "lights", "--autoplay"], out, size=(1280, 800),
                         capture=False) as s:
            s.wait_output(r"armed ")
            # On a loaded machine the first frames of the window come late: wait for the room's
            # heading before reading places off the window.
            s.wait_text("ROOM", (180, 80, 200, 60))
            s.still("room-drawn")

            s.type_into(lambda: click_word(s, "venue", NAME_FIELD), " Club ")
            click_word(s, "Add", ADD_WHILE_DEFAULT)
            check("Add says the room is tonight's",
                  said(s, "Tonight: Club. Nothing changed yet - the show plays as written."))
            s.shot("room-club-added")
            check("the chip Club is there, beside Default", reads(s, "Club", CLUB_CHIP, "room-club-added", line=True))
            check("venues.json holds Club", venue(s, "Club") is not None)

            s.type_into(lambda: click_word(s, "6.0", WIDTH_FIELD), "12.5 m")
            s.type_into(lambda: click_word(s, "4.0", DEPTH_FIELD), "8")
            click_word(s, "Set", SET)
            check("Set says the size", said(s, "The stage is 12.5 by 8 metres tonight."))
            s.shot("room-stage-size")
            check("the fields read 12.5 and 8.0", reads(s, "12.5", WIDTH_FIELD, "room-stage-size", line=True) and
                  reads(s, "8.0", DEPTH_FIELD, "room-stage-size", line=True))
            club = venue(s, "Club") or {}
            check("venues.json holds the stage of Club", club.get("stage") == {"width_m": 12.5, "depth_m": 8},
                  json.dumps(club.get("stage")))

            at = scroll_to_par(s)
            s.click(*at, what=PAR)
            s.answered(0.6)
            s.shot("room-par-open")
            click_word(s, "Not", (200, at[1] + 58, 900, 32), "room-par-open")
            s.answered(0.5)
            wheel(s, 4, 20)
            # The press's words lie over the top of the page for four seconds after they come up,
            # on a busy machine late; the wheel moves the page. Both at rest before it is read.
            wait_until(lambda: s.pixel(s.size[0] - 12, 2, s.shot("line")) == sd.FEEDBACK_FILL, 10, 0.1)
            s.wait_still(timeout=30)
            s.still("room-not-here", box=PAGE)
            check("the chip reads Club (1)", reads(s, "Club (1)", (318, 142, 110, 36), "room-not-here", line=True))
            check("the hint says the changes are the room's",
                  reads(s, "These changes belong to this room, never to the show.", PAGE, "room-not-here"))
            check("the notes box has a line about the par", reads(s, "back truss 1", PAGE, "room-not-here"))

            click_word(s, "Forget", FORGET)
            check("Forget says so", said(s, "Venue forgotten."))
            s.shot("room-forgotten")
            check("Club is gone from the chips", not reads(s, "Club", (318, 142, 110, 36), "room-forgotten", line=True))
            check("Club is gone from venues.json", venue(s, "Club") is None)

            s.type_into(lambda: click_word(s, "6.0", WIDTH_FIELD), "1e999")
            s.type_into(lambda: click_word(s, "4.0", DEPTH_FIELD), "8")
            click_word(s, "Set", SET)
            check("a width that is not finite leaves the size to the kit",
                  said(s, "The stage is whatever the kit says."))
            tonight = book(s).get("tonight")
            room = next((v for v in book(s).get("venues", []) if v.get("venue_id") == tonight), {})
            check("no stage in the file", "stage" not in room, json.dumps(room)[:200])

    if "no-show" in which:
        s = sd.Screens(player, ["--ui-page", "lights"], os.path.join(out, "no-show"), size=(1280, 800),
                       capture=False)
        s.start()
        try:
            # A busy machine draws the window late: wait for the page's words.
            s.wait_text("first.", (170, 0, 1110, 800), timeout=60)
            s.shot("no-show")
            words = [w.text for w in s.words("no-show", box=(170, 0, 1110, 800), scale=2)]
            check("with no show the page says Lights and Load a show first. only",
                  words == ["Lights", "Load", "a", "show", "first."], " ".join(words))
        finally:
            # With no show there is no console to type quit on: the window is closed instead.
            s.player.terminate()
            s.close()

    if "markup" in which:
        markup_notes(player, show, out)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
