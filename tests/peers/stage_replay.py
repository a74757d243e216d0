#!/usr/bin/env python3
"""Replays a stage app state folder the way a resuming player must, for comparison.

Usage: stage_replay.py FOLDER
Reads FOLDER/state.json and replays FOLDER/state.journal over it: a line counts when it is a
JSON object whose "rev" is a number above the current revision (and below 2147483647); a
"replace" member that is an object becomes the document; otherwise a "patch" member is merged
(null removes a member, an object merges, an object whose only member is "$append" appends to
an array, anything else replaces); a line whose merge leaves no object, or with neither member,
is skipped. Blank and broken lines are skipped. An unterminated last line that does not parse
was torn by a crash. Every other skipped line, apart from blank ones and those whose "rev" the
document already holds, is a lost change and is counted.

Prints one compact JSON object: {"state": "none"|"unreadable"|"ok", "rev": n, "replayed": n,
"torn": bool, "skipped": n, "document": {...}}.
"""

import json
import math
import os
import sys

INT_MAX = 2147483647


def reject_constant(name):
    raise ValueError("constant " + name)


def parse(data):
    try:
        return json.loads(data.decode("utf-8"), parse_constant=reject_constant)
    except (ValueError, UnicodeDecodeError):
        return None


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def to_int(value):
    """Rounded half away from zero, clamped to 32 bits."""
    rounded = math.floor(abs(value) + 0.5) * (1 if value >= 0 else -1)
    return max(-2147483648, min(INT_MAX, rounded))


def usable_rev(value):
    return is_number(value) and to_int(value) != INT_MAX


def apply_patch(document, patch):
    if not isinstance(patch, dict):
        return patch
    if len(patch) == 1 and "$append" in patch:
        result = list(document) if isinstance(document, list) else []
        added = patch["$append"]
        if isinstance(added, list):
            result.extend(added)
        else:
            result.append(added)
        return result
    result = dict(document) if isinstance(document, dict) else {}
    for key, value in patch.items():
        if value is None:
            result.pop(key, None)
        else:
            result[key] = apply_patch(result.get(key), value)
    return result


def main():
    folder = sys.argv[1]
    answer = {"state": "none", "rev": 0, "replayed": 0, "torn": False, "skipped": 0, "document": None}
    path = os.path.join(folder, "state.json")
    if not os.path.exists(path):
        print(json.dumps(answer))
        return
    with open(path, "rb") as f:
        document = parse(f.read())
    if not isinstance(document, dict) or not usable_rev(document.get("rev")):
        answer["state"] = "unreadable"
        print(json.dumps(answer))
        return
    rev = to_int(document["rev"])
    replayed = 0
    torn = False
    skipped = 0
    journal = os.path.join(folder, "state.journal")
    if os.path.exists(journal):
        with open(journal, "rb") as f:
            data = f.read()
        pieces = data.split(b"\n")
        for index, piece in enumerate(pieces):
            terminated = index + 1 < len(pieces)
            line = piece.strip()
            if not line:
                continue
            entry = parse(line)
            if entry is None:
                if not terminated:
                    torn = True
                else:
                    skipped += 1
                continue
            if not isinstance(entry, dict) or not usable_rev(entry.get("rev")):
                skipped += 1
                continue
            n = to_int(entry["rev"])
            if n <= rev:
                continue
            if "replace" in entry:
                if not isinstance(entry["replace"], dict):
                    skipped += 1
                    continue
                document = entry["replace"]
            elif "patch" in entry:
                merged = apply_patch(document, entry["patch"])
                if not isinstance(merged, dict):
                    skipped += 1
                    continue
                document = merged
            else:
                skipped += 1
                continue
            replayed += 1
            rev = n
    document["rev"] = rev
    answer.update(state="ok", rev=rev, replayed=replayed, torn=torn, skipped=skipped, document=document)
    print(json.dumps(answer, ensure_ascii=False, separators=(",", ":")))


if __name__ == "__main__":
    main()
