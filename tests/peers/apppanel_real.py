#!/usr/bin/python3
"""The App panel of the On stage screen pressed as a person presses it, on the real player,
checked where each press lands: the player's own log and status on its console, the wall
window's pixels, and a socket that must see nothing.

Usage: apppanel_real.py PLAYER FIXTURE OUT_DIR [pages|markup|round|controls|all]
PLAYER is kelmarra-player (its web engine pack beside it), FIXTURE the folder
tests/data/shows/stage-app; it is never written: every variant is a copy. Shots go to OUT_DIR.

- pages: the fixture with --video --video-windowed. The App tab; "Vote now" puts the page on
  the wall ("panel", "page vote", "ok" in "app log") and lights its tile; "Back to splash"
  hides the layer ("app.visible false" from "panel"; "wanted":false in "app status"; the wall
  window's centre no longer the page's blue; the button reads "Show the page"), which brings
  the blue back; "Half" reads "50% on the wall now".
- markup: a copy whose page "vote" has a title of markup and an image on a loopback port; the
  tile shows the characters, and a socat listener on that port sees no connection.
- round: the "votes" copy against tests/peers/test_relay.py; a poll opened on the console and
  a tally of 3 and 1 of 4 pushed by the relay draw bars at about 3/4 and 1/4; "Close the
  round" is pressed while one more vote reaches the relay, so the close answers 4 and 1 after
  the polls said 3 and 1: it is logged from "panel", the final tally is logged after it, and
  "Open a poll" comes back in place of "Close the round".
- controls: a copy with a toggle, a slider from 0 to 10, a button and a control of page
  "vote". The toggle reads "on" only after the player logged its "control" line; a 2 s drag
  on the slider from 20 % to 70 % leaves no "err.rate" (in the log, gathered through the drag,
  or on the head box) and a last value of 7 within 0.2; "+1" on red after "app score red +3"
  shows 4, on the scores that the panel, turned to its end, brings up from under its fold.
Ends 0 when every check held, 1 on the first that did not, 77 when it cannot isolate itself.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from peerkit import check, fail, free_port, listening, near, stop_at_first_failure, tour_arguments, wait_until  # noqa: E402

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

HERE = os.path.dirname(os.path.abspath(__file__))
ACCENT = (0x00, 0xD4, 0xAA)
LINE = (0x2E, 0x34, 0x44)
SIZE = (1280, 800)



def rgb(hexcolour):
    return tuple(int(hexcolour[i:i + 2], 16) for i in (1, 3, 5))


def copy_fixture(fixture, work, name, manifest=None, bundle=None):
    folder = os.path.join(work, name)
    shutil.copytree(fixture, folder)
    if manifest:
        path = os.path.join(folder, "assets", "quiz", "manifest.json")
        with open(path) as f:
            data = json.load(f)
        manifest(data)
        with open(path, "w") as f:
            json.dump(data, f)
    if bundle:
        path = os.path.join(folder, "bundle.json")
        with open(path) as f:
            data = json.load(f)
        bundle(data)
        with open(path, "w") as f:
            json.dump(data, f)
    return folder


def log_lines(s, pattern, timeout=10):
    """Asks for "app log" until a line matches; the lines of the last answer that match."""
    def look():
        mark = len(s.output)
        s.console("app log")
        return wait_until(lambda: [line for line in s.output[mark:] if re.search(pattern, line)], 1, 0.05)
    return wait_until(look, timeout, 0)


def answer_to(s, line):
    """Types line on the console and waits for its whole answer: the output grows, then comes to
    rest (the player prints an answer at once)."""
    mark = len(s.output)
    s.console(line)
    wait_until(lambda: len(s.output) > mark, 10, 0.05)
    held = [len(s.output)]

    def resting():
        time.sleep(0.2)  # the step between two looks of an output at rest
        now = len(s.output)
        alike = now == held[0]
        held[0] = now
        return alike
    wait_until(resting, 5, 0)


def app_tab(s, shot):
    """The centre of the App tab on a shot. A page read loses the row of dim tab labels; a
    sparse read of the inverted window finds them."""
    for w in s.words(shot, scale=2, invert=True, sparse=True):
        if w.text == "App":
            return w.x + w.w // 2, w.y + w.h // 2
    return None


def open_app_tab(s):
    """Opens the App tab; a click that lands while the page is still settling is made again.
    The tab that is up has a teal outline, which a colour count sees at once where reading the
    panel's small headings would take a read of the whole window. The feedback line moves the
    page for a few seconds after any words, so the tab is looked for again on the shot after."""
    def outlined():
        shot = s.shot("tabs-after")
        at = app_tab(s, shot)
        if not at:
            return False
        box = (at[0] - 100, at[1] - 24, 200, 48)
        return sum(n for c, n in s.colours(box, shot).items() if near(rgb(c), ACCENT, 40)) > 100

    for _ in range(3):
        at = wait_until(lambda: app_tab(s, s.shot("tabs")), 5, 0.5)
        if not at:
            break
        s.click(at[0], at[1], "App")
        # Away from the tab, whose outline lights under a hovering pointer too.
        s.xdotool("mousemove", at[0], at[1] + 120)
        # A read of an unchanged window is kept, so asking again costs a shot.
        if wait_until(outlined, 5, 0.3):
            return
    fail("the App tab does not come up")


def shot_until(s, name, probe, seconds=15):
    """Fresh shots named name until probe(the shot's name) gives something true, for up to
    seconds; what it gave last."""
    def fresh():
        s.shot(name)
        return probe(name)
    return wait_until(fresh, seconds, 0.3)


def feedback_gone(s, seconds=20):
    """Waits for the feedback line that words just brought to come up and go again: it moves
    the page at a tall window's size while it shows."""
    x = s.size[0] - 12

    def up():
        shot = s.shot("feedback")
        return s.pixel(x, 2, shot) != s.pixel(x, s.size[1] - 2, shot)
    wait_until(up, 5, 0.1)
    s.wait_still(timeout=seconds)


def accent_share(s, at, shot):
    """The share of the tile's colour in a box round a label's centre (a dark label on the
    teal fill is read poorly, so the place comes from an earlier shot)."""
    box = (at[0] - 80, at[1] - 12, 160, 24)
    colours = s.colours(box, shot)
    total = sum(colours.values())
    lit = sum(n for c, n in colours.items() if near(rgb(c), ACCENT, 12))
    return lit / float(total)


def words_in(s, shot, box):
    """The words of a box of a shot, read on their own: light words on dark fills, enlarged."""
    return s.words(shot, box=box, scale=2, invert=True)


def centre_of(s, shot, box, text):
    found = [w for w in words_in(s, shot, box) if w.text == text]
    if not found:
        fail("no \"%s\" in %s of %s" % (text, box, shot))
    return found[0].x + found[0].w // 2, found[0].y + found[0].h // 2, found[0]


def pixels(s, shot, crop):
    """The colours of a one-pixel line of a shot, as (r, g, b) tuples."""
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", s.shot_path(shot), "-vf", crop, "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3)]


def wall_centre(s):
    wid = s.xdotool("search", "--name", "^Kelmarra Video$")
    if not wid:
        fail("no wall window named Kelmarra Video")
    wid = wid.split()[-1]
    # Beside the main window, which would otherwise cover it on the screen.
    s.xdotool("windowmove", wid, SIZE[0] + 20, 0)
    geometry = s.xdotool("getwindowgeometry", "--shell", wid)
    values = dict(line.split("=") for line in geometry.splitlines())
    x, y = int(values["X"]) + int(values["WIDTH"]) // 2, int(values["Y"]) + int(values["HEIGHT"]) // 2
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-video_size", "1x1", "-i",
                          "%s+%d,%d" % (s.display, x, y), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, env=s.environment()).stdout
    return tuple(raw[:3])


def status(s):
    mark = len(s.output)
    s.console("app status")
    line = s.wait_output(r'"wall"', after=mark)
    return json.loads(line[line.index("{"):])


def run_pages(player, fixture, out, work):
    args = [fixture, "--ui-page", "running", "--stage-state", os.path.join(work, "st-pages"), "--video",
            "--video-windowed"]
    with sd.Screens(player, args, out, size=SIZE, artnet=False) as s:
        s.wait_output(r"stage app: .*(live|warm|ready)|engine", timeout=60)
        open_app_tab(s)
        s.shot("apppanel-app-tab")
        tile = s.find_text("Vote now", "apppanel-app-tab") or fail("no Vote now tile")
        before = accent_share(s, tile, "apppanel-app-tab")
        s.click(tile[0], tile[1], "Vote now")
        lines = log_lines(s, r"panel.*page vote.*ok|panel.*ok.*page vote")
        check("app log shows the page from the panel, answered ok: %s" % lines, lines)
        shot_until(s, "apppanel-vote-lit", lambda shot: accent_share(s, tile, shot) > 0.5)
        after = accent_share(s, tile, "apppanel-vote-lit")
        check("the Vote now tile is lit (teal %.2f, was %.2f)" % (after, before), after > 0.5 and before < 0.1)
        blue = wait_until(lambda: near(wall_centre(s), (0, 0, 255), 40), 60)
        check("the wall's centre is the vote page's blue: %s; %s" % (
            wall_centre(s), [l for l in s.output if "engine" in l or "wall" in l or "web" in l][-8:]), blue)

        s.click_text("Back to splash", "apppanel-vote-lit")
        lines = log_lines(s, r"panel.*app\.visible false")
        check("app log shows app.visible false from the panel: %s" % lines, lines)
        wall = wait_until(lambda: status(s)["wall"].get("wanted") is False and status(s), 5)
        check("app status says the wall is not wanted", wall and wall["wall"]["wanted"] is False)
        gone = wait_until(lambda: not near(wall_centre(s), (0, 0, 255), 40), 60)
        check("the wall's centre is no longer blue: %s" % (wall_centre(s),), gone)
        check("the button reads Show the page",
              shot_until(s, "apppanel-splash", lambda shot: s.find_text("Show the page", shot)))
        s.click_text("Show the page", "apppanel-splash")
        back = wait_until(lambda: near(wall_centre(s), (0, 0, 255), 40), 60)
        check("the blue comes back: %s" % (wall_centre(s),), back)
        s.click_text("Half", s.still("apppanel-shown"))
        check("the note reads 50% on the wall now",
              shot_until(s, "apppanel-half", lambda shot: s.find_text("50% on the wall now", shot)))



def run_markup(player, fixture, out, work):
    port = free_port()
    title = '<b>x</b><img src="http://127.0.0.1:%d/a.png">' % port

    def retitle(manifest):
        manifest["pages"][1]["title"] = title
    show = copy_fixture(fixture, work, "markup-show", manifest=retitle)
    seen = os.path.join(work, "socat-seen")
    listener = subprocess.Popen(["socat", "-d", "-d", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % port,
                                 "SYSTEM:'echo seen >> %s'" % seen], stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: listening(port) or listener.poll() is not None, 10, 0.05)
        check("socat listens on 127.0.0.1:%d" % port, listener.poll() is None and listening(port))
        args = [show, "--ui-page", "running", "--stage-state", os.path.join(work, "st-markup")]
        with sd.Screens(player, args, out, size=SIZE, artnet=False) as s:
            open_app_tab(s)
            # The tile beside "Welcome", read on its own: light words on a dark fill.
            pages = shot_until(s, "apppanel-markup", lambda shot: [
                w for w in words_in(s, shot, (0, 0, SIZE[0] // 2, SIZE[1])) if w.text == "PAGES"])
            pages or fail("no PAGES heading")
            box = (SIZE[0] // 2, pages[0].y + pages[0].h // 2 + 10, SIZE[0] // 2, 80)
            words = " ".join(w.text for w in s.words("apppanel-markup", box=box, scale=2, invert=True))
            check("the tile shows the markup's characters: %s" % words[:300], "img" in words and "src" in words)
    finally:
        listener.terminate()
        listener.wait()
    check("the listener on port %d saw no connection" % port, not os.path.exists(seen))


class Relay:
    def __init__(self, port=18080):
        self.base = "http://127.0.0.1:%d" % port
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "test_relay.py"), str(port), "0"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if not self.process.stdout.readline().decode().startswith("ready"):
            fail("the test relay did not start")

    def control(self, what, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + "/_ctl/" + what, data=data,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.loads(reply.read())

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def bar_shares(s, shot, row_texts):
    """For each answer's row, the teal share of the track between the answer and its count, and
    the count as read at the row's right end."""
    words = s.words(shot)
    shares, counts = [], []
    for answer in row_texts:
        candidates = [w for w in words if w.text == answer and w.x < SIZE[0] // 2]
        if not candidates:
            fail("no answer %s on %s" % (answer, shot))
        w = candidates[-1]
        y = w.y + w.h // 2
        row = s.colours((w.x + 60, y, SIZE[0] - w.x - 200, 1), shot)
        lit = sum(n for c, n in row.items() if near(rgb(c), ACCENT, 20))
        track = sum(n for c, n in row.items() if near(rgb(c), (0x2E, 0x34, 0x44), 8))
        shares.append(lit / float(max(1, lit + track)))
        count = s.words(shot, box=(SIZE[0] - 140, y - 12, 105, 24), scale=3, invert=True, single_line=True)
        counts.append(" ".join(c.text for c in count))
    return shares, counts


def run_round(player, fixture, out, work):
    def votes(bundle):
        bundle["stage_app"]["server"] = {"mode": "votes"}
    show = copy_fixture(fixture, work, "votes-show", bundle=votes)
    relay = Relay()
    try:
        args = [show, "--ui-page", "running", "--stage-state", os.path.join(work, "st-round"),
                "--stage-relay", "http://127.0.0.1:18080", "--stage-relay-token", "T"]
        # Tall enough that the round's box shows above the transport under the panel.
        with sd.Screens(player, args, out, size=(1280, 1080), artnet=False) as s:
            s.wait_output(r"audience voting is open", timeout=30)
            feedback_gone(s)
            open_app_tab(s)
            s.console('app round open poll {"options":[{"key":"a"},{"key":"b"}]}')
            # The relay keeps the tally for the round's polls, however soon the round opens.
            relay.control("tally", {"round": "rr-1", "tally": {"a": 3, "b": 1, "total": 4}})

            def drawn():
                s.shot("apppanel-round")
                if not s.find_text("r-000001", "apppanel-round"):
                    return False
                answers = {w.text for w in s.words("apppanel-round") if w.x < SIZE[0] // 2}
                return {"a", "b"} <= answers and bar_shares(s, "apppanel-round", ["a", "b"])[1] == ["3", "1"]
            # The tally's counts on the box, then the bars at rest.
            if wait_until(drawn, 30, 0.5):
                s.still("apppanel-round")
            check("the round box reads poll r-000001", s.find_text("r-000001", "apppanel-round"))
            shares, counts = bar_shares(s, "apppanel-round", ["a", "b"])
            check("bars at about 3/4 and 1/4: %s" % shares,
                  abs(shares[0] - 0.75) < 0.08 and abs(shares[1] - 0.25) < 0.08)
            check("the counts 3 and 1 are printed: %s" % counts, counts == ["3", "1"])
            # One more vote reaches the relay just before the press: the polls still read 3 and
            # 1, and only the close's answer counts it, so the final tally lands after the close.
            final = {"a": 4, "b": 1, "total": 5}
            relay.control("script", {"kind": "round-close",
                                     "steps": [{"json": {"id": "rr-1", "phase": "closed", "tally": final}}]})
            s.click_text("Close the round", "apppanel-round")
            lines = log_lines(s, r"panel.*round\.close.*ok|panel.*ok.*round\.close")
            check("app log shows round.close from the panel, ok: %s" % lines, lines)
            lines = log_lines(s, r"vote\s+round r-000001 tally a=4 b=1 total=5")
            check("the close's final tally is logged after it: %s" % lines, lines)
            check("Open a poll comes back after the late tally",
                  shot_until(s, "apppanel-round-closed", lambda shot: s.find_text("Open a poll", shot)))
            check("and the round is not shown open", not s.find_text("Close the round", "apppanel-round-closed"))
    finally:
        relay.stop()


def slider_track(s, shot, below_y):
    """The slider's track on a shot: the first run of 6 px of the line colour straight down the
    right-hand column from below_y (a frame's border is 1 px), then the longest run of track or
    bar colour along that row. (x0, x1, y)."""
    x_probe = SIZE[0] - 120
    column = pixels(s, shot, "crop=1:%d:%d:0" % (SIZE[1], x_probe))
    run, y = 0, None
    for at in range(below_y, SIZE[1]):
        run = run + 1 if near(column[at], LINE, 3) else 0
        if run >= 6:
            y = at - 2
            break
    y or fail("no slider track under the toggle")
    row = pixels(s, shot, "crop=%d:1:0:%d" % (SIZE[0], y))
    x0, x1, start = 0, -1, None
    for x in range(SIZE[0] + 1):
        inside = x < SIZE[0] and (near(row[x], LINE, 3) or near(row[x], ACCENT, 12))
        if inside and start is None:
            start = x
        elif not inside and start is not None:
            if x - 1 - start > x1 - x0:
                x0, x1 = start, x - 1
            start = None
    check("the slider's track spans the row: %d..%d at %d" % (x0, x1, y), x1 - x0 > SIZE[0] // 2)
    return x0, x1, y


LOG_LINE = re.compile(r"^\d\d:\d\d:\d\d\.\d{3}\s")


def drag_slider(s, x0, x1, y):
    """One xdotool chain: a press at 20 % of the track, 100 moves to 70 % over 2 s, a release.
    "app log" answers only its newest 20 lines, so it is asked every quarter second through
    the drag and after it, and the lines are gathered without repeats. The drag's time, the
    haze lines and the "err.rate" lines, each in order."""
    mark = len(s.output)
    dragging = threading.Event()
    dragging.set()

    def ask():
        while dragging.is_set():
            s.console("app log")
            time.sleep(0.25)  # the pace of the asks: each answer holds only the newest 20 lines
    asker = threading.Thread(target=ask, daemon=True)
    asker.start()
    started = time.monotonic()
    chain = ["mousemove", int(x0 + 0.2 * (x1 - x0)), y, "mousedown", 1]
    for i in range(1, 101):
        chain += ["sleep", "0.02", "mousemove", int(round(x0 + (0.2 + 0.5 * i / 100.0) * (x1 - x0))), y]
    chain += ["mouseup", 1]
    s.xdotool(*chain)
    took = time.monotonic() - started

    def settled():
        # The slider's last value, 7, has come back in an answer to "app log".
        return any(abs(float(m.group(1)) - 7) <= 0.2 for m in
                   (re.search(r"control haze (-?[\d.]+)", line) for line in s.output[mark:]) if m)
    wait_until(settled, 15, 0.25)
    dragging.clear()
    asker.join()
    answer_to(s, "app log")
    seen, haze, rate = set(), [], []
    for line in s.output[mark:]:
        if not LOG_LINE.match(line) or line in seen:
            continue
        seen.add(line)
        if "control haze" in line:
            haze.append(line)
        if "err.rate" in line:
            rate.append(line)
    return took, haze, rate


def run_controls(player, fixture, out, work):
    def knobs(manifest):
        manifest["controls"] = [{"id": "lamp", "kind": "toggle", "label": "Lamp"},
                                {"id": "haze", "kind": "slider", "label": "Haze", "min": 0, "max": 10},
                                {"id": "bang", "kind": "button", "label": "Bang"},
                                {"id": "ask", "kind": "button", "label": "Ask", "page": "vote"}]
    show = copy_fixture(fixture, work, "controls-show", manifest=knobs)
    args = [show, "--ui-page", "running", "--stage-state", os.path.join(work, "st-controls")]
    # Tall enough that the toggle and the slider show with the head box above them (On stage's
    # header keeps clear of the feedback line above it); the scores lie below the panel's fold,
    # over the transport.
    with sd.Screens(player, args, out, size=(1280, 1140), artnet=False) as s:
        global SIZE
        SIZE = (1280, 1140)
        open_app_tab(s)
        s.shot("apppanel-controls")
        heading = s.find_text("CONTROLS", "apppanel-controls") or fail("no CONTROLS heading")
        # The toggle's row alone: with the slider and a button cut by the fold in the box too,
        # tesseract took the box for one block and read only "Haze".
        below = (heading[0] - 60, heading[1] + 15, SIZE[0] - heading[0] + 60, 110)
        lamp = centre_of(s, "apppanel-controls", below, "Lamp")
        check("the toggle starts off", accent_share(s, lamp, "apppanel-controls") < 0.1)
        s.click(lamp[0], lamp[1], "Lamp")
        s.shot("apppanel-lamp-pressed")
        lines = log_lines(s, r"control lamp")
        check("app log shows the lamp's control line: %s" % lines, lines)
        check("the toggle is teal once the player logged it",
              shot_until(s, "apppanel-lamp-on", lambda shot: accent_share(s, lamp, shot) > 0.5))
        note = " ".join(w.text for w in s.words("apppanel-lamp-on", box=(lamp[0] - 60, lamp[1] + 8, 120, 24), scale=3,
                                                 single_line=True))
        check("the toggle reads on: %r" % note, note == "on")

        # The slider, with the head box in view for its refusal line.
        x0, x1, y = slider_track(s, "apppanel-lamp-on", lamp[1])
        took, haze, rate = drag_slider(s, x0, x1, y)
        values = [float(m.group(1)) for m in (re.search(r"control haze (-?[\d.]+)", line) for line in haze) if m]
        print("drag of %.2f s: %d control lines (%.1f a second), %d of them ok, %d err.rate lines" % (
            took, len(haze), len(haze) / took, len([l for l in haze if l.endswith(" ok")]), len(rate)), flush=True)
        check("the last value is 7 within 0.2: %s" % values[-3:], values and abs(values[-1] - 7) <= 0.2)
        check("no err.rate in the log: %s" % rate[:3], not rate)
        s.shot("apppanel-slider")
        head = s.find_text("Quiz", "apppanel-slider") or fail("no head box above the controls")
        refusal = words_in(s, "apppanel-slider", (head[0] - 40, head[1] - 20, SIZE[0] - head[0], 90))
        check("no err.rate on the head box: %s" % " ".join(w.text for w in refusal),
              not any("err" in w.text or "rate" in w.text for w in refusal))

        # The scores lie under the fold: the panel is turned to its end.
        s.console("app score red +3")
        panel_point = (SIZE[0] // 2, lamp[1])
        s.xdotool("mousemove", *panel_point)
        for _ in range(15):
            s.xdotool("click", 5)
        s.still("apppanel-scores")
        # A team's name starts its row at the panel's left edge (the activity's "red" lies
        # further in).
        box = (lamp[0] - 300, 300, 440, SIZE[1] - 300)
        red = [w for w in words_in(s, "apppanel-scores", box) if w.text == "red" and w.x < lamp[0] - 150]
        red or fail("no \"red\" row on apppanel-scores after scrolling")
        row_y = red[0].y + red[0].h // 2
        # "+1" is the last button of the row: its fill's right end, less half its width.
        line = pixels(s, "apppanel-scores", "crop=%d:1:0:%d" % (SIZE[0], row_y))
        fills = [x for x in range(SIZE[0]) if near(line[x], (0x1E, 0x22, 0x2B), 3)]
        fills or fail("no buttons on the red row")
        plus = (fills[-1] - 40, row_y)

        def score_read(shot):
            # The number is a big type set higher than the name's small one.
            box = (SIZE[0] // 2, row_y - 42, plus[0] - 150 - SIZE[0] // 2, 56)
            return " ".join(w.text for w in s.words(shot, box=box, scale=2, invert=True, single_line=True))
        shot_until(s, "apppanel-scores", lambda shot: score_read(shot) == "3")
        check("the red row shows 3: %r" % score_read("apppanel-scores"), score_read("apppanel-scores") == "3")
        s.click(plus[0], plus[1], "+1 red")
        shot_until(s, "apppanel-score-4", lambda shot: score_read(shot) == "4")
        check("the red row shows 4: %r" % score_read("apppanel-score-4"), score_read("apppanel-score-4") == "4")


def main():
    sd.isolate("KM_APPPANEL_REAL_INSIDE")
    (player, fixture, out), walks = tour_arguments(("program", "show", "out"), ("pages", "markup", "round", "controls"))
    which = [walk for walk, _ in walks]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="apppanel-")
    try:
        for name, run in (("pages", run_pages), ("markup", run_markup), ("round", run_round),
                          ("controls", run_controls)):
            if name in which:
                print("-- %s" % name, flush=True)
                run(player, fixture, out, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("every check held")


if __name__ == "__main__":
    main()
