#!/usr/bin/env bash
# Walks the player's window as a new user would, on a virtual display of its own: a copy of
# kelmarra-player beside a fixture "licenses" folder, started on the demo show with --ui, read
# by tesseract off ffmpeg screenshots and pressed with xdotool. Prints one line per check
# ("ok: ..." or "FAILED: ...") and leaves its screenshots in OUT_DIR. Exit code 1 when a check
# failed, 2 when the tools are missing.
#
#   tests/peers/window_tour.sh BUILD_DIR OUT_DIR
#
# Needs xvfb-run, xdotool, xwininfo (x11-utils), ffmpeg, tesseract (tesseract-ocr), unshare.
set -uo pipefail

tour_name="window tour"
tour_click_wait=0.6
. "$(dirname "$0")/tourkit.sh"

# pixel X Y: the colour at a point of the window, as #RRGGBB.
pixel() {
  local x y w h
  read -r x y w h < <(geometry)
  printf '#%s\n' "$(ffmpeg -loglevel error -f x11grab -draw_mouse 0 -video_size 1x1 -i "$DISPLAY+$((x + $1)),$((y + $2))" \
    -frames:v 1 -f rawvideo -pix_fmt rgb24 - | od -An -tx1 | tr -d ' \n' | tr a-f A-F)"
}

# find NAME WORD: the centre "x y" of the first word tesseract reads as WORD on a screenshot.
find_word() {
  tesseract "$out/$1.png" - tsv 2> /dev/null \
    | awk -F'\t' -v want="$2" '$12 == want {print int($7 + $9 / 2), int($8 + $10 / 2); exit}'
}

click_word() { # click_word NAME WORD
  local at
  at=$(find_word "$1" "$2")
  [ -n "$at" ] || { echo "window tour: no \"$2\" on $1.png"; return 1; }
  # shellcheck disable=SC2086
  click $at
}

demo="Demo Night at The Anchor.obshow"
cp "$build/bin/kelmarra-player" "$work/"
cp "$build/bin/$demo" "$work/"
cp -r "$top/tests/data/licences/replaceable" "$work/licenses"
mkdir -p "$work/home"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache

mkfifo "$work/console"
(cd "$work" && exec unshare -rn ./kelmarra-player "$demo" --ui --output null < console > player.log 2>&1) &
player_pid=$!
exec 3> "$work/console"
xdotool search --sync --name '^Kelmarra$' > /dev/null
sleep 2

# A phone-shaped window: the bar under the thumb, On stage marked.
read -r _ _ width height < <(geometry)
check "the window is 420 by 860 (xwininfo: $width by $height)" test "$width x $height" = "420 x 860"
shot window-420x860
bar=$(words window-420x860 0 786 420 74)
# "On stage" is too wide for its cell in one line and takes two: each word is read whole.
for label in Shows Tonight Lights On stage Remote Settings; do
  check "the bar reads \"$label\"" has " $bar " " $label "
done
# The mark: an accent strip on the top edge of the fourth cell (cells (420 - 8) / 6 wide).
check "On stage is marked ($(pixel 244 791) at its top edge)" test "$(pixel 244 791)" = "#00D4AA"
check "Shows is not marked ($(pixel 38 791))" test "$(pixel 38 791)" != "#00D4AA"

# The console's words on the top line, gone four seconds later. Timed from when the line is
# first seen, since a loaded machine takes a while to read its standard input; every sample is
# a screen grab of a few hundred ms, so the time shown lies between two brackets.
ms() { echo $(( $(date +%s%N) / 1000000 )); }
echo "song 2" >&3
absent=$(ms)
while [ "$(pixel 200 4)" != "#1E222B" ] && [ $(( $(ms) - absent )) -lt 8000 ]; do absent=$(ms); done
appeared=$(ms)
shot feedback-line
seen=$appeared
while [ "$(pixel 200 4)" = "#1E222B" ] && [ $(( $(ms) - appeared )) -lt 10000 ]; do seen=$(ms); done
gone=$(ms)
check "the line shows about 4 s (at least $((seen - appeared)) ms, at most $((gone - absent)) ms)" \
  test $((seen - appeared)) -le 4100 -a $((gone - absent)) -ge 3900
line=$(words feedback-line 0 0 420 44)
check "the top line read \"armed song 2 from the console\"" has "$line" "armed song 2 from the console"

# Settings, then Licences: the sheet.
click 384 823
# Licences lies below the fold of a phone-shaped window: roll the screen down to it.
xdotool mousemove $(( $(geometry | cut -d' ' -f1) + 210 )) $(( $(geometry | cut -d' ' -f2) + 400 ))
xdotool click --repeat 10 --delay 60 5
sleep 0.5
shot settings
click_word settings Licences
shot sheet
sheet=$(words sheet)
for text in Licences Done "THE LIBRARIES YOU MAY REPLACE"; do
  check "the sheet shows \"$text\"" has "$sheet" "$text"
done

# Down to FFmpeg's card: its licence line is the one "LGPL-2.1-or-later" in this fixture.
found=
for _ in $(seq 1 12); do
  xdotool mousemove $(( $(geometry | cut -d' ' -f1) + 210 )) $(( $(geometry | cut -d' ' -f2) + 500 ))
  xdotool click --repeat 3 --delay 60 5
  sleep 0.5
  shot list
  at=$(find_word list LGPL-2.1-or-later)
  if [ -n "$at" ] && [ "${at#* }" -lt 760 ]; then found=$at; break; fi
done
check "FFmpeg's card came into view" test -n "$found"
shot list-before-reading
# shellcheck disable=SC2086
[ -n "$found" ] && click $found
shot reader
reader=$(words reader)
check "the reader's title is FFmpeg" has "$reader" "FFmpeg"
# tesseract reads the underscore of FFMPEG_CONFIGURATION.txt as a space: the chips by their stems.
for chip in FFMPEG-LICENSE LICENSE.LGPL-2.1 CONFIGURATION; do
  check "the reader has the chip $chip" has "$(words reader 0 70 420 120)" "$chip"
done
check "the first text's words are shown" has "$reader" "FFmpeg is licensed under the GNU Lesser"

# Back: the list where it was.
click_word reader Back
shot list-after-reading
# The same picture, give or take a level of antialiasing in a few pixels.
largest=$(ffmpeg -loglevel error -i "$out/list-before-reading.png" -i "$out/list-after-reading.png" \
  -filter_complex "[0]format=rgb24[a];[1]format=rgb24[b];[a][b]blend=all_mode=difference" -frames:v 1 \
  -f rawvideo -pix_fmt rgb24 - | od -An -tu1 -v | tr -s ' ' '\n' | sort -n | tail -1)
check "Back returns to the list where it was (largest difference between the screenshots: $largest of 255)" \
  test "${largest:-255}" -le 8

# Done: Settings again.
click_word list-after-reading Done
shot settings-again
settings=$(words settings-again)
check "Done returns to Settings" has "$settings" "Test Art-Net"
check "the sheet is gone" lacks "$settings" "THE LIBRARIES YOU MAY REPLACE"

# A laptop window: the rail.
xdotool search --name '^Kelmarra$' windowsize 1024 768
sleep 1.5
read -r _ _ width height < <(geometry)
shot window-1024x768
check "the window is now $width by $height" test "$width x $height" = "1024 x 768"
check "a pixel by the left edge below the rail's items reads $(pixel 6 700)" test "$(pixel 6 700)" = "#171A21"

# The other shapes, for the record.
for size in 890x410 1280x800; do
  xdotool search --name '^Kelmarra$' windowsize "${size%x*}" "${size#*x}"
  sleep 1.5
  shot "window-$size"
done
# Still on Settings: the notices at the laptop's size, below the fold there too.
xdotool mousemove $(( $(geometry | cut -d' ' -f1) + 640 )) $(( $(geometry | cut -d' ' -f2) + 400 ))
xdotool click --repeat 10 --delay 60 5
sleep 0.5
shot settings-1280x800
click_word settings-1280x800 Licences
shot sheet-1280x800

exit $failed
