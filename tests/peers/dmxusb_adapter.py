#!/usr/bin/env python3
"""A scripted USB-DMX adapter on one end of a pseudo-terminal pair.

usage: dmxusb_adapter.py KIND BEHAVIOUR TTY LOG

KIND       bare      the serial chip alone: logs every chunk of bytes it receives
           dmx4all   answers "C?", "N511" and each three-byte channel command
           vince     answers each framed DMX message with a framed reply
           pro       the ENTTEC DMX USB Pro protocol: logs each frame; answers the serial
                     request with 78 56 34 12
           console   a DMX console on a bare chip: a break byte, then the start code and
                     512 channels, at 30 Hz for a minute; from frame 20 on channel 1 is 99
           legacy    logs each letter command of the legacy USB-DMX interface
BEHAVIOUR  good      answers as the adapter does
           silent    answers nothing
           wrong     dmx4all: answers "X" instead of "G"
           payload   vince: a reply that carries a two-byte payload
           badstart  vince: a reply whose fourth byte is 0x01
           rdm       pro: answers an RDM GET (label 0x07) with a DEVICE_INFO reply
           dmxking   pro: a DMXKing adapter with three ports, directions out, in, out
           stray     pro: as dmxking, each reply behind two frames with other labels
           short     pro: as dmxking, but a manufacturer reply of two bytes
           huge      pro: as dmxking, but the direction reply claims 0x8000 bytes
           paced     legacy: reads no faster than the DMX line's 44 us a byte
           live      pro: a widget that is receiving DMX: every 20 ms an unasked received-DMX
                     frame (label 0x05) and a stray byte; the serial number answer comes
                     behind twelve such frames
           deaf      any kind: opens the terminal and never reads it (a widget whose
                     reader has stopped)

Bytes a test appends as hex lines to LOG + ".inject" are written to the terminal.

Each log line: seconds on the monotonic clock, a word, the bytes in hex. "ready" goes to
standard output once the terminal is open. Standard library and the tour kit only.
"""
import os
import select
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peerkit import tour_arguments  # noqa: E402

kind, behaviour, tty, log_path = tour_arguments(("kind", "behaviour", "tty", "log"))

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


def frame(label, data=b""):
    return bytes([0x7E, label, len(data) & 0xFF, len(data) >> 8]) + data + b"\xe7"


def rdm_reply(request):
    # request: 0xCC, sub start code, length, destination, source, transaction, port,
    # message count, sub-device (2), command class, PID (2), data length
    pid = request[21:23]
    data = bytes.fromhex("0100" "0a0b" "0101" "00010203" "0010" "02" "05" "0021" "0003" "04")
    m = bytes([0xCC, 0x01, 24 + len(data)]) + request[9:15] + request[3:9]
    m += bytes([request[15], 0x00, 0x00]) + b"\x00\x00" + bytes([0x21]) + pid + bytes([len(data)]) + data
    total = sum(m) & 0xFFFF
    return m + bytes([total >> 8, total & 0xFF])


def dmxking_reply(label):
    replies = {
        0x4D: b"\x6b\x6a" + b"DMXking.com",
        0x4E: b"\x03\x00" + b"ultraDMX Pro Test",
        0x63: b"\x03",
        0x71: b"\x02\x00\x00\x00",
    }
    if behaviour == "short" and label == 0x4D:
        return frame(label, b"\x6b\x6a")
    if behaviour == "huge" and label == 0x71:
        return bytes([0x7E, label, 0x00, 0x80]) + b"\x02\x00\x00\x00\xe7"
    reply = frame(label, replies[label])
    if behaviour == "stray":
        reply = frame(0x0C, b"\x01") + frame(0x8E) + reply
    return reply


def unasked_dmx():
    return frame(0x05, b"\x00\x00" + bytes((c * 5) & 0xFF for c in range(512))) + b"\x55"


if behaviour == "deaf":
    while True:
        time.sleep(1)  # a widget whose reader has stopped: never reading is the behaviour

inject_path = log_path + ".inject"
injected = 0
console_frames = 0
next_console = time.monotonic()
next_unasked = time.monotonic()
pending = b""
while True:
    timeout = 0.02
    if kind == "pro" and behaviour == "live":
        now = time.monotonic()
        if now >= next_unasked:
            os.write(fd, unasked_dmx())
            next_unasked = now + 0.02
        timeout = max(0.0, min(timeout, next_unasked - time.monotonic()))
    if kind == "console":
        now = time.monotonic()
        if now >= next_console and console_frames < 1800:
            channels = bytes((c * 3 + 1) & 0xFF for c in range(512))
            if console_frames >= 20:
                channels = b"\x63" + channels[1:]
            os.write(fd, b"\x00")
            time.sleep(0.002)  # the break before the frame, as a console's line holds it
            os.write(fd, b"\x00" + channels)
            note("frame")
            console_frames += 1
            next_console += 1 / 30
        timeout = max(0.0, min(timeout, next_console - time.monotonic()))
    if os.path.exists(inject_path):
        with open(inject_path) as f:
            lines = f.read().split("\n")
        for line in lines[injected:-1]:
            os.write(fd, bytes.fromhex(line))
            note("injected", bytes.fromhex(line))
        injected = max(injected, len(lines) - 1)
    ready, _, _ = select.select([fd], [], [], timeout)
    if not ready:
        continue
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    if kind == "bare" or kind == "console":
        note("chunk", chunk)
        continue
    if kind == "legacy" and behaviour == "paced":
        time.sleep(len(chunk) * 44e-6)  # the DMX line's 44 us a byte: the pace is the behaviour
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
    elif kind == "pro":
        while True:
            start = pending.find(b"\x7e")
            if start < 0:
                if pending:
                    note("junk", pending)
                pending = b""
                break
            if start > 0:
                note("junk", pending[:start])
                pending = pending[start:]
            if len(pending) < 4:
                break
            length = pending[2] | (pending[3] << 8)
            if len(pending) < length + 5:
                break
            message, pending = pending[:length + 5], pending[length + 5:]
            note("frame", message)
            label = message[1]
            if label == 0x0A:
                if behaviour == "live":
                    answer(unasked_dmx() * 12)
                answer(frame(0x0A, b"\x78\x56\x34\x12"))
            elif label in (0x4D, 0x4E, 0x63, 0x71) and behaviour in ("dmxking", "stray", "short", "huge"):
                answer(dmxking_reply(label))
            elif label == 0x07 and behaviour == "rdm":
                answer(frame(0x05, b"\x00" + rdm_reply(message[4:-1])))
    elif kind == "legacy":
        sizes = {ord("F"): 1, ord("D"): 1, ord("N"): 2, ord("O"): 2, ord("H"): 3, ord("I"): 3}
        while pending:
            size = sizes.get(pending[0])
            if size is None:
                note("junk", pending[:1])
                pending = pending[1:]
                continue
            if len(pending) < size:
                break
            note("command", pending[:size])
            pending = pending[size:]
