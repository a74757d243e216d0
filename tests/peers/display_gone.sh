#!/bin/sh
# Takes the display away from under a playing show: starts an X server of its own, runs the
# player (its command line as the arguments) on it with the per-user folders in a scratch
# folder, and once the show plays and the player's window is up ends the X server with the
# signal given, as when a display server or its driver dies or a desktop session ends. Then
# waits for the player and passes its exit status on.
# Usage: display_gone.sh SIGNAL PROGRAM [ARGUMENT...]
# Exit: the player's status; 92 when no X server started or the window never came up; 93 when
# the player left a core (core dumps are on, into the scratch folder).
set -u
signal=$1
shift
dir=$(mktemp -d) || exit 92
trap 'rm -rf "$dir"' EXIT

# Xvfb writes its display number once it takes connections.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
tries=0
until [ -s "$dir/display" ]; do
    if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 600 ]; then
        echo "display_gone: Xvfb did not start" >&2
        cat "$dir/xvfb.log" >&2
        exit 92
    fi
    sleep 0.1
    tries=$((tries + 1))
done
export DISPLAY=":$(cat "$dir/display")" QT_QPA_PLATFORM=xcb HOME="$dir" XDG_CONFIG_HOME="$dir/config" \
    XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/runtime"
unset WAYLAND_DISPLAY
mkdir -m 700 "$dir/runtime"

cd "$dir" || exit 92
ulimit -c unlimited 2>/dev/null
"$@" >"$dir/out" 2>&1 &
player=$!
tries=0
until grep -q 'playing from the top' "$dir/out" && xdotool search --onlyvisible --name '^Kelmarra$' >/dev/null 2>&1; do
    if ! kill -0 "$player" 2>/dev/null || [ "$tries" -ge 1200 ]; then
        echo "display_gone: the player did not put its window up" >&2
        cat "$dir/out" >&2
        kill -KILL "$player" "$server" 2>/dev/null
        exit 92
    fi
    sleep 0.1
    tries=$((tries + 1))
done

kill "-$signal" "$server"
wait "$player"
status=$?
cat "$dir/out" >&2
wait "$server" 2>/dev/null
if ls "$dir"/core* >/dev/null 2>&1; then
    echo "display_gone: the player left a core (exit status $status)" >&2
    exit 93
fi
exit "$status"
