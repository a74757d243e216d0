#!/usr/bin/env python3
"""Reads JSON documents with Python's json module, for comparison with the player's reader.

Input on standard input: one document per line, base64-encoded.
Output: one line per document, three fields separated by tabs:
  utf8 | badutf8      whether the bytes are valid UTF-8 (bad bytes are read as U+FFFD)
  <strict result>     Python's own number grammar
  <relaxed result>    the player's number grammar (leading zeros, "1.", "1.e5")
A result is "ok:<canonical value>", "reject", "range" (a number that is not a finite
double, or that is non-zero but reads as zero) or "deep" (Python ran out of recursion).

Canonical values: n, t, f; i:<%.17g> for numbers without fraction or exponent and
d:<%.17g> for the rest; strings as "<UTF-16 code units in hex>"; [a,b]; {k:v,...} with
members in the order of the resulting dict (first place of a key, last value).
"""

import base64
import json
import json.scanner
import re
import sys


class OutOfRange(Exception):
    pass


def reject_constant(name):
    # Python reads NaN, Infinity and -Infinity; the player's reader does not.
    raise ValueError("constant " + name)


class Integer(float):
    """A number whose text had neither fraction nor exponent."""


def parse_int(text):
    value = float(text)  # float(), not int(): no digit limit, and the player keeps doubles
    if value in (float("inf"), float("-inf")):
        raise OutOfRange(text)
    return Integer(value)


def parse_float(text):
    value = float(text)  # ValueError for "1e" under the relaxed grammar
    if value in (float("inf"), float("-inf")):
        raise OutOfRange(text)
    mantissa = re.split("[eE]", text)[0]
    if value == 0.0 and re.search("[1-9]", mantissa):
        raise OutOfRange(text)  # underflow
    return value


def make_decoder(relaxed):
    decoder = json.JSONDecoder(strict=False, parse_constant=reject_constant,
                               parse_int=parse_int, parse_float=parse_float)
    if relaxed:
        saved = json.scanner.NUMBER_RE
        json.scanner.NUMBER_RE = re.compile(r"(-?\d+)(\.\d*)?([eE][-+]?\d*)?",
                                            re.VERBOSE | re.MULTILINE | re.DOTALL)
        try:
            decoder.scan_once = json.scanner.py_make_scanner(decoder)
        finally:
            json.scanner.NUMBER_RE = saved
    return decoder


def canonical_string(text):
    units = text.encode("utf-16-le", "surrogatepass")
    return '"' + "".join("%04x" % int.from_bytes(units[i:i + 2], "little")
                         for i in range(0, len(units), 2)) + '"'


def canonical(value):
    if value is None:
        return "n"
    if value is True:
        return "t"
    if value is False:
        return "f"
    if isinstance(value, Integer):
        return "i:%.17g" % value
    if isinstance(value, float):
        return "d:%.17g" % value
    if isinstance(value, str):
        return canonical_string(value)
    if isinstance(value, list):
        return "[" + ",".join(canonical(v) for v in value) + "]"
    if isinstance(value, dict):
        return "{" + ",".join(canonical_string(k) + ":" + canonical(v) for k, v in value.items()) + "}"
    raise TypeError(type(value))


def read(decoder, text):
    try:
        return "ok:" + canonical(decoder.decode(text))
    except OutOfRange:
        return "range"
    except RecursionError:
        return "deep"
    except ValueError:  # JSONDecodeError included
        return "reject"


def main():
    sys.setrecursionlimit(20000)
    strict = make_decoder(False)
    relaxed = make_decoder(True)
    out = []
    for line in sys.stdin.buffer:
        document = base64.b64decode(line.strip())
        try:
            # Decoded here rather than by json.loads(bytes), which would drop a leading
            # byte-order mark and let encoded surrogates through.
            text = document.decode("utf-8")
            validity = "utf8"
        except UnicodeDecodeError:
            text = document.decode("utf-8", "replace")
            validity = "badutf8"
        out.append("%s\t%s\t%s\n" % (validity, read(strict, text), read(relaxed, text)))
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
