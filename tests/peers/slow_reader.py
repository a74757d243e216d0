#!/usr/bin/python3
"""Reads standard input no faster than BYTES_PER_SECOND, as a slow terminal link would, and
copies what it read to OUT_FILE. Ends when its input ends.

Usage: slow_reader.py BYTES_PER_SECOND OUT_FILE
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peerkit import tour_arguments  # noqa: E402


def main():
    rate, path = tour_arguments(("bytes_per_second", "out_file"))
    rate = int(rate)
    step = 0.01
    piece = max(1, int(rate * step))
    start = time.monotonic()
    taken = 0
    with open(path, "wb") as out:
        while True:
            due = (time.monotonic() - start) * rate
            if taken >= due:
                time.sleep(step)  # the slow link's pace: reading no faster is what this program is for
                continue
            data = os.read(0, min(piece, int(due - taken) + 1))
            if not data:
                break
            out.write(data)
            taken += len(data)


if __name__ == "__main__":
    main()
