#!/usr/bin/env python3
"""A scripted USB-DMX adapter on one end of a pseudo-terminal pair.

usage: dmxusb_adapter.py KIND BEHAVIOUR TTY LOG

KIND       bare      the serial chip alone: logs every chunk of bytes it receives
           dmx4all   answers "C?", "N511" and each three-byte channel command
           vince     answers each framed DMX message with a framed reply
BEHAVIOUR  good      answers as the adapter does
           silent    answers nothing
           wrong     dmx4all: answers "X" instead of "G"
           payload   vince: a reply that carries a two-byte payload
           badstart  vince: a reply whose fourth byte is 0x01

Each log line: seconds on the monotonic clock, a word, the bytes in hex. "ready" goes to
standard output once the terminal is open. Standard library only.
"""
import os
import select
import sys
import termios
import time

kind, behaviour, tty, log_path = sys.argv[1:5]

fd = os.open(tty, os.O_RDWR | os.O_NOCTTY)
attrs = termios.tcgetattr(fd)
attrs[0] = 0  # iflag
attrs[1] = 0  # oflag
attrs[3] = 0  # lflag: raw, no echo
termios.tcsetattr(fd, termios.TCSANOW, attrs)
log = open(log_path, "w", buffering=1)
print("ready", flush=True)


def note(word, data=b""):
    log.write("%.6f %s %s\n" % (time.monotonic(), word, data.hex()))


def answer(data):
    if data:
        os.write(fd, data)


pending = b""
while True:
    ready, _, _ = select.select([fd], [], [], 1.0)
    if not ready:
        continue
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    if kind == "bare":
        note("chunk", chunk)
        continue
    pending += chunk
    if kind == "dmx4all":
        while pending:
            if pending.startswith(b"C?"):
                command, pending = pending[:2], pending[2:]
            elif pending.startswith(b"N511"):
                command, pending = pending[:4], pending[4:]
            elif pending[0] in (0xE2, 0xE3):
                if len(pending) < 3:
                    break
                command, pending = pending[:3], pending[3:]
            elif len(pending) < 4 and (b"N511".startswith(pending) or b"C?".startswith(pending)):
                break
            else:
                note("junk", pending[:1])
                pending = pending[1:]
                continue
            note("command", command)
            answer({"good": b"G", "wrong": b"X"}.get(behaviour, b""))
    elif kind == "vince":
        while True:
            start = pending.find(b"\x0f\x0f")
            if start < 0 or len(pending) < start + 5:
                break
            if start > 0:
                note("junk", pending[:start])
                pending = pending[start:]
            length = (pending[3] << 8) | pending[4]
            if len(pending) < 6 + length:
                break
            message, pending = pending[:6 + length], pending[6 + length:]
            note("message", message)
            if message[2] != 0x11:
                continue
            answer({"good": b"\x0f\x0f\x11\x00\x00\x00\x04",
                    "payload": b"\x0f\x0f\x11\x00\x00\x02\xaa\xbb\x04",
                    "badstart": b"\x0f\x0f\x11\x01\x00\x00\x04"}.get(behaviour, b""))
