#!/usr/bin/env python3
"""Writes the fuzz targets' starting inputs, one folder per target, under the folder given.

    /usr/bin/python3 fuzz/make_corpus.py build-fuzz/corpus

Small, valid inputs that reach each reader's main paths; libFuzzer mutates from there. Show
seeds also take the demo show and the test shows of the tree. Standard library only.
"""

import io
import json
import os
import struct
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def osc_string(text):
    raw = text.encode("utf-8") + b"\0"
    return raw + b"\0" * (-len(raw) % 4)


def osc_message(address, args):
    tags = "," + "".join(tag for tag, _ in args)
    out = osc_string(address) + osc_string(tags)
    for tag, value in args:
        if tag == "i":
            out += struct.pack(">i", value)
        elif tag == "h":
            out += struct.pack(">q", value)
        elif tag == "f":
            out += struct.pack(">f", value)
        elif tag == "d":
            out += struct.pack(">d", value)
        elif tag in "sS":
            out += osc_string(value)
        elif tag == "b":
            out += struct.pack(">i", len(value)) + value + b"\0" * (-len(value) % 4)
    return out


def osc_bundle(elements):
    out = osc_string("#bundle") + struct.pack(">Q", 1)
    for element in elements:
        out += struct.pack(">i", len(element)) + element
    return out


def osc_seeds(folder):
    page = osc_message("/km/page", [("s", "intro")])
    seeds = {
        "page": page,
        "opacity": osc_message("/km/app/opacity", [("f", 0.5)]),
        "song": osc_message("/km/show/arm", [("i", 3)]),
        "every-tag": osc_message("/km/log", [("i", -7), ("h", 1 << 40), ("f", 1.5), ("d", -2.25), ("s", "caf\u00e9"),
                                             ("S", "x"), ("T", None), ("F", None), ("N", None), ("I", None),
                                             ("b", b"\x01\x02\x03")]),
        "no-tags": osc_string("/km/app/reload"),
        "bundle": osc_bundle([page, osc_message("/km/state", [("s", '{"a":1}')])]),
        "nested": osc_bundle([osc_bundle([osc_bundle([page])])]),
    }
    for name, data in seeds.items():
        write(folder, name, data)


JSON_SEEDS = {
    "state": '{"rev":3,"pages":{"intro":{"title":"Hello","votes":[1,2,3]}},"score":{"red":2.5,"blue":-1}}',
    "issue-keys": b'{"\\ud80f":1,"\xff":1}',
    "surrogates": '["\\ud83d\\ude00","\\ud800","\\udc00x","\\ud83d\\\\udc00"]',
    "numbers": "[0,-0,1e2,1.5e-300,123456789012345678901,9223372036854775807,-9.2e18,0.1]",
    "escapes": '"\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\u001f"',
    "repeated": '{"a":1,"b":2,"a":{"c":[]}}',
    "nested": "[[[[[[[[{}]]]]]]]]",
}

PATCHES = {
    "patch-merge": '{"pages":{"intro":{"title":"Hi"}},"score":{"blue":null}}\x01{"score":{"red":null},"x":[1]}',
    "patch-append": '{"list":[1,2]}\x01{"list":{"$append":[3,{"a":null}]}}',
    "patch-replace": '[1,2]\x01{"$append":7}',
}


def json_seeds(folder, with_patches):
    for name, text in JSON_SEEDS.items():
        write(folder, name, text)
    if with_patches:
        for name, text in PATCHES.items():
            write(folder, name, text)


def command_seeds(folder):
    envelopes = [
        {"v": 1, "t": "cmd", "cmd": "page", "page": "intro", "id": "a1", "fade_in_ms": 250, "args": {"x": 1}},
        {"v": 1, "t": "cmd", "cmd": "app.visible", "value": True},
        {"v": 1, "t": "cmd", "cmd": "app.opacity", "value": 0.5},
        {"v": 1, "t": "cmd", "cmd": "state.set", "patch": {"a": {"$append": 1}}},
        {"v": 1, "t": "cmd", "cmd": "state.replace", "state": {"a": 1}},
        {"v": 1, "t": "cmd", "cmd": "control", "control_id": "next", "value": 1},
        {"v": 1, "t": "cmd", "cmd": "round.open", "kind": "poll", "spec": {"options": ["a", "b"]}},
        {"v": 1, "t": "cmd", "cmd": "score.add", "team": "red", "delta": 2},
        {"v": 1, "t": "cmd", "cmd": "song.mark", "song_id": "s1", "played": True},
        {"v": 1, "t": "cmd", "cmd": "show.arm", "song_select": 3},
        {"v": 1, "t": "cmd", "cmd": "show.cue", "index": 12},
        {"v": 1, "t": "cmd", "cmd": "log", "text": "hello", "level": "warn"},
        {"v": 1, "t": "cmd", "cmd": "ping", "nonce": "n1"},
        {"v": 1, "t": "cmd", "cmd": "hello", "role": "phone"},
        {"v": 2, "t": "cmd", "cmd": "page"},
        {"session_id": "s-1", "code": "ABCD", "vote_url": "https://relay.invalid/v/ABCD"},
        {"id": "r_1", "round_ref": "q1", "phase": "open", "tally": {"total": 5, "as_of_ms": 1000, "a": 3}},
        {"error": "no such session"},
    ]
    for i, envelope in enumerate(envelopes):
        write(folder, "envelope-%02d" % i, json.dumps(envelope))


def show_bundles():
    found = [os.path.join(ROOT, "demo", "Demo Night at The Anchor", "bundle.json")]
    shows = os.path.join(ROOT, "tests", "data", "shows")
    for name in sorted(os.listdir(shows)):
        path = os.path.join(shows, name, "bundle.json")
        if os.path.isfile(path):
            found.append(path)
    return [(os.path.basename(os.path.dirname(p)), open(p, "rb").read()) for p in found]


def loadshow_seeds(folder):
    for name, data in show_bundles():
        write(folder, name, data + b"\x01assets/intro.mp4\nassets/logo.png\nstage/index.html\nstage/manifest.json")


def zip_bytes(members, compression=zipfile.ZIP_DEFLATED, zip64=False):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=compression) as archive:
        for name, data in members:
            if zip64:
                with archive.open(name, "w", force_zip64=True) as entry:
                    entry.write(data)
            else:
                archive.writestr(name, data)
    return buffer.getvalue()


def unzip_seeds(folder):
    bundle = b'{"format_version":1,"songs":[]}'
    write(folder, "deflate", zip_bytes([("bundle.json", bundle), ("assets/", b""), ("assets/a.txt", b"abc" * 40)]))
    write(folder, "stored", zip_bytes([("bundle.json", bundle), ("assets/b.bin", bytes(range(64)))], zipfile.ZIP_STORED))
    write(folder, "zip64", zip_bytes([("bundle.json", bundle)], zip64=True))
    write(folder, "unsafe-path", zip_bytes([("bundle.json", bundle), ("../evil.txt", b"x")], zipfile.ZIP_STORED))
    write(folder, "folder-zipped", zip_bytes([("show/bundle.json", bundle)]))
    write(folder, "utf8-name", zip_bytes([("bundle.json", bundle), ("assets/caf\u00e9.txt", b"e")]))


def midi_seeds(folder):
    streams = {
        "notes": bytes([3, 0]) + bytes([0x92, 60, 100, 64, 0, 0x82, 60, 0]),
        "bank-and-program": bytes([0, 1]) + bytes([0xB0, 0, 2, 0xC0, 5, 0xC0, 0]),
        "running-status": bytes([1, 0]) + bytes([0xB0, 7, 10, 7, 20, 0xF8, 7, 30]),
        "sysex-with-clock": bytes([1, 0]) + bytes([0xF0, 0x7E, 0xF8, 0x01, 0xF7, 0x90, 1, 2]),
        "song-select": bytes([0, 0x80]) + bytes([0xF3, 5, 0xC0, 0, 0xF3, 3, 0xC0, 0]),
        "system-common": bytes([16, 16]) + bytes([0x9F, 1, 1, 0xF6, 2, 2, 0xF2, 1, 2, 0xF1, 3]),
    }
    for name, data in streams.items():
        write(folder, name, data)


def controlmap_seeds(folder):
    app = {
        "id": "quiz",
        "pages": ["intro", "vote"],
        "controls": ["next"],
        "control_map": {
            "control_channel": 16,
            "entries": [
                {"kind": "note", "number": 60, "action": "page", "args": {"page": "intro"}},
                {"kind": "cc", "number": 7, "action": "app.opacity", "range": [0, 1]},
                {"kind": "cc", "number": 8, "action": "score.add", "args": {"team": "red"}, "range": [-5, 5]},
                {"kind": "pc", "number": 1, "action": "round.open", "args": {"kind": "poll"}},
                {"kind": "note", "number": 61, "action": "made.up"},
            ],
        },
    }
    learned = {"v": 1, "app_id": "quiz", "entries": [{"key": "page:vote", "kind": "cc", "number": 1},
                                                      {"key": "control:next", "kind": "note", "number": 60}]}
    write(folder, "map", json.dumps(app))
    write(folder, "map-and-learned", json.dumps(app) + "\x01" + json.dumps(learned))
    write(folder, "broken-learned", json.dumps(app) + "\x01{\"entries\":")


def artnet_seeds(folder):
    header = b"Art-Net\0"
    dmx = header + struct.pack("<H", 0x5000) + bytes([0, 14, 1, 0, 0, 0]) + struct.pack(">H", 512) + bytes(range(256)) * 2
    write(folder, "artdmx", dmx)
    write(folder, "artdmx-short", header + struct.pack("<H", 0x5000) + bytes([0, 14, 2, 0, 0x25, 0x01]) + struct.pack(">H", 2) + b"\xff\x00")
    write(folder, "artpoll", header + struct.pack("<H", 0x2000) + bytes([0, 14, 0x02, 0]))
    write(folder, "artpollreply", header + struct.pack("<H", 0x2100) + bytes([10, 0, 0, 5]) + struct.pack("<H", 6454) + bytes(200))


def dmxusb_seeds(folder):
    def chunks(*parts):
        return b"".join(bytes([len(part)]) + part for part in parts)
    # A Pro frame: start, label, length (little end first), data, end.
    frame = b"\x7e\x05" + struct.pack("<H", 5) + b"\x00\x01\x02\x03\x04" + b"\xe7"
    for selector in range(6):
        write(folder, "frame-%d" % selector, bytes([selector]) + chunks(frame))
        write(folder, "split-%d" % selector, bytes([selector]) + chunks(frame[:3], frame[3:]))


def http_seeds(folder):
    write(folder, "get", b"GET /remote/ HTTP/1.1\r\nHost: 127.0.0.1:7781\r\n\r\n")
    write(folder, "post", b"POST /stage/v1/command HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          b"Content-Length: 16\r\n\r\n{\"verb\":\"ping\"}")
    write(folder, "upgrade", b"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    write(folder, "pipelined", b"GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_corpus.py <corpus folder>")
    base = sys.argv[1]
    osc_seeds(os.path.join(base, "osc"))
    json_seeds(os.path.join(base, "stagejson"), True)
    json_seeds(os.path.join(base, "showjson"), False)
    for name, data in show_bundles():
        write(os.path.join(base, "showjson"), "show-" + name, data)
    command_seeds(os.path.join(base, "stagecommand"))
    loadshow_seeds(os.path.join(base, "loadshow"))
    unzip_seeds(os.path.join(base, "unzip"))
    midi_seeds(os.path.join(base, "midi"))
    controlmap_seeds(os.path.join(base, "controlmap"))
    artnet_seeds(os.path.join(base, "artnet"))
    dmxusb_seeds(os.path.join(base, "dmxusb"))
    http_seeds(os.path.join(base, "httpcodec"))


if __name__ == "__main__":
    main()
