#!/bin/sh
# Takes the display away from under a playing show: starts a display of its own, runs the
# player (its command line as the arguments) on it with the per-user folders in a scratch
# folder, and once the show plays and the player's window is up ends the display as the
# second argument says. Then waits for the player and passes its exit status on.
# Usage: display_gone.sh KIND HOW PROGRAM [ARGUMENT...]
#   KIND  x11       an X server (Xvfb)
#         wayland   a Wayland compositor (weston) drawing in an X server of its own; the player
#                   is given only the compositor
#         seatless  a Wayland compositor with no seat at all (weston's headless backend: no
#                   keyboard, mouse or touch)
#   HOW   KILL, TERM  the display server is sent this signal, as when it or its driver dies, or
#                   a desktop session closes it
#         logout    the player is hung up and the display server killed at the same moment, as
#                   a logout does
#         late-logout  the same, with the display server killed a moment (0.2 s) after the
#                   hang-up, while the player is stopping
#         none      the display stays; the player is sent SIGTERM, as a polite end
# The window is seen up on X by its title; on Wayland, where no outside tool can see it, by the
# player answering on its console, which it reads only once its screens have been made.
# Exit: the player's status; 92 when no display started or the window never came up; 93 when
# the player left a core (core dumps are on, into the scratch folder).
#
# Everything runs in a mount and process namespace of the run's own:
# - /tmp/.X11-unix is a tmpfs of its own. Run in a network namespace of its own, an X server
#   finds every display number free (it tells a taken number by its abstract socket, and each
#   network namespace has its own abstract names), so it takes the number of a server outside,
#   puts its socket in place of that server's in the shared folder and deletes it as it ends.
#   The outside server's clients that reach it by the path (a player in a network namespace of
#   its own, the web engine) then meet this server, or nothing.
# - So is /var/lib/xkb, where an X server compiles its keymap into server-<number>.xkm as it
#   starts: two servers of one number, each in a network namespace of its own, would write and
#   remove each other's file, and one of them fail to start ("Failed to activate virtual core
#   keyboard").
# - Nothing it starts outlives it: process 1 of the namespace is this script, and the kernel
#   ends every process in the namespace as it ends; unshare ends it when unshare goes
#   (--kill-child), and unshare goes when whatever started this script goes (setpriv
#   --pdeathsig), such as a test whose time ran out.
# - Seen from inside, every process outside is gone. A player clears what the web engines of
#   gone processes left in /dev/shm and the temporary folder, so it gets a /dev/shm and a
#   temporary folder of its own, where it finds only its own.
set -u
if [ "${KM_DISPLAY_GONE_INSIDE:-}" != 1 ]; then
    if ! said=$(unshare --mount --pid --fork true 2>&1); then
        echo "display_gone: no mount and process namespace of its own here: $said" >&2
        exit 92
    fi
    KM_DISPLAY_GONE_INSIDE=1 exec setpriv --pdeathsig KILL unshare --mount --pid --kill-child --mount-proc \
        sh "$0" "$@"
fi
unset KM_DISPLAY_GONE_INSIDE
kind=$1
how=$2
shift 2
# The mount point is made in the shared /tmp, where an X server would make it too.
[ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix 2>/dev/null
for folder in /tmp/.X11-unix /var/lib/xkb /dev/shm; do
    [ "$folder" = /var/lib/xkb ] && [ ! -d "$folder" ] && continue
    if ! said=$(mount -t tmpfs -o mode=1777 tmpfs "$folder" 2>&1); then
        echo "display_gone: no $folder of its own: $said" >&2
        exit 92
    fi
done
# The scratch folder lies in the namespace's own /dev/shm, so it goes with the namespace even when
# the script is killed before its trap can remove it.
dir=$(mktemp -d /dev/shm/display-gone.XXXXXX) || exit 92
mkdir "$dir/tmp" || exit 92
servers=""
player=""
end_all() {
    # shellcheck disable=SC2086 # one word per server
    kill -KILL $player $servers 2>/dev/null
    wait 2>/dev/null
    exec 4>&-
    rm -rf "$dir"
}
trap end_all EXIT
# Process 1 of a namespace receives only the signals it has a handler for.
trap 'exit 143' TERM
trap 'exit 130' INT

fail() {
    echo "display_gone: $1" >&2
    for log in "$dir"/*.log; do
        [ -s "$log" ] && cat "$log" >&2
    done
    exit 92
}

# Waits until the command given succeeds, while the process given lives, for at most a minute.
await() {
    watched=$1
    shift
    tries=0
    until "$@"; do
        kill -0 "$watched" 2>/dev/null && [ "$tries" -lt 600 ] || return 1
        sleep 0.1
        tries=$((tries + 1))
    done
}

mkdir -m 700 "$dir/runtime"
export HOME="$dir" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
    XDG_RUNTIME_DIR="$dir/runtime" TMPDIR="$dir/tmp"
unset WAYLAND_DISPLAY DISPLAY QT_QPA_PLATFORM

if [ "$kind" != seatless ]; then
    # Xvfb writes its display number once it takes connections.
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$dir/display" 2>"$dir/xvfb.log" &
    xserver=$!
    servers="$servers $xserver"
    await "$xserver" test -s "$dir/display" || fail "Xvfb did not start"
    x11=":$(cat "$dir/display")"
fi
case $kind in
x11)
    server=$xserver
    export DISPLAY="$x11" QT_QPA_PLATFORM=xcb
    ;;
wayland | seatless)
    command -v weston >/dev/null 2>&1 || fail "weston is not installed"
    if [ "$kind" = wayland ]; then
        DISPLAY="$x11" weston --backend=x11-backend.so --width=1024 --height=768 \
            --socket=kelmarra-display --idle-time=0 >"$dir/weston.log" 2>&1 &
    else
        weston --backend=headless-backend.so --width=1024 --height=768 \
            --socket=kelmarra-display --idle-time=0 >"$dir/weston.log" 2>&1 &
    fi
    server=$!
    servers="$servers $server"
    await "$server" test -S "$dir/runtime/kelmarra-display" || fail "weston did not start"
    export WAYLAND_DISPLAY=kelmarra-display
    ;;
*)
    fail "no display kind $kind"
    ;;
esac

# A core goes with the scratch folder: it is copied to where the script was started, and named.
started_in=$PWD
keep_cores() {
    for core in "$dir"/core*; do
        [ -f "$core" ] || continue
        # Named apart, as cores of runs side by side are all called "core".
        if kept=$(mktemp "$started_in/display-gone-$(basename "$core").XXXXXX" 2>/dev/null) \
            && cp "$core" "$kept" 2>/dev/null; then
            echo "display_gone: the player's core is kept in $kept" >&2
        else
            echo "display_gone: the player's core could not be kept in $started_in" >&2
        fi
    done
}
cd "$dir" || exit 92
ulimit -c unlimited 2>/dev/null
# The console: held open until the end, as a player whose console closes reads no more.
mkfifo "$dir/console" || exit 92
"$@" <"$dir/console" >"$dir/out" 2>&1 &
player=$!
exec 4>"$dir/console"

# A word the console does not know is answered with the list of commands, once it is read.
[ "$kind" = x11 ] || echo hello >&4
window_up() {
    grep -q 'playing from the top' "$dir/out" || return 1
    if [ "$kind" = x11 ]; then
        xdotool search --onlyvisible --name '^Kelmarra$' >/dev/null 2>&1
    else
        grep -q '^commands: ' "$dir/out"
    fi
}
if ! await "$player" window_up; then
    kill -KILL "$player" 2>/dev/null
    wait "$player"
    echo "display_gone: the player did not put its window up (exit status $?)" >&2
    player=""
    cat "$dir/out" >&2
    keep_cores
    exit 92
fi

case $how in
logout)
    kill -HUP "$player"
    kill -KILL "$server"
    ;;
late-logout)
    kill -HUP "$player"
    sleep 0.2
    kill -KILL "$server"
    ;;
none)
    kill -TERM "$player"
    ;;
*)
    kill "-$how" "$server"
    ;;
esac
wait "$player"
status=$?
player=""
cat "$dir/out" >&2
# shellcheck disable=SC2086 # one word per server
kill -KILL $servers 2>/dev/null
wait 2>/dev/null
if ls "$dir"/core* >/dev/null 2>&1; then
    echo "display_gone: the player left a core (exit status $status)" >&2
    keep_cores
    exit 93
fi
exit "$status"
