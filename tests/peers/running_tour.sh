#!/usr/bin/env bash
# The On stage screen as a new user meets it, on a virtual display of its own: kelmarra-player
# on the demo show with --ui at 1280 by 800, fed console lines, read by tesseract and by pixels
# off ffmpeg screenshots and pressed with xdotool where kmui-shot says the words are. Prints one
# line per check ("ok: ..." or "FAILED: ...") and leaves its screenshots in OUT_DIR. Exit code 1
# when a check failed, 2 when the tools are missing.
#
#   tests/peers/running_tour.sh BUILD_DIR OUT_DIR
#
# Needs xvfb-run, xdotool, xwininfo (x11-utils), ffmpeg, tesseract (tesseract-ocr), unshare.
set -uo pipefail

tour_name="running tour"
. "$(dirname "$0")/tourkit.sh"

# count NAME X Y W H KIND: how many pixels of a part of a screenshot are KIND: "green" (the
# header's running border), "red" or "blue" (a light), and the mean x of those as "count x".
count() {
  ffmpeg -loglevel error -i "$out/$1.png" -vf "crop=$4:$5:$2:$3" -f rawvideo -pix_fmt rgb24 - \
    | od -An -v -tu1 -w3 | awk -v w="$4" -v kind="$6" '
      { r = $1; g = $2; b = $3; i = NR - 1 }
      kind == "green" && r == 34 && g == 197 && b == 94 { n++; sx += i % w }
      kind == "red" && r > 150 && g < 60 && b < 60 { n++; sx += i % w }
      kind == "blue" && b > 150 && r < 60 && g < 80 { n++; sx += i % w }
      END { printf "%d %d\n", n, n ? sx / n : -1 }'
}

# where ARGS...: the centre of some words in the same window drawn by kmui-shot on the demo.
where() {
  "$build/tests/kmui-shot" Main --size 1280x800 --show "$top/demo/Demo Night at The Anchor" "$@" 2> /dev/null \
    | awk -F': ' 'NF == 2 && $2 ~ /^[0-9]+ [0-9]+$/ {print $2; exit}'
}

demo="Demo Night at The Anchor.obshow"
mkdir -p "$work/home"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache
mkfifo "$work/console"
(cd "$work" && exec unshare -rn "$build/bin/kelmarra-player" "$build/bin/$demo" --ui --ui-page running --output null \
  < console > player.log 2>&1) &
player_pid=$!
exec 3> "$work/console"
xdotool search --sync --name '^Kelmarra$' > /dev/null
xdotool search --name '^Kelmarra$' windowsize 1280 800
sleep 2.5

# Before play: the three tabs, the audience edge, the armed song, and nothing green.
shot before
header=$(words before 168 0 1112 240)
check "the header reads the armed song ($header)" has "$header" "Harbour Lights (1 of 6)"
tabs=$(words before 168 180 1112 60)
for tab in Stage Songs Status; do check "a tab reads \"$tab\"" has "$tabs" "$tab"; done
check "the audience edge is marked" has "$(words before 168 560 1112 60)" "AUDIENCE"
read -r green _ < <(count before 168 0 1112 240 green)
check "no green in the header before play ($green pixels)" test "$green" -eq 0

# play, then the red/blue split: the header turns green, the red lights stand left of the blue.
echo play >&3
sleep 1
echo "cue 3" >&3
sleep 2
shot split
read -r green _ < <(count split 168 0 1112 260 green)
check "the header is green while the show runs ($green pixels)" test "$green" -gt 500
read -r reds redx < <(count split 168 280 1112 470 red)
read -r blues bluex < <(count split 168 280 1112 470 blue)
check "red lights ($reds px about x $redx) stand left of blue ones ($blues px about x $bluex)" \
  test "$reds" -gt 50 -a "$blues" -gt 50 -a "$redx" -lt "$bluex"

# Songs, then a song by hand, once the feedback line is gone and the page is back in place.
sleep 4.5
read -r sx sy < <(where --where Songs)
click "$sx" "$sy"
read -r ax ay < <(where --eval 'pages.item.panel = "songs"' --where "Salt and Smoke")
click "$ax" "$ay"
shot armed
header=$(words armed 168 40 1112 200)
check "the header reads the song armed by hand ($header)" has "$header" "Salt and Smoke (3 of 6)"
line=$(words armed 168 0 1112 46)
check "the feedback line says so ($line)" has "$line" "armed song 3 by hand"

echo quit >&3
exit $failed
