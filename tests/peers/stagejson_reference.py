#!/usr/bin/env python3
"""Reads the stage app's JSON text with Python's json module and writes it back.

Input on standard input: one value per line, as two base64 fields separated by a blank: the
compact text and the indented text of the same value.
Output: one line per value, three fields separated by blanks:
  same | differ | reject     whether both texts read to the same value (numbers compare by
                             value; a bool never equals a number)
  <compact>                  base64 of json.dumps(value, separators=(",", ":"), ensure_ascii=False)
  <indented>                 base64 of json.dumps(value, indent=2, ensure_ascii=False)
"""

import base64
import json
import sys


def reject_constant(name):
    raise ValueError("constant " + name)


def same(a, b):
    if isinstance(a, bool) or isinstance(b, bool):
        return type(a) is type(b) and a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return a == b
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


def encode(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def main():
    for line in sys.stdin:
        fields = line.split()
        if len(fields) != 2:
            continue
        try:
            compact = json.loads(base64.b64decode(fields[0]).decode("utf-8"), parse_constant=reject_constant)
            indented = json.loads(base64.b64decode(fields[1]).decode("utf-8"), parse_constant=reject_constant)
        except ValueError:
            print("reject - -")
            continue
        verdict = "same" if same(compact, indented) else "differ"
        print(verdict, encode(json.dumps(compact, separators=(",", ":"), ensure_ascii=False)),
              encode(json.dumps(compact, indent=2, ensure_ascii=False)))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
