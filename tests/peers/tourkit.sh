# Shared start of the shell tours that walk the player's window on a virtual display of their
# own. Source it from a tour with its arguments, after setting tour_name:
#
#   tour_name="window tour"; . "$(dirname "$0")/tourkit.sh"
#
# It sets top, build, out and work, re-runs the tour under xvfb-run, stops the player and
# removes the work folder on exit, and gives check, has, lacks, geometry, shot, words and
# click. The tour sets player_pid once it has started the player.

top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
out=${2:?screenshot folder}
mkdir -p "$out"
out=$(cd "$out" && pwd)

for tool in xvfb-run xdotool xwininfo ffmpeg tesseract unshare; do
  command -v "$tool" > /dev/null || { echo "$tour_name: $tool is not installed"; exit 2; }
done

if [ -z "${KM_TOUR_INSIDE:-}" ]; then
  KM_TOUR_INSIDE=1 exec xvfb-run -a -s '-screen 0 1280x900x24' "$0" "$build" "$out"
fi

# tesseract's own threads crawl on a busy machine; one each keeps a read to a second or two.
export OMP_THREAD_LIMIT=1

work=$(mktemp -d)
player_pid=
tour_cleanup() {
  [ -n "$player_pid" ] && kill "$player_pid" 2> /dev/null
  exec 3>&- 2> /dev/null
  rm -rf "$work"
}
trap tour_cleanup EXIT

failed=0
check() { # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}
has() { grep -qF -- "$2" <<< "$1"; }
lacks() { ! grep -qF -- "$2" <<< "$1"; }

# The window's position and size: "x y width height".
geometry() {
  xwininfo -name Kelmarra | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^  Width:/ {w=$NF} /^  Height:/ {h=$NF} END {print x, y, w, h}'
}

# shot NAME: the window alone, as NAME.png in the screenshot folder.
shot() {
  local x y w h
  read -r x y w h < <(geometry)
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size 1280x900 -i "$DISPLAY" -frames:v 1 \
    -vf "crop=$w:$h:$x:$y" "$out/$1.png"
}

# words NAME [x y w h]: what tesseract reads on a screenshot, or on a part of it (enlarged,
# since the small print is 13 px high), on one line.
words() {
  local file=$out/$1.png
  if [ $# -gt 1 ]; then
    ffmpeg -loglevel error -y -i "$file" -vf "crop=$4:$5:$2:$3,scale=iw*2:ih*2" "$work/part.png"
    file=$work/part.png
  fi
  tesseract "$file" - 2> /dev/null | tr '\n' ' '
}

# click X Y: a left click at a point of the window, then a moment for the screen to answer.
click() {
  local x y w h
  read -r x y w h < <(geometry)
  xdotool mousemove $((x + $1)) $((y + $2)) click 1
  sleep "${tour_click_wait:-0.8}"
}
