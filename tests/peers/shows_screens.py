"""The Shows and Settings screens of the real player, pressed as a technician presses them, in a
network and process namespace of its own (tests/peers/screens_driver.py).

    /usr/bin/python3 tests/peers/shows_screens.py PLAYER DEMO_SHOW OUT_DIR [SCENE...]

PLAYER is build/bin/kelmarra-player, DEMO_SHOW the shipped demo ".obshow" beside it, OUT_DIR
where the shots go; SCENE names (shows, picker, links, settings) run only those. Prints one
line per check ("ok: ..." or "FAILED: ...") and ends with 1 when one failed, 77 (a skip) when
it cannot isolate itself or a tool is missing.

The shows folder (in a temporary per-user folder) holds the demo file, which plays; "Tour", whose
one cue holds one RGB par at full red; "Broken", whose bundle.json is not JSON; "Bad.obshow",
made of such a bundle; and a show titled with markup that would fetch a picture from a loopback
listener if it were drawn as rich text.
"""

import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from peerkit import check, tour_arguments, verdict, wait_until  # noqa: E402

RED = (0xEF, 0x44, 0x44)
AMBER = (0xF5, 0x9E, 0x0B)


def tour_bundle(title="Tour"):
    return """{
  "format_version": 1,
  "title": %s,
  "rig": {"fixtures": [{"fixture_id": "par1", "profile_id": "par-rgb", "label": "Par", "universe": 1,
                        "address": 1, "groups": ["pars"]}]},
  "profiles": [{"profile_id": "par-rgb", "name": "Par RGB", "channels": ["red", "green", "blue"]}],
  "looks": [{"look_id": "red", "name": "Red", "states": {"pars": {"color": "#ff0000", "intensity": 1}}}],
  "songs": [{"song_id": "one", "title": "One", "song_select": 1, "trigger_mode": "timeline",
             "cues": [{"time_ms": 0, "look_id": "red"}]}]
}
""" % ('"%s"' % title.replace('"', '\\"'))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(text)


def sha256(path):
    if not os.path.exists(path):
        return "absent"
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def near_mask(raw, wanted, tolerance):
    """A byte per pixel of rgb24 pixels: 1 where every channel lies within tolerance of the
    wanted colour's, else 0. Worked out a channel plane at a time in C, not pixel by pixel in
    Python: a whole window is a million pixels."""
    mask = None
    for channel, want in enumerate(wanted):
        table = bytes(1 if abs(v - want) <= tolerance else 0 for v in range(256))
        plane = int.from_bytes(raw[channel::3].translate(table), "big")
        mask = plane if mask is None else mask & plane
    return mask.to_bytes(len(raw) // 3, "big")


def pixels(s, path, box):
    """The rgb24 pixels of a box (x, y, w, h) of a shot."""
    return s.rgb(path, box)


def row_box(s, name, shot):
    """The band of the window a list row lies in, found by its name."""
    at = s.find_text(name, shot)
    if not at:
        return None
    return (0, max(0, at[1] - 45), s.size[0], 90)


def control_box(s, box):
    """The right-hand end of a row, where its Load or ON NOW sits: the subtitle's words
    ("ready to load") lie further left."""
    return (int(s.size[0] * 0.7), box[1], s.size[0] - int(s.size[0] * 0.7), box[3])


def find_button(s, path, box, word, fill=(0x00, 0xD4, 0xAA)):
    """The centre of a button filled with fill inside box whose label reads word, or None. A
    button is found as a patch of its fill, then its label is read on that patch alone:
    tesseract misses a label on a coloured fill when it reads a whole row."""
    x, y, w, h = box
    filled = {at.start() for at in re.finditer(b"\x01", near_mask(pixels(s, path, box), fill, 3))}
    patches = []
    while filled:
        start = filled.pop()
        patch, todo = [start], [start]
        while todo:
            i = todo.pop()
            for j in (i - 1, i + 1, i - w, i + w):
                if j in filled:
                    filled.discard(j)
                    patch.append(j)
                    todo.append(j)
        if len(patch) >= 2000:
            patches.append(patch)
    dark = sum(fill) < 3 * 128
    for patch in sorted(patches, key=len, reverse=True)[:8]:
        xs = [i % w for i in patch]
        ys = [i // w for i in patch]
        left, top, right, bottom = min(xs) + 4, min(ys) + 4, max(xs) - 4, max(ys) - 4
        if right - left < 40 or bottom - top < 20:
            continue
        label = (x + left, y + top, right - left, bottom - top)
        # Dark ink on a light fill, or light ink on a dark one turned over: black on white.
        # Read as one line, in this process off the shot's own pixels: an ffmpeg and a tesseract
        # process for each patch cost a busy machine seconds a button.
        levels = bytes(255 if v > 80 else 0 for v in range(256)) if not dark else \
            bytes(0 if v > 110 else 255 for v in range(256))
        read = sd.read_rgb(label[2:], s.rgb(path, label), 7, scale=2, levels=levels)
        if read is None:
            read = read_label_by_programs(path, label, dark)
        if word.lower() in read.lower():
            return (x + (left + right) // 2, y + (top + bottom) // 2)
    return None


def read_label_by_programs(path, box, dark):
    """What tesseract reads on a box of a picture as one line, thresholded to black on white
    and enlarged by ffmpeg: where the driver cannot read it in this process."""
    part = tempfile.NamedTemporaryFile(suffix=".png", delete=False).name
    level = "if(gt(val,80),255,0)" if not dark else "if(gt(val,110),0,255)"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", path, "-vf",
                    "crop=%d:%d:%d:%d,format=gray,lutyuv=y='%s',scale=iw*2:ih*2"
                    % (box[2], box[3], box[0], box[1], level), part], check=True)
    read = subprocess.run(["tesseract", part, "-", "--psm", "7"], capture_output=True, text=True,
                          env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout
    os.unlink(part)
    return read


RAISED = (0x1E, 0x22, 0x2B)


def click_button(s, word, shot_name, box=None, fill=(0x00, 0xD4, 0xAA), settle=0.8):
    """Clicks a button by its label and fill (teal unless told), in box (the whole window
    when None)."""
    path = s.shot(shot_name)
    at = find_button(s, path, box or (0, 0, s.size[0], s.size[1]), word, fill)
    if not at:
        # A busy machine draws the page late: read it again.
        def found():
            shot = s.shot(shot_name)
            return shot, find_button(s, shot, box or (0, 0, s.size[0], s.size[1]), word, fill)
        path, at = wait_until(lambda: (lambda got: got if got[1] else None)(found()), 30, 0.5) or (path, None)
    if not at:
        raise sd.DriverError("no \"%s\" button filled %s on %s" % (word, fill, path))
    s.click(at[0], at[1], word)
    s.answered(settle)
    return path


def scroll_down(s, clicks):
    """Rolls the page under the middle of the window down."""
    s.click_repeated(s.size[0] // 2 + 80, s.size[1] // 2, 5, clicks, 60)
    s.answered(0.8)
    # A loaded machine may still be rolling it: a press found on a moving page lands beside it.
    s.still("scrolled", timeout=10)


def count_near(raw, wanted, tolerance):
    return near_mask(raw, wanted, tolerance).count(1)


class Listener:
    """A loopback TCP listener that counts connections."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            conn.close()


def make_shows(shows, demo, work):
    os.makedirs(shows, exist_ok=True)
    shutil.copy(demo, os.path.join(shows, os.path.basename(demo)))
    write(os.path.join(shows, "Tour", "bundle.json"), tour_bundle())
    write(os.path.join(shows, "Broken", "bundle.json"), "{\"format_version\": 1, \"songs\": [\n")
    with zipfile.ZipFile(os.path.join(shows, "Bad.obshow"), "w") as bad:
        bad.writestr("bundle.json", "{\"format_version\": 1, \"songs\": [\n")
    # A zip-made show file outside the shows folder, for the file picker.
    stick = os.path.join(work, "stick")
    write(os.path.join(stick, "src", "bundle.json"), tour_bundle())
    subprocess.run(["zip", "-q", "-r", os.path.join(stick, "Tour.obshow"), "."], cwd=os.path.join(stick, "src"),
                   check=True)
    shutil.rmtree(os.path.join(stick, "src"))
    return stick


def config_folder(home):
    return os.path.join(home, "config", "Kelmarra", "kelmarra-player")


def main():
    sd.isolate("KM_SHOWS_SCREENS_INSIDE")
    # Scene names after the three arguments run only those scenes.
    (player, demo, out), walks = tour_arguments(("program", "show", "out"), ("shows", "picker", "links", "settings"))
    demo, out = os.path.abspath(demo), os.path.abspath(out)
    for tool in ("zip",):
        if not shutil.which(tool):
            print("shows screens: %s is not installed" % tool)
            sys.exit(77)
    work = tempfile.mkdtemp(prefix="km-shows-")
    home = os.path.join(work, "home")
    shows = os.path.join(config_folder(home), "Shows")
    stick = make_shows(shows, demo, work)
    played = os.path.join(shows, os.path.basename(demo))
    listener = Listener()
    markup = '<b>x</b><img src="http://127.0.0.1:%d/a.png">' % listener.port
    write(os.path.join(shows, "Markup", "bundle.json"), tour_bundle(markup))
    setup_file = os.path.join(config_folder(home), "venue.ini")

    scenes = [walk for walk, _ in walks]
    if "shows" in scenes:
        s = sd.Screens(player, [played, "--ui-page", "shows"], out, size=(1280, 800), home=home)
        s.start()
        try:
            shows_list(s, listener)
            bad_show(s, setup_file)
            tour_show(s)
        finally:
            s.close()
    if "picker" in scenes:
        picker(player, demo, out, work, stick)
    if "links" in scenes:
        folder_links(player, demo, out, work)
    if "settings" in scenes:
        settings_tests(player, demo, out, work)
    sys.exit(verdict())


def shows_list(s, listener):
    path = s.shot("shows-list")
    demo_row = row_box(s, "Demo Night at The Anchor", path)
    check("the demo's row is on the list", demo_row is not None)
    if demo_row:
        check("the demo's row reads ON NOW", s.find_text("ON NOW", path, within=control_box(s, demo_row)) is not None)
        check("the demo's row offers no Load", s.find_text("Load", path, within=control_box(s, demo_row)) is None)
    broken_row = row_box(s, "Broken", path)
    check("the broken folder is on the list", broken_row is not None)
    if broken_row:
        red = count_near(pixels(s, path, broken_row), RED, 24)
        check("the broken folder's subtitle is red (%d pixels near %s)" % (red, "#EF4444"), red > 100)
        check("the broken folder offers no Load", s.find_text("Load", path, within=control_box(s, broken_row)) is None)
    bad_row = row_box(s, "Bad", path)
    check("Bad.obshow is listed as ready to load",
          bad_row is not None and s.find_text("ready to load", path, within=bad_row) is not None)
    words = " ".join(w.text for w in s.words(path))
    check("the markup title is drawn as typed (read: %s)" % [w for w in words.split() if "img" in w or "<b>" in w],
          "<b>x</b><img" in words.replace(" ", "") or "img" in words)
    # A second more for a fetch the drawn title might start: a call that never comes cannot be
    # waited for.
    time.sleep(1)
    check("the markup's loopback listener saw no connection (%d)" % listener.connections, listener.connections == 0)


def press_load(s, name, shot_name):
    path = s.shot(shot_name)
    box = row_box(s, name, path)
    if not check("the row %s is on the list" % name, box is not None):
        return False
    at = find_button(s, path, control_box(s, box), "Load")
    if not check("the row %s has a Load button" % name, at is not None):
        return False
    s.click(at[0], at[1], "Load on " + name)
    s.answered(0.8)
    return True


def bad_show(s, setup_file):
    before = sha256(setup_file)
    mark = len(s.output)
    if not press_load(s, "Bad", "bad-before-load"):
        return
    asked = s.shot("bad-asked")
    check("Load on Bad asks \"Load Bad?\"", s.find_text("Load Bad?", asked) is not None)
    click_button(s, "Load it", "bad-asking")

    def feedback():
        return " ".join(w.text for w in s.words(s.shot("bad-refused"), box=(0, 0, s.size[0], 48), scale=2))
    # Read until the reason is up: a busy machine shows it late.
    line = wait_until(lambda: (lambda words: words if "not valid JSON" in words else None)(feedback()), 20, 0.2) \
        or feedback()
    # Two seconds in which a player that a bad show ends would end: an end that never comes
    # cannot be waited for.
    time.sleep(2)
    check("the player runs on after Load it on Bad", s.player.poll() is None)
    check("the feedback line gives the loader's reason (read: %s)" % line[-60:], "not valid JSON" in line)
    check("the setup file is unchanged (sha256 %s)" % before[:12], sha256(setup_file) == before)
    check("nothing says starting again", not any("starting again" in line for line in s.output[mark:]))


def tour_show(s):
    mark = len(s.output)
    if not press_load(s, "Tour", "tour-before-load"):
        return
    asked = s.shot("tour-asked")
    check("Load on Tour asks \"Load Tour?\"", s.find_text("Load Tour?", asked) is not None)
    click_button(s, "Load it", "tour-asking")
    try:
        line = s.wait_output(r"^starting again: ", timeout=30, after=mark)
        check("the player says %r" % line[:80], "Tour" in line)
        tonight = s.wait_output(r"^tonight: .*Tour", timeout=60, after=mark + 1)
        check("the new process prints %r" % tonight[:80], True)
    except sd.DriverError as error:
        check("the player starts again on Tour (%s)" % error, False)
        return
    first = s.player
    first.wait(timeout=20)
    check("the first process ended with 0 (%s)" % first.returncode, first.returncode == 0)
    # The new process is not the driver's child: it keeps the same standard streams.
    s.player = None
    s.window(timeout=60)
    s.resize(1280, 800)

    def on_stage():
        # A busy machine draws the new window's first page a while after the window is there.
        up = s.shot("tour-on-stage")
        return s.find_text("Standing by", up) is not None or s.find_text("One  (1 of 1)", up) is not None

    check("the new process comes up On stage", wait_until(on_stage, 60, 0.5))
    started = time.time()
    first.stdin.write(b"play\n")
    first.stdin.flush()

    def since_start():
        frames = [f for f in s.frames() if f.time >= started]
        return frames, [f for f in frames if f.data[:3] == b"\xff\x00\x00"]
    # Until the par is on the wire at full red (a busy machine starts late), or long after.
    wait_until(lambda: since_start()[1], 30, 0.2)
    frames, red = since_start()
    check("Start puts one par at full red on the wire (%d of %d frames after it)" % (len(red), len(frames)),
          len(red) > 0)
    first.stdin.write(b"quit\n")
    first.stdin.flush()
    # Its window gone: the process has let go of the display the driver closes next.
    wait_until(lambda: not s.xdotool("search", "--name", "^Kelmarra$"), 20, 0.2)


def picker(player, demo, out, work, stick):
    home = os.path.join(work, "home-picker")
    shows = os.path.join(config_folder(home), "Shows")
    os.makedirs(os.path.join(shows, "Tour"))
    write(os.path.join(shows, "Tour", "bundle.json"), tour_bundle())
    s = sd.Screens(player, [demo, "--ui-page", "shows"], out, size=(1280, 800), home=home)
    s.start()
    try:
        # The button is looked for under the heading once the folder's shows are listed: on a
        # busy machine the first picture can come before the list, with the heading higher up.
        def listed():
            shot = s.still("picker-0-shows")
            return s.find_text("Tour", shot) and s.find_text("ADD A SHOW", shot)
        foot = wait_until(listed, 30, 0.3)
        click_button(s, "Open a show", "picker-0-shows", (0, foot[1], s.size[0], 120) if foot else None)
        # The picker is up once its Cancel is (the page has none), and read at rest.
        wait_until(lambda: s.find_text("Cancel", s.shot("picker-1-dialog")), 30, 0.3)
        dialog = s.still("picker-1-dialog")
        check("the file picker is titled \"Open a show\"", s.find_text("Open a show", dialog) is not None)
        # Qt 6.4's own picker opens a path field on Ctrl+L; a file's whole path there and
        # Enter accept the dialog with that file.
        s.key("ctrl+l")
        s.answered(0.6)
        s.type(os.path.join(stick, "Tour.obshow"))
        s.answered(0.3)
        s.shot("picker-2-typed")
        s.key("Return")
        # Until the question is up (a busy machine copies the show and asks late), looked for on
        # a page read alone: a miss of the full search reads every fill too.
        # Then read and pressed once the window has come to rest: the question slides in.
        wait_until(lambda: sd.phrase_at(s.words(s.shot("picker-3-asking"), scale=2), "Load Tour?"), 30, 0.5)
        asked = s.still("picker-4-asked")
        check("the picked show is offered as \"Load Tour?\"", s.find_text("Load Tour?", asked) is not None)
        copy = os.path.join(shows, "Tour (2)")
        read = " ".join(w.text for w in s.words(asked))
        # The path is small print, broken wherever the line ends: its last part is what tells.
        check("the question names the copy %s (read: %s)" % (copy, read[:200]), "(2)" in read)
        check("the copy is in the shows folder", os.path.isfile(os.path.join(copy, "bundle.json")))
        click_button(s, "Not now", "picker-5-not-now", fill=RAISED)
        # A busy machine takes the question down late: fresh shots until it has gone, or long after.
        check("Not now takes the question down", wait_until(
            lambda: find_button(s, s.shot("picker-6-dropped"), (0, 0, s.size[0], s.size[1]), "Load it") is None, 15, 0.5))
    finally:
        s.close()


def folder_links(player, demo, out, work):
    home = os.path.join(work, "home-links")
    odd = os.path.join(work, "Gig #2 50%")
    os.makedirs(odd)
    write(os.path.join(config_folder(home), "venue.ini"), "[tonight]\nshows_folder=%s\n" % odd)
    bin_dir = os.path.join(work, "bin")
    log = os.path.join(work, "xdg-open.log")
    write(os.path.join(bin_dir, "xdg-open"), "#!/bin/sh\nprintf '%%s\\n' \"$*\" >> '%s'\n" % log)
    os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
    env = {"PATH": bin_dir + ":" + os.environ.get("PATH", "")}
    want = "file://" + "/".join(part.replace("%", "%25").replace(" ", "%20").replace("#", "%23")
                                for part in odd.split("/"))
    s = sd.Screens(player, [demo, "--ui-page", "shows"], out, size=(1280, 800), home=home, env=env)
    s.start()
    try:
        s.click_text("Open the shows folder", s.shot("links-shows"), settle=2)
        s.click_text("Settings", s.shot("links-shows-after"), settle=1.5)
        scroll_down(s, 2)
        click_button(s, "Open this folder", "links-settings", fill=RAISED)
        # Until xdg-open has been handed the folder a second time, or long after.
        wait_until(lambda: os.path.exists(log) and open(log).read().count("\n") >= 2, 15, 0.1)
    finally:
        s.close()
    handed = open(log).read().split("\n") if os.path.exists(log) else []
    check("xdg-open was handed %s twice (it got %s)" % (want, handed), handed[:2] == [want, want])


def settings_tests(player, demo, out, work):
    home = os.path.join(work, "home-settings")
    # The low wide shape: there the feedback line floats over the page instead of pushing it
    # down, so a button stays where the shot found it while the tests report.
    s = sd.Screens(player, [demo, "--ui-page", "settings"], out, size=(1280, 540), home=home)
    s.start()
    try:
        started = time.time()
        # A busy player can put up a frame drawn at the size it opened with before the one at the
        # size it was given: the button is looked for once the window has come to rest.
        s.still("settings-0")
        # The test's next report follows within a moment: the shot is taken at once.
        click_button(s, "Test Art-Net", "settings-0", fill=RAISED, settle=0.15)
        # The test's next words follow the first in the same moment, so the line shows whichever
        # came last; the player's own output keeps them in order. A busy player puts them up
        # late: fresh shots are read until they are there (they stay for seconds), or long after.
        line = wait_until(lambda: (lambda words: words if "wire test" in words else None)(" ".join(
            w.text for w in s.words(s.shot("settings-1-wire-test"), box=(0, 0, s.size[0], 48), scale=2))), 10, 0.1) \
            or " ".join(w.text for w in s.words(s.shot("settings-1-wire-test"), box=(0, 0, s.size[0], 48), scale=2))
        # Its first words, or on a busy machine, whose shot comes later, the ones after them.
        check("the feedback line shows the wire test's words (read: %s)" % line,
              "wire test:" in line or "wire test sent:" in line)
        wire = [out for out in s.output if out.startswith("wire test:")]
        check("the first of them is \"wire test: button pressed\" (%s)" % wire[:2],
              wire[:1] == ["wire test: button pressed"])
        # Until the test has sent its last frame (a busy machine sends late), and its pattern is
        # decoded on all four universes.
        wait_until(lambda: any(out.startswith("wire test sent:") for out in s.output), 30, 0.2)
        wait_until(lambda: {0, 1, 2, 3} <= {f.universe for f in s.frames() if f.time >= started}, 30, 0.2)
        universes = sorted({f.universe for f in s.frames() if f.time >= started})
        check("the wire test's pattern went out on universes 0 to 3 (saw %s)" % universes,
              all(u in universes for u in range(4)))

        scroll_down(s, 4)
        # The film lasts 6 s: the button is found before the test starts, and pressed again at
        # the same place as soon as the shot of it running is taken; the shot is read after.
        ready = s.shot("settings-2")
        whole = (0, 0, s.size[0], s.size[1])
        at = find_button(s, ready, whole, "Test the wall", RAISED)
        if check("the button reads \"Test the wall\"", at is not None):
            s.click(at[0], at[1], "Test the wall")
            # Stopped as soon as the window is up and the button has turned, so that the press
            # lands well inside the film, however loaded the machine: the window is looked for
            # alone (cheap), and the shot of the button is read only after the press. The film's
            # seconds start as the button turns; writing the film and bringing its window up
            # before that take a busy machine seconds, so neither wait is counted from the press.
            amber = "#%02X%02X%02X" % AMBER
            band = (at[0] - 60, at[1] - 20, 120, 40)
            wall = wait_until(lambda: s.xdotool("search", "--name", "^Kelmarra Video$"), 30, 0.05)
            lit = [s.shot("settings-3-wall-running")]

            def turned():
                if s.colours(band, lit[0])[amber] > 600:
                    return True
                lit[0] = s.shot("settings-3-wall-running")
                return False
            wait_until(turned, 30, 0)
            lit = lit[0]
            s.click(at[0], at[1], "Stop the wall test")
            turned = find_button(s, lit, whole, "Stop the wall test", AMBER)
            gone = wait_until(lambda: not s.xdotool("search", "--name", "^Kelmarra Video$"), 30, 0.2)
            check("the wall test's window came up", bool(wall))
            check("the button turned amber and read \"Stop the wall test\"", turned is not None)
            ran = [out for out in s.output if out.startswith("wall test:") and " frames in " in out]
            ms = int(re.search(r" frames in (\d+) ms", ran[-1]).group(1)) if ran else None
            check("the press ended it after %s ms, before the film's 6 s" % ms, ms is not None and ms < 5500)
            check("the wall test's window went", gone)
            # The window goes before the page has drawn the button back: a busy player draws it
            # late, so fresh shots are read until it reads so, or long after.
            check("the button reads \"Test the wall\" on the raised fill again", wait_until(
                lambda: find_button(s, s.shot("settings-4"), whole, "Test the wall", RAISED) is not None, 15, 0.3))

        first = s.player
        scroll_down(s, 15)
        click_button(s, "Close Kelmarra", "settings-5", fill=RAISED)
        try:
            code = first.wait(timeout=20)
        except subprocess.TimeoutExpired:
            code = None
        check("Close Kelmarra ends the player with 0 (%s)" % code, code == 0)
        # Two seconds in which a process that followed would put up its window: one that never
        # comes cannot be waited for.
        time.sleep(2)
        check("no process follows", not s.xdotool("search", "--name", "^Kelmarra$")
              and not any("starting again" in line for line in s.output))
    finally:
        s.close()


if __name__ == "__main__":
    main()
