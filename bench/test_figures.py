#!/usr/bin/env python3
"""The timings and rates a test measures but leaves to the machine's load (Art-Net frames a
second under a flood, how soon the player ends, how fast the wall draws, how long a close
takes), gathered beside their goals. Run by hand with the test's own command, for example:

    /usr/bin/python3 bench/test_figures.py -- /usr/bin/python3 tests/peers/lan_remote_load.py \
        build/bin/kelmarra-player tests/data/shows/stage-app
    /usr/bin/python3 bench/test_figures.py --runs 3 -- xvfb-run -a -s "-screen 0 1280x720x24" \
        /usr/bin/python3 tests/peers/stage_web_wall.py build/bin/kelmarra-player tests/data/shows/stage-app
    /usr/bin/python3 bench/test_figures.py --runs 5 -- build/tests/km_test_dmx tst_dmxusblive

The test runs as ctest runs it (the command `ctest -V -R NAME` shows); every "figure:" line it
prints (peerkit.figure in the tours, km::test::figure in the test programs) is kept, and after
the runs each figure is listed with its values, its goal and how many runs met it. Exits 0 when
every run passed and every figure met its goal, 1 otherwise.
"""

import subprocess
import sys


def main():
    args = sys.argv[1:]
    runs = 1
    if args[:1] == ["--runs"]:
        runs = max(1, int(args[1]))
        args = args[2:]
    if args[:1] == ["--"]:
        args = args[1:]
    if not args:
        print(__doc__)
        return 2
    seen = {}
    failed_runs = 0
    for run in range(runs):
        tour = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        text = tour.stdout.decode(errors="replace")
        if tour.returncode != 0:
            failed_runs += 1
            print("run %d: the tour ended with %d\n%s" % (run + 1, tour.returncode, text[-2000:]))
        for line in text.splitlines():
            if not line.startswith("figure: "):
                continue
            # "figure: WHAT: VALUE (goal GOAL): met|missed"
            body, _, verdict = line[len("figure: "):].rpartition(": ")
            what, _, rest = body.partition(": ")
            value, _, goal = rest.partition(" (goal ")
            entry = seen.setdefault(what, {"goal": goal.rstrip(")"), "values": [], "met": 0})
            entry["values"].append(value)
            entry["met"] += verdict == "met"
    print("%d run(s), %d of them failed" % (runs, failed_runs))
    for what, entry in seen.items():
        print("  %-55s %-40s goal %-22s met in %d of %d"
              % (what, ", ".join(entry["values"]), entry["goal"], entry["met"], len(entry["values"])))
    ok = failed_runs == 0 and all(e["met"] == len(e["values"]) for e in seen.values())
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
