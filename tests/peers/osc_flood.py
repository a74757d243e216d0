#!/usr/bin/python3
"""Sends one OSC message, "/km/score/red/add" with the integer 1, from 127.0.0.1 to the given
port at the given rate for the given seconds, paced against the monotonic clock, then prints
how many datagrams left and over how many seconds. Use it only inside a network namespace of
the caller's own."""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peerkit import tour_arguments  # noqa: E402


def osc_string(text):
    data = text.encode() + b"\0"
    return data + b"\0" * (-len(data) % 4)


def main():
    port, rate, seconds = tour_arguments(("port", "rate", "seconds"))
    port, rate, seconds = int(port), float(rate), float(seconds)
    packet = osc_string("/km/score/red/add") + osc_string(",i") + struct.pack(">i", 1)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    start = time.monotonic()
    sent = 0
    while True:
        now = time.monotonic() - start
        if now >= seconds:
            break
        due = int(now * rate) + 1
        while sent < due:
            sock.sendto(packet, ("127.0.0.1", port))
            sent += 1
        time.sleep(0.002)  # the pace of the flood, which the caller measures the player under
    print("sent %d in %.2f s" % (sent, time.monotonic() - start), flush=True)


if __name__ == "__main__":
    main()
