#!/usr/bin/python3
"""Reads standard input no faster than BYTES_PER_SECOND, as a slow terminal link would, and
copies what it read to OUT_FILE. Ends when its input ends.

Usage: slow_reader.py BYTES_PER_SECOND OUT_FILE
"""
import os
import sys
import time


def main():
    rate, path = int(sys.argv[1]), sys.argv[2]
    step = 0.01
    piece = max(1, int(rate * step))
    start = time.monotonic()
    taken = 0
    with open(path, "wb") as out:
        while True:
            due = (time.monotonic() - start) * rate
            if taken >= due:
                time.sleep(step)
                continue
            data = os.read(0, min(piece, int(due - taken) + 1))
            if not data:
                break
            out.write(data)
            taken += len(data)


if __name__ == "__main__":
    main()
