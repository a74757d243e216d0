"""The player's window as a new user meets it, on the demo show, in a network and process
namespace of its own (tests/peers/screens_driver.py).

    /usr/bin/python3 tests/peers/window_tour.py PLAYER SHOW LICENCES OUT_DIR [WALK...]

PLAYER is build/bin/kelmarra-player, SHOW the demo ".obshow" beside it, LICENCES a licences
folder (tests/data/licences/replaceable). The walks:
  - phone: the window opens phone-shaped (420 by 860) with On stage marked on the bar under the
    thumb; a console line shows its words on the top line for four seconds; sized to a laptop's
    1024 by 768, the navigation becomes the rail down the left edge;
  - licences: a copy of the player with the licences folder beside it, in a folder whose name
    has a blank: Settings, Licences, the sheet; FFmpeg's card opens its reader with its three
    texts as chips; Back returns to the list where it was; Done returns to Settings.

One line per check ("ok: ..." or "FAILED: ..."); exit 1 when one failed, 77 when the run cannot
isolate itself or a tool is missing.
"""

import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens_driver as sd  # noqa: E402
from peerkit import check, figure, tour_arguments, verdict, wait_until  # noqa: E402

PHONE = (420, 860)
LAPTOP = (1024, 768)
# The navigation on a phone: a bar of six equal cells along the bottom, 74 high, 4 in from
# each side; the chosen cell carries an accent strip along its top edge.
BAR_HEIGHT, BAR_INSET, CELLS = 74, 4, 6
ACCENT = "#00D4AA"
# The rail's own fill, below its items, on a window wide enough for it.
RAIL_FILL = "#171A21"
RAIL_WIDTH = 168
# How long the top line keeps the player's last words.
LINE_SECONDS = 4.0
SHEET_TITLE = "THE LIBRARIES YOU MAY REPLACE"
# FFmpeg's card is the one whose licence reads so in the fixture; its reader's three chips, by
# the stems tesseract reads whole (it takes FFMPEG_CONFIGURATION.txt's underscore for a blank).
FFMPEG_LICENCE = "LGPL-2.1-or-later"
FFMPEG_CHIPS = ("FFMPEG-LICENSE", "LICENSE.LGPL-2.1", "CONFIGURATION")
FFMPEG_FIRST_WORDS = "FFmpeg is licensed under the GNU Lesser"


def norm(text):
    return re.sub(r"\s+", " ", re.sub(r"[^\w.\- ]", "", text)).strip().lower()


def text_of(words):
    return " ".join(w.text for w in words)


def reads(s, shot, box=None):
    """Everything read on a shot or a box of it, as it is and inverted, as one line of text."""
    return " ".join(text_of(s.words(shot, box=box, scale=2, invert=invert)) for invert in (False, True))


def has(text, wanted):
    return norm(wanted) in norm(text)


def cell_box(index, size):
    width, height = size
    cell = (width - 2 * BAR_INSET) / CELLS
    return (round(BAR_INSET + index * cell), height - BAR_HEIGHT, round(cell), 10)


def phone(player, show, out):
    with sd.Screens(player, [show, "--output", "null"], out, size=PHONE, artnet=False, capture=False) as s:
        check("the window opens phone-shaped (%s by %s)" % PHONE, s.opened == PHONE, "opened at %s" % (s.opened,))
        s.wait_output(r"armed ")
        s.wait_still()
        bar = s.shot("bar")
        marked = [index for index in range(CELLS) if s.colours(cell_box(index, PHONE), bar)[ACCENT] > 0]
        # Shows, Tonight, Lights, On stage, Remote, Settings: the show opens On stage.
        check("On stage alone is marked on the bar", marked == [3], "accent along the top of cells %s" % marked)
        feedback_line(s)
        s.resize(*LAPTOP, settle=3.0)
        check("the window takes a laptop's size", s.geometry() == LAPTOP, "now %s" % (s.geometry(),))
        rail = s.shot("laptop")
        below_items = s.colours((0, LAPTOP[1] - 80, RAIL_WIDTH, 60), rail)
        check("the rail runs down the left edge in its own fill", below_items.most_common(1)[0][0] == RAIL_FILL,
              str(below_items.most_common(3)))


def feedback_line(s):
    """The console's words on the top line, gone four seconds later. Each sample is a grab of the
    window; the line's life lies between the samples around its start and its end."""
    x, y = s.size[0] // 2, 4
    width = s.size[0]

    def shown():
        began = time.monotonic()
        raw = s.look()
        at = (y * width + x) * 3
        return began, "#%02X%02X%02X" % tuple(raw[at:at + 3]) == sd.FEEDBACK_FILL, time.monotonic()

    sent = time.monotonic()
    s.console("song 2")
    # A loaded machine reads its standard input late: the line is waited for, not timed from here.
    sample = wait_until(lambda: (lambda got: got if got[1] else None)(shown()), 30, 0)
    if not sample:
        check("a console line shows on the top line", False, "no line within 30 s")
        return
    first_end = sample[2]
    shot = s.shot("feedback-line")
    last_start = first_end
    gone_end = None
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        began, on, ended = shown()
        if not on:
            gone_end = ended
            break
        last_start = began
    line = reads(s, shot, (0, 0, width, 44))
    check("the top line reads \"armed song 2 from the console\"", has(line, "armed song 2 from the console"), line)
    if gone_end is None:
        check("the top line goes after %.0f s" % LINE_SECONDS, False, "still there 20 s on")
        return
    # The waiting here is the behaviour under test: the line's life is what is measured. The
    # player starts the line's timer once it has read the line, after it was written: the line
    # cannot be gone before four seconds after the write, however the machine is loaded.
    check("the top line stays %.0f s" % LINE_SECONDS, gone_end - sent >= LINE_SECONDS,
          "gone at most %.2f s after the console line" % (gone_end - sent))
    # Seen for this long at least; a loaded machine may draw its end a little late.
    seen = last_start - first_end
    check("the top line goes soon after %.0f s" % LINE_SECONDS, seen <= LINE_SECONDS + 2.0,
          "seen for %.2f s" % seen)
    figure("the top line's life, seen", "%.2f s" % seen, "%.1f s" % LINE_SECONDS, abs(seen - LINE_SECONDS) <= 0.2)


def licences(player, show, licences_folder, out):
    # A player copied beside a licences folder, in a folder whose name has a blank in it.
    work = tempfile.mkdtemp(prefix="km window tour ")
    copy = os.path.join(work, "beside licences", os.path.basename(player))
    os.makedirs(os.path.dirname(copy))
    shutil.copy2(player, copy)
    shutil.copytree(licences_folder, os.path.join(os.path.dirname(copy), "licenses"))
    try:
        with sd.Screens(copy, [show, "--output", "null"], out, size=PHONE, artnet=False, capture=False) as s:
            licences_sheet(s)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def licences_sheet(s):
    width, height = PHONE
    page = (0, 0, width, height - BAR_HEIGHT)
    s.click_text("Settings", within=(0, height - BAR_HEIGHT, width, BAR_HEIGHT))
    if not s.wait_text("Test Art-Net", page):
        check("Settings opens", False, "no Test Art-Net on %s" % s.shot_path(None))
        return
    # Licences lies below the fold of a phone-shaped window: the screen is rolled down to it.
    at = s.scroll_to_text("Licences", at=(width // 2, 400), within=page)
    if not check("Licences is found on Settings", at is not None):
        return
    s.click(at[0], at[1], "Licences")
    s.answered(3.0)
    if not check("the sheet shows \"%s\"" % SHEET_TITLE, s.wait_text(SHEET_TITLE, (0, 0, width, height)) is not None):
        return
    sheet = s.still("sheet")
    words = reads(s, sheet)
    for text in ("Licences", "Done"):
        check("the sheet shows \"%s\"" % text, has(words, text), words)

    # Down to FFmpeg's card, until its licence line is read clear of the window's foot.
    card = s.scroll_to_text(FFMPEG_LICENCE, at=(width // 2, 500), tries=40, within=(0, 0, width, height - 100))
    if not check("FFmpeg's card comes into view", card is not None):
        return
    before = s.still("list-before-reading")
    card = s.find_text(FFMPEG_LICENCE, before, within=(0, 0, width, height - 100)) or card
    s.click(card[0], card[1], "FFmpeg's card")
    # The reader slides in: read once it is at rest, not on every frame of its way in.
    s.answered(3.0)
    if not check("the card opens its reader", s.wait_text(FFMPEG_FIRST_WORDS.split()[0] + " is licensed",
                                                           (0, 0, width, height)) is not None):
        return
    reader = s.still("reader")
    words = reads(s, reader)
    check("the reader's title is FFmpeg", has(words, "FFmpeg"), words)
    chips = reads(s, reader, (0, 70, width, 120))
    for chip in FFMPEG_CHIPS:
        check("the reader has the chip %s" % chip, has(chips, chip), chips)
    check("the first text's words are shown", has(words, FFMPEG_FIRST_WORDS), words)

    s.click_text("Back", reader)
    after = s.still("list-after-reading")
    largest = difference(s, before, after)
    # The same picture, give or take a level of antialiasing in a few pixels.
    check("Back returns to the list where it was", largest <= 8,
          "largest difference between the shots: %d of 255" % largest)

    s.click_text("Done", after)
    back = s.wait_text("Test Art-Net", page)
    check("Done returns to Settings", back is not None)
    settings = reads(s, s.still("settings-again"))
    check("the sheet is gone", not has(settings, SHEET_TITLE), settings)


def difference(s, first, second):
    """The largest difference of one channel between two shots of the window."""
    box = (0, 0) + s.size
    a, b = s.rgb(first, box), s.rgb(second, box)
    if len(a) != len(b):
        return 255
    return max((abs(p - q) for p, q in zip(a, b)), default=0)


def main():
    sd.isolate("KM_WINDOW_TOUR_INSIDE")
    (player, show, licences_folder, out), walks = tour_arguments(("program", "show", "licences", "out"),
                                                                 ("phone", "licences"))
    player, show, licences_folder = (os.path.abspath(p) for p in (player, show, licences_folder))
    for walk, folder in walks:
        if walk == "phone":
            phone(player, show, folder)
        else:
            licences(player, show, licences_folder, folder)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
