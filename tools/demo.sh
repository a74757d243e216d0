#!/usr/bin/env bash
# Sets up, builds and runs the player on the shipped demo show, headless, with the null output.
# A second run finds everything built and starts at once.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/setup.sh" run
cat <<'TEXT'
demo: the show starts playing by itself. The player reads commands on this terminal: type one
and press Enter. play [MS] plays (from MS milliseconds into the song), at MS holds there, stop
stops, song N arms song number N, cue N jumps to cue N, and quit ends the demo with the stage
dark. Any other line lists the commands again.
TEXT
exec "$top/build/bin/kelmarra-player" "$top/build/bin/Demo Night at The Anchor.obshow" --autoplay
