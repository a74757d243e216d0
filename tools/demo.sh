#!/usr/bin/env bash
# Sets up, builds and runs the player on the shipped demo show, headless, with the null output.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/setup.sh" run
exec "$top/build/bin/kelmarra-player" "$top/build/bin/Demo Night at The Anchor.obshow" --autoplay
