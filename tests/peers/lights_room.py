"""The top of the Lights screen on the real player, tried as a new user would: a room added by
name, the stage sized, a light marked not here, the room forgotten, a size that is not a
number, and the screen with no show. Clicks where tesseract reads the words, results read on
the window and out of venues.json. One line per check ("ok: ..." or "FAILED: ..."); exit 1
when one failed, 77 when the run cannot isolate itself.

    /usr/bin/python3 tests/peers/lights_room.py PLAYER SHOW OUT_DIR
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402

PAR = "RGB par, back truss 1"
PAGE = (170, 0, 1110, 800)  # the page, right of the rail
failed = []


def check(what, ok, detail=""):
    print(("ok: " if ok else "FAILED: ") + what + (" (" + detail + ")" if detail else ""), flush=True)
    if not ok:
        failed.append(what)


def book(s):
    path = os.path.join(s.home, "config", "Kelmarra", "kelmarra-player", "venues.json")
    with open(path) as f:
        return json.load(f)


def venue(s, name):
    return next((v for v in book(s).get("venues", []) if v.get("name") == name), None)


def said(s, words, timeout=3.0):
    """Whether the feedback line shows these words within the time."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if s.find_text(words, within=(170, 0, 1110, 80)) is not None:
            return True
        time.sleep(0.2)
    return False


def type_into(s, placeholder_or_text, text):
    at = s.find_text(placeholder_or_text, within=PAGE)
    if at is None:
        raise sd.DriverError("no field showing '%s'" % placeholder_or_text)
    s.click(*at, what=placeholder_or_text)
    s.key("ctrl+a")
    s.type(text)


def wheel(s, button, times):
    s._x("mousemove", 700, 500)
    s._x("click", "--repeat", str(times), "--delay", "40", str(button))
    time.sleep(0.6)


def main():
    sd.isolate("KM_LIGHTS_ROOM_INSIDE")
    player, show, out = sys.argv[1], sys.argv[2], sys.argv[3]
    with sd.Screens(player, [show, "--ui-page", "lights", "--autoplay"], out, size=(1280, 800)) as s:
        s.wait_output(r"armed ")
        time.sleep(1.5)

        type_into(s, "new venue name", " Club ")
        s.click_text("Add", within=PAGE)
        check("Add says the room is tonight's",
              said(s, "Tonight: Club. Nothing changed yet - the show plays as written."))
        s.shot("room-club-added")
        check("the chip Club is there", s.find_text("Club", shot="room-club-added", within=(170, 80, 1110, 200)) is not None)
        check("venues.json holds Club", venue(s, "Club") is not None)

        type_into(s, "wide (m)", "12.5 m")
        type_into(s, "deep (m)", "8")
        s.click_text("Set", within=PAGE)
        check("Set says the size", said(s, "The stage is 12.5 by 8 metres tonight."))
        s.shot("room-stage-size")
        check("the fields read 12.5 and 8.0",
              s.find_text("12.5", shot="room-stage-size", within=PAGE) is not None and
              s.find_text("8.0", shot="room-stage-size", within=PAGE) is not None)
        club = venue(s, "Club") or {}
        check("venues.json holds the stage of Club", club.get("stage") == {"width_m": 12.5, "depth_m": 8},
              json.dumps(club.get("stage")))

        wheel(s, 5, 8)
        s.click_text(PAR)
        s.shot("room-par-open")
        at = s.find_text(PAR, shot="room-par-open")
        s.click_text("Not here", within=(190, at[1] - 30, 1070, 200))
        time.sleep(0.5)
        wheel(s, 4, 20)
        s.shot("room-not-here")
        check("the chip reads Club (1)", s.find_text("Club (1)", shot="room-not-here") is not None)
        check("the hint says the changes are the room's",
              s.find_text("These changes belong to this room, never to the show.", shot="room-not-here") is not None)
        check("the notes box has a line about the par", s.find_text("back truss 1", shot="room-not-here") is not None)

        s.click_text("Forget", within=PAGE)
        check("Forget says so", said(s, "Venue forgotten."))
        s.shot("room-forgotten")
        check("Club is gone from the chips",
              s.find_text("Club", shot="room-forgotten", within=(170, 80, 1110, 200)) is None)
        check("Club is gone from venues.json", venue(s, "Club") is None)

        type_into(s, "wide (m)", "1e999")
        type_into(s, "deep (m)", "8")
        s.click_text("Set", within=PAGE)
        check("a width that is not finite leaves the size to the kit",
              said(s, "The stage is whatever the kit says."))
        tonight = book(s).get("tonight")
        room = next((v for v in book(s).get("venues", []) if v.get("venue_id") == tonight), {})
        check("no stage in the file", "stage" not in room, json.dumps(room)[:200])

    with sd.Screens(player, ["--ui-page", "lights"], os.path.join(out, "no-show"), size=(1280, 800)) as s:
        time.sleep(2.5)
        s.shot("no-show")
        words = [w.text for w in s.words("no-show") if w.x > 170]
        check("with no show the page says Lights and Load a show first. only",
              words == ["Lights", "Load", "a", "show", "first."], " ".join(words))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
