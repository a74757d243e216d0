#!/bin/sh
# Captures the Art-Net traffic on loopback while one program runs. Start it in a network
# namespace of its own (unshare -rn sh artnet_capture.sh ...): it brings loopback up, starts
# tshark, waits until tshark really captures, runs the program, then stops tshark once the
# last datagrams are in. The program's output and exit status pass through.
# Usage: artnet_capture.sh CAPTURE_FILE PROGRAM [ARGUMENT...]
# Exit 90: loopback would not come up; 91: tshark did not start capturing (its log on stderr).
set -u
capture=$1
shift
log=$capture.log

ip link set lo up || exit 90
# Classic pcap rather than pcapng: the reader then needs no block parser.
tshark -i lo -f 'udp port 6454' -F pcap -w "$capture" 2>"$log" &
shark=$!
# "Capturing on" comes before the filter is in place; "Capture started" once it is.
tries=0
until grep -q 'Capture started' "$log"; do
    if ! kill -0 "$shark" 2>/dev/null || [ "$tries" -ge 1800 ]; then
        cat "$log" >&2
        kill "$shark" 2>/dev/null
        exit 91
    fi
    sleep 0.1
    tries=$((tries + 1))
done

"$@"
status=$?

sleep 0.5
kill -INT "$shark"
wait "$shark"
exit "$status"
